// Well-formed UTF-8, for text that comes from outside: the partner's texts,
// the names in its archives, and file names read from disk that go into an
// archive as UTF-8. What a caller does with a byte that is not part of it
// (refuse, escape, read it as Latin-1) is the caller's rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvinka::common {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

bool IsValidUtf8(std::string_view s);

}  // namespace zorvinka::common
