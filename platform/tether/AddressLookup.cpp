// What a typed address may be, and the name lookup's time limit.
#include "tether/AddressLookup.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace zorvinka::tether {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A number as the resolver's older address forms read one: decimal (octal
// with a leading 0), or hexadecimal after 0x.
bool IsNumber(std::string_view label)
{
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return std::all_of(label.begin() + 2, label.end(), IsHexDigit);
    return std::all_of(label.begin(), label.end(), IsDigit);
}

// 0.0.0.0/8 names no host, 224.0.0.0/4 are groups, and everything above them
// is reserved or the limited broadcast: none of them can be one partner.
bool IsHostAddress(IPv4Address address) { return address.value >> 24 != 0 && address.value < 0xE0000000u; }

}  // namespace

std::optional<IPv4Address> ParseDottedQuad(std::string_view text)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = at;
        unsigned part = 0;
        while (at < text.size() && IsDigit(text[at]) && at - start < 3) part = part * 10 + unsigned(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || part > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        value = (value << 8) | part;
        if (++parts == 4) break;
        if (at >= text.size() || text[at] != '.') return std::nullopt;
        ++at;
    }
    if (at != text.size()) return std::nullopt;
    return IPv4Address{value};
}

std::string DottedQuad(IPv4Address address)
{
    const std::uint32_t value = address.value;
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

bool IsHostName(std::string_view text)
{
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return IsLetterOrDigit(c) || c == '-'; }))
            return false;
        if (end == text.size()) return !IsNumber(label);
        start = end + 1;
    }
}

PartnerAddress LookUpPartnerAddress(const std::string& text, std::chrono::milliseconds limit,
                                    const NameResolver& resolve)
{
    if (const auto address = ParseDottedQuad(text)) {
        if (IsHostAddress(*address)) return {address, {}};
        return {std::nullopt, DottedQuad(*address) + " is no address of a single host"};
    }
    if (!IsHostName(text)) return {std::nullopt, "neither an IPv4 address nor a host name"};

    // A resolver may wait on a name server far longer than the limit; its
    // thread keeps what it needs and ends whenever the resolver returns.
    using Resolved = common::Result<std::vector<IPv4Address>>;
    auto task = std::make_shared<std::packaged_task<Resolved()>>([text, resolve]() -> Resolved {
        try {
            return resolve(text);
        } catch (const std::exception& e) {
            return common::Failure{e.what()};
        }
    });
    std::future<Resolved> answer = task->get_future();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error& e) {
        return {std::nullopt, std::string("cannot start the name lookup: ") + e.what()};
    }
    if (answer.wait_for(limit) != std::future_status::ready)
        return {std::nullopt, "the name did not resolve within " + std::to_string(limit.count()) + " ms"};
    const Resolved resolved = answer.get();
    const std::string unresolved = "the name does not resolve: ";
    if (!resolved)
        return {std::nullopt, unresolved + (resolved.Reason().empty() ? "no IPv4 address" : resolved.Reason())};
    for (const IPv4Address address : *resolved)
        if (IsHostAddress(address)) return {address, {}};
    if (!resolved->empty()) return {std::nullopt, "the name resolves to no address of a single host"};
    return {std::nullopt, unresolved + "no IPv4 address"};
}

}  // namespace zorvinka::tether
