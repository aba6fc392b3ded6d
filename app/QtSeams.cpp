// Boxes carry the program's name as their title, as the platform's own boxes do.
#include "QtSeams.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace zorvinka::app {

namespace {

const QString kBoxTitle = u"ZorvinkaTransfer"_s;

void RunBox(QWidget* parent, QMessageBox::Icon icon, const std::string& text)
{
    QMessageBox box(icon, kBoxTitle, QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

}  // namespace

void QtMessageBox::ShowMessage(const std::string& text) { RunBox(parent_, QMessageBox::NoIcon, text); }

void QtErrorBox::ShowError(const std::string& text) { RunBox(parent_, QMessageBox::Critical, text); }

QtOpenDialog::QtOpenDialog(QWidget* parent) : parent_(parent) {}

QtOpenDialog::~QtOpenDialog() { delete dialog_.data(); }

void QtOpenDialog::SetInitialDir(const std::string& dir) { initialDir_ = dir; }

void QtOpenDialog::SetFilter(const std::string& filter) { filter_ = filter; }

bool QtOpenDialog::Execute()
{
    // Made on first use and kept, so it remembers the last chosen name.
    if (!dialog_) {
        dialog_ = new QFileDialog(parent_);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        // One file; a typed name need not exist.
        dialog_->setFileMode(QFileDialog::AnyFile);
        // The type list shows the filter's label alone.
        dialog_->setOption(QFileDialog::HideNameFilterDetails);
    }
    dialog_->setNameFilter(QString::fromStdString(filter_));
    // As on the original platform, a remembered full name wins over the
    // initial folder; without one the dialog opens in the initial folder.
    if (!fileName_.empty())
        dialog_->selectFile(QDir::fromNativeSeparators(QString::fromStdString(fileName_)));
    else if (!initialDir_.empty())
        dialog_->setDirectory(QString::fromStdString(initialDir_));
    const bool accepted = dialog_->exec() == QDialog::Accepted;
    if (!dialog_) return false;
    // The name box's completion list is a window of its own and would stay
    // on screen while the upload runs.
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>())
        if (completer->popup()) completer->popup()->hide();
    if (!accepted) return false;
    const QStringList chosen = dialog_->selectedFiles();
    if (chosen.isEmpty()) return false;
    // Qt speaks "/"; the log shows the folder as the system spells it.
    fileName_ = QDir::toNativeSeparators(chosen.constFirst()).toStdString();
    return true;
}

std::string QtOpenDialog::FileName() const { return fileName_; }

}  // namespace zorvinka::app
