// AT-SPI: Qt's bridge sends a line appended to the log as
// object:text-changed:insert with the line's text; it has no announcement
// and no way to mark the log a live region. A control that is no text box
// gets a name change, which carries its name.
#include "Announcement.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QWidget>

namespace zorvinka::app {

void Announce(QWidget* source, const QString&)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(source);
    if (!accessible || accessible->textInterface()) return;
    QAccessibleEvent event(source, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace zorvinka::app
