// The program's only window: the PIN box, the connect button and its
// "connected" marker, the action panel with the upload, and the log. It owns
// at most one link manager and turns its callbacks into visual states.
#pragma once

#include "FormEnvironment.h"
#include "QtEventDispatcher.h"
#include "Tethering.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QShowEvent;
namespace zorvinka::app {
class QtBackgroundWork;
}  // namespace zorvinka::app
namespace Ui {
class ZorvinkaTransfer_Form;
}  // namespace Ui

class TZorvinkaTransfer_Form : public QWidget {
    Q_OBJECT
    // The controls (Image1, l_PIN, ed_Pin, Memo, b_Connect, p_Connected,
    // p_Actions, Bevel1, b_Project, b_download) come from the layout file;
    // only the window's own sources see the class generated from it.
    std::unique_ptr<Ui::ZorvinkaTransfer_Form> ui_;
    // Ours: the partner's address, made only once a search has found nobody
    // (until then the window is as designed), and kept for the rest of the run.
    QLabel* l_Address = nullptr;
    QLineEdit* ed_Address = nullptr;

public:
    // The PIN box's preset.
    static constexpr char16_t kDefaultPin[] = u"123";

    // Product defaults: Qt boxes and dialog, the framework's own settings,
    // events handed over to this GUI thread.
    explicit TZorvinkaTransfer_Form(QWidget* parent = nullptr);
    // Parts left empty in environment get the product defaults.
    explicit TZorvinkaTransfer_Form(zorvinka::app::FormEnvironment environment, QWidget* parent = nullptr);
    ~TZorvinkaTransfer_Form() override;

    std::shared_ptr<zorvinka::ui::OpenDialogSeam> OpenDialog;

private:
    std::unique_ptr<TTetheringSpravce> TethSpr;
    std::string FProjectDirectory;

public:
    const std::string& ProjectDirectory() const { return FProjectDirectory; }
    void SetProjectDirectory(const std::string& Value) { FProjectDirectory = Value; }

    // The current link manager, if any (read-only view for observers).
    const TTetheringSpravce* LinkManager() const { return TethSpr.get(); }

    // Callbacks of the link manager.
    void onDiscoveryEnd(TObject* Sender);
    void onConnected(TObject* Sender);
    void OnRemoteManagerShutdown(TObject* Sender, const std::string& AManagerIdentifier);
    // Our own: the search ended without a partner.
    void onSearchFailed(TObject* Sender, TSearchFailure Failure, int RetryAfterSeconds);
    // Our own: the connection could not be made again after a cancelled send.
    void onConnectionLost(TObject* Sender);

    // The log: the program only clears it and appends whole lines at its end.
    void ClearLog();
    void AppendLogLine(const QString& line);
    // A line that tells how a search, a connection or an upload ended: a
    // screen reader hears it wherever the focus is.
    void AppendAnnouncedLine(const QString& line);

    // The session is ending: the close query runs now. Should the session end
    // be cancelled, the window stays open, so it goes back to Not connected.
    void SessionEnding();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Handlers bound to the window and its controls.
    void b_ConnectClick(QObject* Sender);
    void b_ProjectClick(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void ResourceReceived(TObject* Sender, const TRemoteResource& AResource);

    // The upload: a list of steps run by one loop, and one end. What one
    // upload holds, and how it ended (both in the upload's file).
    struct Upload;
    enum class UploadEnd;
    // Nothing (go on), or how a step ended the upload.
    using StepEnd = std::optional<UploadEnd>;
    StepEnd ChooseProject();
    // A send to the partner: the upload goes on only once it has arrived.
    StepEnd SendToPartner(Upload& upload, const std::string& Popis, const std::string& Text);
    StepEnd PackProject(const Upload& upload);
    StepEnd SendArchive(Upload& upload);
    StepEnd SendEnd(Upload& upload, bool arrived);
    // After a step: whether the upload goes on, or how it ends when the step
    // failed, the user cancelled, the window is closing or a link event
    // changed the window's state.
    StepEnd AfterStep(const Upload& upload, StepEnd stepEnd) const;
    // Every end of an upload: its line, the panel, what the partner hears.
    void EndUpload(Upload& upload, UploadEnd end, const char* step);
    // The platform's error box, as for an error that left a control's handler.
    void ShowError(const std::string& text);

    // The product's defaults for what the environment left empty.
    void CompleteEnvironment();
    void ApplyAccessibility();
    void ApplyFonts();
    void ApplyAnchors();
    void BindHandlers();

    // ZrusSpravce, then TethSpr is emptied and the object destroyed, later
    // if a call into a link manager is still on the stack.
    void TearDownLinkManager();

    // Marks a stretch of code that runs inside a link manager (its callbacks,
    // calls into it, its modal boxes). A close request handled in a nested
    // event loop there must not destroy the object under that code.
    class InsideLinkManager {
    public:
        explicit InsideLinkManager(TZorvinkaTransfer_Form& form);
        ~InsideLinkManager();
        InsideLinkManager(const InsideLinkManager&) = delete;
        InsideLinkManager& operator=(const InsideLinkManager&) = delete;

    private:
        TZorvinkaTransfer_Form& form_;
    };
    class LinkMessageBox;

    // A close or session end that came while work ran: the work is
    // cancelled, and the request is carried out once it has ended.
    void AfterWork();
    // Scopes of the GUI thread's stack in which link events wait, or run.
    std::optional<zorvinka::app::QtEventDispatcher::Scope> HoldLinkEvents();
    std::optional<zorvinka::app::QtEventDispatcher::Scope> LetLinkEventsIn();
    // The close's way out of work under way: the link is stopped and every
    // run cancelled.
    void StopWork();
    // Modal boxes and the dialog close with the window.
    void CloseOpenDialogs();
    // The visual states, one function each, called wherever the state is
    // entered: each sets its controls, clears the log and writes its line.
    void ShowNotConnected();
    void ShowSearching();
    void ShowPartnerFound(const std::string& partner);
    void ShowConnected(const std::string& partner);
    void ShowDisconnected();
    // What entering any state does: one more state entered, no search on
    // screen (Searching says otherwise after it), the log down to line.
    void EnterState(const QString& line);
    // The controls of Not connected and Disconnected: "Připojit", neither
    // "Připojeno" nor the panel, the focus on the button if it was in the panel.
    void ShowConnectButton();
    // A search found nobody: the hint under its line, and the address box
    // from now on in the states that show "Připojit" without a partner.
    void OfferAddress();
    void ShowAddressBox(bool shown);
    // The window's focus is on control or inside it.
    bool FocusIsOn(const QWidget* control) const;
    // The action panel around an upload: the focus goes to the log while the
    // panel is hidden, and back to the upload button with it.
    void HideActionsForUpload();
    void ShowActionsAfterUpload();
    // The typed address as the search's target; a name is resolved off this
    // thread, within its limit.
    zorvinka::tether::PartnerAddress LookUpTypedAddress(const std::string& text);

    zorvinka::app::FormEnvironment environment_;
    std::shared_ptr<zorvinka::app::QtBackgroundWork> work_;
    // Ours when the environment left the dispatcher to the window: its
    // deliveries wait while a command works.
    std::shared_ptr<zorvinka::app::QtEventDispatcher> deliveries_;
    // Counts close requests and session ends: a command that sees it change
    // starts no further step.
    unsigned interruptions_ = 0;
    // Counts the visual states entered: an upload during which a link event
    // changed the state ends at once, the window as the event left it.
    unsigned stateChanges_ = 0;
    // "Hledám připojení ..." stands and no partner turned up yet.
    bool searching_ = false;
    bool closePending_ = false;
    bool sessionEndPending_ = false;
    int linkCallDepth_ = 0;
    std::vector<std::unique_ptr<TTetheringSpravce>> retiredLinkManagers_;
};

// The single instance, set by the program's start.
extern TZorvinkaTransfer_Form* ZorvinkaTransfer_Form;
