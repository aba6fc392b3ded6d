#include "AppTestSystem.h"

#include <QByteArray>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace zorvinka::apptest {

using namespace Qt::StringLiterals;

QString ArchiveFolderIn(const QString& temporaryFolder)
{
    return temporaryFolder + u"/zorvinka-%1/_LED"_s.arg(::geteuid());
}

void PrepareStopRequests(QProcess&) {}

void RequestStop(QProcess& process) { process.terminate(); }

namespace {
// QProcess gives 0 for a process that has ended, and kill() takes 0 for
// the caller's whole process group: under ctest that holds the other
// suites' peers, which a stray SIGCONT would wake from their stall.
bool SignalProcess(qint64 pid, int signal) { return pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0; }
}  // namespace

bool PauseProcess(qint64 pid) { return SignalProcess(pid, SIGSTOP); }

bool ResumeProcess(qint64 pid) { return SignalProcess(pid, SIGCONT); }

bool KillProcess(qint64 pid)
{
    // A stopped process would keep the kill pending until continued.
    const bool killed = SignalProcess(pid, SIGKILL);
    SignalProcess(pid, SIGCONT);
    return killed;
}

struct FileHeldForWriting::Holder {
    QProcess process;
    bool holding = false;
};

FileHeldForWriting::FileHeldForWriting(const QString& path) : holder_(std::make_unique<Holder>())
{
    holder_->process.start(u"sh"_s, {u"-c"_s, u"exec 3>>\"$0\"; echo held; exec sleep 600"_s, path});
    holder_->holding = holder_->process.waitForReadyRead(20000);
}

FileHeldForWriting::~FileHeldForWriting()
{
    holder_->process.kill();
    holder_->process.waitForFinished();
}

bool FileHeldForWriting::Holding() const { return holder_->holding; }

std::optional<std::string> WindowDownloadsFolder(const QString&) { return std::nullopt; }

std::optional<QString> KnownDownloadsFolder() { return std::nullopt; }

}  // namespace zorvinka::apptest
