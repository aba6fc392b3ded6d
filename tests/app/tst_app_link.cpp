// The window against a real partner: a framework manager on loopback in this
// process plays the mobile application, and the link manager's callbacks
// arrive the way they do in the program, handed over to the GUI thread.
#include "AppTestSupport.h"
#include "TerminationSignals.h"
#include "support/ScriptedPartner.h"
#include "support/ScriptedPeer.h"
#include "support/TestFiles.h"

#include <QLineEdit>
#include <QPushButton>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;
using namespace zorvinka::app;
using zorvinka::testsupport::ScriptedPartner;
using zorvinka::testsupport::ScriptedPeer;

namespace {

const QString kAddressHint = u" - Je-li Zorvinka v jiné síti, zadejte vlevo její adresu a stiskněte Připojit"_s;

// How the partner of a search that fails answers.
enum class PartnerAnswer {
    Phone,         // the mobile application, with the row's PIN and lock-out
    NoProfile,     // the mobile application, pairing but naming no profile
    OtherVersion,  // a manager of another protocol version
};

}  // namespace

class TestAppLink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectChain_data();
    void connectChain();
    void searchWithoutAPartnerSaysWhy_data();
    void searchWithoutAPartnerSaysWhy();
    void searchEndOutsideTheSearchWritesNothing_data();
    void searchEndOutsideTheSearchWritesNothing();
    void firewallLineNamesTheOneCommand_data();
    void firewallLineNamesTheOneCommand();
    void fiveWrongPinsThenTheRightOneConnects();
    void furtherPartnerReportWhileConnected();
    void pressingAgainReplacesTheLinkManager();
    void partnerShutdownWhileConnected();
    void closeRequestsWhileConnected_data();
    void closeRequestsWhileConnected();
    void typedAddressReachesAPartnerTheBroadcastDoesNot_data();
    void typedAddressReachesAPartnerTheBroadcastDoesNot();
    void addressNotValidSearchesByBroadcast();

private:
    void ShowWindow();
    void Press();
    // Presses "Připojit" and waits for the Connected state.
    void ConnectTo(const QString& partnerText);
    std::string OurManager() const { return w_->form->LinkManager()->MyTetheringManager->Identifier(); }

    std::optional<DiscoveryPort> discovery_;  // held while the test runs
    std::uint16_t port_ = 0;
    std::unique_ptr<ScriptedWindow> w_;
    std::unique_ptr<Partner> partner_;
};

void TestAppLink::init()
{
    port_ = discovery_.emplace().Port();
    QVERIFY(port_ != 0);
    w_ = std::make_unique<ScriptedWindow>(port_);
}

void TestAppLink::cleanup()
{
    w_.reset();
    partner_.reset();
}

void TestAppLink::ShowWindow()
{
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
}

void TestAppLink::Press() { QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton); }

void TestAppLink::ConnectTo(const QString& partnerText)
{
    Press();
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{partnerText + u" ... připojen"_s}, 15000);
}

void TestAppLink::connectChain_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("partnerText");

    const QString defaultPin = QString::fromUtf16(TZorvinkaTransfer_Form::kDefaultPin);
    QTest::newRow("default PIN") << defaultPin << u"Zorvinka"_s;
    QTest::newRow("empty PIN") << QString() << u"Zorvinka"_s;
    QTest::newRow("PIN not trimmed") << u" 42 "_s << u"Zorvinka"_s;
    QTest::newRow("empty partner text") << defaultPin << QString();
    QTest::newRow("partner text with markup") << defaultPin << u"<b>Zorvinka</b> & já"_s;
}

void TestAppLink::connectChain()
{
    QFETCH(QString, pin);
    QFETCH(QString, partnerText);

    partner_ = Phone(port_, pin.toStdString(), partnerText.toStdString());
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(pin);

    Press();
    // Searching: set before the handler returns, whatever the network does.
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ActionsShown());

    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{partnerText + u" ... připojen"_s}, 15000);
    // Every state wrote exactly one line; the partner was found, then connected.
    const QList<Shown> expected{
        {{u"... Nepřipojeno ..."_s}, true, false, false},
        {{u"Hledám připojení ..."_s}, true, false, false},
        {{partnerText + u" ... nalezen"_s}, true, false, false},
        {{partnerText + u" ... připojen"_s}, false, true, true},
    };
    QCOMPARE(w_->history, expected);
    QVERIFY(!w_->ConnectShown());
    QVERIFY(w_->ConnectedShown());
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->Widget("b_Project")->isVisible());
    QVERIFY(w_->Widget("b_download")->isVisible());
    QVERIFY(!w_->Widget("b_download")->isEnabled());
    QVERIFY(w_->form->LinkManager()->pripojeno);
    QCOMPARE(partner_->PairedIds(), std::set<std::string>{OurManager()});

    // The download button does nothing, connected or not.
    QTest::mouseClick(w_->Find<QPushButton>("b_download"), Qt::LeftButton);
    QCOMPARE(w_->Log(), QStringList{partnerText + u" ... připojen"_s});
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
}

void TestAppLink::furtherPartnerReportWhileConnected()
{
    partner_ = Phone(port_, "123");
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    ConnectTo(u"Zorvinka"_s);
    w_->history.clear();

    // The link manager reports every finished profile discovery, also while
    // connected; the window finds the partner again and reconnects.
    w_->form->onDiscoveryEnd(w_->form->LinkManager()->MyTetheringManager.get());
    const QList<Shown> expected{
        {{u"Zorvinka ... nalezen"_s}, false, true, true},
        {{u"Zorvinka ... připojen"_s}, false, true, true},
    };
    QCOMPARE(w_->history, expected);
    QVERIFY(w_->form->LinkManager()->pripojeno);
}

void TestAppLink::searchWithoutAPartnerSaysWhy_data()
{
    QTest::addColumn<QString>("partnerPin");  // empty: no partner at all
    QTest::addColumn<bool>("partnerLocked");
    QTest::addColumn<QString>("line");
    QTest::addColumn<PartnerAnswer>("answer");

    QTest::newRow("nobody") << QString() << false << u" - Zorvinka nebyla nalezena"_s << PartnerAnswer::Phone;
    QTest::newRow("wrong PIN") << u"456"_s << false << u" - Zorvinka nepřijala PIN"_s << PartnerAnswer::Phone;
    QTest::newRow("locked")
        << u"123"_s << true
        << u" - Párování je po opakovaných chybách dočasně zablokováno, zkuste to znovu za 10 min."_s
        << PartnerAnswer::Phone;
    QTest::newRow("another version") << u"123"_s << false << u" - Zorvinka používá jinou verzi přenosu"_s
                                     << PartnerAnswer::OtherVersion;
    QTest::newRow("paired but no profile")
        << u"123"_s << false << u" - Zorvinka neodpověděla"_s << PartnerAnswer::NoProfile;
}

void TestAppLink::searchWithoutAPartnerSaysWhy()
{
    QFETCH(QString, partnerPin);
    QFETCH(bool, partnerLocked);
    QFETCH(QString, line);
    QFETCH(PartnerAnswer, answer);

    auto answered = std::make_shared<zorvinka::tether::PairingBudget>();
    for (int i = 0; partnerLocked && i < 10; ++i) {
        QVERIFY(answered->TryStart(10, std::chrono::minutes(10)));
        answered->Finish(true);
    }
    std::optional<ScriptedPeer> scripted;
    if (answer == PartnerAnswer::OtherVersion)
        scripted.emplace(port_, std::string(zorvinka::kManagerText), ScriptedPeer::Answer::OtherVersion);
    else if (!partnerPin.isEmpty())
        partner_ = Phone(port_, partnerPin.toStdString(), "Zorvinka", answered);
    if (answer == PartnerAnswer::NoProfile) partner_->OnGui([this] { partner_->profile->SetManager(nullptr); });
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    Press();
    // The search ended: the log says why, and the window stays in Searching.
    QStringList expected{u"Hledám připojení ..."_s, line};
    // Nobody answered: the address box is offered under the line.
    if (line == u" - Zorvinka nebyla nalezena"_s) expected.push_back(kAddressHint);
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), expected, 15000);
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppLink::searchEndOutsideTheSearchWritesNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("not connected") << u"not connected"_s;
    QTest::newRow("connected") << u"connected"_s;
    QTest::newRow("partner went away") << u"disconnected"_s;
    QTest::newRow("searching, told by another link manager") << u"other link manager"_s;
}

void TestAppLink::searchEndOutsideTheSearchWritesNothing()
{
    QFETCH(QString, state);

    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    // A link manager that is not the window's, as one replaced by a later press.
    std::optional<TTetheringSpravce> other;
    TObject* sender = nullptr;
    if (state == u"connected" || state == u"disconnected") {
        partner_ = Phone(port_, "123");
        ConnectTo(u"Zorvinka"_s);
        if (state == u"disconnected") {
            partner_->Shutdown();
            QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"...odpojeno"_s}, 10000);
        }
        sender = const_cast<TTetheringSpravce*>(w_->form->LinkManager());
    } else if (state == u"other link manager") {
        other.emplace(std::string(zorvinka::kDesktopProfileText), "456",
                      zorvinka::LinkEnvironment{nullptr, {}, zorvinka::testsupport::LoopbackSettings(port_), {}});
        // Checked at once: this search has not ended yet.
        Press();
        sender = &*other;
    }
    const Shown before = w_->Now();
    w_->form->onSearchFailed(sender, TSearchFailure::NotFound, 0);
    QCOMPARE(w_->Now(), before);
}

void TestAppLink::firewallLineNamesTheOneCommand_data()
{
    QTest::addColumn<TSearchFailure>("failure");
    QTest::addColumn<QString>("line");
    const QString found = u" - Zorvinka nebyla nalezena; brána firewall tohoto počítače možná blokuje spojení (%1)"_s;
    QTest::newRow("ufw") << TSearchFailure::NotFoundBehindUfw << found.arg(u"sudo ufw allow ZorvinkaTransfer"_s);
    // Kept over a reload or reboot, and still one line to copy.
    QTest::newRow("firewalld")
        << TSearchFailure::NotFoundBehindFirewalld
        << found.arg(u"sudo firewall-cmd --permanent --add-service=zorvinka-transfer && sudo firewall-cmd --reload"_s);
    QTest::newRow("public network") << TSearchFailure::NotFoundOnPublicNetwork
                                    << found.arg(u"síť je ve Windows veřejná: nastavte ji jako soukromou"_s);
}

void TestAppLink::firewallLineNamesTheOneCommand()
{
    QFETCH(TSearchFailure, failure);
    QFETCH(QString, line);

    // The firewall is the host's: told by the search on screen, long before its own end.
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    Press();
    w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), failure, 0);
    const QStringList log = w_->Log();
    QCOMPARE(log.value(0), u"Hledám připojení ..."_s);
    QCOMPARE(log.value(1), line);
}

void TestAppLink::fiveWrongPinsThenTheRightOneConnects()
{
    partner_ = Phone(port_, "4711", "Zorvinka", std::make_shared<zorvinka::tether::PairingBudget>());
    ShowWindow();
    for (const auto& typo : {u"4712"_s, u"4771"_s, u"1147"_s, u"47111"_s, u"471"_s}) {
        w_->Find<QLineEdit>("ed_Pin")->setText(typo);
        Press();
        QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nepřijala PIN"_s}),
                                  15000);
    }
    w_->Find<QLineEdit>("ed_Pin")->setText(u"4711"_s);
    ConnectTo(u"Zorvinka"_s);
}

void TestAppLink::pressingAgainReplacesTheLinkManager()
{
    // The partner answers only the second link manager's PIN.
    partner_ = Phone(port_, "456");
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"000"_s);
    Press();
    const std::string first = OurManager();

    w_->Find<QLineEdit>("ed_Pin")->setText(u"456"_s);
    Press();
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(OurManager() != first);

    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 15000);
    QCOMPARE(partner_->PairedIds(), std::set<std::string>{OurManager()});
}

void TestAppLink::partnerShutdownWhileConnected()
{
    partner_ = Phone(port_, "123");
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    ConnectTo(u"Zorvinka"_s);

    partner_->Shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"...odpojeno"_s}, 10000);
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    // No partner profile is left to report: the state stays.
    QVERIFY(w_->form->LinkManager() != nullptr);
    QVERIFY(w_->errorBox->shown.empty());

    // "Připojit" works again once the partner is back.
    partner_ = Phone(port_, "123");
    ConnectTo(u"Zorvinka"_s);
}

void TestAppLink::closeRequestsWhileConnected_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << u"close"_s;
    QTest::newRow("SIGTERM") << u"SIGTERM"_s;
    QTest::newRow("SIGINT") << u"SIGINT"_s;
    QTest::newRow("session end") << u"session"_s;
}

void TestAppLink::closeRequestsWhileConnected()
{
    QFETCH(QString, how);
    if (how.startsWith(u"SIG"_s) && zorvinka::testfiles::OnWindows())
        QSKIP(
            "A Windows GUI program gets no SIGTERM or SIGINT: a close from outside comes to its window as "
            "WM_CLOSE, which Qt turns into the close query of the close row (the offscreen platform has no "
            "window to post it to)");

    partner_ = Phone(port_, "123");
    ShowWindow();
    auto* signalHandlers = new TerminationSignals(w_->form.get());
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    ConnectTo(u"Zorvinka"_s);
    const std::string ours = OurManager();

    if (how == u"close")
        QVERIFY(w_->form->close());
    else if (how == u"SIGTERM")
        std::raise(SIGTERM);
    else if (how == u"SIGINT")
        std::raise(SIGINT);
    else
        w_->form->SessionEnding();

    // The close query tore the link manager down: the partner hears of it.
    QTRY_VERIFY_WITH_TIMEOUT(w_->form->LinkManager() == nullptr, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(partner_->ShutdownIds().count(ours) == 1, 10000);
    QVERIFY(w_->errorBox->shown.empty());
    if (how == u"session") {
        // The session end may yet be cancelled: the window must make sense then.
        QVERIFY(w_->form->isVisible());
        QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
        QVERIFY(w_->ConnectShown());
        QVERIFY(!w_->ConnectedShown());
        QVERIFY(!w_->ActionsShown());
    } else {
        QVERIFY(!w_->form->isVisible());
    }
    delete signalHandlers;
}

void TestAppLink::typedAddressReachesAPartnerTheBroadcastDoesNot_data()
{
    QTest::addColumn<QString>("partnerAt");
    QTest::addColumn<QString>("typed");
    // 127.0.0.1 alone: under wine a socket bound to another loopback
    // address hears the broadcasts too (ScriptedPartner).
    QTest::newRow("IPv4") << u"127.0.0.1"_s << u"127.0.0.1"_s;
    QTest::newRow("host name") << u"127.0.0.1"_s << u" localhost "_s;
}

void TestAppLink::typedAddressReachesAPartnerTheBroadcastDoesNot()
{
    QFETCH(QString, partnerAt);
    QFETCH(QString, typed);

    // Bound to its address alone it hears no broadcast, as one beyond a router.
    ScriptedPartner partner(port_, std::string(zorvinka::kManagerText), "123", {}, "Zorvinka", partnerAt.toStdString());
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    Press();
    QTRY_COMPARE_WITH_TIMEOUT(
        w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}), 15000);

    // Which state showed the box: the first line of each, as it was written.
    QList<std::pair<QString, bool>> states;
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        const QStringList log = w_->Log();
        if (log.size() == 1 && !log[0].isEmpty())
            states.push_back({log[0], w_->Widget("ed_Address")->isVisible() && w_->Widget("l_Address")->isVisible()});
    });
    w_->Find<QLineEdit>("ed_Address")->setText(typed);
    Press();
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 15000);
    QCOMPARE(QString::fromStdString(w_->form->LinkManager()->SearchAddress()), partnerAt);
    QVERIFY(w_->form->LinkManager()->pripojeno);
    w_->form->OnRemoteManagerShutdown(nullptr, partner.Id());
    const QList<std::pair<QString, bool>> expected{
        {u"Hledám připojení ..."_s, true},
        {u"Zorvinka ... nalezen"_s, false},  // the action panel's place
        {u"Zorvinka ... připojen"_s, false},
        {u"...odpojeno"_s, true},
    };
    QCOMPARE(states, expected);
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppLink::addressNotValidSearchesByBroadcast()
{
    ShowWindow();
    w_->Find<QLineEdit>("ed_Pin")->setText(u"123"_s);
    Press();
    QTRY_COMPARE_WITH_TIMEOUT(
        w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}), 15000);

    // The partner is there now, where the broadcast reaches it.
    partner_ = Phone(port_, "123");
    w_->Find<QLineEdit>("ed_Address")->setText(u"tablet u okna"_s);
    Press();
    QCOMPARE(w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Adresa Zorvinky není platná: tablet u okna"_s}));
    QCOMPARE(w_->form->LinkManager()->SearchAddress(), std::string());
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 15000);
    QCOMPARE(partner_->PairedIds(), std::set<std::string>{OurManager()});
}

QTEST_MAIN(TestAppLink)
#include "tst_app_link.moc"
