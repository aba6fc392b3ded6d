#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "AppTestSystem.h"

#include <QDir>

namespace zorvinka::apptest {

using namespace Qt::StringLiterals;

namespace {

// ntdll's own pair: every thread of the process, as SIGSTOP and SIGCONT.
using ProcessCall = LONG(NTAPI*)(HANDLE);

bool CallOnProcess(qint64 pid, const char* name)
{
    const auto call = reinterpret_cast<ProcessCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
    if (!call) return false;
    const HANDLE process = ::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool done = call(process) >= 0;
    ::CloseHandle(process);
    return done;
}

}  // namespace

QString ArchiveFolderIn(const QString& temporaryFolder) { return temporaryFolder + u"/_LED"_s; }

void PrepareStopRequests(QProcess& process)
{
    // A console of the child's own, without a window: RequestStop joins it.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

void RequestStop(QProcess& process)
{
    // Ctrl+C goes to every process of a console, so this process ignores it
    // while it is on the child's console; the setting is inherited by the
    // children made later, so it goes again.
    const bool hadConsole = ::GetConsoleWindow() != nullptr;
    ::FreeConsole();
    if (::AttachConsole(static_cast<DWORD>(process.processId()))) {
        ::SetConsoleCtrlHandler(nullptr, TRUE);
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::FreeConsole();
        ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
    if (hadConsole) ::AttachConsole(ATTACH_PARENT_PROCESS);
}

bool PauseProcess(qint64 pid) { return CallOnProcess(pid, "NtSuspendProcess"); }

bool ResumeProcess(qint64 pid) { return CallOnProcess(pid, "NtResumeProcess"); }

bool KillProcess(qint64 pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool killed = ::TerminateProcess(process, 1);
    ::CloseHandle(process);
    return killed;
}

struct FileHeldForWriting::Holder {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FileHeldForWriting::FileHeldForWriting(const QString& path) : holder_(std::make_unique<Holder>())
{
    // As an editor holds a file: others may still read and write it.
    holder_->file = ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                  FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHeldForWriting::~FileHeldForWriting()
{
    if (holder_->file != INVALID_HANDLE_VALUE) ::CloseHandle(holder_->file);
}

bool FileHeldForWriting::Holding() const { return holder_->file != INVALID_HANDLE_VALUE; }

std::optional<std::string> WindowDownloadsFolder(const QString& folder)
{
    return QDir::toNativeSeparators(folder).toStdString();
}

std::optional<QString> KnownDownloadsFolder()
{
    wchar_t* path = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path) != S_OK) {
        ::CoTaskMemFree(path);
        return std::nullopt;
    }
    const QString folder = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace zorvinka::apptest
