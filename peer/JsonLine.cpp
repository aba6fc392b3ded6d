// JSON string escaping and the line-at-a-time writer.
#include "JsonLine.h"

#include "common/ControlCharacters.h"
#include "common/Utf8.h"

#include <mutex>

namespace zorvinka::peer {

namespace {

std::mutex outputMutex;

}  // namespace

std::string JsonLine::Quote(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size();) {
        const char ch = value[i];
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            ++i;
            continue;
        case '\\':
            out += "\\\\";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        case '\b':
            out += "\\b";
            ++i;
            continue;
        case '\f':
            out += "\\f";
            ++i;
            continue;
        default:
            break;
        }
        if (common::IsControlCharacter(ch)) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
            ++i;
            continue;
        }
        const std::size_t len = common::Utf8SequenceLength(value, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        out.append(value.substr(i, len));
        i += len;
    }
    return out + "\"";
}

JsonLine::JsonLine(std::string_view event) : text_("{\"event\":" + Quote(event)) {}

void JsonLine::Key(std::string_view name)
{
    text_ += ',';
    text_ += Quote(name);
    text_ += ':';
}

JsonLine& JsonLine::Add(std::string_view name, std::string_view value)
{
    Key(name);
    text_ += Quote(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view name, const std::optional<std::string>& value)
{
    Key(name);
    text_ += value ? Quote(*value) : "null";
    return *this;
}

JsonLine& JsonLine::Add(std::string_view name, std::int64_t value)
{
    Key(name);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view name, std::uint64_t value)
{
    Key(name);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view name, bool value)
{
    Key(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Add(std::string_view name, const std::vector<std::string>& values)
{
    Key(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text_ += ',';
        text_ += Quote(values[i]);
    }
    text_ += ']';
    return *this;
}

void JsonLine::Emit(std::FILE* out) const
{
    const std::string line = Text() + "\n";
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace zorvinka::peer
