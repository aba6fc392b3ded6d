// The project upload: its steps in their order, run by one loop that asks
// after each whether the upload goes on, and one end that says how it ended.
// Calls into TethSpr belong inside an InsideLinkManager scope: the dialog and
// the send boxes run nested event loops in which a close request can take the
// link manager away, so TethSpr is read afresh for every send, and a missing
// one counts as not connected.
#include "f_Zorvinka_Transfer.h"

#include "HandlerGuard.h"
#include "LinkLogging.h"
#include "common/Path.h"
#include "QtBackgroundWork.h"
#include "zip/ZipFile.h"
#include "ZorvinkaConventions.h"
#include "ui_f_Zorvinka_Transfer.h"

#include <functional>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

namespace {

// The log's own lines of an upload.
const QString kHeading = u"   Projekt do Zorvinky"_s;
const QString kBlankLine = u"   "_s;
const QString kChoosing = u" - Výběr projektu pro přenos"_s;
const QString kDialogCancelled = u" - Storno"_s;
const QString kFolderFollows = u"        v "_s;
const QString kDone = u" - OK, počkejte na konec instalace v Zorvince"_s;
// The ends short of it; the partner hears the same line.
const QString kCancelled = u" - Přenos zrušen"_s;
const QString kNotConnected = u" - Přenos se nezdařil: Zorvinka není připojena"_s;
const QString kLinkBroken = u" - Přenos se nezdařil: spojení se Zorvinkou se přerušilo"_s;
const QString kNotAcknowledged = u" - Přenos se nezdařil: Zorvinka příjem nepotvrdila"_s;
const QString kFailed = u" - Přenos se nezdařil"_s;
// The status texts: the partner gets each before the log shows it. The
// project's name and folder follow the same lead.
const std::string kLead = " - ";
const std::string kPackingText = " - komprimace souborů ...";
const std::string kSendingText = " - posíláme projekt do Zorvinky";
// The descriptions of the upload's resources, named as the design names them,
// and the announcement's text.
const std::string SP(zorvinka::kTagProject);
const std::string ST(zorvinka::kTagText);
const std::string kStart(zorvinka::kTextStart);
// The archive: one fixed file in a folder of the user's temporary folder.
const char* const kTempFolderName = "_LED";
const char* const kArchiveName = "zorvinkaproject.zip";

}  // namespace

enum class TZorvinkaTransfer_Form::UploadEnd {
    Done,
    DialogCancelled,  // " - Storno": nothing was sent
    Cancelled,        // the user stopped packing or sending
    NotConnected,     // the sends' reasons
    LinkBroken,
    NotAcknowledged,
    Failed,    // a send's box said why
    Raised,    // packing failed, or another error of a step: the error box says why
    Closing,   // the window closes: no further line
    LinkEvent  // the window shows the state a link event put it in
};

struct TZorvinkaTransfer_Form::Upload {
    std::string TmpDir;
    std::string ProjectName;
    std::string ProjectDir;
    std::string Prj;
    std::string ZipFile;
    // Where it started: a close or a link event since ends it.
    unsigned interruptions = 0;
    unsigned stateChanges = 0;
    // The partner has heard of the upload, so it hears how it ended.
    bool partnerTold = false;
    // For the error box at the end.
    std::string error;
};

void TZorvinkaTransfer_Form::b_ProjectClick(QObject*)
{
    // Link events wait for the whole command; they run only inside the
    // dialog and inside a box that a send shows, else after the command.
    const auto hold = HoldLinkEvents();
    Upload u;
    u.interruptions = interruptions_;
    u.stateChanges = stateChanges_;
    const StepEnd goOn;

    struct Step {
        const char* what;
        std::function<StepEnd()> run;
    };
    const Step steps[] = {
        {"hiding the panel",
         [&] {
             HideActionsForUpload();
             return goOn;
         }},
        {"the heading",
         [&] {
             ClearLog();
             AppendLogLine(kHeading);
             AppendLogLine(kBlankLine);
             return goOn;
         }},
        {"the temporary folder",
         [&] {
             u.TmpDir = TPath::DoCombine(TPath::GetTempPath(), kTempFolderName, true);
             // A folder that cannot be made shows when the archive cannot be created.
             ForceDirectories(u.TmpDir);
             return goOn;
         }},
        {"the dialog's folder",
         [&] {
             OpenDialog->SetInitialDir(ProjectDirectory());
             return goOn;
         }},
        {"the choosing line",
         [&] {
             AppendLogLine(kChoosing);
             return goOn;
         }},
        {"the dialog", [&] { return ChooseProject(); }},
        {"the project's names",
         [&] {
             // UTF-8, as the path helpers take it on both systems.
             u.ProjectName = OpenDialog->FileName();
             u.ProjectDir = TPath::GetDirectoryName(u.ProjectName);
             u.Prj = TPath::GetFileNameWithoutExtension(u.ProjectName);
             return goOn;
         }},
        {"the announcement", [&] { return SendToPartner(u, SP, kStart); }},
        {"the project name", [&] { return SendToPartner(u, ST, kLead + u.Prj); }},
        {"the project's lines",
         [&] {
             AppendLogLine(QString::fromStdString(kLead) + QString::fromStdString(u.Prj));
             AppendLogLine(kFolderFollows);
             AppendLogLine(QString::fromStdString(kLead + u.ProjectDir));
             return goOn;
         }},
        {"the archive's path",
         [&] {
             u.ZipFile = TPath::DoCombine(u.TmpDir, kArchiveName, true);
             return goOn;
         }},
        {"the text before packing",
         [&] {
             const StepEnd end = SendToPartner(u, ST, kPackingText);
             if (!end) AppendLogLine(QString::fromStdString(kPackingText));
             return end;
         }},
        {"packing", [&] { return PackProject(u); }},
        {"the text before the archive",
         [&] {
             const StepEnd end = SendToPartner(u, ST, kSendingText);
             if (!end) AppendLogLine(QString::fromStdString(kSendingText));
             return end;
         }},
        {"the archive", [&] { return SendArchive(u); }},
    };

    UploadEnd end = UploadEnd::Done;
    const char* at = "the end";
    for (const Step& step : steps) {
        at = step.what;
        StepEnd stepEnd;
        try {
            stepEnd = step.run();
        } catch (...) {
            u.error = DescribeCurrentError();
            stepEnd = UploadEnd::Raised;
        }
        if (const StepEnd ended = AfterStep(u, stepEnd)) {
            end = *ended;
            break;
        }
    }
    EndUpload(u, end, at);
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::AfterStep(const Upload& upload, StepEnd stepEnd) const
{
    // A step the close cancelled still says so; one it cut short says nothing.
    if (interruptions_ != upload.interruptions)
        return stepEnd == UploadEnd::Cancelled ? UploadEnd::Cancelled : UploadEnd::Closing;
    if (stateChanges_ != upload.stateChanges) return UploadEnd::LinkEvent;
    return stepEnd;
}

void TZorvinkaTransfer_Form::EndUpload(Upload& upload, UploadEnd end, const char* step)
{
    QString line;
    switch (end) {
    case UploadEnd::Done:
        AppendAnnouncedLine(kDone);
        ShowActionsAfterUpload();
        return;
    case UploadEnd::DialogCancelled:
        ShowActionsAfterUpload();
        AppendLogLine(kDialogCancelled);
        return;
    case UploadEnd::Closing:
        qCInfo(lcZorvinkaApp) << "the upload stops after" << step << "because the window is closing";
        return;
    case UploadEnd::LinkEvent:
        // "Připojeno" and the panel go together in every state.
        qCInfo(lcZorvinkaApp) << "the upload stops after" << step << "because the link changed the window's state";
        ui_->p_Actions->setVisible(ui_->p_Connected->isVisible());
        return;
    case UploadEnd::Raised:
        // The log ends with the step's own line, as for any handler's error.
        qCWarning(lcZorvinkaApp) << "the upload failed at" << step << ":" << QString::fromStdString(upload.error);
        ShowActionsAfterUpload();
        ShowError(upload.error);
        return;
    case UploadEnd::Cancelled:
        line = kCancelled;
        break;
    case UploadEnd::NotConnected:
        line = kNotConnected;
        break;
    case UploadEnd::LinkBroken:
        line = kLinkBroken;
        break;
    case UploadEnd::NotAcknowledged:
        line = kNotAcknowledged;
        break;
    case UploadEnd::Failed:
        line = kFailed;
        break;
    }
    if (end == UploadEnd::Cancelled)
        qCInfo(lcZorvinkaApp) << "the upload was cancelled by the user while" << step;
    else
        qCWarning(lcZorvinkaApp) << "the upload failed at" << step << ":" << line;
    AppendAnnouncedLine(line);
    ShowActionsAfterUpload();
    if (!upload.error.empty()) ShowError(upload.error);

    // A close under way takes the link away: nothing more to tell or show.
    InsideLinkManager inside(*this);
    if (!TethSpr || interruptions_ != upload.interruptions) return;
    // So that the partner does not wait for an archive that will not come.
    if (upload.partnerTold) TethSpr->TellPartner(ST, line.toStdString());
    // "Připojeno" only for a partner that can be reached: a send that lost
    // the connection has it made again, and a failure is told later.
    if (ui_->p_Connected->isVisible() && !TethSpr->pripojeno && !TethSpr->Reconnecting()) ShowDisconnected();
}

void TZorvinkaTransfer_Form::HideActionsForUpload()
{
    // Hidden with the focus in it, the panel would hand the focus along the
    // chain to the PIN box; the log is where the upload shows.
    const bool focusInPanel = FocusIsOn(ui_->p_Actions);
    ui_->p_Actions->hide();
    if (focusInPanel) ui_->Memo->setFocus();
}

void TZorvinkaTransfer_Form::ShowActionsAfterUpload()
{
    ui_->p_Actions->show();
    // Only from where the upload put it: a user who moved on stays there.
    if (FocusIsOn(ui_->Memo) || !focusWidget()) ui_->b_Project->setFocus();
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::ChooseProject()
{
    const auto letIn = LetLinkEventsIn();
    if (OpenDialog->Execute()) return std::nullopt;
    return UploadEnd::DialogCancelled;
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::SendToPartner(Upload& upload, const std::string& Popis,
                                                                      const std::string& Text)
{
    InsideLinkManager inside(*this);
    if (!TethSpr) return UploadEnd::NotConnected;
    return SendEnd(upload, TethSpr->PosliText(Popis, Text, TethSpr->VzdalenyProfil()));
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::PackProject(const Upload& upload)
{
    try {
        work_->Run(WorkKind::Packing, [&](zorvinka::ui::WorkProgress& progress) {
            progress.ThrowIfCancelled();
            zorvinka::zip::ZipOptions Options;
            Options.packProgress = [&progress](const zorvinka::zip::ZipPackFigures& f) {
                progress.ThrowIfCancelled();
                progress.SetTotals(f.filesTotal, f.bytesTotal);
                progress.SetDone(f.filesDone, f.bytesDone);
            };
            TZipFile::ZipDirectoryContents(upload.ZipFile, upload.ProjectDir, TZipCompression::zcDeflate, nullptr,
                                           Options);
        });
    } catch (const zorvinka::ui::WorkCancelled&) {
        return UploadEnd::Cancelled;
    }
    return std::nullopt;
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::SendArchive(Upload& upload)
{
    InsideLinkManager inside(*this);
    if (!TethSpr) return UploadEnd::NotConnected;
    try {
        return SendEnd(upload, TethSpr->PosliSoubor(upload.Prj, upload.ZipFile, TethSpr->VzdalenyProfil()));
    } catch (...) {
        // The partner's profile has gone before the send began; the error's
        // own text goes to the error box.
        upload.error = DescribeCurrentError();
        return SendEnd(upload, false);
    }
}

TZorvinkaTransfer_Form::StepEnd TZorvinkaTransfer_Form::SendEnd(Upload& upload, bool arrived)
{
    // A close in the send's box may have taken the link manager away.
    const TSendFailure why = arrived   ? TSendFailure::None
                             : TethSpr ? TethSpr->LastSendFailure()
                                       : TSendFailure::NotConnected;
    if (why != TSendFailure::NotConnected) upload.partnerTold = true;
    switch (why) {
    case TSendFailure::None:
        return std::nullopt;
    case TSendFailure::NotConnected:
        return UploadEnd::NotConnected;
    case TSendFailure::LinkBroken:
        return UploadEnd::LinkBroken;
    case TSendFailure::NotAcknowledged:
        return UploadEnd::NotAcknowledged;
    case TSendFailure::ShownInBox:
        return UploadEnd::Failed;
    case TSendFailure::Cancelled:
        return UploadEnd::Cancelled;
    }
    return UploadEnd::Failed;
}

void TZorvinkaTransfer_Form::ShowError(const std::string& text)
{
    // A failure of the box itself has nowhere left to go.
    try {
        environment_.errorBox->ShowError(text);
    } catch (...) {}
}
