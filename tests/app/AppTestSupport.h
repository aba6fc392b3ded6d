// Shared pieces of the window tests: a window wired to scripted seams and a
// private discovery port with short windows, widget look-up by object name,
// and a framework manager on loopback that plays the partner.
#pragma once

#include "PairingBudget.h"
#include "ScriptedSeams.h"
#include "Socket.h"
#include "TTetheringAppProfile.h"
#include "TTetheringManager.h"
#include "ZorvinkaConventions.h"
#include "f_Zorvinka_Transfer.h"

#include <QDebug>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace app_test {

// A UDP port bound on the wildcard address without address reuse: while it
// is held no manager can share it, so its discovery cannot start.
class HeldUdpPort {
public:
    HeldUdpPort() : fd_(tether::BindUdp(0, false)), port_(fd_.Valid() ? tether::LocalPort(fd_.Get()) : 0) {}

    std::uint16_t Port() const { return port_; }
    void Release() { fd_.Reset(); }

private:
    tether::Fd fd_;
    std::uint16_t port_ = 0;
};

// A discovery port of this test process alone (ctest runs tests side by side
// in one namespace), loopback only, and search windows short enough for tests.
inline TetheringSettings LoopbackSettings(std::uint16_t discoveryPort)
{
    using ms = std::chrono::milliseconds;
    TetheringSettings s;
    s.DiscoveryPort = discoveryPort;
    s.Interfaces = TInterfaceScope::LoopbackOnly;
    s.ManagerSearchWindow = ms(400);
    s.QueryRepeatInterval = ms(100);
    s.ProfileDiscoveryLimit = ms(3000);
    s.ConnectLimit = ms(3000);
    s.UnpairLimit = ms(500);
    return s;
}

inline std::uint16_t FreeUdpPort()
{
    HeldUdpPort held;
    return held.Port();
}

// What the window showed each time its log changed: the log and which of
// "Připojit", "Připojeno" and the action panel were visible.
struct Shown {
    QStringList log;
    bool connect, connected, actions;
    bool operator==(const Shown &) const = default;
};

inline QDebug operator<<(QDebug d, const Shown &s)
{
    return d << s.log << s.connect << s.connected << s.actions;
}

struct ScriptedWindow {
    std::shared_ptr<ui::ScriptedMessageBox> messageBox = std::make_shared<ui::ScriptedMessageBox>();
    std::shared_ptr<ui::ScriptedErrorBox> errorBox = std::make_shared<ui::ScriptedErrorBox>();
    std::shared_ptr<ui::ScriptedOpenDialog> openDialog = std::make_shared<ui::ScriptedOpenDialog>();
    std::unique_ptr<TZorvinkaTransfer_Form> form;

    explicit ScriptedWindow(std::uint16_t discoveryPort,
                            std::chrono::milliseconds progressDelay = FormEnvironment{}.progressDelay)
    {
        FormEnvironment env;
        env.progressDelay = progressDelay;
        env.link.messageBox = messageBox;
        env.link.tethering = LoopbackSettings(discoveryPort);
        env.errorBox = errorBox;
        env.openDialog = openDialog;
        form = std::make_unique<TZorvinkaTransfer_Form>(std::move(env));
        // Clearing the log is half a state change; only written lines count.
        QObject::connect(Find<QPlainTextEdit>("Memo"), &QPlainTextEdit::textChanged, form.get(),
                         [this] {
                             if (!Find<QPlainTextEdit>("Memo")->document()->isEmpty())
                                 history.push_back(Now());
                         });
    }

    Shown Now() const { return {Log(), ConnectShown(), ConnectedShown(), ActionsShown()}; }
    QList<Shown> history;

    template <class T>
    T *Find(const char *name) const
    {
        return form->findChild<T *>(QString::fromLatin1(name));
    }
    QWidget *Widget(const char *name) const { return Find<QWidget>(name); }

    QStringList Log() const { return Find<QPlainTextEdit>("Memo")->toPlainText().split(u'\n'); }

    // Which of the three state-bearing controls are visible.
    bool ConnectShown() const { return Widget("b_Connect")->isVisible(); }
    bool ConnectedShown() const { return Widget("p_Connected")->isVisible(); }
    bool ActionsShown() const { return Widget("p_Actions")->isVisible(); }
};

// A framework manager with the system's manager text and one profile: what
// the mobile application is to the window. Its events run on framework threads.
class LoopbackPartner {
public:
    // answered: where the failed pairing runs it answers are counted (a phone
    // is a process of its own); null: this process's budget.
    LoopbackPartner(std::uint16_t discoveryPort, const std::string &pin,
                    const std::string &profileText = "Zorvinka",
                    std::shared_ptr<tether::PairingBudget> answered = nullptr)
    {
        auto settings = LoopbackSettings(discoveryPort);
        settings.PairingFailures = std::move(answered);
        manager_ = new TTetheringManager(settings);
        manager_->SetText(std::string(zorvinka::kManagerText));
        manager_->SetPassword(pin);
        manager_->SetOnRemoteManagerShutdown([this](TObject *, const std::string &id) {
            std::lock_guard lock(mutex_);
            shutdowns_.insert(id);
        });
        manager_->SetOnManagerPaired([this](TObject *, const TTetheringManagerInfo &info) {
            std::lock_guard lock(mutex_);
            paired_.insert(info.ManagerIdentifier);
        });
        profile_ = new TTetheringAppProfile();
        profile_->SetManager(manager_);
        profile_->SetText(profileText);
    }
    ~LoopbackPartner() { Release(); }
    LoopbackPartner(const LoopbackPartner &) = delete;
    LoopbackPartner &operator=(const LoopbackPartner &) = delete;

    // Goes away as the mobile application would: the shutdown is announced.
    void Release()
    {
        if (manager_)
            manager_->SetEnabled(false);
        delete manager_;
        manager_ = nullptr;
        delete profile_;
        profile_ = nullptr;
    }

    // Managers that paired with this one / announced their shutdown to it.
    std::set<std::string> Paired() const
    {
        std::lock_guard lock(mutex_);
        return paired_;
    }
    std::set<std::string> Shutdowns() const
    {
        std::lock_guard lock(mutex_);
        return shutdowns_;
    }

private:
    TTetheringManager *manager_ = nullptr;
    TTetheringAppProfile *profile_ = nullptr;
    mutable std::mutex mutex_;
    std::set<std::string> paired_, shutdowns_;
};

} // namespace app_test
