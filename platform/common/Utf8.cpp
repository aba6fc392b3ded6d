// Well-formedness of UTF-8, decoded one sequence at a time.
#include "common/Utf8.h"

namespace zorvinka::common {

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t c;
    if (b < 0x80) return 1;
    if ((b & 0xe0) == 0xc0) {
        len = 2;
        c = b & 0x1f;
    } else if ((b & 0xf0) == 0xe0) {
        len = 3;
        c = b & 0x0f;
    } else if ((b & 0xf8) == 0xf0) {
        len = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xc0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3f);
    }
    const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
    return len;
}

bool IsValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceLength(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace zorvinka::common
