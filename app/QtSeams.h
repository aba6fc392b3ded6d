// The Qt implementations of the platform's modal boxes and open-file dialog.
// Every text is shown as plain text: messages can carry what the partner sent.
#pragma once

#include "ui/MessageBoxSeam.h"

#include <QPointer>

class QFileDialog;
class QWidget;

namespace zorvinka::app {

class QtMessageBox : public ui::MessageBoxSeam {
public:
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
    void ShowMessage(const std::string& text) override;

private:
    QPointer<QWidget> parent_;
};

class QtErrorBox : public ui::ErrorBoxSeam {
public:
    explicit QtErrorBox(QWidget* parent) : parent_(parent) {}
    void ShowError(const std::string& text) override;

private:
    QPointer<QWidget> parent_;
};

// One dialog for the window's whole life, so the last chosen name is offered again.
class QtOpenDialog : public ui::OpenDialogSeam {
public:
    explicit QtOpenDialog(QWidget* parent);
    ~QtOpenDialog() override;
    void SetInitialDir(const std::string& dir) override;
    void SetFilter(const std::string& filter) override;
    bool Execute() override;
    std::string FileName() const override;

private:
    QPointer<QWidget> parent_;
    QPointer<QFileDialog> dialog_;
    std::string filter_;
    std::string initialDir_;
    std::string fileName_;
};

}  // namespace zorvinka::app
