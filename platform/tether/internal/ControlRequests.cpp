/*
 * Carries out control requests over short-lived sealed channels, one request per channel, and
 * answers the same requests when a partner sends them. On the asking side each request opens its
 * own channel through the dialer, sends one frame, waits for one answer and closes. What is
 * learned goes to the peer directory, and discovery ends by raising an event. On the serving side
 * the purpose in the partner's hello decides whether the first sealed frame is a control request
 * or names a profile that takes the channel over.
 */
#include "tether/internal/ControlRequests.h"

#include <algorithm>

#include "tether/internal/Dialer.h"
#include "tether/internal/LinkSupervisor.h"
#include "tether/internal/ManagerEvents.h"
#include "tether/internal/PeerDirectory.h"
#include "tether/internal/ProfileCore.h"
#include "tether/internal/ProfileRegistry.h"

namespace zorvinka::tether {

ControlRequests::ControlRequests(const TetheringSettings& settings, LinkLog log, Parts parts)
    : settings_(settings), log_(std::move(log)), parts_(parts)
{}

// Connecting, handshake and answer share the one deadline. Exceptions from the exchange become a
// failure, so the channel is closed on every path once it is open.
common::Result<std::vector<ProfileRecord>> ControlRequests::AskForProfiles(const TTetheringManagerInfo& info,
                                                                           Clock::time_point deadline)
{
    auto opened = parts_.dialer.OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline);
    if (!opened) return common::Failure{opened.Reason()};
    Channel& ch = **opened;
    common::Result<std::vector<ProfileRecord>> asked = common::Failure{};
    try {
        ch.SendSealed(FrameType::ProfileListRequest, {}, deadline);
        auto f = ch.ReceiveSealed(deadline);
        // Decoded before the channel is used again, because the frame's body is a view that lasts
        // only until the next receive.
        if (f.type == FrameType::ProfileList)
            asked = DecodeProfileList(f.body);
        else
            asked = common::Failure{"it answered with something else than its profiles"};
    } catch (const std::exception& e) {
        asked = common::Failure{e.what()};
    }
    ch.Close();
    return asked;
}

void ControlRequests::DiscoverProfiles(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.profileDiscoveryLimit;
    auto records = AskForProfiles(info, deadline);
    // A refused or broken attempt is tried again inside the limit: right
    // after a pairing the other side may still be storing its key.
    while (!records) {
        log_.Debug("asking " + info.ManagerIdentifier + " for its profiles failed: " + records.Reason());
        // Pauses 250 ms between attempts, or less when the deadline is nearer: with 100 ms left it
        // waits 100 ms, and the check below then gives up. When the manager stops during the
        // pause, it returns without raising the event.
        if (parts_.supervisor.WaitStopped(std::min(deadline, Clock::now() + std::chrono::milliseconds(250)))) return;
        if (Clock::now() >= deadline) {
            log_.Warning("no profiles of " + info.ManagerIdentifier + " arrived in time: " + records.Reason());
            break;
        }
        records = AskForProfiles(info, deadline);
    }
    std::vector<TTetheringProfileInfo> reported;
    if (records) {
        for (const auto& r : *records)
            reported.push_back({info.ManagerIdentifier, r.identifier, r.text, r.group, r.description, r.version});
        // Recorded only when an answer came, even an empty one; after a timeout the directory
        // keeps what it had.
        parts_.directory.RecordProfiles(reported);
    }
    // Raised after a timeout too, then with an empty list, so whoever waits for the end of
    // discovery still hears of it.
    parts_.events.RaiseEndProfiles(std::move(reported));
}

void ControlRequests::Unpair(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.unpairLimit;
    // Unreachable or gone: unpaired on our side all the same.
    if (auto opened =
            parts_.dialer.OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline)) {
        const std::shared_ptr<Channel>& ch = *opened;
        try {
            ch->SendSealed(FrameType::Unpair, {}, deadline);
            // Any sealed frame will do as the answer. Waiting for it gives the partner time to act
            // on the request before the channel closes.
            ch->ReceiveSealed(deadline);
        } catch (const std::exception& e) {
            log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + e.what());
        }
        ch->Close();
    } else {
        log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + opened.Reason());
    }
    // Comes last because OpenChannel() needs the directory's key for this manager, which the
    // pairing provides.
    parts_.directory.Unpair(info.ManagerIdentifier);
}

// One deadline covers reading the request and sending the reply; ServeIncoming() is given none and
// keeps this worker until it returns. An unexpected frame closes the channel without an answer.
void ControlRequests::Serve(const std::shared_ptr<Channel>& ch, const HelloMessage& hello, ConnectionTicket place)
{
    (void)place;  // holds one of the listener's places until the connection ends
    try {
        auto deadline = Clock::now() + settings_.handshakeLimit;
        auto f = ch->ReceiveSealed(deadline);
        if (hello.purpose == ConnectionPurpose::Control) {
            if (f.type == FrameType::ProfileListRequest) {
                ch->SendSealed(FrameType::ProfileList, EncodeProfileList(parts_.profiles.Records()), deadline);
            } else if (f.type == FrameType::Unpair) {
                // Unpairs before confirming, so UnpairDone tells the partner it has already
                // happened; if that send fails, the unpairing still stands.
                parts_.directory.Unpair(hello.fromManager);
                ch->SendSealed(FrameType::UnpairDone, {}, deadline);
            }
            return ch->Close();
        }
        if (f.type != FrameType::ConnectProfile) return ch->Close();
        auto request = DecodeConnectProfile(f.body);
        auto target = parts_.profiles.Find(request.targetProfile);
        // Sends 1 when the profile exists here and 0 when not, so the partner gets an answer
        // before the channel closes on an unknown name.
        ch->SendSealed(FrameType::ConnectResult, EncodeU8(target ? 1 : 0), deadline);
        if (!target) return ch->Close();
        target->ServeIncoming(ch, request.from, hello.fromManager);
    } catch (const std::exception& e) {
        log_.Warning("closed the connection of " + hello.fromManager + ": " + e.what());
    }
    ch->Close();
}

}  // namespace zorvinka::tether
