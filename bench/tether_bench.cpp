// Loopback figures of the tethering framework: the time from the start of a
// search to a connected profile (product timings), the unicast datagrams
// the search swept with, and stream throughput against raw loopback TCP.
// Run inside scripts/netns-run.sh:
//   tether-bench [MiB] [--lan] [--lone-search]      (default 256 MiB)
// --lan searches on every interface, as the window does (only inside a
// private namespace); --lone-search adds a search that nobody answers, so
// that the sweep it makes shows the count is live.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tether/EventDispatcher.h"
#include "tether/internal/FacadeCore.h"
#include "tether/internal/ManagerCore.h"
#include "tether/internal/Socket.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"

using namespace zorvinka::tether;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Raw loopback TCP with the same block size, for the ratio.
double RawTcpMiBps(std::size_t bytes)
{
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the initialiser, so the system picks a free one; getsockname() below
    // writes it back into the address that connect() uses.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(server, 1);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    // Accepting and reading need their own thread: a sender that also had to read would block for
    // good once the socket buffers were full. The socket already listens, so connect() may come
    // before accept().
    std::thread reader([&] {
        int c = ::accept(server, nullptr, nullptr);
        std::vector<char> buf(1 << 20);
        std::size_t got = 0;
        // Counts bytes instead of waiting for the end of the stream, because the sender closes its
        // socket only after joining this thread.
        while (got < bytes) {
            auto n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(c);
    });
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> block(256 * 1024, 'x');
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < bytes;) {
        // send() may take less than it is offered, so the position moves by what it returned; the
        // minimum keeps the last block from passing the total.
        auto n = ::send(c, block.data(), std::min(block.size(), bytes - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Joined before the clock is read, so the time runs until the last byte has been received, not
    // merely handed to the kernel.
    reader.join();
    auto t = Seconds(Clock::now() - start);
    ::close(c);
    ::close(server);
    return static_cast<double>(bytes) / (1 << 20) / t;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 256;
    bool lan = false, loneSearch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whatever is not one of the two flags is read as the size in MiB; std::stoul throws if it
        // does not start with a number.
        if (arg == "--lan")
            lan = true;
        else if (arg == "--lone-search")
            loneSearch = true;
        else
            mib = std::stoul(arg);
    }
    // Held for the run, so nothing else is given the port; shared with the managers.
    zorvinka::tether::Fd holder = zorvinka::tether::BindUdp(0, true);
    TetheringSettings s;
    s.discoveryPort = zorvinka::tether::LocalPort(holder.Get());
    s.interfaces = lan ? TInterfaceScope::AllInterfaces : TInterfaceScope::LoopbackOnly;
    auto guiA = std::make_shared<ThreadEventLoop>(), guiB = std::make_shared<ThreadEventLoop>();

    // Guards the results and flags below, which the callbacks write and main waits for.
    std::mutex m;
    std::condition_variable cv;
    std::vector<TTetheringManagerInfo> found;
    bool searched = false, profiles = false, received = false;

    // Two copies of the settings: same port and interfaces, but a separate event loop for each
    // manager.
    auto sa = s, sb = s;
    sa.dispatcher = guiA;
    sb.dispatcher = guiB;
    TTetheringManager a(sa), b(sb);
    for (auto* mgr : {&a, &b}) {
        mgr->SetText("RuvuRarodarerIredide");
        mgr->SetPassword("123");
    }
    // The handlers are set before the first search starts, so its end cannot pass unnoticed.
    a.SetOnEndManagersDiscovery([&](TObject*, const TTetheringManagerInfoList& l) {
        std::lock_guard lock(m);
        found = l.Snapshot();
        searched = true;
        cv.notify_all();
    });
    a.SetOnEndProfilesDiscovery([&](TObject*, const TTetheringProfileInfoList&) {
        std::lock_guard lock(m);
        profiles = true;
        cv.notify_all();
    });
    TTetheringAppProfile pa, pb;
    pa.SetText("DUZ");
    pb.SetText("Zorvinka");
    pb.SetOnResourceReceived([&](TObject*, const TRemoteResource&) {
        std::lock_guard lock(m);
        received = true;
        cv.notify_all();
    });
    pa.SetManager(&a);
    pb.SetManager(&b);

    auto t0 = Clock::now();
    guiA->Invoke([&] { a.DiscoverManagers(); });
    // Taken only after Invoke() has returned, because the callbacks lock the same mutex. If the
    // search has ended by then, the predicate is already true and the wait returns at once.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return searched; });
    auto tSearch = Clock::now();
    if (found.empty()) {
        std::fprintf(stderr, "nothing found\n");
        return 1;
    }
    auto target = found[0];
    // Released before pairing, since the handler that sets profiles needs the mutex and could not
    // finish while main held it across the call.
    lock.unlock();
    guiA->Invoke([&] { a.PairManager(target); });
    lock.lock();
    cv.wait(lock, [&] { return profiles; });
    lock.unlock();
    // Read without the lock right after Invoke(), which therefore has to return only once the
    // lambda has run. The same holds for ok further down.
    bool connected = false;
    TTetheringProfileInfo partner = a.RemoteProfiles()[0];
    guiA->Invoke([&] { connected = pa.Connect(partner); });
    auto tConnected = Clock::now();
    // tSearch splits the total, so the two parts in brackets add up to it: a 300 ms search and 50
    // ms for the rest print as 350 ms.
    std::printf("discovery-to-connected: %.0f ms (search window %.0f ms, pairing+profiles+connect %.0f ms)\n",
                Seconds(tConnected - t0) * 1000, Seconds(tSearch - t0) * 1000, Seconds(tConnected - tSearch) * 1000);
    // The partner answered the broadcast: the search must not have swept.
    std::printf("sweep datagrams: %llu (searching %s)\n",
                static_cast<unsigned long long>(FacadeCore::Of(a).SweepDatagramsSent()),
                lan ? "on every interface" : "on loopback only");
    // Tested after the printing, so a failed connection still leaves its timings and sweep count
    // on the output.
    if (!connected) return 1;

    // Filled before the clock starts, so allocating the content does not count as sending time.
    std::vector<std::uint8_t> content(mib << 20, 0xA5);
    TMemoryStream stream(std::move(content));
    bool ok = false;
    auto t1 = Clock::now();
    guiA->Invoke([&] { ok = pa.SendStream(partner, "bench.bin", stream); });
    auto tSent = Seconds(Clock::now() - t1);
    double ours = static_cast<double>(mib) / tSent;
    // The raw run moves the same number of bytes; with 900 MiB/s for the stream and 3000 raw, the
    // ratio prints as 0.30.
    double raw = RawTcpMiBps(mib << 20);
    std::printf("stream %zu MiB: %s in %.2f s = %.0f MiB/s; raw loopback TCP %.0f MiB/s; ratio %.2f\n", mib,
                ok ? "acknowledged" : "FAILED", tSent, ours, raw, ours / raw);

    if (loneSearch) {
        // Switches off the partner that answered before, so the second search runs to its end
        // without it.
        guiB->Invoke([&] { b.SetEnabled(false); });
        // The counter keeps running from the first search, so the figure printed below is the
        // difference from this value.
        const auto before = FacadeCore::Of(a).SweepDatagramsSent();
        lock.lock();
        // Still true from the first search. Unless it is cleared before the next one starts, the
        // wait below would return at once and report the old result.
        searched = false;
        lock.unlock();
        auto tLone = Clock::now();
        guiA->Invoke([&] { a.DiscoverManagers(); });
        lock.lock();
        cv.wait(lock, [&] { return searched; });
        // Printed with the lock held, because the search handler writes found.
        std::printf("a search nobody answers: sweep datagrams %llu, %zu managers found, ended after %.0f ms\n",
                    static_cast<unsigned long long>(FacadeCore::Of(a).SweepDatagramsSent() - before), found.size(),
                    Seconds(Clock::now() - tLone) * 1000);
        lock.unlock();
    }
    // The exit status depends on the stream alone; the lone search only prints its figures.
    return ok ? 0 : 1;
}
