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

bool ControlRequests::AskForProfiles(const TTetheringManagerInfo& info, Clock::time_point deadline,
                                     std::vector<ProfileRecord>& records, std::string& why)
{
    auto ch = parts_.dialer.OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline, why);
    if (!ch) return false;
    bool arrived = false;
    try {
        ch->SendSealed(FrameType::ProfileListRequest, {}, deadline);
        auto f = ch->ReceiveSealed(deadline);
        if (f.type == FrameType::ProfileList) {
            records = DecodeProfileList(f.body);
            arrived = true;
        } else {
            why = "it answered with something else than its profiles";
        }
    } catch (const std::exception& e) {
        why = e.what();
    }
    ch->Close();
    return arrived;
}

void ControlRequests::DiscoverProfiles(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.profileDiscoveryLimit;
    std::vector<ProfileRecord> records;
    bool arrived = false;
    std::string why;
    // A refused or broken attempt is tried again inside the limit: right
    // after a pairing the other side may still be storing its key.
    while (!(arrived = AskForProfiles(info, deadline, records, why))) {
        log_.Debug("asking " + info.ManagerIdentifier + " for its profiles failed: " + why);
        if (parts_.supervisor.WaitStopped(std::min(deadline, Clock::now() + std::chrono::milliseconds(250)))) return;
        if (Clock::now() >= deadline) {
            log_.Warning("no profiles of " + info.ManagerIdentifier + " arrived in time: " + why);
            break;
        }
    }
    std::vector<TTetheringProfileInfo> reported;
    if (arrived) {
        for (const auto& r : records)
            reported.push_back({info.ManagerIdentifier, r.identifier, r.text, r.group, r.description, r.version});
        parts_.directory.RecordProfiles(reported);
    }
    parts_.events.RaiseEndProfiles(std::move(reported));
}

void ControlRequests::Unpair(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.unpairLimit;
    std::string why;
    // Unreachable or gone: unpaired on our side all the same.
    if (auto ch =
            parts_.dialer.OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline, why)) {
        try {
            ch->SendSealed(FrameType::Unpair, {}, deadline);
            ch->ReceiveSealed(deadline);
        } catch (const std::exception& e) {
            log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + e.what());
        }
        ch->Close();
    } else {
        log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + why);
    }
    parts_.directory.Unpair(info.ManagerIdentifier);
}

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
                parts_.directory.Unpair(hello.fromManager);
                ch->SendSealed(FrameType::UnpairDone, {}, deadline);
            }
            return ch->Close();
        }
        if (f.type != FrameType::ConnectProfile) return ch->Close();
        auto request = DecodeConnectProfile(f.body);
        auto target = parts_.profiles.Find(request.targetProfile);
        ch->SendSealed(FrameType::ConnectResult, EncodeU8(target ? 1 : 0), deadline);
        if (!target) return ch->Close();
        target->ServeIncoming(ch, request.from, hello.fromManager);
    } catch (const std::exception& e) {
        log_.Warning("closed the connection of " + hello.fromManager + ": " + e.what());
    }
    ch->Close();
}

}  // namespace zorvinka::tether
