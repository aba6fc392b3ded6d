// The answering side of a connection until it is authenticated: the hello,
// then a refusal, the pairing (CPace) or the channel handshake. Driven by
// the listener's thread one readable event at a time, it never blocks: it
// reads what has arrived and answers with small frames, and a peer that does
// not read them loses its connection. Only an authenticated connection, or
// a finished pairing, is handed to a worker thread.
#pragma once

#include <memory>
#include <string>

#include "tether/internal/Channel.h"
#include "tether/internal/ConnectionListener.h"
#include "tether/LinkLog.h"
#include "tether/internal/PairingBudget.h"
#include "tether/TetheringEvents.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/PairingExchange.h"
#include "tether/internal/crypto/SecretBytes.h"

namespace zorvinka::tether {

class LocalManager;
class PeerDirectory;

// What the answering side needs of its manager.
class AnsweringContext {
public:
    virtual const TetheringSettings& Settings() const = 0;
    virtual const LinkLog& Log() const = 0;
    virtual const LocalManager& Local() const = 0;
    virtual PeerDirectory& Directory() = 0;
    virtual PairingBudget& AnswerBudget() = 0;
    virtual SourceRetryDelays& RetryDelays() = 0;
    virtual void ReportOutcome(TPairingOutcome outcome) = 0;
    // Each on a worker, so the listener's thread goes on at once: the
    // profile discovery after a pairing, and serving an authenticated
    // connection (closed when no worker takes it).
    virtual void DiscoverProfilesLater(const TTetheringManagerInfo& info, crypto::SecretBytes key) = 0;
    virtual void ServeLater(std::shared_ptr<Channel> ch, HelloMessage hello, ConnectionTicket ticket) = 0;

protected:
    ~AnsweringContext() = default;
};

class AnsweringHandshake : public PendingHandshake {
public:
    AnsweringHandshake(AnsweringContext& context, Fd fd, ConnectionTicket ticket);
    ~AnsweringHandshake() override;

    SocketHandle Descriptor() const override { return descriptor_; }
    Progress OnReadable() override;
    void Abandon(const std::string& reason, bool stopping) override;

private:
    enum class State {
        Hello,
        Pairing,
        AwaitPairerClose,
        ChannelHandshake,
        Done
    };

    void OnFrame(const Channel::OwnedFrame& frame);
    void OnHello(const Bytes& body);
    void StartPairing();
    void StartChannelHandshake();
    void OnPairingMessage(const Bytes& body);
    void OnChannelMessage(const Bytes& body);
    void Send(FrameType type, const Bytes& body);
    void RefuseWith(const RefuseMessage& refusal, const std::string& why);
    // Ends the connection here, with one diagnostic line unless why is empty
    // (the caller wrote its own).
    void Drop(const std::string& why, bool stopping = false);
    // The outcome of a pairing run that this connection asked for.
    void Report(TPairingResult result, std::string reason, int retryAfter = 0);
    TTetheringManagerInfo Asker() const;
    void FinishPairing();
    void StopCountingAsAnswered();

    AnsweringContext& context_;
    std::shared_ptr<Channel> ch_;
    const SocketHandle descriptor_;
    const std::string peer_;  // its address, for the diagnostic lines
    ConnectionTicket ticket_;
    State state_ = State::Hello;
    HelloMessage hello_;
    std::unique_ptr<PairingRun> run_;
    bool countedAsAnswered_ = false;  // by the manager, which holds its own run with the asker back meanwhile
    std::unique_ptr<crypto::PairingExchange> pairing_;
    std::unique_ptr<crypto::ChannelHandshake> channel_;
    TTetheringManagerInfo pairedWith_;
    LinkLog log_;
};

}  // namespace zorvinka::tether
