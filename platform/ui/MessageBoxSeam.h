// Seams for the modal boxes and the open-file dialog. Lower layers show
// messages through these interfaces; the app installs the Qt implementations,
// tests install the scripted fakes.
#pragma once

#include <string>

namespace zorvinka::ui {

// A modal box with the text and an OK button; returns once the user closed it.
class MessageBoxSeam {
public:
    virtual ~MessageBoxSeam() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The box in which an error that escaped a control's handler is shown.
class ErrorBoxSeam {
public:
    virtual ~ErrorBoxSeam() = default;
    virtual void ShowError(const std::string& text) = 0;
};

// A modal file-open dialog for one file; a typed name need not exist, and the
// name chosen last is offered again.
class OpenDialogSeam {
public:
    virtual ~OpenDialogSeam() = default;
    virtual void SetInitialDir(const std::string& dir) = 0;
    virtual void SetFilter(const std::string& filter) = 0;
    // True when the user confirmed a file; FileName() then holds its full path.
    virtual bool Execute() = 0;
    virtual std::string FileName() const = 0;
};

}  // namespace zorvinka::ui
