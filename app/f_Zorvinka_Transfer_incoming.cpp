// What the partner sends. Runs as a framework event on the GUI thread: an
// error that left it would go back to the framework, which drops it unseen,
// so a file that cannot be stored is told in the log here.
#include "f_Zorvinka_Transfer.h"

#include "QtBackgroundWork.h"
#include "ReceivedFiles.h"
#include "ZorvinkaConventions.h"
#include "common/ControlCharacters.h"
#include "common/Diagnostics.h"
#include "ui/BackgroundWork.h"

#include <QString>

using namespace zorvinka::app;

void TZorvinkaTransfer_Form::ResourceReceived(TObject*, const TRemoteResource& AResource)
{
    if (AResource.ResType() == TRemoteResourceType::Data) {
        const std::string& Popis = AResource.Hint();
        // Numbers and Booleans read as an empty text.
        const std::string Text = AResource.Value().AsString();
        if (Popis == zorvinka::kTagProject) return;
        if (Popis == zorvinka::kTagText)
            AppendLogLine(QString::fromStdString(Text));
        else
            AppendLogLine(QString::fromStdString(Popis + " : " + Text));
        return;
    }

    const std::optional<std::string> Name = zorvinka::ReceivedFileName(AResource.Hint());
    if (!Name) return;
    const std::string Folder =
        environment_.receivedFilesFolder ? *environment_.receivedFilesFolder : DefaultReceivedFilesFolder();
    // File names are UTF-8 on both systems; what is not UTF-8 in the
    // partner's name becomes U+FFFD.
    const std::string FileName = QString::fromStdString(*Name).toStdString();
    // Off the GUI thread: a large file would stop the window painting. The
    // partner has its acknowledgement already, so a failure is the user's
    // to know: one line, and the window and the link go on.
    try {
        work_->Run(WorkKind::Storing, [&](zorvinka::ui::WorkProgress& progress) {
            StoreReceivedFile(Folder, FileName, AResource.Value().AsStream(), &progress);
        });
    } catch (const zorvinka::ui::WorkCancelled&) {
        // Only a close or a session end cancels a store: the log goes (or is
        // cleared) with it, so no line; the diagnostic line is written.
    } catch (const zorvinka::common::FileSystemError& e) {
        AppendLogLine(NotStoredLine(FileName, e.Kind()));
    } catch (const std::exception& e) {
        // The work could not even start.
        zorvinka::common::Diagnostic("app", zorvinka::common::ReplaceControlCharacters(
                                                "received file not stored: " + FileName + ": " + e.what()));
        AppendLogLine(NotStoredLine(FileName, zorvinka::common::FileErrorKind::Other));
    }
}
