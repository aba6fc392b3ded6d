// What the window's tests need from the system and which differs between
// Linux and Windows (posix/ and windows/AppTestSystem.cpp): where the upload
// packs, how the partner's process is stopped, paused and resumed, a file
// another program holds open for writing, and the Downloads folder.
#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace zorvinka::apptest {

// The folder the upload packs its archive in while the system's temporary
// folder is temporaryFolder.
QString ArchiveFolderIn(const QString& temporaryFolder);

// Before process starts: what RequestStop needs. Then the system's request
// to end, which a program can answer by shutting down cleanly: SIGTERM; on
// Windows Ctrl+C on the child's own console.
void PrepareStopRequests(QProcess& process);
void RequestStop(QProcess& process);

// The whole process stops running until resumed, as a phone that stops
// reading (SIGSTOP and SIGCONT; Windows: NtSuspendProcess and
// NtResumeProcess), or ends at once without a word (SIGKILL; Windows:
// TerminateProcess). False when the system refused.
bool PauseProcess(qint64 pid);
bool ResumeProcess(qint64 pid);
bool KillProcess(qint64 pid);

// While it lives, another program has path open for writing (Holding()
// tells whether it does). Windows checks sharing per open handle, so a
// handle of the test's own stands for the other program there (under wine
// a Linux program's would not count).
class FileHeldForWriting {
public:
    explicit FileHeldForWriting(const QString& path);
    ~FileHeldForWriting();
    FileHeldForWriting(const FileHeldForWriting&) = delete;
    FileHeldForWriting& operator=(const FileHeldForWriting&) = delete;
    bool Holding() const;

private:
    struct Holder;
    std::unique_ptr<Holder> holder_;
};

// What the window is given as its folder for received files when folder is
// to be the user's Downloads folder. Linux: nothing, the window finds it
// through the user-dirs file the test writes. Windows takes Downloads from
// the user's known folder, which is the same for every program of the user,
// so the window gets folder itself.
std::optional<std::string> WindowDownloadsFolder(const QString& folder);

// The user's Downloads known folder as the system spells it (Windows);
// Linux has no known folders.
std::optional<QString> KnownDownloadsFolder();

}  // namespace zorvinka::apptest
