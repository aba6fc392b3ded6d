// The window's start-up, its visual states and the connect chain's handlers.
// Control handlers run through the error box; the link manager's callbacks do
// not, so their errors go back to the framework, which drops them.
#include "f_Zorvinka_Transfer.h"

#include "Announcement.h"
#include "EdgeAnchors.h"
#include "HandlerGuard.h"
#include "LinkLogging.h"
#include "QtBackgroundWork.h"
#include "QtEventDispatcher.h"
#include "QtSeams.h"
#include "SearchFailure.h"
#include "WindowFonts.h"
#include "ZorvinkaConventions.h"
#include "common/ControlCharacters.h"
#include "common/Diagnostics.h"
#include "ui_f_Zorvinka_Transfer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string_view>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

TZorvinkaTransfer_Form* ZorvinkaTransfer_Form = nullptr;

namespace {

// Marks the first block of the log once a line was written into it, so that
// an empty first line is still a line.
constexpr int kWrittenLine = 1;

const char16_t kAddressHint[] = u" - Je-li Zorvinka v jiné síti, zadejte vlevo její adresu a stiskněte Připojit";

}  // namespace

// The link manager's boxes open nested event loops while its code is on the
// stack; a close request handled there must leave the object alive.
class TZorvinkaTransfer_Form::LinkMessageBox : public zorvinka::ui::MessageBoxSeam {
public:
    LinkMessageBox(TZorvinkaTransfer_Form& form, std::shared_ptr<zorvinka::ui::MessageBoxSeam> box)
        : form_(form), box_(std::move(box))
    {}
    // A box that a send shows hands the window to the user: link events
    // that waited run inside it.
    void ShowMessage(const std::string& text) override
    {
        InsideLinkManager inside(form_);
        const auto letIn = form_.LetLinkEventsIn();
        box_->ShowMessage(text);
    }

private:
    TZorvinkaTransfer_Form& form_;
    std::shared_ptr<zorvinka::ui::MessageBoxSeam> box_;
};

TZorvinkaTransfer_Form::InsideLinkManager::InsideLinkManager(TZorvinkaTransfer_Form& form) : form_(form)
{
    ++form_.linkCallDepth_;
}

TZorvinkaTransfer_Form::InsideLinkManager::~InsideLinkManager()
{
    if (--form_.linkCallDepth_ == 0) form_.retiredLinkManagers_.clear();
}

TZorvinkaTransfer_Form::TZorvinkaTransfer_Form(QWidget* parent) : TZorvinkaTransfer_Form(FormEnvironment{}, parent) {}

TZorvinkaTransfer_Form::TZorvinkaTransfer_Form(FormEnvironment environment, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ZorvinkaTransfer_Form>()), environment_(std::move(environment))
{
    ui_->setupUi(this);
    CompleteEnvironment();

    OpenDialog = environment_.openDialog;
    OpenDialog->SetFilter("Projekt Zorvinky (*.opx)");

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(u":/zorvinka/icon-%1.png"_s.arg(size), QSize(size, size));
    setWindowIcon(icon);
    ui_->Image1->setPixmap(QPixmap(u":/zorvinka/Image1.png"_s));

    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // Explicit role: children would otherwise inherit the window's button face.
    QPalette lime = ui_->p_Connected->palette();
    lime.setColor(QPalette::Window, QColor(0, 255, 0));
    ui_->p_Connected->setPalette(lime);
    ui_->p_Connected->setBackgroundRole(QPalette::Window);
    // The marker and the picture take no input.
    ui_->p_Connected->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui_->Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui_->Bevel1->lower();

    ui_->ed_Pin->setText(QString::fromUtf16(kDefaultPin));
    ApplyAccessibility();
    ApplyFonts();
    ApplyAnchors();
    BindHandlers();
    ui_->ed_Pin->setFocus();

#ifndef QT_NO_SESSIONMANAGER
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { SessionEnding(); });
#endif
}

void TZorvinkaTransfer_Form::CompleteEnvironment()
{
    if (!environment_.errorBox) environment_.errorBox = std::make_shared<QtErrorBox>(this);
    if (!environment_.openDialog) environment_.openDialog = std::make_shared<QtOpenDialog>(this);
    if (!environment_.link.messageBox) environment_.link.messageBox = std::make_shared<QtMessageBox>(this);
    if (!environment_.link.tethering.dispatcher) {
        deliveries_ = std::make_shared<QtEventDispatcher>();
        environment_.link.tethering.dispatcher = deliveries_;
    }
    if (!environment_.link.tethering.log) environment_.link.tethering.log = LinkLogToQt();
    if (!environment_.resolveName) environment_.resolveName = zorvinka::tether::ResolveIPv4;
    work_ = std::make_shared<QtBackgroundWork>(this, environment_.progressDelay, deliveries_);
    work_->SetOnIdle([this] { AfterWork(); });
    // The link manager's long calls show as the window's steps of their kind.
    zorvinka::LinkWork& link = environment_.link.work;
    const auto shownAs = [this](WorkKind kind) { return std::make_shared<WorkOfKind>(work_, kind); };
    if (!link.unpairing) link.unpairing = shownAs(WorkKind::Unpairing);
    if (!link.connecting) link.connecting = shownAs(WorkKind::Connecting);
    if (!link.sendingText) link.sendingText = shownAs(WorkKind::SendingText);
    if (!link.sendingFile) link.sendingFile = shownAs(WorkKind::Sending);
    environment_.link.messageBox = std::make_shared<LinkMessageBox>(*this, std::move(environment_.link.messageBox));
}

TZorvinkaTransfer_Form::~TZorvinkaTransfer_Form()
{
    try {
        TearDownLinkManager();
    } catch (...) {}
    TethSpr.reset();
    retiredLinkManagers_.clear();
}

void TZorvinkaTransfer_Form::ApplyAccessibility()
{
    // The relation, not a copied string: the PIN box is named by its label.
    ui_->l_PIN->setBuddy(ui_->ed_Pin);
    ui_->Memo->setAccessibleName(u"Záznam"_s);
    ui_->Memo->setAccessibleDescription(u"Průběh spojení a přenosu"_s);
    ui_->b_download->setAccessibleDescription(u"Zatím není k dispozici"_s);
    // Decorative: no name, no focus. Qt keeps every child widget in the tree,
    // so it stays there as an unnamed image.
    ui_->Image1->setFocusPolicy(Qt::NoFocus);
    ui_->Image1->setAccessibleName(QString());
}

void TZorvinkaTransfer_Form::ApplyFonts()
{
    setFont(zorvinka::app::window_fonts::Sans(12));
    ui_->ed_Pin->setFont(zorvinka::app::window_fonts::Sans(16, true));
    ui_->p_Connected->setFont(zorvinka::app::window_fonts::Sans(13, true));
    ui_->Memo->setFont(zorvinka::app::window_fonts::Mono(13));
    // Sized to its text: fallback fonts run wider than the designed one.
    ui_->l_PIN->adjustSize();
}

void TZorvinkaTransfer_Form::ApplyAnchors()
{
    auto* window = new EdgeAnchors(this);
    window->Anchor(ui_->Memo, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    window->Anchor(ui_->p_Actions, Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge);
    window->Anchor(ui_->Image1, Qt::TopEdge | Qt::RightEdge);
    auto* panel = new EdgeAnchors(ui_->p_Actions);
    panel->Anchor(ui_->Bevel1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
}

void TZorvinkaTransfer_Form::BindHandlers()
{
    connect(ui_->b_Connect, &QPushButton::clicked, this,
            [this] { RunShowingErrors(*environment_.errorBox, [this] { b_ConnectClick(ui_->b_Connect); }); });
    // A failed upload brings its action panel back before the box shows.
    connect(ui_->b_Project, &QPushButton::clicked, this, [this] {
        RunShowingErrors(
            *environment_.errorBox, [this] { b_ProjectClick(ui_->b_Project); }, [this] { ShowActionsAfterUpload(); });
    });
}

void TZorvinkaTransfer_Form::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from un-minimising, not from showing.
    if (!event->spontaneous()) RunShowingErrors(*environment_.errorBox, [this] { FormShow(this); });
    QWidget::showEvent(event);
}

void TZorvinkaTransfer_Form::closeEvent(QCloseEvent* event)
{
    // A close is final: the command under way starts no further step.
    ++interruptions_;
    // Work in progress uses the link manager the close query takes away:
    // it is cancelled first, and the close follows once it has ended.
    if (work_->Busy()) {
        closePending_ = true;
        StopWork();
        event->ignore();
        return;
    }
    // Closing is never refused, not even when the close query fails.
    bool CanClose = true;
    RunShowingErrors(*environment_.errorBox, [this, &CanClose] { FormCloseQuery(this, CanClose); });
    event->setAccepted(CanClose);
    if (CanClose) CloseOpenDialogs();
}

void TZorvinkaTransfer_Form::StopWork()
{
    // The link stops first: a connect or a send that waits on the partner,
    // which no cancel reaches, ends at once instead of at its time limit.
    if (TethSpr) TethSpr->StopCommunication();
    work_->CancelAll();
}

void TZorvinkaTransfer_Form::CloseOpenDialogs()
{
    // A box the command waits in would keep the command, and the process,
    // alive after the window has gone.
    for (QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
}

void TZorvinkaTransfer_Form::AfterWork()
{
    // Between two runs of one upload the next run is already under way by
    // the time this comes; the cancel stays until the request is carried out.
    if (work_->Busy() || (!closePending_ && !sessionEndPending_)) return;
    if (sessionEndPending_) {
        sessionEndPending_ = false;
        // The window lives on after a session end, and so must its work.
        if (!closePending_) work_->StopCancelling();
        SessionEnding();
    }
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

std::optional<QtEventDispatcher::Scope> TZorvinkaTransfer_Form::HoldLinkEvents()
{
    if (!deliveries_) return std::nullopt;
    return deliveries_->Hold();
}

std::optional<QtEventDispatcher::Scope> TZorvinkaTransfer_Form::LetLinkEventsIn()
{
    if (!deliveries_) return std::nullopt;
    return deliveries_->LetIn();
}

void TZorvinkaTransfer_Form::SessionEnding()
{
    ++interruptions_;
    if (work_->Busy()) {
        sessionEndPending_ = true;
        StopWork();
        return;
    }
    bool CanClose = true;
    RunShowingErrors(*environment_.errorBox, [this, &CanClose] { FormCloseQuery(this, CanClose); });
    ShowNotConnected();
}

void TZorvinkaTransfer_Form::FormShow(QObject*) { ShowNotConnected(); }

void TZorvinkaTransfer_Form::FormCloseQuery(QObject*, bool& CanClose)
{
    TearDownLinkManager();
    CanClose = true;
}

void TZorvinkaTransfer_Form::b_ConnectClick(QObject*)
{
    TearDownLinkManager();
    const std::string pin = ui_->ed_Pin->text().toStdString();
    // Read with the PIN, hidden or not: a search from Partner found asks
    // the address that found the partner again.
    const std::string address = ed_Address ? ed_Address->text().trimmed().toStdString() : std::string();
    TethSpr = std::make_unique<TTetheringSpravce>(std::string(zorvinka::kDesktopProfileText), pin, environment_.link);
    TethSpr->MyTetheringAppProfile->SetOnResourceReceived([this](TObject* Sender, const TRemoteResource& AResource) {
        InsideLinkManager inside(*this);
        ResourceReceived(Sender, AResource);
    });
    TethSpr->SetDiscoveryEnd([this](TObject* Sender) { onDiscoveryEnd(Sender); });
    TethSpr->SetOnConnected([this](TObject* Sender) { onConnected(Sender); });
    TethSpr->SetOnRemoteManagerShutdown([this](TObject* Sender, const std::string& AManagerIdentifier) {
        OnRemoteManagerShutdown(Sender, AManagerIdentifier);
    });
    TethSpr->SetOnSearchFailed([this](TObject* Sender, TSearchFailure Failure, int RetryAfterSeconds) {
        onSearchFailed(Sender, Failure, RetryAfterSeconds);
    });
    TethSpr->SetOnConnectionLost([this](TObject* Sender) { onConnectionLost(Sender); });
    QCoreApplication::processEvents();
    // A close request handled just now took the link manager away; the
    // window then stays as the close query left it.
    if (!TethSpr) return;
    std::optional<zorvinka::tether::PartnerAddress> target;
    if (!address.empty()) {
        const unsigned interruptions = interruptions_;
        target = LookUpTypedAddress(address);
        // A close or session end during the lookup is carried out next.
        if (interruptions_ != interruptions || !TethSpr) return;
    }
    {
        InsideLinkManager inside(*this);
        TethSpr->SetSearchAddress(target && target->address ? zorvinka::tether::DottedQuad(*target->address)
                                                            : std::string());
        TethSpr->NajdiZarizeni();
    }
    ShowSearching();
    if (target && !target->address) {
        // The search goes on by broadcast alone, and says so under its line.
        const std::string shown = zorvinka::common::ReplaceControlCharacters(address);
        zorvinka::common::Diagnostic("app", "the typed address '" + shown + "' is not valid (" +
                                                zorvinka::common::ReplaceControlCharacters(target->failure) +
                                                "); the search asks by broadcast alone");
        AppendAnnouncedLine(u" - Adresa Zorvinky není platná: %1"_s.arg(QString::fromStdString(shown)));
    }
}

zorvinka::tether::PartnerAddress TZorvinkaTransfer_Form::LookUpTypedAddress(const std::string& text)
{
    const auto lookUp = [this, &text] {
        return zorvinka::tether::LookUpPartnerAddress(text, zorvinka::tether::kNameLookupLimit,
                                                      environment_.resolveName);
    };
    // Nothing to wait for but a name; while it resolves the window keeps
    // painting, and a lookup that takes long shows as connecting.
    if (!zorvinka::tether::IsHostName(text)) return lookUp();
    zorvinka::tether::PartnerAddress found;
    work_->Run(WorkKind::Connecting, [&](zorvinka::ui::WorkProgress&) { found = lookUp(); });
    return found;
}

void TZorvinkaTransfer_Form::onDiscoveryEnd(TObject*)
{
    InsideLinkManager inside(*this);
    if (!TethSpr) return;
    const std::string partner = TethSpr->VzdalenyProfil();
    ShowPartnerFound(partner);
    TethSpr->Pripoj(partner);
}

void TZorvinkaTransfer_Form::onConnected(TObject*)
{
    InsideLinkManager inside(*this);
    // Without a link manager there is nothing the action panel could use.
    if (!TethSpr) return;
    ShowConnected(TethSpr->VzdalenyProfil());
}

void TZorvinkaTransfer_Form::OnRemoteManagerShutdown(TObject*, const std::string&)
{
    InsideLinkManager inside(*this);
    ShowDisconnected();
}

void TZorvinkaTransfer_Form::onConnectionLost(TObject*)
{
    InsideLinkManager inside(*this);
    ShowDisconnected();
}

void TZorvinkaTransfer_Form::ShowNotConnected()
{
    ShowConnectButton();
    EnterState(u"... Nepřipojeno ..."_s);
}

void TZorvinkaTransfer_Form::ShowSearching()
{
    // Shown only from "Připojit", which is there only while both panels are hidden.
    ShowAddressBox(true);
    EnterState(u"Hledám připojení ..."_s);
    searching_ = true;
}

void TZorvinkaTransfer_Form::ShowPartnerFound(const std::string& partner)
{
    // The action panel's place.
    ShowAddressBox(false);
    EnterState(QString::fromStdString(partner) + u" ... nalezen"_s);
}

void TZorvinkaTransfer_Form::ShowConnected(const std::string& partner)
{
    // Hidden with the focus on it, "Připojit" would hand the focus on along
    // the chain, to the PIN box, before the upload button is there.
    const bool focusGoesOn = FocusIsOn(ui_->b_Connect) || (ed_Address && FocusIsOn(ed_Address));
    ui_->b_Connect->hide();
    ShowAddressBox(false);
    ui_->p_Connected->show();
    ui_->p_Actions->show();
    if (focusGoesOn) ui_->b_Project->setFocus();
    EnterState(QString::fromStdString(partner) + u" ... připojen"_s);
    Announce(ui_->p_Connected, ui_->p_Connected->text());
}

void TZorvinkaTransfer_Form::ShowDisconnected()
{
    ShowConnectButton();
    EnterState(u"...odpojeno"_s);
    Announce(ui_->Memo, u"...odpojeno"_s);
}

void TZorvinkaTransfer_Form::EnterState(const QString& line)
{
    ++stateChanges_;
    searching_ = false;
    ClearLog();
    AppendLogLine(line);
}

void TZorvinkaTransfer_Form::ShowConnectButton()
{
    const bool focusGoesOn = FocusIsOn(ui_->p_Actions);
    ui_->b_Connect->show();
    ui_->p_Connected->hide();
    ui_->p_Actions->hide();
    if (focusGoesOn) ui_->b_Connect->setFocus();
    ShowAddressBox(true);
}

bool TZorvinkaTransfer_Form::FocusIsOn(const QWidget* control) const
{
    // The window's own focus, kept also while another window is active.
    for (const QWidget* w = focusWidget(); w; w = w->parentWidget())
        if (w == control) return true;
    return false;
}

void TZorvinkaTransfer_Form::AppendAnnouncedLine(const QString& line)
{
    AppendLogLine(line);
    Announce(ui_->Memo, line);
}

void TZorvinkaTransfer_Form::OfferAddress()
{
    AppendLogLine(QString::fromUtf16(kAddressHint));
    if (!ed_Address) {
        // Where the action panel stands when connected, which it is not now.
        l_Address = new QLabel(u"Adresa Zorvinky"_s, this);
        l_Address->setObjectName(u"l_Address"_s);
        l_Address->setTextFormat(Qt::PlainText);
        l_Address->move(16, 136);
        ed_Address = new QLineEdit(this);
        ed_Address->setObjectName(u"ed_Address"_s);
        ed_Address->setGeometry(16, 157, 169, 25);
        ed_Address->setFont(zorvinka::app::window_fonts::Sans(12));
        l_Address->setBuddy(ed_Address);
        // Sized to its text in the window's font, as l_PIN.
        l_Address->adjustSize();
        setTabOrder(ui_->ed_Pin, ed_Address);
    }
    ShowAddressBox(true);
}

void TZorvinkaTransfer_Form::ShowAddressBox(bool shown)
{
    if (!ed_Address) return;
    l_Address->setVisible(shown);
    ed_Address->setVisible(shown);
}

void TZorvinkaTransfer_Form::onSearchFailed(TObject* Sender, TSearchFailure Failure, int RetryAfterSeconds)
{
    // The search has ended: "Hledám připojení ..." alone would claim one that
    // still goes on. The window stays in Searching, "Připojit" at hand.
    // Only the search on screen may say so: not a link manager replaced
    // since, nor one whose partner was found or went away meanwhile.
    InsideLinkManager inside(*this);
    if (!searching_ || !TethSpr || Sender != TethSpr.get()) return;
    switch (Failure) {
    case TSearchFailure::NotFound:
        AppendAnnouncedLine(u" - Zorvinka nebyla nalezena"_s);
        break;
    case TSearchFailure::PinRefused:
        AppendAnnouncedLine(u" - Zorvinka nepřijala PIN"_s);
        break;
    case TSearchFailure::Locked:
        AppendAnnouncedLine(
            u" - Párování je po opakovaných chybách dočasně zablokováno, zkuste to znovu za %1 min."_s.arg(
                (RetryAfterSeconds + 59) / 60));
        break;
    case TSearchFailure::OtherVersion:
        AppendAnnouncedLine(u" - Zorvinka používá jinou verzi přenosu"_s);
        break;
    case TSearchFailure::AttemptsUsedUp:
        AppendAnnouncedLine(u" - Párování se nezdařilo, stiskněte Připojit znovu"_s);
        break;
    case TSearchFailure::NoAnswer:
        AppendAnnouncedLine(u" - Zorvinka neodpověděla"_s);
        break;
    case TSearchFailure::NoLocalNetwork:
        AppendAnnouncedLine(u" - Počítač není připojen k místní síti"_s);
        break;
    case TSearchFailure::NotFoundBehindUfw:
    case TSearchFailure::NotFoundBehindFirewalld:
    case TSearchFailure::NotFoundOnPublicNetwork: {
        // What lets Zorvinka through this firewall: the one command that
        // opens the package's profile, or on Windows a private network.
        const auto command = [](std::string_view text) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        };
        const QString remedy = Failure == TSearchFailure::NotFoundBehindUfw ? command(zorvinka::kUfwRemedy)
                               : Failure == TSearchFailure::NotFoundBehindFirewalld
                                   ? command(zorvinka::kFirewalldRemedy)
                                   : u"síť je ve Windows veřejná: nastavte ji jako soukromou"_s;
        AppendAnnouncedLine(
            u" - Zorvinka nebyla nalezena; brána firewall tohoto počítače možná blokuje spojení (%1)"_s.arg(remedy));
        break;
    }
    }
    // Nobody answered the broadcast: one beyond a router still answers at
    // its address. Without a local network that is not the way on.
    if (Failure == TSearchFailure::NotFound || Failure == TSearchFailure::NotFoundBehindUfw ||
        Failure == TSearchFailure::NotFoundBehindFirewalld || Failure == TSearchFailure::NotFoundOnPublicNetwork)
        OfferAddress();
}

void TZorvinkaTransfer_Form::TearDownLinkManager()
{
    searching_ = false;
    if (!TethSpr) return;
    TethSpr->ZrusSpravce();
    std::unique_ptr<TTetheringSpravce> old = std::move(TethSpr);
    if (linkCallDepth_ > 0) retiredLinkManagers_.push_back(std::move(old));
}

void TZorvinkaTransfer_Form::ClearLog() { ui_->Memo->clear(); }

void TZorvinkaTransfer_Form::AppendLogLine(const QString& line)
{
    QTextDocument* document = ui_->Memo->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty() || document->firstBlock().userState() == kWrittenLine) cursor.insertBlock();
    cursor.insertText(line);
    document->firstBlock().setUserState(kWrittenLine);
    ui_->Memo->setTextCursor(cursor);
    ui_->Memo->ensureCursorVisible();
    // The caret may be in view one line early; the end of the text is the aim.
    QScrollBar* bar = ui_->Memo->verticalScrollBar();
    bar->setValue(bar->maximum());
}
