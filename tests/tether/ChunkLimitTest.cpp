// A hand-made paired peer sends one resource in a single chunk: the receiver
// takes a chunk of 262,144 bytes and closes the connection, unacknowledged and
// with one diagnostic line, on a larger one, although the sealed frame limit
// would leave room for it.
#include "tether/internal/HandshakeSupport.h"
#include "RawPeerSupport.h"
#include "TetherTestSupport.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/PairingExchange.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

const std::string kRawId = "{5E1A0C4B-9D2F-4E6A-8B7C-3D2E1F0A9B8C}";

Bytes IdOf(const std::string& id) { return Bytes(id.begin(), id.end()); }

// Pairs with m by the PIN as its own manager would and returns the key.
Bytes PairWith(TTetheringManager& m, const std::string& pin)
{
    Channel ch(ConnectTo(m), kPatience);
    auto deadline = Clock::now() + kPatience;
    auto hello = HelloFrom(kRawId, m.Identifier(), ConnectionPurpose::Pair);
    hello.nonce = RandomBytes(32);
    ch.SendPlain(FrameType::Hello, EncodeHello(hello), deadline);
    auto answer = ch.ReceivePlain(deadline);
    EXPECT_EQ(answer.type, FrameType::Hello);
    crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, pin,
                               PairingSid(hello.nonce, DecodeHello(answer.body).nonce), IdOf(kRawId),
                               IdOf(m.Identifier()));
    ch.SendPlain(FrameType::Handshake, px.Start(), deadline);
    EXPECT_TRUE(RunExchange(ch, px, deadline));
    auto result = ch.ReceivePlain(deadline);
    EXPECT_EQ(result.type, FrameType::PairResult);
    return px.PairingKey();
}

// A sealed profile connection to the node's profile.
std::unique_ptr<Channel> ConnectToProfile(Partner& node, const Bytes& key)
{
    auto ch = std::make_unique<Channel>(ConnectTo(*node.manager), kPatience);
    auto deadline = Clock::now() + kPatience;
    ch->SendPlain(FrameType::Hello, EncodeHello(HelloFrom(kRawId, node.Id(), ConnectionPurpose::Profile)), deadline);
    EXPECT_EQ(ch->ReceivePlain(deadline).type, FrameType::Hello);
    crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Initiator, key, IdOf(kRawId), IdOf(node.Id()));
    ch->SendPlain(FrameType::Handshake, hs.Start(), deadline);
    if (!RunExchange(*ch, hs, deadline)) {
        ADD_FAILURE() << "channel handshake failed";
        return nullptr;
    }
    ch->StartSealing(hs.Keys());
    ch->SendSealed(FrameType::ConnectProfile,
                   EncodeConnectProfile({node.profile->Identifier(), {"{raw-profile}", "DUZ", "", "", 1}}), deadline);
    auto result = ch->ReceiveSealed(deadline);
    EXPECT_EQ(result.type, FrameType::ConnectResult);
    EXPECT_EQ(DecodeU8(result.body), 1);
    return ch;
}

struct ChunkCase {
    const char* name;
    std::size_t size;
    bool accepted;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkLimitTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkLimitTest, AChunkAboveTheDocumentedSizeEndsTheConnectionUnacknowledged)
{
    DiagnosticLines diagnostics;
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1");
    const Bytes key = PairWith(*b.manager, "1");
    ASSERT_EQ(key.size(), 32u);
    auto ch = ConnectToProfile(b, key);
    ASSERT_TRUE(ch);

    const auto size = GetParam().size;
    const Bytes content = RandomBytes(size);
    ch->SendSealed(FrameType::ResourceBegin, EncodeResourceBegin({1, ValueKind::Stream, "x", size}));
    ch->SendSealedFill(FrameType::ResourceChunk, size, [&](std::uint8_t* out) {
        std::copy(content.begin(), content.end(), out);
        return content.size();
    });

    const std::string line = "a resource chunk of " + std::to_string(size) + " bytes, more than 262144";
    if (GetParam().accepted) {
        auto ack = ch->ReceiveSealed(Clock::now() + kPatience);
        EXPECT_EQ(ack.type, FrameType::ResourceAck);
        EXPECT_EQ(DecodeU32(ack.body), 1u);
        ASSERT_TRUE(b.received.WaitFor(1));
        EXPECT_EQ(b.received.Items()[0].bytes, content);
    } else {
        EXPECT_THROW(ch->ReceiveSealed(Clock::now() + kPatience), ChannelError);
        // The line is written before the receiver closes.
        const auto lines = diagnostics.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(line) != std::string::npos; }),
                  1);
        b.OnGui([] {});
        EXPECT_EQ(b.received.Size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkLimitTest,
                         ::testing::Values(ChunkCase{"atTheLimit", kMaxChunkBody, true},
                                           ChunkCase{"oneOver", kMaxChunkBody + 1, false},
                                           ChunkCase{"atTheFrameLimit", kMaxSealedBody, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
