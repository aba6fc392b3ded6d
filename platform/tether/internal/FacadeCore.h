// The core behind a facade object, for the framework's own files and its
// tests. The facades keep it private, so that the layers above see the
// product's API and nothing of the machinery; this header, out of their
// reach, is the one way in (the facades name it as their friend).
#pragma once

#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"
#include "tether/internal/ManagerCore.h"
#include "tether/internal/ProfileCore.h"

namespace zorvinka::tether {

struct FacadeCore {
    static ManagerCore& Of(const TTetheringManager& manager) { return *manager.core_; }
    static ProfileCore& Of(const TTetheringAppProfile& profile) { return *profile.core_; }
};

}  // namespace zorvinka::tether
