/*
 * Opens outgoing connections and, for a paired manager, turns a plain TCP connection into a sealed
 * channel. The order is fixed: look up address and key, connect, exchange hellos in clear, run the
 * handshake, then switch to sealed records. A failure after the connect closes the channel and
 * comes back as a reason, so callers receive either a sealed channel or a text.
 */
#include "tether/internal/Dialer.h"

#include <algorithm>

#include "tether/internal/HandshakeSupport.h"
#include "tether/internal/LinkSupervisor.h"
#include "tether/internal/LocalManager.h"
#include "tether/internal/PeerDirectory.h"
#include "tether/internal/crypto/ChannelHandshake.h"

namespace zorvinka::tether {
namespace {

// Reads the answer to our hello: the partner's hello, or nullopt when refused.
std::optional<HelloMessage> AwaitHello(Channel& ch, const std::string& expectedFrom, Clock::time_point deadline)
{
    auto f = ch.ReceivePlain(deadline);
    if (f.type != FrameType::Hello) return std::nullopt;
    auto hello = DecodeHello(f.body);
    // A hello of another protocol version, or from a manager other than the one dialled, counts as
    // a refusal.
    if (hello.version != kProtocolVersion || hello.fromManager != expectedFrom) return std::nullopt;
    return hello;
}

}  // namespace

Dialer::Dialer(const LocalManager& local, const PeerDirectory& directory, LinkSupervisor& supervisor,
               TetheringSettings::Ms deadAfterSilence)
    : local_(local), directory_(directory), supervisor_(supervisor), deadAfterSilence_(deadAfterSilence)
{}

std::shared_ptr<Channel> Dialer::Connect(const sockaddr_in& to, Clock::time_point deadline)
{
    // The supervisor's wake descriptor lets a stop interrupt the connect before its deadline.
    auto fd = ConnectTcp(to, deadline, supervisor_.WakeDescriptor());
    if (!fd.Valid()) return nullptr;
    auto ch = std::make_shared<Channel>(std::move(fd), deadAfterSilence_);
    supervisor_.Track(ch);
    return ch;
}

common::Result<std::shared_ptr<Channel>> Dialer::OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                                             Clock::time_point connectDeadline,
                                                             Clock::time_point deadline)
{
    auto reach = directory_.ReachFor(managerId);
    if (!reach) return common::Failure{reach.Reason()};
    if (!reach->endpoint) return common::Failure{"no address to reach it at"};
    // The connect may have a tighter limit than the whole attempt, but never a later one: limits
    // of 2 s and 10 s give it 2 s, and 10 s and 5 s give it 5 s.
    auto ch = Connect(*reach->endpoint, std::min(connectDeadline, deadline));
    if (!ch) return common::Failure{"no connection to " + FormatAddress(*reach->endpoint)};
    try {
        ch->SendPlain(FrameType::Hello, EncodeHello(local_.MakeHello(purpose, managerId)), deadline);
        if (!AwaitHello(*ch, managerId, deadline)) {
            ch->Close();
            return common::Failure{"it refused the connection"};
        }
        // Both sides' identifiers go in with the pairing key, our own first as the initiator.
        crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Initiator, reach->key.View(),
                                    IdBytes(local_.Identifier()), IdBytes(managerId));
        ch->SendPlain(FrameType::Handshake, hs.Start(), deadline);
        if (!RunExchange(*ch, hs, deadline)) {
            ch->Close();
            return common::Failure{"the channel handshake failed"};
        }
        // Only after the exchange has succeeded; from here on frames must go through the sealed
        // calls.
        ch->StartSealing(hs.Keys());
        return ch;
    } catch (const std::exception& e) {
        ch->Close();
        return common::Failure{e.what()};
    }
}

}  // namespace zorvinka::tether
