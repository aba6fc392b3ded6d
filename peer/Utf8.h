// UTF-8 checks shared by the JSON writer and the archive reader: both must
// tell well-formed text from arbitrary bytes sent by a partner.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvinka::peer {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

bool IsValidUtf8(std::string_view s);

}  // namespace zorvinka::peer
