// Plays the resources of the command line to one remote profile, in order,
// each after the previous one was answered, reporting a "sent" event for each.
#pragma once

#include "PeerOptions.h"

#include <cstddef>
#include <vector>

class TTetheringAppProfile;
struct TTetheringProfileInfo;

namespace zorvinka::peer {

class SendPlayer {
public:
    SendPlayer(TTetheringAppProfile& profile, const std::vector<SendItem>& items) : profile_(profile), items_(items) {}

    // How many resources were not acknowledged.
    std::size_t Play(const TTetheringProfileInfo& target) const;

private:
    TTetheringAppProfile& profile_;
    const std::vector<SendItem>& items_;
};

}  // namespace zorvinka::peer
