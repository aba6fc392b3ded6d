// The byte string of the whole tethering layer: frames, messages, keys.
// The crypto library is the lowest one that needs it, so it lives here.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvinka::tether {

using Bytes = std::vector<std::uint8_t>;

}  // namespace zorvinka::tether
