// The project upload.
// Calls into TethSpr belong inside an InsideLinkManager scope: the dialog and
// the send boxes run nested event loops in which a close request can take the
// link manager away, so TethSpr is read afresh for every send, and a missing
// one counts as not connected.
#include "f_Zorvinka_Transfer.h"

#include "LinkLogging.h"
#include "zip/Path.h"
#include "QtBackgroundWork.h"
#include "zip/ZipFile.h"
#include "ZorvinkaConventions.h"

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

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
    const auto SendText = [this](const std::string& Popis, const std::string& Text) {
        InsideLinkManager inside(*this);
        if (TethSpr) TethSpr->PosliText(Popis, Text, TethSpr->VzdalenyProfil());
    };

    p_Actions->hide();
    ClearLog();
    AppendLogLine(u"   Projekt do Zorvinky"_s);
    AppendLogLine(u"   "_s);
    const std::string TmpDir = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    // A folder that cannot be made shows when the archive cannot be created.
    ForceDirectories(TmpDir);
    OpenDialog->SetInitialDir(ProjectDirectory());
    AppendLogLine(u" - Výběr projektu pro přenos"_s);
    bool chosen;
    {
        const auto letIn = LetLinkEventsIn();
        chosen = OpenDialog->Execute();
    }
    if (Interrupted("the dialog")) return;
    if (!chosen) {
        p_Actions->show();
        AppendLogLine(u" - Storno"_s);
        return;
    }

    const std::string SP(zorvinka::kTagProject);
    const std::string ST(zorvinka::kTagText);
    // UTF-8, as the path helpers take it on both systems.
    const std::string ProjectName = OpenDialog->FileName();
    const std::string ProjectDir = TPath::GetDirectoryName(ProjectName);
    const std::string Prj = TPath::GetFileNameWithoutExtension(ProjectName);

    SendText(SP, std::string(zorvinka::kTextStart));
    if (Interrupted("the announcement")) return;
    std::string S = " - " + Prj;
    SendText(ST, S);
    if (Interrupted("the project name")) return;
    AppendLogLine(u" - "_s + QString::fromStdString(Prj));
    AppendLogLine(u"        v "_s);
    AppendLogLine(QString::fromStdString(" - " + ProjectDir));

    const std::string ZipFile = TPath::DoCombine(TmpDir, "zorvinkaproject.zip", true);
    S = " - komprimace souborů ...";
    SendText(ST, S);
    if (Interrupted("the text before packing")) return;
    AppendLogLine(QString::fromStdString(S));
    // A failure ends the upload here; the error box and the panel come from
    // the button's handler guard. A cancel ends it the same way, quietly.
    const auto Cancelled = [this](const char* step) {
        qCInfo(lcZorvinkaApp) << "the upload was cancelled by the user while" << step;
        AppendLogLine(u" - Přenos zrušen"_s);
        p_Actions->show();
    };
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
        Cancelled("packing");
        return;
    }
    if (Interrupted("packing")) return;

    S = " - posíláme projekt do Zorvinky";
    SendText(ST, S);
    if (Interrupted("the text before the archive")) return;
    AppendLogLine(QString::fromStdString(S));
    bool SendCancelled = false;
    {
        InsideLinkManager inside(*this);
        if (TethSpr) {
            TethSpr->PosliSoubor(Prj, ZipFile, TethSpr->VzdalenyProfil());
            SendCancelled = TethSpr && TethSpr->LastSendCancelled();
        }
    }
    if (SendCancelled) {
        Cancelled("sending");
        return;
    }
    if (Interrupted("the archive")) return;
    AppendLogLine(u" - OK, počkejte na konec instalace v Zorvince"_s);
    p_Actions->show();
}
