// Helpers for the framework's in-process tests: a private discovery port per
// test, short windows, a GUI-thread stand-in per node, and recorders that
// let a test wait for a condition instead of sleeping.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sodium.h>

#include "Diagnostics.h"
#include "EventDispatcher.h"
#include "PairingBudget.h"
#include "Socket.h"
#include "TTetheringAppProfile.h"
#include "TTetheringManager.h"
#include "TetheringSettings.h"

namespace tethertest {

using namespace std::chrono_literals;
inline constexpr auto kPatience = 20s;  // generous: sanitizer builds are slow

// Holds a UDP port for the test's lifetime, so no parallel test is given it:
// the managers share it through address reuse.
class DiscoveryPort {
public:
    DiscoveryPort() : fd_(tether::BindUdp(0, true)), port_(tether::LocalPort(fd_.Get()))
    {
        int small = 1024;  // it never reads; keep what piles up small
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    std::uint16_t Port() const { return port_; }
    int Descriptor() const { return fd_.Get(); }

private:
    tether::Fd fd_;
    std::uint16_t port_ = 0;
};

inline TetheringSettings FastSettings(std::uint16_t port, std::shared_ptr<EventDispatcher> dispatcher)
{
    TetheringSettings s;
    s.DiscoveryPort = port;
    s.Interfaces = TInterfaceScope::LoopbackOnly;
    s.ManagerSearchWindow = 1000ms;
    s.QueryRepeatInterval = 100ms;
    // Limits only end failures; generous, so a loaded sanitizer run never
    // mistakes slowness for one.
    s.ProfileDiscoveryLimit = 15s;
    s.ConnectLimit = 10s;
    s.HelloLimit = 15s;
    s.HandshakeLimit = 15s;
    s.UnpairLimit = 5s;
    s.KeepAliveInterval = 200ms;
    s.DeadAfterSilence = 20s;
    s.Dispatcher = std::move(dispatcher);
    return s;
}

// Condition + values filled in by handlers on any thread.
template <class T>
class Recorder {
public:
    void Add(T v)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(v));
        cv_.notify_all();
    }
    std::vector<T> Items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    }
    bool WaitForItem(const std::function<bool(const T&)>& match, std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return std::any_of(items_.begin(), items_.end(), match); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

// A pairing budget's clock that the test can move forward.
struct SkippableClock {
    std::shared_ptr<std::atomic<std::int64_t>> skipped = std::make_shared<std::atomic<std::int64_t>>(0);
    tether::PairingBudget::TimeSource Source() const
    {
        return [s = skipped] { return tether::Clock::now() + std::chrono::nanoseconds(s->load()); };
    }
    void Skip(tether::Clock::duration d)
    {
        *skipped += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
};

// The diagnostic lines written while it lives (the framework's reasons for
// what it drops), so a test can wait for a drop instead of for nothing.
class DiagnosticLines {
public:
    DiagnosticLines()
    {
        previous_ = platform::SetDiagnosticSink([lines = lines_](const std::string& line) { lines->Add(line); });
    }
    ~DiagnosticLines() { platform::SetDiagnosticSink(std::move(previous_)); }
    DiagnosticLines(const DiagnosticLines&) = delete;
    DiagnosticLines& operator=(const DiagnosticLines&) = delete;

    bool WaitFor(const std::string& part, std::chrono::milliseconds limit = kPatience)
    {
        return lines_->WaitForItem([&](const std::string& line) { return line.find(part) != std::string::npos; },
                                   limit);
    }
    std::vector<std::string> Lines() const { return lines_->Items(); }

private:
    std::shared_ptr<Recorder<std::string>> lines_ = std::make_shared<Recorder<std::string>>();
    platform::DiagnosticSink previous_;
};

// A gate a handler can wait at, opened by the test.
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

inline std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    randombytes_buf(v.data(), v.size());
    return v;
}

inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = kPatience)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

struct Received {
    std::string hint;
    TRemoteResourceType type;
    std::string text;
    std::vector<std::uint8_t> bytes;
    TResourceDataType dataType;
    std::int64_t integer = 0;
    bool boolean = false;
};

// One side of a link: a manager, one profile and a thread playing its GUI thread.
struct Node {
    std::shared_ptr<ThreadEventLoop> gui = std::make_shared<ThreadEventLoop>();
    std::unique_ptr<TTetheringManager> manager;
    std::unique_ptr<TTetheringAppProfile> profile;
    Recorder<std::vector<TTetheringManagerInfo>> managersFound;
    Recorder<std::vector<TTetheringProfileInfo>> profilesFound;
    Recorder<std::string> passwordRequests;
    Recorder<std::string> shutdowns;
    Recorder<TTetheringManagerInfo> paired;
    Recorder<TPairingOutcome> outcomes;
    Recorder<Received> received;
    std::function<void(const TRemoteResource&)> onResource;  // extra behaviour, runs on gui

    Node(std::uint16_t port, const std::string& text, const std::string& password,
         const std::string& profileText = "P", std::function<void(TetheringSettings&)> tweak = {})
    {
        auto s = FastSettings(port, gui);
        if (tweak) tweak(s);
        manager = std::make_unique<TTetheringManager>(s);
        manager->SetText(text);
        manager->SetPassword(password);
        manager->SetOnEndManagersDiscovery([this](TObject*, const TTetheringManagerInfoList& l) {
            std::vector<TTetheringManagerInfo> v;
            for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
            managersFound.Add(v);
        });
        manager->SetOnEndProfilesDiscovery([this](TObject*, const TTetheringProfileInfoList& l) {
            std::vector<TTetheringProfileInfo> v;
            for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
            profilesFound.Add(v);
        });
        manager->SetOnRequestManagerPassword(
            [this](TObject*, const std::string& id, std::string&) { passwordRequests.Add(id); });
        manager->SetOnRemoteManagerShutdown([this](TObject*, const std::string& id) { shutdowns.Add(id); });
        manager->SetOnManagerPaired([this](TObject*, const TTetheringManagerInfo& m) { paired.Add(m); });
        manager->SetOnPairingOutcome([this](TObject*, const TPairingOutcome& o) { outcomes.Add(o); });
        profile = std::make_unique<TTetheringAppProfile>();
        profile->SetText(profileText);
        profile->SetOnResourceReceived([this](TObject*, const TRemoteResource& r) {
            Received x{r.Hint(), r.ResType(), r.Value().AsString(), {}, r.Value().DataType(),
                       r.Value().AsInteger(), r.Value().AsBoolean()};
            if (auto* s = r.Value().AsStream()) {
                x.bytes.resize(static_cast<std::size_t>(s->Size()));
                s->ReadBuffer(x.bytes.data(), x.bytes.size());
            }
            if (onResource) onResource(r);
            received.Add(std::move(x));
        });
        profile->SetManager(manager.get());
    }

    ~Node()
    {
        // As the application does it: on the GUI thread (so no handler of
        // ours is half-way through), the manager first, then its profile.
        gui->Invoke([this] {
            manager.reset();
            profile.reset();
        });
    }

    std::string Id() const { return manager->Identifier(); }

    // Runs f on this node's GUI thread, as the application would.
    template <class F>
    auto OnGui(F&& f)
    {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            gui->Invoke(f);
        } else {
            R result{};
            gui->Invoke([&] { result = f(); });
            return result;
        }
    }

    // The outcome of the first run with that manager that ended as result.
    bool WaitForOutcome(const std::string& managerId, TPairingResult result)
    {
        return outcomes.WaitForItem([&](const TPairingOutcome& o) {
            return o.RemoteManager.ManagerIdentifier == managerId && o.Result == result;
        });
    }

    TTetheringManagerInfo FindManager(const std::string& id)
    {
        for (const auto& list : managersFound.Items())
            for (const auto& m : list)
                if (m.ManagerIdentifier == id) return m;
        ADD_FAILURE() << "manager " << id << " not found";
        return {};
    }
};

inline TTetheringProfileInfo FirstProfileOf(const TTetheringManager& m, const std::string& managerId)
{
    const auto& l = m.RemoteProfiles();
    for (int i = 0; i < l.Count(); ++i)
        if (l[i].ManagerIdentifier == managerId) return l[i];
    return {};
}

// a discovers b, pairs with it and waits until b's profiles are known to a.
inline TTetheringProfileInfo PairAndLearn(Node& a, Node& b)
{
    auto before = a.managersFound.Size();
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    EXPECT_TRUE(a.managersFound.WaitFor(before + 1));
    auto info = a.FindManager(b.Id());
    auto profilesBefore = a.profilesFound.Size();
    a.OnGui([&] { a.manager->PairManager(info); });
    EXPECT_TRUE(a.profilesFound.WaitFor(profilesBefore + 1));
    return FirstProfileOf(*a.manager, b.Id());
}

}  // namespace tethertest
