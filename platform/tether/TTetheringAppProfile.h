// An application profile: what remote profiles connect to and send resources
// to, and what this side connects and sends through. Connect and the sends
// block their caller on condition variables (never an event loop) until the
// partner answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tether/Stream.h"
#include "tether/TRemoteResource.h"
#include "tether/TetheringEvents.h"
#include "tether/TetheringTypes.h"

namespace zorvinka::tether {
class ProfileCore;
struct FacadeCore;
}
class TTetheringManager;

class TTetheringAppProfile : public TObject {
public:
    TTetheringAppProfile();
    ~TTetheringAppProfile() override;
    TTetheringAppProfile(const TTetheringAppProfile&) = delete;
    TTetheringAppProfile& operator=(const TTetheringAppProfile&) = delete;

    std::string Identifier() const;

    TTetheringManager* Manager() const;
    // Registers with the manager, which starts its adapters and so becomes
    // visible on the network; null detaches.
    void SetManager(TTetheringManager* manager);

    std::string Text() const;
    void SetText(const std::string& value);
    std::string Group() const;
    void SetGroup(const std::string& value);
    std::string Description() const;
    void SetDescription(const std::string& value);
    int Version() const;
    void SetVersion(int value);

    bool SynchronizeEvents() const;
    void SetSynchronizeEvents(bool value);

    // Blocks until the attempt is over; an existing connection to the profile
    // is dropped first. True only when the remote profile accepted.
    bool Connect(const TTetheringProfileInfo& AProfile);

    // Each blocks until the partner acknowledged the complete resource.
    bool SendString(const TTetheringProfileInfo& AProfile, const std::string& Description, const std::string& AString);
    bool SendInteger(const TTetheringProfileInfo& AProfile, const std::string& Description, std::int64_t AValue);
    bool SendBoolean(const TTetheringProfileInfo& AProfile, const std::string& Description, bool AValue);
    // Sends the whole stream from its first byte and restores its position.
    bool SendStream(const TTetheringProfileInfo& AProfile, const std::string& Description, TStream& AStream);
    bool SendStream(const TTetheringProfileInfo& AProfile, const std::string& Description, TStream& AStream,
                    const TSendProgressEvent& Progress);

    // Not in the product's API: the same sends, with every failure given back
    // as its reason instead of an error or a bare false.
    TSendOutcome TrySendString(const TTetheringProfileInfo& AProfile, const std::string& Description,
                               const std::string& AString);
    TSendOutcome TrySendStream(const TTetheringProfileInfo& AProfile, const std::string& Description, TStream& AStream,
                               const TSendProgressEvent& Progress = nullptr);

    // Drops the outgoing connection to the profile, if any.
    void Disconnect(const TTetheringProfileInfo& AProfile);

    void SetOnResourceReceived(TResourceReceivedEvent handler);
    void SetOnRemoteProfileConnected(TRemoteProfileConnectedEvent handler);

private:
    // The framework's own files and its tests reach the core through it
    // (tether/internal/FacadeCore.h).
    friend struct zorvinka::tether::FacadeCore;
    std::shared_ptr<zorvinka::tether::ProfileCore> core_;
    TTetheringManager* manager_ = nullptr;
};
