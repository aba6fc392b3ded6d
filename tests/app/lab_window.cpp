// The real window on the product's network settings, driven from the command
// line for the namespace lab (scripts/netlab-firewall-test.sh,
// scripts/netlab-upload-test.sh). It presses "Připojit" and prints every log
// line as it is written; once connected it uploads the project and waits for
// what the partner sends back, or it stops at the line a search without a
// partner ends with.
//   lab_window --expect connected|uploaded|upload-failed|line=TEXT [--project FILE]
//              [--downloads DIR] [--expect-back N] [--timeout S] [--ufw-config FILE]
//              [--dead-after S] [--settle S] [--settle-from FILE] [--address ADDR]
// upload-failed: the upload ended with a line starting with " - Přenos se
// nezdařil" and without the OK line. --dead-after shortens the link's
// dead-partner limit (seconds). With --settle, or with upload-failed, the
// window is watched after the upload until its log has held still for S
// seconds (default 2), counted from when FILE exists if --settle-from names
// one (the lab script makes it once the partner's side has seen what it waits
// for); then "state: connected|disconnected|other" is printed. --address:
// the window has no address box until a search has found nobody, so the
// first search goes by broadcast as always; once it has ended with the line
// " - Zorvinka nebyla nalezena" (any of its kinds) and the hint under it,
// ADDR is typed into the box (ed_Address) and "Připojit" pressed again, once;
// a first search that finds the partner connects without it. Exit status 0
// only when the expectation was met; the last line says why.
#include "LogRecorder.h"
#include "f_Zorvinka_Transfer.h"
#include "support/ScriptedSeams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using zorvinka::apptest::LogRecorder;

namespace {

const QString kUploaded = u" - OK, počkejte na konec instalace v Zorvince"_s;
const QString kAddressHint = u" - Je-li Zorvinka v jiné síti, zadejte vlevo její adresu a stiskněte Připojit"_s;
const QString kAddressNotValid = u" - Adresa Zorvinky není platná: "_s;
const QString kUploadFailed = u" - Přenos se nezdařil"_s;

struct Options {
    QString expect, project, downloads, ufwConfig, settleFrom, address;
    int expectBack = 0;
    int timeoutSeconds = 60;
    std::optional<std::chrono::milliseconds> deadAfter, settle;
};

std::optional<std::chrono::milliseconds> Seconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600) return std::nullopt;
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

bool Parse(const QStringList& args, Options& o)
{
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == u"--expect"_s)
            o.expect = value;
        else if (key == u"--project"_s)
            o.project = value;
        else if (key == u"--downloads"_s)
            o.downloads = value;
        else if (key == u"--expect-back"_s)
            o.expectBack = value.toInt();
        else if (key == u"--timeout"_s)
            o.timeoutSeconds = value.toInt();
        else if (key == u"--ufw-config"_s)
            o.ufwConfig = value;
        else if (key == u"--dead-after"_s) {
            if (!(o.deadAfter = Seconds(value))) return false;
        } else if (key == u"--settle"_s) {
            if (!(o.settle = Seconds(value))) return false;
        } else if (key == u"--settle-from"_s)
            o.settleFrom = value;
        else if (key == u"--address"_s)
            o.address = value;
        else
            return false;
    }
    const bool uploads = o.expect == u"uploaded"_s || o.expect == u"upload-failed"_s;
    const bool known = uploads || o.expect == u"connected"_s || o.expect.startsWith(u"line="_s);
    if (o.expect == u"upload-failed"_s && !o.settle) o.settle = std::chrono::seconds(2);
    return args.size() % 2 == 1 && known && (!uploads || !o.project.isEmpty()) &&
           (o.expectBack == 0 || !o.downloads.isEmpty()) && (o.settleFrom.isEmpty() || o.settle);
}

void Print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Driver : public QObject {
public:
    Driver(Options options, TZorvinkaTransfer_Form& form, zorvinka::ui::ScriptedOpenDialog& dialog,
           zorvinka::ui::ScriptedErrorBox& errors)
        : options_(std::move(options)), form_(form), dialog_(dialog), errors_(errors),
          memo_(form.findChild<QPlainTextEdit*>(u"Memo"_s)), recorder_(memo_)
    {
        // Lines are taken from the event loop: by then each is whole.
        auto* poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout, this, [this] { Look(); });
        poll->start(50);
        QTimer::singleShot(options_.timeoutSeconds * 1000, this, [this] {
            if (watching_) PrintState();
            Finish(false, u"timeout after %1 s"_s.arg(options_.timeoutSeconds));
        });
    }

    void Start() { form_.findChild<QPushButton*>(u"b_Connect"_s)->click(); }

    // Into the box the hint points at, then "Připojit", as a user would.
    void TypeAddress()
    {
        auto* box = form_.findChild<QLineEdit*>(u"ed_Address"_s);
        if (!box || !box->isVisible()) return Finish(false, u"the hint came without the address box"_s);
        box->setText(options_.address);
        Print(u"typed: "_s + options_.address);
        ++searches_;
        Start();
    }

private:
    void Look()
    {
        const QStringList lines = recorder_.Lines();
        for (; printed_ < lines.size(); ++printed_) Take(lines[printed_]);
        if (watching_) return Watch();
        if (options_.expect == u"uploaded"_s && !options_.settle && uploaded_ && Back() >= options_.expectBack)
            Finish(true, u"uploaded, %1 back from the partner"_s.arg(Back()));
    }

    void Take(const QString& line)
    {
        Print(u"log: "_s + line);
        quiet_.start();
        if (options_.expect == u"line="_s + line) return Finish(true, u"the line \"%1\""_s.arg(line));
        if (LogRecorder::IsStateLine(line)) {
            if (!connected_ && line.endsWith(u" ... připojen"_s)) Connected();
            // After an upload the window's own way back is what is watched.
            if (connected_ && line == u"...odpojeno"_s && !options_.settle) Finish(false, u"disconnected"_s);
            return;
        }
        if (uploadStarted_ && (line == kUploaded || line.startsWith(kUploadFailed))) {
            uploaded_ = uploaded_ || line == kUploaded;
            failed_ = failed_ || line.startsWith(kUploadFailed);
            return;
        }
        // The upload's other lines are its own, not the partner's.
        if (uploading_) return;
        // The search goes on by broadcast after this one.
        if (!connected_ && line.startsWith(kAddressNotValid)) return;
        if (!connected_ && line == kAddressHint && !options_.address.isEmpty() && !addressTyped_) {
            addressTyped_ = true;
            QTimer::singleShot(0, this, [this] { TypeAddress(); });
            return;
        }
        if (!connected_ && line.startsWith(u" - "_s)) {
            // The window's own lines start so; the partner's texts in the lab
            // do not. A line that may still follow gets a moment, and a new
            // search under way has the last word.
            QTimer::singleShot(1000, this, [this, line, search = searches_] {
                if (search == searches_) Finish(false, u"the search ended with \"%1\""_s.arg(line));
            });
        } else {
            ++backLines_;
        }
    }

    void Connected()
    {
        connected_ = true;
        const auto& manager = *form_.LinkManager()->MyTetheringManager;
        QStringList partners;
        for (const auto& m : manager.PairedManagers().Snapshot())
            partners << QString::fromStdString(m.ManagerText + "@" + m.ConnectionString);
        Print(u"partners: %1 %2"_s.arg(partners.size()).arg(partners.join(u' ')));
        if (options_.expect == u"connected"_s) return Finish(true, u"connected"_s);
        if (!options_.project.isEmpty()) QTimer::singleShot(0, this, [this] { Upload(); });
    }

    void Upload()
    {
        Look();
        dialog_.answers.push_back(options_.project.toStdString());
        uploading_ = uploadStarted_ = true;
        // Runs the whole upload, in nested event loops.
        form_.findChild<QPushButton*>(u"b_Project"_s)->click();
        Look();
        uploading_ = false;
        for (const auto& e : errors_.shown) Print(u"error box: "_s + QString::fromStdString(e));
        if (options_.settle) {
            Print(uploaded_ ? u"upload: OK"_s : failed_ ? u"upload: failed"_s : u"upload: neither line"_s);
            watching_ = true;
            quiet_.start();
        } else if (!uploaded_) {
            Finish(false, u"the upload did not end with \"%1\""_s.arg(kUploaded));
        }
        Look();
    }

    // After the upload: the state is taken once the window has held still.
    void Watch()
    {
        if (!options_.settleFrom.isEmpty() && !settleFromSeen_) {
            if (!QFile::exists(options_.settleFrom)) return;
            settleFromSeen_ = true;
            quiet_.start();
        }
        if (quiet_.elapsed() < options_.settle->count()) return;
        watching_ = false;
        PrintState();
        if (options_.expect == u"upload-failed"_s) {
            if (uploaded_) return Finish(false, u"the upload ended with \"%1\""_s.arg(kUploaded));
            if (!failed_) return Finish(false, u"no line starting with \"%1\""_s.arg(kUploadFailed));
            return Finish(true, u"the upload failed"_s);
        }
        if (!uploaded_) return Finish(false, u"the upload did not end with \"%1\""_s.arg(kUploaded));
        if (Back() < options_.expectBack) return Finish(false, u"only %1 back from the partner"_s.arg(Back()));
        Finish(true, u"uploaded, %1 back from the partner"_s.arg(Back()));
    }

    // Connected: the connected marker instead of "Připojit". Disconnected:
    // "Připojit" again and the log holding "...odpojeno" alone.
    void PrintState()
    {
        const bool connectShown = form_.findChild<QPushButton*>(u"b_Connect"_s)->isVisible();
        const bool markerShown = form_.findChild<QWidget*>(u"p_Connected"_s)->isVisible();
        const bool actionsShown = form_.findChild<QWidget*>(u"p_Actions"_s)->isVisible();
        const QString log = memo_->toPlainText();
        const TTetheringSpravce* link = form_.LinkManager();
        const QString state = !connectShown && markerShown              ? u"connected"_s
                              : connectShown && log == u"...odpojeno"_s ? u"disconnected"_s
                                                                        : u"other"_s;
        Print(u"state: "_s + state);
        Print(u"window: Připojit %1, connected marker %2, actions %3, pripojeno %4, %5 log lines"_s
                  .arg(connectShown ? u"shown"_s : u"hidden"_s, markerShown ? u"shown"_s : u"hidden"_s,
                       actionsShown ? u"shown"_s : u"hidden"_s,
                       link ? (link->pripojeno ? u"true"_s : u"false"_s) : u"(no link manager)"_s)
                  .arg(log.isEmpty() ? 0 : log.count(u'\n') + 1));
    }

    // Texts in the log and files in the received-files folder.
    int Back() const
    {
        if (options_.downloads.isEmpty()) return backLines_;
        return backLines_ + int(QDir(options_.downloads).entryList(QDir::Files).size());
    }

    void Finish(bool ok, const QString& why)
    {
        if (done_) return;
        done_ = true;
        Print((ok ? u"result: OK "_s : u"result: FAILED "_s) + why);
        QCoreApplication::exit(ok ? 0 : 1);
    }

    Options options_;
    TZorvinkaTransfer_Form& form_;
    zorvinka::ui::ScriptedOpenDialog& dialog_;
    zorvinka::ui::ScriptedErrorBox& errors_;
    QPlainTextEdit* memo_;
    LogRecorder recorder_;
    QElapsedTimer quiet_;  // since the last log line
    qsizetype printed_ = 0;
    int searches_ = 0;  // presses after the first
    int backLines_ = 0;
    bool connected_ = false, uploadStarted_ = false, uploading_ = false, uploaded_ = false, failed_ = false;
    bool watching_ = false, settleFromSeen_ = false, done_ = false, addressTyped_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!Parse(QCoreApplication::arguments(), options)) {
        std::fprintf(stderr,
                     "usage: lab_window --expect connected|uploaded|upload-failed|line=TEXT [--project FILE] "
                     "[--downloads DIR] [--expect-back N] [--timeout S] [--ufw-config FILE] [--dead-after S] "
                     "[--settle S] [--settle-from FILE] [--address ADDR]\n");
        return 2;
    }
    // The product's network settings: FormEnvironment leaves them as they
    // are, but for the link's liveness when the lab shortens it.
    zorvinka::app::FormEnvironment environment;
    if (options.deadAfter) environment.link.tethering.deadAfterSilence = *options.deadAfter;
    auto dialog = std::make_shared<zorvinka::ui::ScriptedOpenDialog>();
    auto errors = std::make_shared<zorvinka::ui::ScriptedErrorBox>();
    environment.openDialog = dialog;
    environment.errorBox = errors;
    auto boxes = std::make_shared<zorvinka::ui::ScriptedMessageBox>();
    boxes->onShow = [](const std::string& text) { Print(u"message box: "_s + QString::fromStdString(text)); };
    environment.link.messageBox = boxes;
    // The lab's hosts share this machine's /etc; ufw's state comes from the test.
    if (!options.ufwConfig.isEmpty())
        environment.link.firewall.ufwConfig = QFile::encodeName(options.ufwConfig).toStdString();
    if (!options.downloads.isEmpty())
        environment.receivedFilesFolder = QFile::encodeName(options.downloads).toStdString();
    TZorvinkaTransfer_Form form(std::move(environment));
    form.show();
    Driver driver(options, form, *dialog, *errors);
    QTimer::singleShot(0, &driver, [&driver] { driver.Start(); });
    return QApplication::exec();
}
