// One manager per host for the cross-host test in the namespace lab
// (scripts/netlab-test.sh): "listen" waits for resources, "discover" finds
// the listeners over the lab's LAN, pairs, connects and sends to each.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tether/EventDispatcher.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"

using namespace zorvinka::tether;

namespace {

using Clock = std::chrono::steady_clock;

// Without arguments mode stays empty, which main rejects with the usage text. The other defaults
// let two hosts started with just a mode agree on port, text and PIN.
struct Args {
    std::string mode, text = "RuvuRarodarerIredide", pin = "123", profile = "Lab";
    std::uint16_t port = TetheringSettings::kProductDiscoveryPort;
    int expect = 1;
    int timeoutSeconds = 30;
};

Args Parse(int argc, char** argv)
{
    Args a;
    if (argc > 1) a.mode = argv[1];
    // Options are read in pairs, so a last option without a value is dropped: in "discover
    // --expect 2 --pin", argc is 5, i = 2 sets expect to 2, and at i = 4 the loop ends with pin
    // still "123". An unknown option is skipped together with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            a.port = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--text")
            a.text = v;
        else if (k == "--pin")
            a.pin = v;
        else if (k == "--profile")
            a.profile = v;
        else if (k == "--expect")
            a.expect = std::stoi(v);
        else if (k == "--timeout")
            a.timeoutSeconds = std::stoi(v);
    }
    return a;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// Exit status for the calling script: 2 for a wrong mode, 1 when the manager did not start, a wait
// timed out or a send failed, 0 when the expected work was done.
int main(int argc, char** argv)
{
    auto args = Parse(argc, argv);
    if (args.mode != "listen" && args.mode != "discover") {
        std::fprintf(stderr,
                     "usage: tether_lab_node listen|discover [--port N] [--text T] [--pin P] "
                     "[--profile T] [--expect N] [--timeout S]\n");
        return 2;
    }
    TetheringSettings s;
    s.discoveryPort = args.port;
    s.interfaces = TInterfaceScope::AllInterfaces;
    s.dispatcher = std::make_shared<ThreadEventLoop>();
    auto gui = std::static_pointer_cast<ThreadEventLoop>(s.dispatcher);

    // m guards resources, found, searchDone and firstProfile, which the handlers write and main
    // waits on through cv. They are declared before manager and profile, so they are destroyed
    // after them and the handlers' references stay valid.
    std::mutex m;
    std::condition_variable cv;
    int resources = 0;
    std::vector<TTetheringManagerInfo> found;
    bool searchDone = false;
    std::map<std::string, TTetheringProfileInfo> firstProfile;  // by manager

    TTetheringManager manager(s);
    manager.SetText(args.text);
    manager.SetPassword(args.pin);
    manager.SetOnEndManagersDiscovery([&](TObject*, const TTetheringManagerInfoList& l) {
        std::lock_guard lock(m);
        found = l.Snapshot();
        searchDone = true;
        cv.notify_all();
    });
    manager.SetOnEndProfilesDiscovery([&](TObject*, const TTetheringProfileInfoList& l) {
        std::lock_guard lock(m);
        // Keeping just the first profile of a manager makes firstProfile.size() a count of
        // managers, which the wait after pairing compares with matching.size().
        for (const auto& p : l.Snapshot())
            if (!firstProfile.count(p.ManagerIdentifier)) firstProfile[p.ManagerIdentifier] = p;
        cv.notify_all();
    });
    TTetheringAppProfile profile;
    profile.SetText(args.profile);
    profile.SetOnResourceReceived([&](TObject*, const TRemoteResource& r) {
        std::printf("resource %s %lld\n", r.Hint().c_str(),
                    r.Value().AsStream() ? static_cast<long long>(r.Value().AsStream()->Size())
                                         : static_cast<long long>(r.Value().AsString().size()));
        std::fflush(stdout);
        std::lock_guard lock(m);
        ++resources;
        cv.notify_all();
    });
    profile.SetManager(&manager);
    if (!manager.Enabled()) {
        std::fprintf(stderr, "manager could not start\n");
        return 1;
    }
    // A single deadline covers the waits together: with 30 s, a search that takes 12 s leaves 18 s
    // for the profiles.
    auto deadline = Clock::now() + std::chrono::seconds(args.timeoutSeconds);
    std::unique_lock lock(m);

    if (args.mode == "listen") {
        std::printf("ready %s\n", manager.Identifier().c_str());
        // Output to a pipe is block buffered, so a reader waiting for "ready" would see nothing
        // until exit without this flush.
        std::fflush(stdout);
        bool ok = cv.wait_until(lock, deadline, [&] { return resources >= args.expect; });
        std::printf("%s %d resources\n", ok ? "done" : "timeout", resources);
        return ok ? 0 : 1;
    }

    auto start = Clock::now();
    // Invoke returns after its job has run, and a handler may need m meanwhile. Holding m here
    // could leave both threads waiting for each other.
    lock.unlock();
    gui->Invoke([&] { manager.DiscoverManagers(); });
    lock.lock();
    // The result needs no check: if the search did not end, found is still empty and the
    // comparison with expect below ends the run.
    cv.wait_until(lock, deadline, [&] { return searchDone; });
    std::vector<TTetheringManagerInfo> matching;
    for (const auto& f : found)
        if (f.ManagerText == args.text) matching.push_back(f);
    std::printf("found %zu managers, %zu with the text\n", found.size(), matching.size());
    for (const auto& f : matching) std::printf("  %s %s\n", f.ManagerIdentifier.c_str(), f.ConnectionString.c_str());
    if (static_cast<int>(matching.size()) < args.expect) return 1;
    lock.unlock();
    gui->Invoke([&] {
        for (const auto& f : matching) manager.PairManager(f);
    });
    lock.lock();
    if (!cv.wait_until(lock, deadline, [&] { return firstProfile.size() >= matching.size(); })) {
        std::printf("profiles of only %zu managers\n", firstProfile.size());
        return 1;
    }
    // A copy, because the loop runs without the lock while a late profile event may still insert
    // into firstProfile.
    auto targets = firstProfile;
    lock.unlock();
    int failures = 0;
    for (const auto& [id, remote] : targets) {
        const TTetheringProfileInfo& p = remote;  // clang 14 cannot capture a structured binding
        bool ok = false;
        // step names the last action tried, so the FAILED line tells where the chain of connect,
        // text and stream broke off.
        const char* step = "connect";
        gui->Invoke([&] {
            ok = profile.Connect(p);
            if (ok) {
                step = "text";
                ok = profile.SendString(p, "@TEXT", "hello across hosts");
            }
            if (ok) {
                step = "stream";
                // 3 << 20 is 3,145,728 bytes. A successful target thus receives two resources, the
                // text and this stream, and a listener's --expect has to count both.
                TMemoryStream stream(std::vector<std::uint8_t>(3 << 20, 0x5A));
                ok = profile.SendStream(p, "lab.bin", stream);
            }
        });
        std::printf("%s %s %s after %.0f ms%s%s\n", ok ? "sent" : "FAILED", p.ProfileText.c_str(), id.c_str(),
                    Ms(Clock::now() - start), ok ? "" : " at ", ok ? "" : step);
        // A failed target does not stop the loop; the remaining ones are still tried and the exit
        // status tells of the failure.
        if (!ok) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
