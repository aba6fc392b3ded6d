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

bool PauseProcess(qint64 pid) { return ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0; }

bool ResumeProcess(qint64 pid) { return ::kill(static_cast<pid_t>(pid), SIGCONT) == 0; }

bool KillProcess(qint64 pid)
{
    // A stopped process would keep the kill pending until continued.
    const bool killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    ::kill(static_cast<pid_t>(pid), SIGCONT);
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
