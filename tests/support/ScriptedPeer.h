// A manager played by hand, for what a real one of this version never says:
// it answers every search with its announcement and every pairing hello with
// one scripted refusal, and pairs with nobody.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tether/internal/Socket.h"

namespace zorvinka::testsupport {

class ScriptedPeer {
public:
    enum class Answer {
        OtherVersion,  // a manager of another protocol version
        Busy           // refused for the moment, retrySeconds each time
    };

    ScriptedPeer(std::uint16_t discoveryPort, std::string managerText, Answer answer, int retrySeconds = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& Id() const { return id_; }
    // Pairing hellos received so far; each is counted before its answer goes.
    int Asked() const { return asked_; }

private:
    void Run();
    void AnswerQuery();
    void AnswerConnection();

    const std::string id_;
    const std::string text_;
    const Answer answer_;
    const int retrySeconds_;
    tether::Fd discovery_;
    tether::Fd listener_;
    std::uint16_t tcpPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

}  // namespace zorvinka::testsupport
