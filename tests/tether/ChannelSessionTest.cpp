// A channel's session: the sender that holds it keeps the answer to its
// request from the keep-alive thread's drain, and a close asked for in the
// meantime waits until the session ends. Two sealed channels over one
// loopback connection; ours is drained between requests, as an outgoing
// profile connection is.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support/Loopback.h"
#include "tether/internal/Channel.h"
#include "tether/internal/Socket.h"

using namespace std::chrono_literals;
using namespace zorvinka::tether;

namespace {

crypto::ChannelKeys Keys(std::uint8_t mine, std::uint8_t theirs)
{
    crypto::ChannelKeys k;
    k.sendKey.fill(mine);
    k.sendIv.fill(mine);
    k.receiveKey.fill(theirs);
    k.receiveIv.fill(theirs);
    return k;
}

bool Readable(SocketHandle socket)
{
    pollfd p{socket, POLLIN, 0};
    return PollSockets(&p, 1, 10000) == 1 && (p.revents & POLLIN);
}

class ChannelSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fd listener = OpenSocket(SocketKind::Stream, false);
        ClaimListeningAddress(listener.Get());
        ASSERT_TRUE(BindSocket(listener.Get(), zorvinka::testsupport::LoopbackAddress(0)) &&
                    ListenOn(listener.Get(), 1));
        Fd connected =
            ConnectTcp(zorvinka::testsupport::LoopbackAddress(LocalPort(listener.Get())), Clock::now() + 10s);
        ASSERT_TRUE(connected.Valid());
        ASSERT_TRUE(Readable(listener.Get()));
        Fd accepted = AcceptConnection(listener.Get(), nullptr);
        ASSERT_TRUE(accepted.Valid());
        ours_ = std::make_unique<Channel>(std::move(connected), 60s);
        partner_ = std::make_unique<Channel>(std::move(accepted), 60s);
        ours_->StartSealing(Keys(1, 2));
        partner_->StartSealing(Keys(2, 1));
        ours_->SetDrainable(true);
    }

    // Waits until the record is in our socket, so that a drain finds it.
    void PartnerAcknowledges(std::uint32_t request)
    {
        partner_->SendSealed(FrameType::ResourceAck, EncodeU32(request), Clock::now() + 10s);
        ASSERT_TRUE(Readable(ours_->Descriptor()));
    }

    // The keep-alive thread's turn, on a thread of its own as there.
    std::optional<std::string> KeepAliveDrains()
    {
        return std::async(std::launch::async, [this] { return ours_->DrainIdle(); }).get();
    }

    std::unique_ptr<Channel> ours_;
    std::unique_ptr<Channel> partner_;
};

TEST_F(ChannelSessionTest, TheAnswerInASessionIsLeftToItsSenderButARecordBetweenSessionsEndsTheConnection)
{
    {
        Channel::Session session(*ours_);
        const auto request = ours_->NextRequest();
        PartnerAcknowledges(request);
        EXPECT_EQ(KeepAliveDrains(), std::nullopt);
        ASSERT_FALSE(ours_->Closed());
        const auto answer = ours_->ReceiveAnswer(Clock::now() + 10s);
        EXPECT_EQ(answer.type, FrameType::ResourceAck);
        EXPECT_EQ(DecodeU32(answer.body), request);
    }
    EXPECT_FALSE(ours_->Closed());

    PartnerAcknowledges(2);
    EXPECT_EQ(KeepAliveDrains(), "the partner sent an unexpected record between requests");
    EXPECT_TRUE(ours_->Closed());
}

TEST_F(ChannelSessionTest, ACloseAskedForInASessionWaitsUntilTheAnswerIsIn)
{
    {
        Channel::Session session(*ours_);
        std::async(std::launch::async, [this] { ours_->CloseWhenIdle(); }).get();
        EXPECT_FALSE(ours_->Closed());
        PartnerAcknowledges(ours_->NextRequest());
        EXPECT_EQ(ours_->ReceiveAnswer(Clock::now() + 10s).type, FrameType::ResourceAck);
        EXPECT_FALSE(ours_->Closed());
    }
    EXPECT_TRUE(ours_->Closed());
}

TEST_F(ChannelSessionTest, ACloseAskedForBetweenSessionsIsAtOnce)
{
    ours_->CloseWhenIdle();
    EXPECT_TRUE(ours_->Closed());
}

}  // namespace
