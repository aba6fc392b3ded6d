// Known-answer runs with injected randomness: the bytes on the wire and the
// derived keys must follow the documented construction (CRYPTO.md) step by
// step, so that an independent peer built from the document interoperates.
#include <gtest/gtest.h>

#include <sodium.h>

#include "TestSupport.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/Cpace.h"
#include "tether/internal/crypto/Kdf.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using test::Text;
using test::ToHex;

const Bytes kInitiatorId = FromHex("0102030405060708090a0b0c0d0e0f10");
const Bytes kResponderId = FromHex("1112131415161718191a1b1c1d1e1f20");

// Hands out the given bytes in order, as the exchange asks for randomness.
RandomSource FixedSource(Bytes bytes)
{
    // Stream and position are shared pointers so that copies of the returned function continue at
    // the same place instead of each starting again from the first byte.
    auto stream = std::make_shared<Bytes>(std::move(bytes));
    auto position = std::make_shared<size_t>(0);
    return [stream, position](uint8_t* out, size_t size) {
        // Asking for more bytes than were supplied fails the test and returns with `out` unfilled.
        // ASSERT is allowed here because the lambda returns void.
        ASSERT_LE(*position + size, stream->size());
        std::copy(stream->begin() + *position, stream->begin() + *position + size, out);
        *position += size;
    };
}

// Joins the parts without any length fields, unlike LvCat. The two are not interchangeable below,
// since each choice changes the bytes that get hashed or sent.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(ProtocolConformance, PairingFollowsTheDocumentedConstruction)
{
    // The draft's scalars, widened to the 64 bytes a reduction consumes.
    const Bytes ya = FromHex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    const Bytes yb = FromHex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
    const Bytes sid = FromHex("7e4b4791d6a8ef019b936c79fb7f2c57aabbccddeeff00112233445566778899");
    // Scalars are little-endian, so 32 zero bytes after `ya` leave its value unchanged. As it is
    // already below the group order, the reduction returns it as it is, and the expected values
    // can use `ya` directly.
    PairingExchange initiator(PairingExchange::Role::Initiator, "Password", sid, kInitiatorId, kResponderId,
                              FixedSource(Cat({ya, Bytes(32, 0)})));
    PairingExchange responder(PairingExchange::Role::Responder, "Password", sid, kInitiatorId, kResponderId,
                              FixedSource(Cat({yb, Bytes(32, 0)})));
    const Bytes m1 = initiator.Start();
    const Bytes m2 = responder.OnMessage(m1);
    const Bytes m3 = initiator.OnMessage(m2);
    responder.OnMessage(m3);
    ASSERT_EQ(responder.CurrentStatus(), PairingExchange::Status::Succeeded);

    const Bytes label = Text("ZT-TETHER-PAIR/1");
    const Bytes ci = LvCat({label, kInitiatorId, kResponderId});
    // Each side's associated data names its role as well as its id, so the two tags cover
    // different data even if the ids were equal.
    const Bytes ada = LvCat({label, Text("initiator"), kInitiatorId});
    const Bytes adb = LvCat({label, Text("responder"), kResponderId});
    // PIN, both ids and sid all enter the generator, so sides that disagree on one of them work
    // with different base points.
    const Bytes g = CalculateGenerator(Text("Password"), ci, sid);
    const Bytes Ya = ScalarMult(ya, g);
    const Bytes Yb = ScalarMult(yb, g);
    // value() throws if no shared point could be computed, which fails the test. The responder
    // reaches the same point from `yb` and Ya.
    const Bytes K = ScalarMultVfy(ya, Yb).value();
    const Bytes isk = IskIr(sid, K, Ya, ada, Yb, adb);
    // Plain Cat, not LvCat: the MAC key hashes the three parts with no lengths between them.
    const Bytes macKey = Sha512(Cat({Text("CPaceMac"), sid, isk}));
    // Each tag covers its sender's own share and associated data. Ta travels in message 3 and Tb
    // in message 2, so the responder is the first to prove that it knows the PIN.
    const Bytes Ta = HmacSha512(macKey, LvCat({Ya, ada}));
    const Bytes Tb = HmacSha512(macKey, LvCat({Yb, adb}));
    // The pairing key comes from the same `isk` as the MAC key but by a separate path, with sid as
    // the HKDF salt and both ids in the info.
    const Bytes key = HkdfExpand(HkdfExtract(sid, isk),
                                 LvCat({Text("ZT-TETHER-PAIR/1 pairing key"), kInitiatorId, kResponderId}), 32);

    EXPECT_EQ(ToHex(m1), ToHex(Cat({{0x01}, Ya})));
    EXPECT_EQ(ToHex(m2), ToHex(Cat({{0x02}, Yb, Tb})));
    EXPECT_EQ(ToHex(m3), ToHex(Cat({{0x03}, Ta})));
    EXPECT_EQ(ToHex(initiator.PairingKey()), ToHex(key));
    EXPECT_EQ(ToHex(responder.PairingKey()), ToHex(key));
}

TEST(ProtocolConformance, ChannelHandshakeFollowsTheDocumentedConstruction)
{
    const Bytes pairingKey = FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // Four different fill values, so a nonce and a secret that were swapped, or taken from the
    // wrong side, would show in the output.
    const Bytes nonceI(32, 0x11), secretI(32, 0x22), nonceR(32, 0x33), secretR(32, 0x44);
    // The source supplies the nonce first and then the secret, so the handshake must draw them in
    // that order. The initiator passes true and the responder false, and the run must then settle
    // on ChaCha20Poly1305.
    ChannelHandshake initiator(ChannelHandshake::Role::Initiator, pairingKey, kInitiatorId, kResponderId, true,
                               FixedSource(Cat({nonceI, secretI})));
    ChannelHandshake responder(ChannelHandshake::Role::Responder, pairingKey, kInitiatorId, kResponderId, false,
                               FixedSource(Cat({nonceR, secretR})));
    const Bytes m1 = initiator.Start();
    const Bytes m2 = responder.OnMessage(m1);
    const Bytes m3 = initiator.OnMessage(m2);
    responder.OnMessage(m3);
    ASSERT_EQ(responder.CurrentStatus(), ChannelHandshake::Status::Succeeded);

    Bytes ephI(32), ephR(32), dh(32);
    crypto_scalarmult_base(ephI.data(), secretI.data());
    crypto_scalarmult_base(ephR.data(), secretR.data());
    ASSERT_EQ(crypto_scalarmult(dh.data(), secretI.data(), ephR.data()), 0);

    const Bytes label = Text("ZT-TETHER-CHAN/1");
    // 3 + 16 + 32 + 32 = 83 bytes. The id is preceded by its length, and the cast is needed
    // because braces do not allow narrowing from size_t.
    const Bytes expectedM1 = Cat({{0x11, 0x01, static_cast<uint8_t>(kInitiatorId.size())}, kInitiatorId, nonceI, ephI});
    // Kept apart from the tag, because the tag is computed over a hash of this body and cannot
    // cover itself.
    const Bytes m2Body = Cat({{0x12, 0x00}, nonceR, ephR});
    const Bytes th1 = Sha512(LvCat({label, kInitiatorId, kResponderId, expectedM1, m2Body}));
    // The pairing key is the salt and the DH result the input, so all later keys depend on both.
    const Bytes prk = HkdfExtract(pairingKey, dh);
    // Derives every key from the one `prk`; the label and the transcript hash keep the results
    // apart.
    auto x = [&](const char* what, const Bytes& th, size_t n) {
        return HkdfExpand(prk, LvCat({label, Text(what), th}), n);
    };
    Bytes tagR = HmacSha512(x("responder finished", th1, 32), th1);
    tagR.resize(32);
    // Taking in tagR makes the initiator's tag and the record keys depend on the responder's tag
    // too. The key for tagI still comes from `th1`; only the data it authenticates is `th2`.
    const Bytes th2 = Sha512(LvCat({th1, tagR}));
    Bytes tagI = HmacSha512(x("initiator finished", th1, 32), th2);
    tagI.resize(32);

    EXPECT_EQ(ToHex(m1), ToHex(expectedM1));
    EXPECT_EQ(ToHex(m2), ToHex(Cat({m2Body, tagR})));
    EXPECT_EQ(ToHex(m3), ToHex(Cat({{0x13}, tagI})));

    // Seen from the initiator, so its send keys are the ones labelled initiator to responder.
    const ChannelKeys keys = initiator.Keys();
    EXPECT_EQ(keys.suite, RecordSuite::ChaCha20Poly1305);
    EXPECT_EQ(ToHex(Bytes(keys.sendKey.begin(), keys.sendKey.end())), ToHex(x("initiator to responder key", th2, 32)));
    EXPECT_EQ(ToHex(Bytes(keys.sendIv.begin(), keys.sendIv.end())), ToHex(x("initiator to responder iv", th2, 12)));
    EXPECT_EQ(ToHex(Bytes(keys.receiveKey.begin(), keys.receiveKey.end())),
              ToHex(x("responder to initiator key", th2, 32)));
    EXPECT_EQ(ToHex(Bytes(keys.receiveIv.begin(), keys.receiveIv.end())),
              ToHex(x("responder to initiator iv", th2, 12)));
    EXPECT_EQ(ToHex(Bytes(keys.channelBinding.begin(), keys.channelBinding.end())),
              ToHex(Bytes(th2.begin(), th2.begin() + 32)));
}

TEST(ProtocolConformance, InjectedScalarIsReducedModuloTheGroupOrder)
{
    // 64 bytes of 0xff reduce to a fixed scalar below the order.
    const Bytes scalar = SampleScalar([](uint8_t* out, size_t size) { std::fill(out, out + size, 0xff); });
    // The injected 64 bytes are far above the group order, so the reduction must really change
    // them; merely keeping 32 of them would leave all 0xff, which is not a reduced scalar.
    Bytes expected(32);
    const Bytes wide(64, 0xff);
    crypto_core_ristretto255_scalar_reduce(expected.data(), wide.data());
    EXPECT_EQ(scalar, expected);
}

}  // namespace
}  // namespace zorvinka::tether::crypto
