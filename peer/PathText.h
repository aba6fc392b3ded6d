// The peer's paths as UTF-8 text. std::filesystem reads and writes a
// std::string in the ANSI code page on Windows, which cannot hold every Czech
// name, so every crossing between the two goes through char8_t.
#pragma once

#include <filesystem>
#include <string>

namespace zorvinka::peer {

inline std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace zorvinka::peer
