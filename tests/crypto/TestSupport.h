// Helpers shared by the crypto tests: hex conversion and the CPace reference
// vector file that CMake extracts at configure time.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto::test {

using Mutation = std::function<void(Bytes& message, const std::vector<Bytes>& earlierRun)>;

// Plays a three-message exchange back and forth until one side has nothing
// more to say; the message of step `tamperStep` (1-based) goes through
// `mutate` first. Fills the statuses and the messages as delivered.
template <class Exchange, class Outcome>
void PlayExchange(Exchange& initiator, Exchange& responder, Outcome& out, int tamperStep = 0,
                  const Mutation& mutate = {}, const std::vector<Bytes>& earlierRun = {})
{
    Bytes message = initiator.Start();
    EXPECT_TRUE(responder.Start().empty());
    bool toResponder = true;
    for (int step = 1; !message.empty() && step <= 6; ++step) {
        if (step == tamperStep) {
            mutate(message, earlierRun);
        }
        out.messages.push_back(message);
        message = (toResponder ? responder : initiator).OnMessage(message);
        toResponder = !toResponder;
    }
    out.initiator = initiator.CurrentStatus();
    out.responder = responder.CurrentStatus();
}

inline Bytes FromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length");
    }
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lines of "section<TAB>name<TAB>hex".
class VectorFile {
public:
    static const VectorFile& Instance()
    {
        static const VectorFile file(ZT_CPACE_VECTORS_FILE);
        return file;
    }

    Bytes Get(const std::string& section, const std::string& name) const
    {
        auto it = values_.find({section, name});
        if (it == values_.end()) {
            throw std::out_of_range("no vector " + section + "/" + name);
        }
        return it->second;
    }

private:
    explicit VectorFile(const std::string& path)
    {
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot open " + path);
        }
        std::string line;
        while (std::getline(in, line)) {
            const size_t a = line.find('\t');
            const size_t b = line.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos) {
                continue;
            }
            values_[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = FromHex(line.substr(b + 1));
        }
    }

    std::map<std::pair<std::string, std::string>, Bytes> values_;
};

}  // namespace zorvinka::tether::crypto::test
