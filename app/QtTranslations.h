// Qt's own dialogs and boxes (buttons, the file dialog) speak the user's
// language; the window's texts are Czech whatever the locale.
#pragma once

class QCoreApplication;

namespace zorvinka::app {

// Loads Qt's translations for the system locale, if installed.
// Returns true when a catalogue was installed.
bool InstallQtTranslations(QCoreApplication& app);

}  // namespace zorvinka::app
