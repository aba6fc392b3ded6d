// The whole upload through the real window (offscreen): from the click on
// the upload button to its last log line, against zorvinka-peer listening on
// loopback. Run inside scripts/netns-run.sh.
//
//     upload-bench PROJECT_FILE [RUNS]
//     upload-bench --receive FILE     the peer sends FILE; the window stores it
//     upload-bench --connect PEERS    PEERS partners pair; "Připojit" twice
//     upload-bench --stalled close|storno PROJECT_FILE
//                                     the partner stops reading under the
//                                     upload; the window is closed, or Storno
//                                     pressed, half a second later
//
// Prints "upload_s <seconds> pack_s <seconds> stall_ms <ms>" per upload run
// (pack_s: up to the line after packing), "stall_ms <ms>" for the others:
// the longest time the GUI thread did not serve its event loop. The peer's
// installation of each archive is waited for between runs, outside the
// timing. The stalled runs print "close_ms <ms>" (until the window has
// gone) or "storno_ms <ms>" (until the upload's last line).
#include "support/ScriptedSeams.h"
#include "tether/HostNetwork.h"
#include "f_Zorvinka_Transfer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

namespace {

bool WaitUntil(const std::function<bool()>& done, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "upload-bench: %s\n", what);
    return 1;
}

// The longest gap between ticks of a 1 ms timer: how long the event loop
// was not served, also inside nested loops.
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
    }
    void Start()
    {
        longest_ = 0;
        clock_.start();
        timer_.start(1);
    }
    qint64 StopMs()
    {
        longest_ = std::max(longest_, clock_.elapsed());
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

struct Peer {
    QProcess process;
    QByteArray out;

    Peer(std::uint16_t port, const QString& inbox, const QStringList& extra = {})
    {
        process.setProgram(QString::fromUtf8(ZT_PEER_BINARY));
        process.setArguments(
            QStringList{u"listen"_s, u"--pin"_s, u"123"_s, u"--port"_s, QString::number(port), u"--inbox"_s, inbox} +
            extra);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        process.start();
    }
    ~Peer()
    {
        process.terminate();
        process.waitForFinished(20000);
    }
};

FormEnvironment Environment(std::uint16_t port)
{
    FormEnvironment env;
    env.link.messageBox = std::make_shared<zorvinka::ui::ScriptedMessageBox>();
    env.link.tethering.discoveryPort = port;
    env.link.tethering.interfaces = TInterfaceScope::LoopbackOnly;
    env.errorBox = std::make_shared<zorvinka::ui::ScriptedErrorBox>();
    return env;
}

// Shows the window and presses "Připojit": its log once connected, null if
// it did not connect within a minute.
QPlainTextEdit* ShowAndConnect(TZorvinkaTransfer_Form& form)
{
    form.show();
    auto* memo = form.findChild<QPlainTextEdit*>(u"Memo"_s);
    form.findChild<QPushButton*>(u"b_Connect"_s)->click();
    return WaitUntil([&] { return memo->toPlainText().endsWith(u" ... připojen"_s); }, 60) ? memo : nullptr;
}

// The window stores what one peer sends it.
int Receive(const QString& file)
{
    const std::uint16_t port = zorvinka::tether::FreeUdpPort();
    QTemporaryDir inbox, received;
    Peer peer(port, inbox.path(), {u"--send-file"_s, u"received.bin"_s, file});
    if (!WaitUntil([&] { return peer.out.contains("\"ready\""); }, 30)) return Fail("the peer did not start");
    FormEnvironment env = Environment(port);
    env.receivedFilesFolder = QFile::encodeName(received.path()).toStdString();
    TZorvinkaTransfer_Form form(env);
    form.show();
    StallMeter meter;
    QElapsedTimer timer;
    meter.Start();
    timer.start();
    form.findChild<QPushButton*>(u"b_Connect"_s)->click();
    const QString target = received.filePath(u"received.bin"_s);
    const qint64 size = QFileInfo(file).size();
    if (!WaitUntil([&] { return QFileInfo(target).size() == size && peer.out.contains("\"sent\""); }, 600))
        return Fail("the file was not stored");
    std::printf("receive_s %.3f stall_ms %lld\n", timer.nsecsElapsed() / 1e9, meter.StopMs());
    return 0;
}

// PEERS partners with the right PIN: the window pairs with all and connects
// to one; the second "Připojit" first unpairs every one of them.
int ConnectMany(int peers)
{
    const std::uint16_t port = zorvinka::tether::FreeUdpPort();
    QTemporaryDir inbox;
    std::vector<std::unique_ptr<Peer>> partners;
    for (int i = 0; i < peers; ++i) {
        partners.push_back(std::make_unique<Peer>(port, inbox.filePath(QString::number(i))));
        if (!WaitUntil([&] { return partners.back()->out.contains("\"ready\""); }, 30))
            return Fail("a peer did not start");
    }
    TZorvinkaTransfer_Form form(Environment(port));
    form.show();
    auto* memo = form.findChild<QPlainTextEdit*>(u"Memo"_s);
    for (int round = 1; round <= 2; ++round) {
        StallMeter meter;
        QElapsedTimer timer;
        meter.Start();
        timer.start();
        form.findChild<QPushButton*>(u"b_Connect"_s)->click();
        if (!WaitUntil([&] { return memo->toPlainText().endsWith(u" ... připojen"_s); }, 60))
            return Fail("the window did not connect");
        if (!WaitUntil(
                [&] {
                    int paired = 0;
                    for (auto& p : partners) paired += p->out.count("\"paired\"");
                    return paired >= peers * round;
                },
                60))
            return Fail("not every partner paired");
        std::printf("connect_%d_s %.3f stall_ms %lld\n", round, timer.nsecsElapsed() / 1e9, meter.StopMs());
    }
    return 0;
}

// The partner stops as the first text goes (close) or as the stream goes
// (Storno), so what ends the upload must not wait for it.
int Stalled(const QString& how, const std::string& project)
{
    const bool storno = how == u"storno"_s;
    if (!storno && how != u"close"_s) return Fail("--stalled takes close or storno");
    const std::uint16_t port = zorvinka::tether::FreeUdpPort();
    QTemporaryDir inbox;
    Peer peer(port, inbox.path());
    if (!WaitUntil([&] { return peer.out.contains("\"ready\""); }, 30)) return Fail("the peer did not start");
    const auto pid = static_cast<pid_t>(peer.process.processId());
    auto dialog = std::make_shared<zorvinka::ui::ScriptedOpenDialog>();
    dialog->answers.push_back(project);
    if (!storno) dialog->onExecute = [pid] { ::kill(pid, SIGSTOP); };
    FormEnvironment env = Environment(port);
    env.openDialog = dialog;
    TZorvinkaTransfer_Form form(env);
    QPlainTextEdit* memo = ShowAndConnect(form);
    if (!memo) return Fail("the window did not connect");
    if (storno)
        QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, pid] {
            if (memo->toPlainText().endsWith(u" - posíláme projekt do Zorvinky"_s)) ::kill(pid, SIGSTOP);
        });

    QElapsedTimer sinceStop;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &form, [&] {
        sinceStop.start();
        if (!storno) {
            form.close();
            return;
        }
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* button = top->findChild<QPushButton*>(u"b_Storno"_s); button && button->isVisible())
                button->click();
    });
    const auto arm = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        const QString waitFor = storno ? u" - posíláme projekt do Zorvinky"_s : u" - Výběr projektu pro přenos"_s;
        if (!stop.isActive() && !sinceStop.isValid() && memo->toPlainText().endsWith(waitFor)) stop.start(500);
    });
    form.findChild<QPushButton*>(u"b_Project"_s)->click();
    QObject::disconnect(arm);
    const bool ended = storno ? WaitUntil([&] { return memo->toPlainText().endsWith(u" - Přenos zrušen"_s); }, 60)
                              : WaitUntil([&] { return !form.isVisible(); }, 60);
    const qint64 ms = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGCONT);
    if (!sinceStop.isValid() || !ended) return Fail(storno ? "Storno did not end the upload" : "the window stayed");
    std::printf("%s_ms %lld\n", storno ? "storno" : "close", ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return Fail(
            "usage: upload-bench PROJECT_FILE [RUNS] | --receive FILE | --connect PEERS | --stalled close|storno "
            "PROJECT_FILE");
    if (argc > 2 && std::string(argv[1]) == "--receive") return Receive(QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && std::string(argv[1]) == "--connect") return ConnectMany(std::atoi(argv[2]));
    if (argc > 3 && std::string(argv[1]) == "--stalled") return Stalled(QString::fromLocal8Bit(argv[2]), argv[3]);
    const std::string project = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;

    const std::uint16_t port = zorvinka::tether::FreeUdpPort();
    QTemporaryDir inbox;
    Peer peer(port, inbox.path());
    if (!WaitUntil([&] { return peer.out.contains("\"ready\""); }, 30)) return Fail("the peer did not start");

    auto dialog = std::make_shared<zorvinka::ui::ScriptedOpenDialog>();
    FormEnvironment env = Environment(port);
    env.openDialog = dialog;
    TZorvinkaTransfer_Form form(env);
    QPlainTextEdit* memo = ShowAndConnect(form);
    if (!memo) return Fail("the window did not connect");

    const QString lastLine = u" - OK, počkejte na konec instalace v Zorvince"_s;
    for (int run = 1; run <= runs; ++run) {
        dialog->answers.push_back(project);
        QElapsedTimer timer;
        StallMeter meter;
        double packed = 0;
        // The line after packing splits the time into packing and sending.
        const auto split = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
            if (packed == 0 && memo->toPlainText().endsWith(u" - posíláme projekt do Zorvinky"_s))
                packed = timer.nsecsElapsed() / 1e9;
        });
        meter.Start();
        timer.start();
        form.findChild<QPushButton*>(u"b_Project"_s)->click();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const qint64 stall = meter.StopMs();
        QObject::disconnect(split);
        if (!memo->toPlainText().endsWith(lastLine)) return Fail("the upload did not complete");
        std::printf("upload_s %.3f pack_s %.3f stall_ms %lld\n", seconds, packed, stall);
        std::fflush(stdout);
        if (!WaitUntil([&] { return peer.out.count("\"installed\"") >= run; }, 600))
            return Fail("the peer did not install the archive");
    }
    return 0;
}
