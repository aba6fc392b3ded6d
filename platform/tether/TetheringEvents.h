// The events of managers and profiles, and how a pairing run ended: in a
// header of their own, so that the framework's inner parts name them
// without including the facades that raise them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tether/TetheringTypes.h"

class TRemoteResource;

using TEndManagersDiscoveryEvent =
    std::function<void(TObject* Sender, const TTetheringManagerInfoList& ARemoteManagers)>;
using TEndProfilesDiscoveryEvent =
    std::function<void(TObject* Sender, const TTetheringProfileInfoList& ARemoteProfiles)>;
using TRequestManagerPasswordEvent =
    std::function<void(TObject* Sender, const std::string& ARemoteIdentifier, std::string& Password)>;
using TTetheringRemoteManagerShutdownEvent =
    std::function<void(TObject* Sender, const std::string& AManagerIdentifier)>;
// Not in the product's event set: raised once a remote manager is paired,
// on either side's initiative (the headless peer reports it).
using TManagerPairedEvent = std::function<void(TObject* Sender, const TTetheringManagerInfo& ARemoteManager)>;

// Not in the product's event set either: how each pairing run ended, in
// either role, so that a user can be told why no partner turned up.
enum class TPairingResult {
    Paired,
    PinRefused,  // the key confirmation failed: the two sides hold different PINs
    Busy,        // refused for the moment (a retry delay); RetryAfterSeconds says how long
    Locked,      // refused after repeated failures; RetryAfterSeconds says when it lifts
                 // (0: not before a new search, when our own manager ran out of runs)
    Version,     // the other side speaks another protocol version
    NoAnswer,    // unreachable, silent in time, or the connection broke
    Cancelled    // ended here: the manager was stopped or released
};

struct TPairingOutcome {
    TTetheringManagerInfo RemoteManager;  // as far as it is known
    bool Initiator = false;               // true: we asked to pair
    TPairingResult Result = TPairingResult::NoAnswer;
    int RetryAfterSeconds = 0;
    std::string Reason;  // in words, for diagnostics
};

using TPairingOutcomeEvent = std::function<void(TObject* Sender, const TPairingOutcome& AOutcome)>;

// Not in the product's API: how a pairing with a remote manager stands, for
// a caller of PairManager that must know whether an outcome is still to come.
// PairManager starts nothing for a manager paired or pairing already.
enum class TPairingState {
    None,     // neither paired nor pairing
    Running,  // a run of ours with it has yet to hand its outcome to OnPairingOutcome
    Paired    // paired, in either role, and no run of ours still to report
};

namespace zorvinka::tether {

// A result in words for diagnostic lines ("the PIN was refused"), and as a
// short code for machine-read output ("pin").
const char* PairingResultWords(TPairingResult result);
const char* PairingResultCode(TPairingResult result);

}  // namespace zorvinka::tether

// Not in the product's API: called before each piece of a stream goes out
// with the bytes sent so far and the size of the piece, and once more after
// the last piece with (Total, 0) (its answer then ignored). Returning false
// stops the send there: the connection is closed with the resource
// unfinished, so the partner keeps nothing of it. Once the last piece has
// been let go the resource is the partner's.
using TSendProgressEvent = std::function<bool(std::uint64_t Sent, std::uint64_t Piece, std::uint64_t Total)>;
// Not in the product's API: how a send ended, for a caller that tells its
// user why a resource did not arrive. The product's sends keep their own
// results: true, false, or the two errors raised.
enum class TSendResult {
    Acknowledged,
    NotConnected,     // no connection to the profile when the send started ("Profile %s is not connected")
    UnknownProfile,   // a stream to a profile the framework does not know ("Can't find profile %s")
    Broken,           // the connection broke or the partner went silent before its acknowledgement
    NotAcknowledged,  // the partner answered with something else than the acknowledgement
    Stopped,          // the progress callback stopped it
    SourceFailed      // the content could not be read
};

struct TSendOutcome {
    TSendResult Result = TSendResult::Acknowledged;
    std::string Error;  // in words: the framework's error text, or why the send failed
    bool Acknowledged() const { return Result == TSendResult::Acknowledged; }
};

using TResourceReceivedEvent = std::function<void(TObject* Sender, const TRemoteResource& AResource)>;
// Not in the product's event set: a remote profile connected to this one.
using TRemoteProfileConnectedEvent = std::function<void(TObject* Sender, const TTetheringProfileInfo& ARemoteProfile)>;
