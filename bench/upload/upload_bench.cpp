// The whole upload through the real window (offscreen): from the click on
// the upload button to its last log line, against zorvinka-peer listening on
// loopback. Run inside scripts/netns-run.sh.
//
//     upload-bench PROJECT_FILE [RUNS]
//
// Prints "upload_s <seconds> pack_s <seconds>" per run (pack_s: up to the
// line after packing). The peer's installation of each
// archive is waited for between runs, outside the timing.
#include "ScriptedSeams.h"
#include "Socket.h"
#include "f_Zorvinka_Transfer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

std::uint16_t FreeUdpPort()
{
    const tether::Fd probe = tether::BindUdp(0, false);
    return probe.Valid() ? tether::LocalPort(probe.Get()) : 0;
}

bool WaitUntil(const std::function<bool()> &done, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

int Fail(const char *what)
{
    std::fprintf(stderr, "upload-bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return Fail("usage: upload-bench PROJECT_FILE [RUNS]");
    const std::string project = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;

    const std::uint16_t port = FreeUdpPort();
    QTemporaryDir inbox;
    QByteArray peerOut;
    QProcess peer;
    peer.setProgram(QString::fromUtf8(ZT_PEER_BINARY));
    peer.setArguments({u"listen"_s, u"--pin"_s, u"123"_s, u"--port"_s, QString::number(port),
                       u"--inbox"_s, inbox.path()});
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &peer,
                     [&] { peerOut += peer.readAllStandardOutput(); });
    peer.start();
    if (!WaitUntil([&] { return peerOut.contains("\"ready\""); }, 30))
        return Fail("the peer did not start");

    auto dialog = std::make_shared<ui::ScriptedOpenDialog>();
    FormEnvironment env;
    env.link.messageBox = std::make_shared<ui::ScriptedMessageBox>();
    env.link.tethering.DiscoveryPort = port;
    env.link.tethering.Interfaces = TInterfaceScope::LoopbackOnly;
    env.errorBox = std::make_shared<ui::ScriptedErrorBox>();
    env.openDialog = dialog;
    TZorvinkaTransfer_Form form(env);
    form.show();
    auto *memo = form.findChild<QPlainTextEdit *>(u"Memo"_s);
    form.findChild<QPushButton *>(u"b_Connect"_s)->click();
    if (!WaitUntil([&] { return memo->toPlainText().endsWith(u" ... připojen"_s); }, 60))
        return Fail("the window did not connect");

    const QString lastLine = u" - OK, počkejte na konec instalace v Zorvince"_s;
    for (int run = 1; run <= runs; ++run) {
        dialog->answers.push_back(project);
        QElapsedTimer timer;
        double packed = 0;
        // The line after packing splits the time into packing and sending.
        const auto split = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
            if (packed == 0 && memo->toPlainText().endsWith(u" - posíláme projekt do Zorvinky"_s))
                packed = timer.nsecsElapsed() / 1e9;
        });
        timer.start();
        form.findChild<QPushButton *>(u"b_Project"_s)->click();
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(split);
        if (!memo->toPlainText().endsWith(lastLine))
            return Fail("the upload did not complete");
        std::printf("upload_s %.3f pack_s %.3f\n", seconds, packed);
        std::fflush(stdout);
        if (!WaitUntil([&] { return peerOut.count("\"installed\"") >= run; }, 600))
            return Fail("the peer did not install the archive");
    }
    peer.terminate();
    peer.waitForFinished(20000);
    return 0;
}
