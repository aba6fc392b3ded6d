// Record protection: round trips for both suites, the documented nonce
// construction, and rejection of altered, reordered, replayed, dropped and
// misdirected records.
#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/RecordCipher.h"

namespace zorvinka::tether::crypto {

// Found by argument-dependent lookup, hence outside the anonymous namespace.
void PrintTo(RecordSuite suite, std::ostream* os)
{
    *os << (suite == RecordSuite::Aes256Gcm ? "AES-256-GCM" : "ChaCha20-Poly1305");
}

namespace {

using test::FromHex;

// One record as it would travel, with the tag kept apart from the body. The tag gets its full size
// up front because the sealer writes it through a bare pointer.
struct Record {
    Bytes header;
    Bytes body;
    Bytes tag = Bytes(kRecordTagSize);
};

// Four length bytes, highest first, then the type: length 1000 (0x3E8) with type 1 gives 00 00 03
// E8 01.
Bytes Header(uint32_t length, uint8_t type)
{
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length), type};
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // `i >> 8` makes each block of 256 bytes differ from the one before. With seed 1 the bytes
        // start 1, 32, 63, and byte 256 is 2 instead of 1 again.
        out[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    }
    return out;
}

ChannelKeys KeysFor(RecordSuite suite)
{
    ChannelKeys keys;
    keys.suite = suite;
    randombytes_buf(keys.sendKey.data(), keys.sendKey.size());
    randombytes_buf(keys.sendIv.data(), keys.sendIv.size());
    keys.receiveKey = keys.sendKey;  // a loopback pair: we open what we seal
    keys.receiveIv = keys.sendIv;
    return keys;
}

// Encrypts the pattern in place and fills in the tag. Each call also moves the sealer's counter
// on, so the order of calls decides which position in the stream a record belongs to.
Record Seal(RecordSealer& sealer, size_t size, uint8_t seed)
{
    Record r{Header(static_cast<uint32_t>(size), 1), Pattern(size, seed)};
    sealer.Seal(r.header, r.body.data(), r.body.size(), r.tag.data());
    return r;
}

// Takes the record by value because opening works in place; the caller's copy stays sealed and can
// be presented again.
bool Open(RecordOpener& opener, Record r) { return opener.Open(r.header, r.body.data(), r.body.size(), r.tag.data()); }

class RecordCipherSuites : public ::testing::TestWithParam<RecordSuite> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no test touches `keys_` for
        // a suite the CPU lacks.
        if (GetParam() == RecordSuite::Aes256Gcm && !AesGcmAvailable()) {
            GTEST_SKIP() << "no AES-NI on this CPU";
        }
        keys_ = KeysFor(GetParam());
    }
    ChannelKeys keys_;
};

TEST_P(RecordCipherSuites, RoundTripOfManySizes)
{
    RecordSealer sealer(keys_);
    RecordOpener opener(keys_);
    uint8_t seed = 0;
    // 15, 16 and 17 surround the AES block size, and 262147 is 256 KiB plus 3, so it ends in a
    // partial block. Size 0 is a record that has only a header and a tag.
    for (size_t size : {0, 1, 15, 16, 17, 255, 4096, 65536, 262147}) {
        Record r = Seal(sealer, size, ++seed);
        // Very short bodies can encrypt to themselves by chance, one time in 256 for a single
        // byte, and an empty body always equals its pattern.
        if (size >= 16) {
            EXPECT_NE(r.body, Pattern(size, seed)) << "not encrypted in place";
        }
        // Calls the opener directly, as the Open helper would decrypt a copy and leave nothing to
        // compare below.
        ASSERT_TRUE(opener.Open(r.header, r.body.data(), r.body.size(), r.tag.data())) << size;
        EXPECT_EQ(r.body, Pattern(size, seed));
    }
    // All nine sizes count, the empty record included.
    EXPECT_EQ(sealer.RecordsSealed(), 9u);
    EXPECT_EQ(opener.RecordsOpened(), 9u);
}

TEST_P(RecordCipherSuites, NonceIsIvXorBigEndianCounter)
{
    // What an independent peer implementation must produce, per record.
    RecordSealer sealer(keys_);
    for (uint64_t counter = 0; counter < 3; ++counter) {
        const Record r = Seal(sealer, 100, static_cast<uint8_t>(counter));
        uint8_t nonce[12];
        std::copy(keys_.sendIv.begin(), keys_.sendIv.end(), nonce);
        // Counters 0 to 2 fit into the lowest byte, which is the last one in big-endian order, so
        // the other eleven bytes of the IV stay as they are.
        nonce[11] ^= static_cast<uint8_t>(counter);
        Bytes expected(100);
        Bytes expectedTag(16);
        const Bytes plain = Pattern(100, static_cast<uint8_t>(counter));
        // The expected bytes come straight from libsodium, with the record header as additional
        // data, so the check does not rest on the opener agreeing with the sealer.
        if (GetParam() == RecordSuite::Aes256Gcm) {
            crypto_aead_aes256gcm_encrypt_detached(expected.data(), expectedTag.data(), nullptr, plain.data(),
                                                   plain.size(), r.header.data(), r.header.size(), nullptr, nonce,
                                                   keys_.sendKey.data());
        } else {
            crypto_aead_chacha20poly1305_ietf_encrypt_detached(expected.data(), expectedTag.data(), nullptr,
                                                               plain.data(), plain.size(), r.header.data(),
                                                               r.header.size(), nullptr, nonce, keys_.sendKey.data());
        }
        EXPECT_EQ(r.body, expected) << counter;
        EXPECT_EQ(r.tag, expectedTag) << counter;
    }
}

struct Tamper {
    const char* name;
    // A plain function pointer is enough because the lambdas in `kTampers` capture nothing.
    void (*apply)(Record&);
};

void PrintTo(const Tamper& c, std::ostream* os) { *os << c.name; }

class RecordTampering : public ::testing::TestWithParam<std::tuple<RecordSuite, Tamper>> {};

TEST_P(RecordTampering, FailsAndStaysFailed)
{
    const RecordSuite suite = std::get<0>(GetParam());
    // This class does not share the SetUp of RecordCipherSuites, so it has to check for AES
    // itself.
    if (suite == RecordSuite::Aes256Gcm && !AesGcmAvailable()) {
        GTEST_SKIP() << "no AES-NI on this CPU";
    }
    const ChannelKeys keys = KeysFor(suite);
    RecordSealer sealer(keys);
    RecordOpener opener(keys);
    const Record first = Seal(sealer, 1000, 1);
    const Record second = Seal(sealer, 1000, 2);
    // Shows that the opener works and moves it on to the second record, so the tampering is the
    // only reason for the failure below.
    ASSERT_TRUE(Open(opener, first));

    // The change is made on a copy, because the genuine second record is still needed for the last
    // check.
    Record altered = second;
    std::get<1>(GetParam()).apply(altered);
    EXPECT_FALSE(Open(opener, altered));
    // The genuine record no longer helps: the stream is broken for good.
    EXPECT_FALSE(Open(opener, second));
}

// The records hold 1000 bytes, so HeaderLength turns the announced length from 1000 into 1001
// while the body stays the same. Header changes must fail although the header is not encrypted, as
// the tag covers it too.
const Tamper kTampers[] = {
    {"BodyFirstByte", [](Record& r) { r.body.front() ^= 1; }},
    {"BodyLastByte", [](Record& r) { r.body.back() ^= 0x80; }},
    {"TagByte", [](Record& r) { r.tag[7] ^= 1; }},
    {"HeaderLength", [](Record& r) { r.header[3] ^= 1; }},
    {"HeaderType", [](Record& r) { r.header[4] = 2; }},
    {"HeaderMissing", [](Record& r) { r.header.clear(); }},
    {"Truncated", [](Record& r) { r.body.pop_back(); }},
    {"Extended", [](Record& r) { r.body.push_back(0); }},
    {"ZeroTag", [](Record& r) { std::fill(r.tag.begin(), r.tag.end(), 0); }},
};

// Two suites times nine changes give 18 tests.
INSTANTIATE_TEST_SUITE_P(Records, RecordTampering,
                         ::testing::Combine(::testing::Values(RecordSuite::ChaCha20Poly1305, RecordSuite::Aes256Gcm),
                                            ::testing::ValuesIn(kTampers)),
                         [](const auto& info) {
                             // Both parts go into the name, as in AesTagByte and ChaChaTagByte,
                             // because GoogleTest needs unique names within a suite.
                             return std::string(std::get<0>(info.param) == RecordSuite::Aes256Gcm ? "Aes" : "ChaCha") +
                                    std::get<1>(info.param).name;
                         });

TEST_P(RecordCipherSuites, ReorderedRecordFails)
{
    RecordSealer sealer(keys_);
    RecordOpener opener(keys_);
    const Record first = Seal(sealer, 64, 1);
    const Record second = Seal(sealer, 64, 2);
    // Sealed with counter 1 while the opener still expects 0.
    EXPECT_FALSE(Open(opener, second));
    // This record does fit the expected counter, but the failure before it has already ended the
    // stream.
    EXPECT_FALSE(Open(opener, first));
}

TEST_P(RecordCipherSuites, ReplayedRecordFails)
{
    RecordSealer sealer(keys_);
    RecordOpener opener(keys_);
    const Record first = Seal(sealer, 64, 1);
    ASSERT_TRUE(Open(opener, first));
    // The opener has moved on to counter 1, so a record sealed with counter 0 no longer verifies.
    EXPECT_FALSE(Open(opener, first));
}

TEST_P(RecordCipherSuites, DroppedRecordFails)
{
    RecordSealer sealer(keys_);
    RecordOpener opener(keys_);
    ASSERT_TRUE(Open(opener, Seal(sealer, 64, 1)));
    Seal(sealer, 64, 2);  // lost
    // Sealed with counter 2 while the opener expects 1. It does not search ahead, so one lost
    // record ends the stream.
    EXPECT_FALSE(Open(opener, Seal(sealer, 64, 3)));
}

TEST_P(RecordCipherSuites, AnotherKeyOrIvFails)
{
    RecordSealer sealer(keys_);
    ChannelKeys otherKey = keys_;
    // Only the receiving half is changed, by a single bit. Key and IV each get their own opener,
    // since one that has failed rejects everything after it.
    otherKey.receiveKey[0] ^= 1;
    RecordOpener wrongKey(otherKey);
    ChannelKeys otherIv = keys_;
    otherIv.receiveIv[0] ^= 1;
    RecordOpener wrongIv(otherIv);
    const Record r = Seal(sealer, 64, 1);
    EXPECT_FALSE(Open(wrongKey, r));
    EXPECT_FALSE(Open(wrongIv, r));
}

INSTANTIATE_TEST_SUITE_P(Suites, RecordCipherSuites,
                         ::testing::Values(RecordSuite::ChaCha20Poly1305, RecordSuite::Aes256Gcm),
                         [](const auto& info) {
                             return std::string(info.param == RecordSuite::Aes256Gcm ? "Aes" : "ChaCha");
                         });

TEST(RecordCipherWithHandshake, EachDirectionOpensOnlyAtThePeer)
{
    const Bytes pairingKey(32, 0x33);
    const Bytes idI = FromHex("01"), idR = FromHex("02");
    ChannelHandshake initiator(ChannelHandshake::Role::Initiator, pairingKey, idI, idR);
    ChannelHandshake responder(ChannelHandshake::Role::Responder, pairingKey, idI, idR);
    // Runs the handshake from the inside out: message 1, then message 2, then message 3.
    const Bytes m3 = initiator.OnMessage(responder.OnMessage(initiator.Start()));
    responder.OnMessage(m3);
    ASSERT_EQ(responder.CurrentStatus(), ChannelHandshake::Status::Succeeded);

    // Two ciphers per side, one for each direction, each with its own counter.
    RecordSealer initiatorOut(initiator.Keys());
    RecordOpener responderIn(responder.Keys());
    RecordSealer responderOut(responder.Keys());
    RecordOpener initiatorIn(initiator.Keys());

    const Record toResponder = Seal(initiatorOut, 500, 1);
    const Record toInitiator = Seal(responderOut, 500, 2);
    // A record reflected back to its sender must not open.
    RecordOpener initiatorInReflected(initiator.Keys());
    // The initiator receives with the keys of the other direction, so its own record does not
    // verify. A separate opener is used because the failure would make `initiatorIn` useless for
    // the last check.
    EXPECT_FALSE(Open(initiatorInReflected, toResponder));

    EXPECT_TRUE(Open(responderIn, toResponder));
    EXPECT_TRUE(Open(initiatorIn, toInitiator));
}

TEST(RecordCipherWithHandshake, ConnectionsOnSeveralThreadsShareNothing)
{
    // Each connection's sender and receiver run on their own threads, as the
    // framework does; several connections at once.
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 3; ++c) {
        // `c` is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&opened, c] {
            const Bytes pairingKey(32, static_cast<uint8_t>(c));
            const Bytes idI{1, static_cast<uint8_t>(c)}, idR{2, static_cast<uint8_t>(c)};
            ChannelHandshake initiator(ChannelHandshake::Role::Initiator, pairingKey, idI, idR);
            ChannelHandshake responder(ChannelHandshake::Role::Responder, pairingKey, idI, idR);
            responder.OnMessage(initiator.OnMessage(responder.OnMessage(initiator.Start())));
            // Leaving early means that this connection adds nothing to `opened`, so the final
            // count falls short and the test fails.
            if (responder.CurrentStatus() != ChannelHandshake::Status::Succeeded) {
                return;
            }
            RecordSealer sealer(initiator.Keys());
            RecordOpener opener(responder.Keys());
            // Sized in advance, so the sender fills existing slots and the vector never
            // reallocates.
            std::vector<Record> records(20);
            std::thread sender([&] {
                for (size_t i = 0; i < records.size(); ++i) {
                    records[i] = Seal(sealer, 4096, static_cast<uint8_t>(i));
                }
            });
            // Joining before the receiver starts hands the records over without a lock. Within a
            // connection the two threads therefore run one after the other; it is the connections
            // that overlap.
            sender.join();
            std::thread receiver([&] {
                for (const Record& r : records) {
                    opened += Open(opener, r) ? 1 : 0;
                }
            });
            receiver.join();
        });
    }
    // Needed before `opened` is read, and also because destroying a std::thread that was not
    // joined terminates the program.
    for (std::thread& t : threads) {
        t.join();
    }
    // Three connections with 20 records each: 60.
    EXPECT_EQ(opened.load(), 3 * 20);
}

}  // namespace
}  // namespace zorvinka::tether::crypto
