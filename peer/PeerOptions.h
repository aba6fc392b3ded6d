// The peer's command line: two modes, their options, and the resources to
// send in the order given. Parsing reports the first problem as one line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvinka::peer {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SendItem {
    enum class Kind {
        Text,
        File,
        Number,
        Bool
    };
    Kind kind = Kind::Text;
    std::string description;
    std::string text;            // Text
    std::filesystem::path path;  // File
    std::int64_t number = 0;     // Number
    bool flag = false;           // Bool
};

struct PeerOptions {
    enum class Mode {
        Listen,
        Discover
    };
    Mode mode = Mode::Listen;
    std::string pin;
    std::string profileText;  // default depends on the mode
    std::string managerText;
    std::optional<std::filesystem::path> inbox;
    // 0 asks for a free port, reported in the "ready" event.
    std::uint16_t port = 0;
    bool lan = false;
    bool verbose = false;  // the framework's diagnostic lines on stderr
    // Failed pairing runs answered per 10 minutes before pairing is refused
    // as locked; empty: the framework's default.
    std::optional<std::size_t> failureLimit;
    std::optional<std::uint64_t> exitAfter;
    // Listening side: the sends wait until this many resources have arrived,
    // as the mobile application answers once it has installed an upload.
    std::optional<std::uint64_t> answerAfter;
    std::optional<double> timeoutSeconds;
    // Discovering side: an IPv4 address (dotted; a host name given is
    // resolved) that its searches also ask directly, besides the broadcast,
    // for a partner beyond a router; empty: none.
    std::string address;
    std::vector<SendItem> sends;
    bool help = false;
};

// args excludes the program name. Throws UsageError. A host name given to
// --address is resolved here, within the window's limit of 1 s.
PeerOptions ParsePeerOptions(const std::vector<std::string>& args);

std::string PeerUsage();

}  // namespace zorvinka::peer
