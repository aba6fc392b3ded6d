// UI Automation: Qt 6.4 raises a text change on the log, which NVDA and
// Narrator speak only for the focused control, and no notification. So the
// text goes out as a UIA notification event of the window's own element,
// which both read wherever the focus is (Windows 10 1709 and later; looked
// up at run time, so older systems and wine simply stay silent).
#include "Announcement.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QString>
#include <QWidget>

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace zorvinka::app {

namespace {

// From UIAutomationCore.h, whose mingw-w64 copy lacks the notification API.
enum NotificationKind {
    NotificationKind_ActionCompleted = 2
};
// All, in their order: a search's reason and the hint under it are both heard.
enum NotificationProcessing {
    NotificationProcessing_ImportantAll = 0
};
using HostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IUnknown**);
using RaiseNotificationEvent = HRESULT(WINAPI*)(IUnknown*, int, int, BSTR, BSTR);

void RaiseNotification(HWND window, const QString& text)
{
    HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    if (!core) return;
    const auto hostProvider = reinterpret_cast<HostProviderFromHwnd>(
        reinterpret_cast<void*>(GetProcAddress(core, "UiaHostProviderFromHwnd")));
    const auto raise = reinterpret_cast<RaiseNotificationEvent>(
        reinterpret_cast<void*>(GetProcAddress(core, "UiaRaiseNotificationEvent")));
    IUnknown* provider = nullptr;
    if (hostProvider && raise && SUCCEEDED(hostProvider(window, &provider)) && provider) {
        BSTR display = SysAllocString(reinterpret_cast<const OLECHAR*>(text.utf16()));
        BSTR activity = SysAllocString(L"ZorvinkaTransfer");
        raise(provider, NotificationKind_ActionCompleted, NotificationProcessing_ImportantAll, display, activity);
        SysFreeString(activity);
        SysFreeString(display);
        provider->Release();
    }
    FreeLibrary(core);
}

}  // namespace

void Announce(QWidget* source, const QString& text)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(source);
    // The same name change as on Linux, for a client that watches it.
    if (accessible && !accessible->textInterface()) {
        QAccessibleEvent event(source, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (QWidget* window = source->window(); window && window->testAttribute(Qt::WA_WState_Created))
        RaiseNotification(reinterpret_cast<HWND>(window->winId()), text);
}

}  // namespace zorvinka::app
