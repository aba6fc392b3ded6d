// A partner played by hand on loopback, for what our own receiver never does:
// it is found and paired like a real one (it answers searches, and pairing
// requests by the PIN as the responder), reports one profile, accepts the
// profile connection, and then answers each resource it gets by a script,
// wrongly if the test asks so. It connects to nobody itself, unless told to
// ask back for a pairing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tether/internal/Channel.h"
#include "tether/internal/Socket.h"
#include "tether/ThreadSafety.h"
#include "tether/internal/WireFormat.h"
#include "support/Waiting.h"

namespace zorvinka::testsupport {

// A resource as the scripted partner got it, whole, before it answered.
struct ScriptedResource {
    std::uint32_t sequence = 0;
    tether::ValueKind kind = tether::ValueKind::String;
    std::string hint;
    std::string text;        // a string's content; empty for the other kinds
    std::uint64_t size = 0;  // content bytes
};

class ScriptedPartner {
public:
    // What the partner does once a resource's last chunk has arrived.
    enum class Answer {
        Acknowledge,     // the ResourceAck with the resource's sequence
        WrongSequence,   // a ResourceAck with the next sequence instead
        OtherFrame,      // a ConnectResult(1) instead of the acknowledgement
        CloseAfterData,  // closes the connection without an answer
        Silent           // no answer and no more keep-alives; the connection stays open until the sender drops it
    };
    // Answers by resource number, counted from 1 over the partner's life
    // (across connections); a number not listed is acknowledged.
    using Script = std::map<std::size_t, Answer>;

    // ownAddress: empty, it hears on every address, broadcasts included, and
    // takes connections on 127.0.0.1; a loopback address, it lives there
    // alone and hears no broadcast, only queries sent to that address, as a
    // partner beyond a router would. Under wine that holds for 127.0.0.1
    // only: a socket bound to another address gets its interface's
    // broadcasts there, as Windows gives them.
    ScriptedPartner(std::uint16_t discoveryPort, std::string managerText, std::string pin, Script script = {},
                    std::string profileText = "Zorvinka", const std::string& ownAddress = {});
    ~ScriptedPartner();
    ScriptedPartner(const ScriptedPartner&) = delete;
    ScriptedPartner& operator=(const ScriptedPartner&) = delete;

    const std::string& Id() const { return id_; }
    const std::string& ProfileId() const { return profileId_; }

    // Once a manager's pairing run with it has begun its key exchange, this
    // partner asks that manager for a pairing of its own before it goes on,
    // as a partner does that pairs with us at the same moment. What the
    // manager answered is recorded ("refused:busy", "answered", ...).
    void AskBackWhilePairing() { askBack_ = true; }
    Recorder<std::string> askedBack;

    // Every resource that arrived whole, in order, whatever the answer was.
    Recorder<ScriptedResource> received;

private:
    struct Connection {
        std::shared_ptr<tether::Channel> channel;
        std::atomic<bool> pinging{false};  // an accepted profile connection that is not silent
        std::thread thread;
    };

    void Run();
    void AnswerQuery();
    void Accept();
    void KeepAlive();
    void Serve(Connection& c);
    void Pair(tether::Channel& ch, const tether::HelloMessage& hello, tether::Clock::time_point deadline);
    std::string AskToPair(const tether::HelloMessage& asker, tether::Clock::time_point deadline);
    [[nodiscard]] bool Authenticate(tether::Channel& ch, const tether::HelloMessage& hello,
                                    tether::Clock::time_point deadline);
    void AnswerControl(tether::Channel& ch, const tether::HelloMessage& hello, tether::Clock::time_point deadline);
    void ServeProfile(Connection& c, tether::Clock::time_point deadline);
    // false when the connection is over for this partner.
    bool ServeResource(Connection& c, std::uint32_t sequence);
    bool Respond(Connection& c, Answer answer, std::uint32_t sequence);
    tether::HelloMessage OwnHello(const tether::HelloMessage& theirs) const;
    tether::Bytes KeyOf(const std::string& managerId);

    const std::string id_;
    const std::string profileId_;
    const std::string text_;
    const std::string pin_;
    const std::string profileText_;
    const Script script_;
    tether::Fd discovery_;
    tether::Fd listener_;
    std::uint16_t tcpPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> askBack_{false};
    std::atomic<std::size_t> resources_{0};
    tether::Mutex mutex_;
    std::map<std::string, tether::Bytes> keys_ GUARDED_BY(mutex_);  // pairing keys by manager
    std::vector<std::unique_ptr<Connection>> connections_ GUARDED_BY(mutex_);
    std::thread loop_;
};

}  // namespace zorvinka::testsupport
