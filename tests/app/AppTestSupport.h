// Shared pieces of the window tests: a window wired to scripted seams on the
// tests' loopback settings, widget look-up by object name, and the shared
// test partner in the part of the mobile application.
#pragma once

#include "tether/internal/PairingBudget.h"
#include "support/ScriptedSeams.h"
#include "ZorvinkaConventions.h"
#include "f_Zorvinka_Transfer.h"
#include "support/Loopback.h"
#include "support/Partner.h"

#include <QDebug>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zorvinka::apptest {

using testsupport::DiscoveryPort;
using testsupport::HeldUdpPort;
using testsupport::Partner;

// What the window showed each time its log changed: the log and which of
// "Připojit", "Připojeno" and the action panel were visible.
struct Shown {
    QStringList log;
    bool connect, connected, actions;
    bool operator==(const Shown&) const = default;
};

inline QDebug operator<<(QDebug d, const Shown& s) { return d << s.log << s.connect << s.connected << s.actions; }

struct ScriptedWindow {
    std::shared_ptr<ui::ScriptedMessageBox> messageBox = std::make_shared<ui::ScriptedMessageBox>();
    std::shared_ptr<ui::ScriptedErrorBox> errorBox = std::make_shared<ui::ScriptedErrorBox>();
    std::shared_ptr<ui::ScriptedOpenDialog> openDialog = std::make_shared<ui::ScriptedOpenDialog>();
    std::unique_ptr<TZorvinkaTransfer_Form> form;

    // tweak: changes to the loopback settings of the window's link managers.
    // resolveName: how a typed host name resolves (empty: the system's way).
    explicit ScriptedWindow(std::uint16_t discoveryPort,
                            std::chrono::milliseconds progressDelay = app::FormEnvironment{}.progressDelay,
                            std::optional<std::string> receivedFilesFolder = std::nullopt,
                            const std::function<void(tether::TetheringSettings&)>& tweak = {},
                            tether::NameResolver resolveName = {})
    {
        app::FormEnvironment env;
        env.progressDelay = progressDelay;
        env.resolveName = std::move(resolveName);
        env.receivedFilesFolder = std::move(receivedFilesFolder);
        env.link.messageBox = messageBox;
        env.link.tethering = testsupport::LoopbackSettings(discoveryPort);
        if (tweak) tweak(env.link.tethering);
        env.errorBox = errorBox;
        env.openDialog = openDialog;
        form = std::make_unique<TZorvinkaTransfer_Form>(std::move(env));
        // Clearing the log is half a state change; only written lines count.
        QObject::connect(Find<QPlainTextEdit>("Memo"), &QPlainTextEdit::textChanged, form.get(), [this] {
            if (!Find<QPlainTextEdit>("Memo")->document()->isEmpty()) history.push_back(Now());
        });
    }

    Shown Now() const { return {Log(), ConnectShown(), ConnectedShown(), ActionsShown()}; }
    QList<Shown> history;

    template <class T>
    T* Find(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QWidget* Widget(const char* name) const { return Find<QWidget>(name); }

    QStringList Log() const { return Find<QPlainTextEdit>("Memo")->toPlainText().split(u'\n'); }

    // Which of the three state-bearing controls are visible.
    bool ConnectShown() const { return Widget("b_Connect")->isVisible(); }
    bool ConnectedShown() const { return Widget("p_Connected")->isVisible(); }
    bool ActionsShown() const { return Widget("p_Actions")->isVisible(); }
};

// The mobile application as the window sees it: the system's manager text and
// one profile. answered: where the failed pairing runs it answers are counted
// (a phone is a process of its own); null: this process's budget.
inline std::unique_ptr<Partner> Phone(std::uint16_t discoveryPort, const std::string& pin,
                                      const std::string& profileText = "Zorvinka",
                                      std::shared_ptr<tether::PairingBudget> answered = nullptr)
{
    return std::make_unique<Partner>(discoveryPort, std::string(zorvinka::kManagerText), pin, profileText,
                                     [&](tether::TetheringSettings& s) { s.pairingFailures = std::move(answered); });
}

}  // namespace zorvinka::apptest
