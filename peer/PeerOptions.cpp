// Command-line parsing for zorvinka-peer.
#include "PeerOptions.h"

#include "PathText.h"

#include "common/ControlCharacters.h"
#include "tether/AddressLookup.h"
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

// An option at its place among the arguments, and the values after it.
class OptionAt {
public:
    OptionAt(const std::vector<std::string>& args, std::size_t at) : args_(args), at_(at) {}
    const std::string& Name() const { return args_[at_]; }
    // The index-th argument after the option.
    const std::string& Value(std::size_t index = 1) const
    {
        if (at_ + index >= args_.size()) throw UsageError(Name() + " needs " + (index == 1 ? "a value" : "two values"));
        return args_[at_ + index];
    }

private:
    const std::vector<std::string>& args_;
    std::size_t at_;
};

// The mode (or --help) and the defaults that depend on it.
PeerOptions ReadMode(const std::vector<std::string>& args)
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
    return options;
}

std::filesystem::path InboxFolder(const OptionAt& option)
{
    if (option.Value().empty()) throw UsageError("--inbox needs a folder");
    return std::filesystem::absolute(PathFromUtf8(option.Value()));
}

std::uint16_t PortNumber(const OptionAt& option)
{
    const auto port = ParseInteger<std::uint16_t>(option.Value());
    if (!port) throw UsageError("--port needs a port number from 0 to 65535, not '" + option.Value() + "'");
    return *port;
}

template <class T>
T PositiveCount(const OptionAt& option)
{
    const auto count = ParseInteger<T>(option.Value());
    if (!count || *count == 0)
        throw UsageError(option.Name() + " needs a positive count, not '" + option.Value() + "'");
    return *count;
}

double PositiveSeconds(const OptionAt& option)
{
    double seconds = 0;
    const std::string& text = option.Value();
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0)
        throw UsageError("--timeout needs a positive number of seconds, not '" + text + "'");
    return seconds;
}

bool IsSend(const std::string& name)
{
    return name == "--send-text" || name == "--send-file" || name == "--send-number" || name == "--send-bool";
}

// --send-KIND DESC PAYLOAD
SendItem ReadSend(const OptionAt& option)
{
    SendItem item;
    item.description = option.Value(1);
    const std::string& payload = option.Value(2);
    if (option.Name() == "--send-text") {
        item.kind = SendItem::Kind::Text;
        item.text = payload;
    } else if (option.Name() == "--send-file") {
        item.kind = SendItem::Kind::File;
        std::error_code error;
        if (!std::filesystem::is_regular_file(PathFromUtf8(payload), error))
            throw UsageError("--send-file: no such file: " + payload);
        item.path = std::filesystem::absolute(PathFromUtf8(payload));
    } else if (option.Name() == "--send-number") {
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
    return item;
}

// One option other than --help into options; returns how many values it took.
std::size_t ReadOption(const OptionAt& option, PeerOptions& options)
{
    const std::string& name = option.Name();
    if (name == "--lan") {
        options.lan = true;
        return 0;
    }
    if (name == "--verbose") {
        options.verbose = true;
        return 0;
    }
    if (IsSend(name)) {
        options.sends.push_back(ReadSend(option));
        return 2;
    }
    if (name == "--pin")
        options.pin = option.Value();
    else if (name == "--profile")
        options.profileText = option.Value();
    else if (name == "--manager-text")
        options.managerText = option.Value();
    else if (name == "--inbox")
        options.inbox = InboxFolder(option);
    else if (name == "--port")
        options.port = PortNumber(option);
    else if (name == "--failure-limit")
        options.failureLimit = PositiveCount<std::uint32_t>(option);
    else if (name == "--exit-after")
        options.exitAfter = PositiveCount<std::uint64_t>(option);
    else if (name == "--answer-after" && options.mode == PeerOptions::Mode::Listen)
        options.answerAfter = PositiveCount<std::uint64_t>(option);
    else if (name == "--timeout")
        options.timeoutSeconds = PositiveSeconds(option);
    else if (name == "--address" && options.mode == PeerOptions::Mode::Discover) {
        if (option.Value().empty()) throw UsageError("--address needs an address");
        options.address = option.Value();
    } else
        throw UsageError("unknown option '" + name + "'");
    return 1;
}

// The address as given, resolved once the whole command line is read: only
// --lan lets the peer beyond loopback.
std::string PartnerAddressOf(const std::string& given, bool lan)
{
    const tether::PartnerAddress found = tether::LookUpPartnerAddress(given);
    const std::string shown = common::ReplaceControlCharacters(given);
    if (!found.address)
        throw UsageError("--address needs the partner's IPv4 address or host name, not '" + shown +
                         "': " + common::ReplaceControlCharacters(found.failure));
    const std::string dotted = tether::DottedQuad(*found.address);
    if (!lan && !found.address->Loopback())
        throw UsageError("--address " + (dotted == given ? dotted : shown + " (" + dotted + ")") +
                         " is not on loopback: add --lan to reach it");
    return dotted;
}

}  // namespace

std::string PeerUsage()
{
    return "usage: zorvinka-peer listen --pin PIN [--profile TEXT] [--manager-text TEXT] [--inbox DIR]\n"
           "                            [--port N] [--lan] [--verbose] [--failure-limit N] [--exit-after N]\n"
           "                            [--answer-after N] [--timeout S] [SEND]...\n"
           "       zorvinka-peer discover --pin PIN [--manager-text TEXT] [--port N] [--lan] [--address ADDR]\n"
           "                              [--verbose] [--timeout S] [--profile TEXT] [--inbox DIR] [--exit-after N]\n"
           "                              [SEND]...\n"
           "SEND:  --send-text DESC TEXT | --send-file DESC PATH | --send-number DESC N | --send-bool DESC true|false\n"
           "Events are printed as JSON lines on stdout. --port 0 picks a free discovery port.\n"
           "listen: plays SEND to each manager that pairs, at once or, with --answer-after N, once N\n"
           "resources have arrived.\n"
           "discover: after its sends it waits for --exit-after N incoming resources, or else lingers\n"
           "briefly for what the partner writes back. --timeout bounds the whole run. --address ADDR: its\n"
           "searches also ask ADDR (IPv4, or a host name resolved within 1 s) directly, for a partner the\n"
           "broadcast does not reach; an address beyond loopback needs --lan.\n"
           "--verbose prints the link's diagnostic lines on stderr. --failure-limit N: failed pairing runs\n"
           "answered per 10 minutes before pairing is refused as locked (default 10).\n";
}

PeerOptions ParsePeerOptions(const std::vector<std::string>& args)
{
    PeerOptions options = ReadMode(args);
    if (options.help) return options;
    bool havePin = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const OptionAt option(args, i);
        if (option.Name() == "--help" || option.Name() == "-h") {
            options.help = true;
            return options;
        }
        i += ReadOption(option, options);
        havePin = havePin || option.Name() == "--pin";
    }
    if (!havePin) throw UsageError("--pin is required");
    if (!options.address.empty()) options.address = PartnerAddressOf(options.address, options.lan);
    // The run would end before the answer could go out.
    if (options.answerAfter && options.exitAfter && *options.answerAfter > *options.exitAfter)
        throw UsageError("--answer-after must not exceed --exit-after");
    return options;
}

}  // namespace zorvinka::peer
