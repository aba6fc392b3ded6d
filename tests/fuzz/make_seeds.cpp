// Writes the seed corpora: small valid inputs made with the project's own
// encoders (and ZipBuilder for archives), plus a few hostile archives. The
// formats are the ones described at the top of each fuzz_*.cpp.
//   fuzz_make_seeds tests/fuzz/corpus
#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/WireFormat.h"
#include "ZipBuilder.h"
#include "zip/ZipFormat.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zorvinka::tether;
namespace fs = std::filesystem;

namespace {

fs::path outRoot;

void Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path folder = outRoot / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Frame(FrameType type, const Bytes& body, std::size_t tag = 0)
{
    Bytes f(kFrameHeaderSize);
    PutFrameHeader(f.data(), type, body.size() + tag);
    f.insert(f.end(), body.begin(), body.end());
    f.insert(f.end(), tag, 0xEE);
    return f;
}

// The frame fuzzer's input: flags, then the stream in chunks of `chunk` bytes.
Bytes Chunked(std::uint8_t flags, const Bytes& stream, std::size_t chunk)
{
    Bytes out{flags};
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), stream.begin() + at, stream.begin() + at + n);
    }
    return out;
}

void FrameSeeds()
{
    HelloMessage hello;
    hello.purpose = ConnectionPurpose::Pair;
    hello.fromManager = "{5C1D}";
    hello.toManager = "{77AE}";
    hello.fromText = "RuvuRarodarerIredide";
    hello.fromName = "host";
    hello.fromPort = 40123;
    hello.nonce.assign(32, 7);
    const Bytes plain = Frame(FrameType::Hello, EncodeHello(hello));
    Write("fuzz_frame_decoder", "hello", Chunked(0, plain, 200));
    Write("fuzz_frame_decoder", "hello-bytewise", Chunked(4, plain, 1));
    Bytes handshake = plain;
    for (const Bytes& f :
         {Frame(FrameType::Handshake, Bytes{0x11, 1, 2, 'a', 'b'}), Frame(FrameType::PairResult, EncodeU8(1)),
          Frame(FrameType::Refuse, EncodeRefuse({RefuseReason::NotPaired, "not paired"}))})
        handshake.insert(handshake.end(), f.begin(), f.end());
    Write("fuzz_frame_decoder", "handshake-frames", Chunked(0, handshake, 7));

    std::vector<ProfileRecord> profiles{{"{P1}", "DUZ", "g", "desktop", 1}, {"{P2}", "Zorvinka", "", "", -1}};
    ConnectProfileMessage connect{"{P2}", profiles[0]};
    Bytes sealedStream;
    for (const Bytes& f :
         {Frame(FrameType::Ping, {}, kTagSize), Frame(FrameType::ProfileListRequest, {}, kTagSize),
          Frame(FrameType::ProfileList, EncodeProfileList(profiles), kTagSize),
          Frame(FrameType::ConnectProfile, EncodeConnectProfile(connect), kTagSize),
          Frame(FrameType::ConnectResult, EncodeU8(0), kTagSize),
          Frame(FrameType::ResourceBegin, EncodeResourceBegin({1, ValueKind::String, "@TEXT", 5}), kTagSize),
          Frame(FrameType::ResourceChunk, Bytes{'a', 'h', 'o', 'j', '!'}, kTagSize),
          Frame(FrameType::ResourceAck, EncodeU32(1), kTagSize),
          Frame(FrameType::ResourceBegin, EncodeResourceBegin({2, ValueKind::Integer, "n", 8}), kTagSize),
          Frame(FrameType::ResourceChunk, EncodeIntegerValue(-5), kTagSize),
          Frame(FrameType::ResourceBegin, EncodeResourceBegin({3, ValueKind::Boolean, "b", 1}), kTagSize),
          Frame(FrameType::ResourceChunk, EncodeU8(1), kTagSize),
          Frame(FrameType::ResourceBegin, EncodeResourceBegin({4, ValueKind::Stream, "Les.jaro", 1ull << 33}),
                kTagSize),
          Frame(FrameType::Unpair, {}, kTagSize), Frame(FrameType::UnpairDone, {}, kTagSize)})
        sealedStream.insert(sealedStream.end(), f.begin(), f.end());
    Write("fuzz_frame_decoder", "sealed-frames", Chunked(1, sealedStream, 255));
    Write("fuzz_frame_decoder", "sealed-frames-direct", Chunked(5, sealedStream, 13));
    Bytes sealAfter = plain;
    sealAfter.insert(sealAfter.end(), sealedStream.begin(), sealedStream.begin() + 120);
    Write("fuzz_frame_decoder", "hello-then-sealed", Chunked(2, sealAfter, 64));
}

void DiscoverySeeds()
{
    Write("fuzz_discovery", "query", EncodeDatagram(DiscoveryQuery{"{5C1D}", 77, 47474}));
    Write("fuzz_discovery", "announce",
          EncodeDatagram(DiscoveryAnnounce{"{77AE}", "RuvuRarodarerIredide", "phone", 40123, 77}));
    ShutdownNotice notice;
    notice.managerId = "{5C1D}";
    notice.nonce.fill(9);
    Write("fuzz_discovery", "shutdown-untagged", EncodeDatagram(notice));
    // Tagged under the key the fuzzer checks with, so a right tag is in reach.
    const Bytes key(32, 0x42);
    for (const char* receiver : {"{77AE}", "{0001}"})
        notice.tags.push_back({receiver, ShutdownTagFor(key, notice.managerId, receiver, notice.nonce)});
    Write("fuzz_discovery", "shutdown-tagged", EncodeDatagram(notice));
}

void HandshakeSeeds()
{
    // setup byte, then deliveries (op, length, bytes).
    // Exactly the counterpart's messages: one for an initiator, two for a responder.
    const Bytes honestToInitiator{0, 0}, honestToResponder{0, 0, 0, 0};
    auto withSetup = [](std::uint8_t setup, Bytes deliveries) {
        deliveries.insert(deliveries.begin(), setup);
        return deliveries;
    };
    struct Seed {
        const char* name;
        Bytes input;
    };
    const Seed seeds[] = {
        {"pairing-initiator-honest", withSetup(0x00, honestToInitiator)},
        {"pairing-responder-honest", withSetup(0x02, honestToResponder)},
        {"channel-initiator-honest", withSetup(0x19, honestToInitiator)},
        {"channel-responder-honest", withSetup(0x1B, honestToResponder)},
        {"channel-responder-chacha", withSetup(0x03, honestToResponder)},
        {"pairing-wrong-pin", withSetup(0x04, honestToInitiator)},
        {"channel-other-ids", withSetup(0x21, honestToInitiator)},
        {"pairing-flipped-share", Bytes{0x00, 1, 3, 0, 0x80, 0}},
        {"channel-garbage-first", Bytes{0x03, 2, 4, 0x11, 0, 1, 'x', 0, 0}},
        {"channel-reflected", Bytes{0x19, 6, 0}},
        {"pairing-after-the-end", Bytes{0x00, 0, 0, 0, 0, 2, 3, 1, 2, 3}},
        {"pairing-cut-then-abort", Bytes{0x02, 3, 2, 9, 9, 5, 0}},
        {"pairing-restart", Bytes{0x00, 8, 0, 0, 0}},
    };
    for (const Seed& s : seeds) Write("fuzz_handshake", s.name, s.input);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void ArchiveSeeds()
{
    using zorvinka::fuzz::BuildZip;
    using zorvinka::fuzz::ZipItem;
    const Bytes lorem = Text("Lorem ipsum dolor sit amet, lorem ipsum dolor sit amet.\n");
    auto item = [](std::string name, Bytes data = {}) {
        ZipItem i;
        i.name = std::move(name);
        i.data = std::move(data);
        return i;
    };
    ZipItem dir = item("Les.jaro/");
    dir.unixMode = zorvinka::zip::kUnixFolder | 0755;
    ZipItem deflated = item("Les.jaro/data/mapa.bin", lorem);
    deflated.deflate = true;
    ZipItem tool = item("Les.jaro/run.sh", Text("#!/bin/sh\n"));
    tool.unixMode = zorvinka::zip::kUnixRegular | 0755;
    Write("fuzz_archive_install", "project.zip", BuildZip({dir, item("Les.jaro/Les.jaro.opx", lorem), deflated, tool}));
    Write("fuzz_archive_install", "empty.zip", BuildZip({}));

    ZipItem czech = item("Pr\xc5\xafvodce/\xc4\x8dten\xc3\xad.txt", lorem);
    czech.utf8 = true;
    ZipItem dos = item("DOS\x9a.TXT", lorem);  // code page 437
    dos.unixHost = false;
    Write("fuzz_archive_install", "names.zip", BuildZip({czech, dos}));

    ZipItem described = item("d.txt", lorem);
    described.dataDescriptor = true;
    described.deflate = true;
    ZipItem big = item("z64.bin", lorem);
    big.zip64 = true;
    Write("fuzz_archive_install", "descriptor-zip64.zip", BuildZip({described, big}));

    ZipItem link = item("link", Text("/etc/passwd"));
    link.unixMode = zorvinka::zip::kUnixLink | 0777;
    ZipItem badCrc = item("bad.txt", lorem);
    badCrc.badCrc = true;
    const std::pair<const char*, std::vector<ZipItem>> hostile[] = {
        {"dotdot.zip", {item("../../escaped.txt", lorem)}},
        {"dotdot-inner.zip", {item("a/../../b.txt", lorem)}},
        {"absolute.zip", {item("/tmp/absolute.txt", lorem)}},
        {"backslash.zip", {item("..\\up.txt", lorem)}},
        {"symlink.zip", {link, item("link/inside.txt", lorem)}},
        {"bad-crc.zip", {item("good.txt", lorem), badCrc}},
        {"file-and-folder.zip", {item("a", lorem), item("a/b", lorem)}},
        {"duplicate.zip", {item("x.txt", lorem), item("x.txt", lorem)}},
    };
    for (const auto& [name, items] : hostile) Write("fuzz_archive_install", name, BuildZip(items));

    // The described form: flags, name length, name, data length, data.
    Bytes describedEntries;
    auto describe = [&](std::uint8_t flags, const std::string& name, const std::string& data) {
        describedEntries.push_back(flags);
        describedEntries.push_back(static_cast<std::uint8_t>(name.size()));
        describedEntries.insert(describedEntries.end(), name.begin(), name.end());
        describedEntries.push_back(static_cast<std::uint8_t>(data.size()));
        describedEntries.insert(describedEntries.end(), data.begin(), data.end());
    };
    describe(0x02, "dir/", "");
    describe(0x04, "dir/f.txt", "hello hello hello");
    describe(0x01, "x.sh", "#!/bin/sh");
    Write("fuzz_archive_install", "described", describedEntries);
    describedEntries.clear();
    describe(0x03, "up", "..");
    describe(0x00, "up/../../out.txt", "x");
    Write("fuzz_archive_install", "described-hostile", describedEntries);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    outRoot = argv[1];
    FrameSeeds();
    DiscoverySeeds();
    HandshakeSeeds();
    ArchiveSeeds();
    return 0;
}
