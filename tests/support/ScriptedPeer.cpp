#include "support/ScriptedPeer.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "support/Loopback.h"
#include "tether/internal/Channel.h"
#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::testsupport {

using namespace std::chrono_literals;

namespace {

std::string NewId()
{
    static std::atomic<int> next{0};
    return "{SCRIPTED-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + "}";
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::uint16_t discoveryPort, std::string managerText, Answer answer, int retrySeconds)
    : id_(NewId()), text_(std::move(managerText)), answer_(answer), retrySeconds_(retrySeconds),
      discovery_(tether::BindUdp(discoveryPort, true)), listener_(tether::OpenSocket(tether::SocketKind::Stream, false))
{
    tether::BindSocket(listener_.Get(), LoopbackAddress(0));
    tether::ListenOn(listener_.Get(), 8);
    tcpPort_ = tether::LocalPort(listener_.Get());
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    stop_ = true;
    thread_.join();
}

void ScriptedPeer::Run()
{
    while (!stop_) {
        pollfd p[2] = {{discovery_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        if (tether::PollSockets(p, 2, 50) <= 0) continue;
        if (p[0].revents & POLLIN) AnswerQuery();
        if (p[1].revents & POLLIN) AnswerConnection();
    }
}

void ScriptedPeer::AnswerQuery()
{
    std::uint8_t buf[tether::kMaxDatagram + 1];
    sockaddr_in from{};
    const auto n = tether::ReceiveDatagram(discovery_.Get(), buf, sizeof buf, from);
    if (n <= 0) return;
    const auto d = tether::ParseDatagram({buf, static_cast<std::size_t>(n)});
    const auto* query = d ? std::get_if<tether::DiscoveryQuery>(&*d) : nullptr;
    if (!query) return;
    const auto bytes =
        tether::EncodeDatagram(tether::DiscoveryAnnounce{id_, text_, "scripted", tcpPort_, query->searchId});
    from.sin_port = htons(query->replyPort);
    tether::SendDatagram(discovery_.Get(), bytes.data(), bytes.size(), from);
}

void ScriptedPeer::AnswerConnection()
{
    tether::Fd fd = tether::AcceptConnection(listener_.Get(), nullptr, false);
    if (!fd.Valid()) return;
    tether::Channel ch(std::move(fd), 10s);
    const auto deadline = tether::Clock::now() + 10s;
    try {
        if (ch.ReceivePlain(deadline).type != tether::FrameType::Hello) return ch.Close();
        ++asked_;
        const tether::RefuseMessage refusal =
            answer_ == Answer::OtherVersion
                ? tether::RefuseMessage{tether::RefuseReason::Version, "unsupported protocol version 1"}
                : tether::RefuseMessage{tether::RefuseReason::Busy, "try again later",
                                        static_cast<std::uint32_t>(retrySeconds_)};
        ch.SendPlain(tether::FrameType::Refuse, tether::EncodeRefuse(refusal), deadline);
    } catch (const std::exception&) {}
    ch.Close();
}

}  // namespace zorvinka::testsupport
