// AT-SPI: Qt 6.4's bridge has no announcement and sends no object
// attributes, so the log cannot be marked a live region; its text-changed
// events, and a label's name change, are spoken by Orca only for the focused
// control. What Orca speaks wherever the focus is, is a notification that
// appears (object:state-changed:showing of role "notification"), read from the
// labels inside it. So each announcement is a fresh notification of no size
// holding the text; the previous one is deleted, which sends no showing
// change, so nothing is spoken twice.
#include "Announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace zorvinka::app {

namespace {

const QString kNoticeName = u"a11y_Announcement"_s;

QAccessibleInterface* NoticeAccessible(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType() || object->objectName() != kNoticeName) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

void Announce(QWidget* source, const QString& text)
{
    QWidget* window = source->window();
    if (!window) return;
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(NoticeAccessible);
        return true;
    }();
    (void)factoryInstalled;
    delete window->findChild<QWidget*>(kNoticeName, Qt::FindDirectChildrenOnly);
    // No size: a sighted user sees nothing, and it takes no focus.
    auto* notice = new QWidget(window);
    notice->setObjectName(kNoticeName);
    notice->setGeometry(0, 0, 0, 0);
    auto* line = new QLabel(text, notice);
    line->setGeometry(0, 0, 0, 0);
    notice->show();
}

}  // namespace zorvinka::app
