// One event of the peer's output: a flat JSON object written as one line.
// Strings are emitted as valid UTF-8 whatever they hold (invalid bytes become
// U+FFFD), so a hostile description cannot break the stream of events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvinka::peer {

class JsonLine {
public:
    explicit JsonLine(std::string_view event);

    JsonLine& Add(std::string_view key, std::string_view value);
    JsonLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    JsonLine& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
    JsonLine& Add(std::string_view key, const std::optional<std::string>& value);
    JsonLine& Add(std::string_view key, std::int64_t value);
    JsonLine& Add(std::string_view key, std::uint64_t value);
    JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
    JsonLine& Add(std::string_view key, bool value);
    JsonLine& Add(std::string_view key, const std::vector<std::string>& values);  // an array of strings

    // The finished object, without the newline.
    std::string Text() const { return text_ + "}"; }

    // Writes the line and flushes; safe from any thread.
    void Emit(std::FILE* out = stdout) const;

    static std::string Quote(std::string_view value);

private:
    void Key(std::string_view name);
    std::string text_;
};

}  // namespace zorvinka::peer
