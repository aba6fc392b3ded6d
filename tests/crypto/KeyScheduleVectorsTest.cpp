// The key schedules of CRYPTO.md pinned by frozen values: fixed inputs must
// give exactly these bytes. The values come from a separate implementation
// written from the documents alone (hashlib and libsodium's primitives), not
// from this code; they are the ones in CRYPTO.md's "Test vectors". If one of
// them changes, the wire format has changed and the phone no longer pairs.
#include <gtest/gtest.h>

#include <sodium.h>

#include "TestSupport.h"
#include "tether/internal/crypto/AnnouncementMac.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/Cpace.h"
#include "tether/internal/crypto/Kdf.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using test::Text;
using test::ToHex;

// Inputs shared by both schedules.
const Bytes kInitiatorId = Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
// Both ids are text with braces, 38 characters each, so they appear with the length byte 26 in hex
// inside the length-prefixed strings below.
const Bytes kResponderId = Text("{3B1F5C2A-7E4D-4A9B-8C6E-1D2F3A4B5C6D}");
// The two hello nonces, 00..1f and 20..3f.
const Bytes kSid = FromHex(
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
constexpr char kPin[] = "1234";
// The secret scalars of the two sides. PairingStepByStep uses them directly, and
// PairingMessagesAndKey gets them through FixedSource as if they had been drawn.
const Bytes kYa = FromHex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
const Bytes kYb = FromHex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");

// Frozen pairing values.
const std::string kCi =
    "105a542d5445544845522d504149522f31267b36463936313946462d384238362d"
    "443031312d423432442d3030433034464339363446467d267b3342314635433241"
    "2d374534442d344139422d384336452d3144324633413442354336447d";
// Three parts with their lengths: 10 in hex for the 16-character label, 09 for the word
// "initiator" and 26 for the id. The role word keeps one side's data from passing for the other's.
const std::string kAda =
    "105a542d5445544845522d504149522f3109696e69746961746f72267b36463936"
    "313946462d384238362d443031312d423432442d3030433034464339363446467d";
const std::string kAdb =
    "105a542d5445544845522d504149522f3109726573706f6e646572267b33423146"
    "354332412d374534442d344139422d384336452d3144324633413442354336447d";
const std::string kG = "506024be021f7e5e2d4c96c164544b6c3e4f633f587548b5d4a23d89341cdd4a";
const std::string kYaPoint = "a6ec23345995f5949a58e2052c42dac5288542c809957d554626f62e18311d0c";
const std::string kYbPoint = "849e68f5bf951ad80224b6c5202e4531f9ae1d37b884a7bf0478e3a4aa072154";
const std::string kK = "b29ea2f73f84796a794a1f2c5539f8c32ff8d0f230255fcc23a17893c5641278";
const std::string kIsk =
    "1b56c44a0da603194848f698b901c301025324e83ff003902b920b3e5aee2397"
    "8994fa3a31daa6c8405478b08197778b99f1f2ba7d370fd40d64b71313f04a5a";
const std::string kMacKey =
    "fe8afadd21fac1079be56aa4180528ad24b4c4b35f88ace69c17435e6ff0423e"
    "8995883d62119fe26f16d129bf36b3548dc4992822038b4ced71a01c3ba9bacf";
const std::string kTa =
    "cffb5905d7dedb8a865ccbe7073fce38a12abd1cf90623bfad7c44ec4fc60300"
    "685089d39eaac0a51ebefb9dcc8285ab1d0719c45ef719e7f41c553a033b214c";
const std::string kTb =
    "d11a12ec53a72a446a5d8ee13a32699bfa20c91cb0d66932455f805d894459f1"
    "ce0628f89135bbd543a79962d693068a0766dc8162d160906b248ddaa9e3b04a";
// Joins the two schedules: the pairing test has to produce it and the channel tests start from it.
const std::string kPairingKey = "8296ba25e9dc3f5facce50590610a69f7eec091db04f83c8eb05201b2ae31d68";
// Each pairing message is a type byte and its fields without lengths, as these are fixed: 1 + 32
// bytes, then 1 + 32 + 64, then 1 + 64. The responder's tag travels with its point, the
// initiator's comes alone.
const std::string kCpace1 = "01" + kYaPoint;
const std::string kCpace2 = "02" + kYbPoint + kTb;
const std::string kCpace3 = "03" + kTa;

// Channel handshake inputs (the nonces and X25519 secrets each side draws)
// and frozen values.
const Bytes kNonceI = FromHex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
const Bytes kSecretI = FromHex("60602921a13df475632b336ad0c30a795b945344abfa3807c754c0224ecdd5ef");
const Bytes kNonceR = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const Bytes kSecretR = FromHex("a0a589e1c46221796c3dafa6d4ebe802c0877f146a01663125035539575b6a6a");
const std::string kEphI = "675dd574ed7789310b3d2e7681f3790b466c773b1521fecf36577958371ea52f";
const std::string kEphR = "605a725d2a4adfeeb1a29e17edd621c1b7593ee8cdbc44ac6c4ab6e2f805d23c";
const std::string kDh = "7d2b27728737a71d60a72c053181712f882e3acd11938cd5062cfb6ace23ba40";
const std::string kTh1 =
    "d17bcbc5cfa4dfc5637f99cb78556cbb2b8b1886107e28d65e55763352eeb14f"
    "d5a57ac2a5da46bcfbe4249b3cec87402e212f4ff434464a7950c42120a2389c";
const std::string kPrk =
    "e1d139d663b8acbb676c6b25617d8a9a9a73682772aafa1e9a51660edd71ba7a"
    "b1fc14bf29f3a2d7400b42914966d2b2363494f46b25aa03ed60c96a4bb2efad";
// Both channel tags are 32 bytes, the first half of an HMAC-SHA-512, unlike the pairing tags,
// which keep all 64.
const std::string kTagR = "87c830ec3df3efb9180d937c21b27394d826384c0960be5afc498dda812018b8";
const std::string kTh2 =
    "e823231c6e582bdad1d814bfacd4ea9499b2aa7d99b7f37a5eb1499955e645bd"
    "1b5bb40c34b2f3774054e062c5fac161246e02122661c88b459586e636c531a5";
const std::string kTagI = "7ac5f9033a7507fa342d81675c80c0e4b2e36f55a4894fa42b10a1cc7d65d018";
// Message 1: 0x11, flags 1 (offers AES-256-GCM), idLen 38, the id, nonceI, ephI.
const std::string kChannel1 =
    "1101267b36463936313946462d384238362d443031312d423432442d30304330"
    "34464339363446467d404142434445464748494a4b4c4d4e4f50515253545556"
    "5758595a5b5c5d5e5f675dd574ed7789310b3d2e7681f3790b466c773b1521fe"
    "cf36577958371ea52f";
// Message 2: 0x12, flags 0, nonceR, ephR, tagR.
const std::string kChannel2 = "1200808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f" + kEphR + kTagR;
// The last message is only a type byte and the initiator's tag, 33 bytes in all.
const std::string kChannel3 = "13" + kTagI;
// Named by direction and not by side: i2r is what the initiator sends with and the responder
// receives with. Keys are 32 bytes and IVs 12, which fits either record suite.
const std::string kI2rKey = "3a1921c7c75ceff10e3c12452a3599ae53f0e25f60433b7f9000ee75ab6a0a80";
const std::string kI2rIv = "5a51bb1e999bc3e46fa7c3cb";
const std::string kR2iKey = "a61fdd25b0ee2a4ed43d627518127b70a79aec4dc617e2546c1e7635da62061a";
const std::string kR2iIv = "fb90a9a0056c3b941e00b67b";

// Hands out the given bytes in order, as the exchange asks for randomness.
RandomSource FixedSource(std::initializer_list<Bytes> parts)
{
    // The bytes and the position live behind shared pointers, so copies of the returned function
    // go on from one common place and none starts over.
    auto stream = std::make_shared<Bytes>();
    for (const Bytes& p : parts) {
        stream->insert(stream->end(), p.begin(), p.end());
    }
    auto position = std::make_shared<size_t>(0);
    return [stream, position](uint8_t* out, size_t size) {
        // Asking for more than was supplied fails the test before anything is read past the end.
        // Drawing less is not noticed here, only through the frozen values.
        ASSERT_LE(*position + size, stream->size());
        std::copy(stream->begin() + *position, stream->begin() + *position + size, out);
        *position += size;
    };
}

// Keys and IVs are fixed-size arrays of different lengths, while ToHex is given Bytes, so this
// copies them over for any N.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a)
{
    return ToHex(Bytes(a.begin(), a.end()));
}

TEST(KeyScheduleVectors, PairingStepByStep)
{
    const Bytes label = Text("ZT-TETHER-PAIR/1");
    // The channel identifier names both parties, and each side's associated data names only itself
    // and its role. A side with a different idea of either id ends up with another generator.
    const Bytes ci = LvCat({label, kInitiatorId, kResponderId});
    const Bytes ada = LvCat({label, Text("initiator"), kInitiatorId});
    const Bytes adb = LvCat({label, Text("responder"), kResponderId});
    EXPECT_EQ(ToHex(ci), kCi);
    EXPECT_EQ(ToHex(ada), kAda);
    EXPECT_EQ(ToHex(adb), kAdb);

    const Bytes g = CalculateGenerator(Text(kPin), ci, kSid);
    EXPECT_EQ(ToHex(g), kG);
    EXPECT_EQ(ToHex(ScalarMult(kYa, g)), kYaPoint);
    EXPECT_EQ(ToHex(ScalarMult(kYb, g)), kYbPoint);
    // A refused point becomes an empty string here, so it shows as a plain mismatch with kK and
    // not as an exception.
    EXPECT_EQ(ToHex(ScalarMultVfy(kYa, FromHex(kYbPoint)).value_or(Bytes{})), kK);
    EXPECT_EQ(ToHex(ScalarMultVfy(kYb, FromHex(kYaPoint)).value_or(Bytes{})), kK);

    // Built from the frozen K and points, not from the results above, so an error in an earlier
    // step does not spread and the first failing line points to the cause.
    const Bytes isk = IskIr(kSid, FromHex(kK), FromHex(kYaPoint), ada, FromHex(kYbPoint), adb);
    EXPECT_EQ(ToHex(isk), kIsk);
    // The MAC key is SHA-512 over the text, the sid and the ISK simply joined, with no length
    // bytes, unlike the LvCat inputs around it.
    Bytes macInput = Text("CPaceMac");
    macInput.insert(macInput.end(), kSid.begin(), kSid.end());
    macInput.insert(macInput.end(), isk.begin(), isk.end());
    const Bytes macKey = Sha512(macInput);
    EXPECT_EQ(ToHex(macKey), kMacKey);
    // Each side's tag covers its own point and its own associated data. The initiator's is over Ya
    // and ADa, so neither side can pass by sending back the tag it was given.
    EXPECT_EQ(ToHex(HmacSha512(macKey, LvCat({FromHex(kYaPoint), ada}))), kTa);
    EXPECT_EQ(ToHex(HmacSha512(macKey, LvCat({FromHex(kYbPoint), adb}))), kTb);
    const Bytes info = LvCat({Text("ZT-TETHER-PAIR/1 pairing key"), kInitiatorId, kResponderId});
    // The sid is the salt and the ISK the input key. The label and both ids go into the info, so
    // the stored key belongs to this pair in these roles.
    EXPECT_EQ(ToHex(HkdfExpand(HkdfExtract(kSid, isk), info, 32)), kPairingKey);
}

// Each side answers the frozen message of the other with the frozen reply:
// the exchange is pinned message by message, not only end to end.
TEST(KeyScheduleVectors, PairingMessagesAndKey)
{
    // 64 drawn bytes are reduced modulo the group order; these reduce to the scalar.
    PairingExchange initiator(PairingExchange::Role::Initiator, kPin, kSid, kInitiatorId, kResponderId,
                              FixedSource({kYa, Bytes(32, 0)}));
    // The scalar comes first and 32 zero bytes after it. Read as a little-endian number, the zeros
    // are the high half, so the value is the scalar itself.
    PairingExchange responder(PairingExchange::Role::Responder, kPin, kSid, kInitiatorId, kResponderId,
                              FixedSource({kYb, Bytes(32, 0)}));
    EXPECT_EQ(ToHex(initiator.Start()), kCpace1);
    EXPECT_EQ(ToHex(responder.OnMessage(FromHex(kCpace1))), kCpace2);
    EXPECT_EQ(ToHex(initiator.OnMessage(FromHex(kCpace2))), kCpace3);
    // The third message ends the exchange, so the responder has nothing to send, and the empty
    // reply is a success only together with the status checked below.
    EXPECT_TRUE(responder.OnMessage(FromHex(kCpace3)).empty());
    ASSERT_EQ(initiator.CurrentStatus(), PairingExchange::Status::Succeeded);
    ASSERT_EQ(responder.CurrentStatus(), PairingExchange::Status::Succeeded);
    EXPECT_EQ(ToHex(initiator.PairingKey()), kPairingKey);
    EXPECT_EQ(ToHex(responder.PairingKey()), kPairingKey);
}

TEST(KeyScheduleVectors, ChannelStepByStep)
{
    Bytes ephI(32), ephR(32), dh(32);
    crypto_scalarmult_base(ephI.data(), kSecretI.data());
    crypto_scalarmult_base(ephR.data(), kSecretR.data());
    // The result is 0 when libsodium accepts the point. Only the initiator's side of the agreement
    // is computed, since the responder's would give the same secret.
    ASSERT_EQ(crypto_scalarmult(dh.data(), kSecretI.data(), ephR.data()), 0);
    EXPECT_EQ(ToHex(ephI), kEphI);
    EXPECT_EQ(ToHex(ephR), kEphR);
    EXPECT_EQ(ToHex(dh), kDh);

    const Bytes label = Text("ZT-TETHER-CHAN/1");
    // Hex has two characters per byte, so this takes the first 66 bytes of message 2: type, flags,
    // nonce and ephemeral key, 1 + 1 + 32 + 32. The tag is left out because it is itself computed
    // from this hash.
    const Bytes message2Body = FromHex(kChannel2.substr(0, 2 * 66));
    const Bytes th1 = Sha512(LvCat({label, kInitiatorId, kResponderId, FromHex(kChannel1), message2Body}));
    EXPECT_EQ(ToHex(th1), kTh1);
    // The long-term pairing key is the salt and the fresh Diffie-Hellman result the input key, so
    // the keys below need both.
    const Bytes prk = HkdfExtract(FromHex(kPairingKey), FromHex(kDh));
    EXPECT_EQ(ToHex(prk), kPrk);
    // Derives n bytes for one purpose. The purpose text and the transcript hash are both in the
    // info, so no two uses share a key, and a change in either gives unrelated bytes.
    auto x = [&](const char* what, const Bytes& th, size_t n) {
        return HkdfExpand(prk, LvCat({label, Text(what), th}), n);
    };
    // The responder's tag key and the tag both come from th1, which covers both hellos.
    // HMAC-SHA-512 gives 64 bytes and only the first 32 are sent.
    Bytes tagR = HmacSha512(x("responder finished", th1, 32), th1);
    tagR.resize(32);
    EXPECT_EQ(ToHex(tagR), kTagR);
    // The second hash takes in the responder's tag, so whatever is derived from it also depends on
    // that tag.
    const Bytes th2 = Sha512(LvCat({th1, tagR}));
    EXPECT_EQ(ToHex(th2), kTh2);
    // The key still comes from th1 but the MAC runs over th2, so the initiator confirms the tag it
    // received as well as the hellos.
    Bytes tagI = HmacSha512(x("initiator finished", th1, 32), th2);
    tagI.resize(32);
    EXPECT_EQ(ToHex(tagI), kTagI);
    // Traffic keys hang on th2, unlike the finished keys above. Using th1 here would give other
    // bytes and the two ends could not read each other's records.
    EXPECT_EQ(ToHex(x("initiator to responder key", th2, 32)), kI2rKey);
    EXPECT_EQ(ToHex(x("initiator to responder iv", th2, 12)), kI2rIv);
    EXPECT_EQ(ToHex(x("responder to initiator key", th2, 32)), kR2iKey);
    EXPECT_EQ(ToHex(x("responder to initiator iv", th2, 12)), kR2iIv);
}

// The initiator offers AES-256-GCM and the responder does not, so the suite
// is ChaCha20-Poly1305; the keys cross between the roles.
TEST(KeyScheduleVectors, ChannelMessagesAndKeys)
{
    const Bytes pairingKey = FromHex(kPairingKey);
    ChannelHandshake initiator(ChannelHandshake::Role::Initiator, pairingKey, kInitiatorId, kResponderId, true,
                               FixedSource({kNonceI, kSecretI}));
    ChannelHandshake responder(ChannelHandshake::Role::Responder, pairingKey, kInitiatorId, kResponderId, false,
                               FixedSource({kNonceR, kSecretR}));
    // 3 bytes of header, 38 of id, 32 of nonce and 32 of ephemeral key. Checking the size first
    // makes a slip in the frozen text easy to spot.
    EXPECT_EQ(FromHex(kChannel1).size(), 105u);
    EXPECT_EQ(ToHex(initiator.Start()), kChannel1);
    // Live objects get the frozen messages, so each reply is judged by itself. The second byte of
    // this one is 0, as this responder does not offer AES.
    EXPECT_EQ(ToHex(responder.OnMessage(FromHex(kChannel1))), kChannel2);
    EXPECT_EQ(ToHex(initiator.OnMessage(FromHex(kChannel2))), kChannel3);
    EXPECT_TRUE(responder.OnMessage(FromHex(kChannel3)).empty());
    ASSERT_EQ(initiator.CurrentStatus(), ChannelHandshake::Status::Succeeded);
    ASSERT_EQ(responder.CurrentStatus(), ChannelHandshake::Status::Succeeded);

    const ChannelKeys i = initiator.Keys();
    const ChannelKeys r = responder.Keys();
    EXPECT_EQ(i.suite, RecordSuite::ChaCha20Poly1305);
    EXPECT_EQ(r.suite, RecordSuite::ChaCha20Poly1305);
    // Checked against the frozen values on both sides and not only against each other, since two
    // sides that swapped directions in the same way would still agree.
    EXPECT_EQ(Hex(i.sendKey), kI2rKey);
    EXPECT_EQ(Hex(i.sendIv), kI2rIv);
    EXPECT_EQ(Hex(i.receiveKey), kR2iKey);
    EXPECT_EQ(Hex(i.receiveIv), kR2iIv);
    EXPECT_EQ(Hex(r.sendKey), kR2iKey);
    EXPECT_EQ(Hex(r.sendIv), kR2iIv);
    EXPECT_EQ(Hex(r.receiveKey), kI2rKey);
    EXPECT_EQ(Hex(r.receiveIv), kI2rIv);
    // The channel binding is the first 32 bytes of th2, hence 64 hex characters. Both sides hold
    // the same one, as it has no direction.
    EXPECT_EQ(Hex(i.channelBinding), kTh2.substr(0, 64));
    EXPECT_EQ(Hex(r.channelBinding), kTh2.substr(0, 64));
}

// Pins a notice authenticated with the pairing key alone, outside any channel. Its message is 20 +
// (2 + 38) + (2 + 38) + 16 = 116 bytes: each id has a two-byte length, 0026 in hex, and the label
// has none.
TEST(KeyScheduleVectors, ShutdownNoticeTag)
{
    // "ZT-TETHER-SHUTDOWN/1" | str(initiatorId) | str(responderId) | nonce c0..cf
    const Bytes message = FromHex(
        "5a542d5445544845522d53485554444f574e2f3100267b36463936313946462d"
        "384238362d443031312d423432442d3030433034464339363446467d00267b33"
        "423146354332412d374534442d344139422d384336452d314432463341344235"
        "4336447dc0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    const std::string tag = "43c999f11e2551813539e284616bb328add469f7ac39a80bbd02a385da75ad75";
    const Bytes pairingKey = FromHex(kPairingKey);
    // The pairing key is expanded directly, without an extract step, under a label of its own,
    // which keeps this key apart from the channel's. The two calls below take the pairing key
    // itself, not this derived one.
    EXPECT_EQ(ToHex(HkdfExpand(pairingKey, Text("ZT-TETHER-ANNOUNCE/1"), 32)),
              "bd38a29edd2fab44219f5d7585e4577661b8abf2a69398769de01f1a7b5a7b44");
    EXPECT_EQ(ToHex(AnnouncementTag(pairingKey, message)), tag);
    EXPECT_TRUE(VerifyAnnouncementTag(pairingKey, message, FromHex(tag)));
}

}  // namespace
}  // namespace zorvinka::tether::crypto
