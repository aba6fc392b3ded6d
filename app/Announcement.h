// Telling a screen reader that the window's state changed, without moving the
// focus. The Qt of this build has no announcement event, so what each system
// gets is its own (docs/conventions.md, Accessibility).
#pragma once

class QString;
class QWidget;

namespace zorvinka::app {

// source: the control the text stands in, the log or the "Připojeno" marker;
// its window is the one the announcement belongs to.
void Announce(QWidget* source, const QString& text);

}  // namespace zorvinka::app
