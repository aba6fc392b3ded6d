// The project upload.
// Calls into TethSpr belong inside an InsideLinkManager scope: the dialog and
// the send boxes run nested event loops in which a close request can take the
// link manager away, so TethSpr is read afresh for every send, and a missing
// one counts as not connected.
#include "f_Zorvinka_Transfer.h"

#include "LinkLogging.h"
#include "common/Path.h"
#include "QtBackgroundWork.h"
#include "zip/ZipFile.h"
#include "ZorvinkaConventions.h"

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
const QString kCancelled = u" - Přenos zrušen"_s;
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

void TZorvinkaTransfer_Form::b_ProjectClick(QObject*)
{
    // Link events wait for the whole command; they run only inside the
    // dialog and inside a box that a send shows, else after the command.
    const auto hold = HoldLinkEvents();
    // A close or session end while the command waits makes it stop there.
    const unsigned startedAt = interruptions_;
    const auto Interrupted = [this, startedAt](const char* step) {
        if (interruptions_ == startedAt) return false;
        qCInfo(lcZorvinkaApp) << "the upload stops after" << step << "because the window is closing";
        return true;
    };

    p_Actions->hide();
    ClearLog();
    AppendLogLine(kHeading);
    AppendLogLine(kBlankLine);
    const std::string TmpDir = TPath::DoCombine(TPath::GetTempPath(), kTempFolderName, true);
    // A folder that cannot be made shows when the archive cannot be created.
    ForceDirectories(TmpDir);
    OpenDialog->SetInitialDir(ProjectDirectory());
    AppendLogLine(kChoosing);
    const bool chosen = ChooseProject();
    if (Interrupted("the dialog")) return;
    if (!chosen) {
        p_Actions->show();
        AppendLogLine(kDialogCancelled);
        return;
    }

    // UTF-8, as the path helpers take it on both systems.
    const std::string ProjectName = OpenDialog->FileName();
    const std::string ProjectDir = TPath::GetDirectoryName(ProjectName);
    const std::string Prj = TPath::GetFileNameWithoutExtension(ProjectName);
    SendToPartner(SP, kStart);
    if (Interrupted("the announcement")) return;
    SendToPartner(ST, kLead + Prj);
    if (Interrupted("the project name")) return;
    AppendLogLine(QString::fromStdString(kLead) + QString::fromStdString(Prj));
    AppendLogLine(kFolderFollows);
    AppendLogLine(QString::fromStdString(kLead + ProjectDir));

    const std::string ZipFile = TPath::DoCombine(TmpDir, kArchiveName, true);
    SendToPartner(ST, kPackingText);
    if (Interrupted("the text before packing")) return;
    AppendLogLine(QString::fromStdString(kPackingText));
    // A failure ends the upload here; the error box and the panel come from
    // the button's handler guard. A cancel ends it the same way, quietly.
    if (!PackProject(ZipFile, ProjectDir)) return UploadCancelled("packing");
    if (Interrupted("packing")) return;

    SendToPartner(ST, kSendingText);
    if (Interrupted("the text before the archive")) return;
    AppendLogLine(QString::fromStdString(kSendingText));
    if (!SendArchive(Prj, ZipFile)) return UploadCancelled("sending");
    if (Interrupted("the archive")) return;
    AppendLogLine(kDone);
    p_Actions->show();
}

bool TZorvinkaTransfer_Form::ChooseProject()
{
    const auto letIn = LetLinkEventsIn();
    return OpenDialog->Execute();
}

void TZorvinkaTransfer_Form::SendToPartner(const std::string& Popis, const std::string& Text)
{
    InsideLinkManager inside(*this);
    if (TethSpr) TethSpr->PosliText(Popis, Text, TethSpr->VzdalenyProfil());
}

bool TZorvinkaTransfer_Form::PackProject(const std::string& ZipFile, const std::string& ProjectDir)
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
            TZipFile::ZipDirectoryContents(ZipFile, ProjectDir, TZipCompression::zcDeflate, nullptr, Options);
        });
    } catch (const zorvinka::ui::WorkCancelled&) {
        return false;
    }
    return true;
}

bool TZorvinkaTransfer_Form::SendArchive(const std::string& Prj, const std::string& ZipFile)
{
    InsideLinkManager inside(*this);
    if (!TethSpr) return true;
    TethSpr->PosliSoubor(Prj, ZipFile, TethSpr->VzdalenyProfil());
    return !(TethSpr && TethSpr->LastSendCancelled());
}

void TZorvinkaTransfer_Form::UploadCancelled(const char* step)
{
    qCInfo(lcZorvinkaApp) << "the upload was cancelled by the user while" << step;
    AppendLogLine(kCancelled);
    p_Actions->show();
}
