// Names a partner chooses end up in diagnostic lines and in the reasons an
// archive is refused. A control character there could end a line early or
// drive the terminal, so those bytes are never shown as they are.
#pragma once

#include <string>
#include <string_view>

namespace zorvinka::common {

// The C0 controls and DEL.
constexpr bool IsControlCharacter(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
}

// The text with every control character replaced by '?': one line, whatever
// it held.
inline std::string ReplaceControlCharacters(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (IsControlCharacter(c)) c = '?';
    return out;
}

}  // namespace zorvinka::common
