// What the partner sends. Runs as a framework event on the GUI thread: an
// error goes back to the framework, which drops it unseen.
#include "f_Zorvinka_Transfer.h"

#include "QtBackgroundWork.h"
#include "ReceivedFiles.h"
#include "ZorvinkaConventions.h"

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
    // Off the GUI thread: a large file would stop the window painting.
    work_->Run(WorkKind::Storing,
               [&](zorvinka::ui::WorkProgress&) { StoreReceivedFile(Folder, FileName, AResource.Value().AsStream()); });
}
