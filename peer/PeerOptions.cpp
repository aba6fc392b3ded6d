// Command-line parsing for zorvinka-peer.
#include "PeerOptions.h"

#include "PathText.h"

#include "tether/TetheringSettings.h"
#include "ZorvinkaConventions.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zorvinka::peer {

namespace {

constexpr const char* kDefaultListenProfile = "Zorvinka";
constexpr double kDefaultDiscoverTimeout = 60.0;

template <class T>
std::optional<T> ParseInteger(const std::string& text)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::string PeerUsage()
{
    return "usage: zorvinka-peer listen --pin PIN [--profile TEXT] [--manager-text TEXT] [--inbox DIR]\n"
           "                            [--port N] [--lan] [--verbose] [--failure-limit N] [--exit-after N]\n"
           "                            [--answer-after N] [--timeout S] [SEND]...\n"
           "       zorvinka-peer discover --pin PIN [--manager-text TEXT] [--port N] [--lan] [--verbose]\n"
           "                              [--timeout S] [--profile TEXT] [--inbox DIR] [--exit-after N] [SEND]...\n"
           "SEND:  --send-text DESC TEXT | --send-file DESC PATH | --send-number DESC N | --send-bool DESC true|false\n"
           "Events are printed as JSON lines on stdout. --port 0 picks a free discovery port.\n"
           "listen: plays SEND to each manager that pairs, at once or, with --answer-after N, once N\n"
           "resources have arrived.\n"
           "discover: after its sends it waits for --exit-after N incoming resources, or else lingers\n"
           "briefly for what the partner writes back. --timeout bounds the whole run.\n"
           "--verbose prints the link's diagnostic lines on stderr. --failure-limit N: failed pairing runs\n"
           "answered per 10 minutes before pairing is refused as locked (default 10).\n";
}

PeerOptions ParsePeerOptions(const std::vector<std::string>& args)
{
    PeerOptions options;
    if (args.empty()) throw UsageError("missing mode: expected 'listen' or 'discover'");
    if (args[0] == "--help" || args[0] == "-h") {
        options.help = true;
        return options;
    }
    if (args[0] == "listen")
        options.mode = PeerOptions::Mode::Listen;
    else if (args[0] == "discover")
        options.mode = PeerOptions::Mode::Discover;
    else
        throw UsageError("unknown mode '" + args[0] + "': expected 'listen' or 'discover'");

    const bool listen = options.mode == PeerOptions::Mode::Listen;
    options.profileText = listen ? kDefaultListenProfile : std::string(kDesktopProfileText);
    options.managerText = std::string(kManagerText);
    options.port = tether::TetheringSettings::kProductDiscoveryPort;
    if (!listen) options.timeoutSeconds = kDefaultDiscoverTimeout;
    bool havePin = false;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&](int index = 1) -> const std::string& {
            if (i + index >= args.size())
                throw UsageError(option + " needs " + (index == 1 ? "a value" : "two values"));
            return args[i + index];
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        } else if (option == "--pin") {
            options.pin = value();
            havePin = true;
            ++i;
        } else if (option == "--profile") {
            options.profileText = value();
            ++i;
        } else if (option == "--manager-text") {
            options.managerText = value();
            ++i;
        } else if (option == "--inbox") {
            if (value().empty()) throw UsageError("--inbox needs a folder");
            options.inbox = std::filesystem::absolute(PathFromUtf8(value()));
            ++i;
        } else if (option == "--port") {
            const auto port = ParseInteger<std::uint16_t>(value());
            if (!port) throw UsageError("--port needs a port number from 0 to 65535, not '" + value() + "'");
            options.port = *port;
            ++i;
        } else if (option == "--lan") {
            options.lan = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option == "--failure-limit") {
            const auto limit = ParseInteger<std::uint32_t>(value());
            if (!limit || *limit == 0)
                throw UsageError("--failure-limit needs a positive count, not '" + value() + "'");
            options.failureLimit = *limit;
            ++i;
        } else if (option == "--exit-after") {
            const auto count = ParseInteger<std::uint64_t>(value());
            if (!count || *count == 0) throw UsageError("--exit-after needs a positive count, not '" + value() + "'");
            options.exitAfter = *count;
            ++i;
        } else if (option == "--answer-after" && listen) {
            const auto count = ParseInteger<std::uint64_t>(value());
            if (!count || *count == 0) throw UsageError("--answer-after needs a positive count, not '" + value() + "'");
            options.answerAfter = *count;
            ++i;
        } else if (option == "--timeout") {
            double seconds = 0;
            const std::string& text = value();
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(seconds) ||
                seconds <= 0)
                throw UsageError("--timeout needs a positive number of seconds, not '" + text + "'");
            options.timeoutSeconds = seconds;
            ++i;
        } else if (option == "--send-text" || option == "--send-file" || option == "--send-number" ||
                   option == "--send-bool") {
            SendItem item;
            item.description = value(1);
            const std::string& payload = value(2);
            if (option == "--send-text") {
                item.kind = SendItem::Kind::Text;
                item.text = payload;
            } else if (option == "--send-file") {
                item.kind = SendItem::Kind::File;
                std::error_code error;
                if (!std::filesystem::is_regular_file(PathFromUtf8(payload), error))
                    throw UsageError("--send-file: no such file: " + payload);
                item.path = std::filesystem::absolute(PathFromUtf8(payload));
            } else if (option == "--send-number") {
                const auto number = ParseInteger<std::int64_t>(payload);
                if (!number) throw UsageError("--send-number needs a 64-bit integer, not '" + payload + "'");
                item.kind = SendItem::Kind::Number;
                item.number = *number;
            } else {
                if (payload != "true" && payload != "false")
                    throw UsageError("--send-bool needs 'true' or 'false', not '" + payload + "'");
                item.kind = SendItem::Kind::Bool;
                item.flag = payload == "true";
            }
            options.sends.push_back(std::move(item));
            i += 2;
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    if (!havePin) throw UsageError("--pin is required");
    // The run would end before the answer could go out.
    if (options.answerAfter && options.exitAfter && *options.answerAfter > *options.exitAfter)
        throw UsageError("--answer-after must not exceed --exit-after");
    return options;
}

}  // namespace zorvinka::peer
