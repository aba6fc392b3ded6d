// Throughput of the record layer: seal followed by open, in place, for the
// record sizes the framework uses. Usage: crypto-bench [MiB per case, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sodium.h>

#include "tether/internal/crypto/RecordCipher.h"
#include "tether/internal/crypto/Sodium.h"

using namespace zorvinka::tether::crypto;

namespace {

// MB means 10^6 bytes here, while the record sizes and the argument count in powers of two.
// sealOpen comes from the summed times, so it is below both others: 2000 sealing and 3000 opening
// give 1200.
struct Rates {
    double sealOpen, seal, open;  // MB/s
};

Rates Measure(RecordSuite suite, size_t recordSize, size_t totalBytes)
{
    ChannelKeys keys;
    keys.suite = suite;
    randombytes_buf(keys.sendKey.data(), keys.sendKey.size());
    randombytes_buf(keys.sendIv.data(), keys.sendIv.size());
    // One key and IV serve both directions, so the opener accepts what the sealer beside it
    // produced.
    keys.receiveKey = keys.sendKey;
    keys.receiveIv = keys.sendIv;
    RecordSealer sealer(keys);
    RecordOpener opener(keys);

    // Never refilled: each successful open restores the plaintext that the next round seals.
    std::vector<uint8_t> record(recordSize, 0xA5);
    uint8_t header[5] = {0, 0, 0, 0, 1};
    uint8_t tag[RecordSealer::kTagSize];
    // Whole records only: 1024 MiB in 64 KiB records makes 16384 rounds, and a remainder is
    // dropped.
    const size_t rounds = totalBytes / recordSize;
    using Clock = std::chrono::steady_clock;
    Clock::duration sealing{}, opening{};
    for (size_t i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        sealer.Seal(header, record.data(), record.size(), tag);
        const auto t1 = Clock::now();
        // A record that fails to open ends the program, since a rate over rejected data would mean
        // nothing.
        if (!opener.Open(header, record.data(), record.size(), tag)) {
            std::fprintf(stderr, "record %zu did not open\n", i);
            std::exit(1);
        }
        const auto t2 = Clock::now();
        // t1 both ends the sealing and starts the opening, so no time between the two calls goes
        // uncounted.
        sealing += t1 - t0;
        opening += t2 - t1;
    }
    const double megabytes = static_cast<double>(rounds * recordSize) / 1e6;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    return {megabytes / seconds(sealing + opening), megabytes / seconds(sealing), megabytes / seconds(opening)};
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to precede Measure(), which draws its keys from libsodium.
    EnsureSodium();
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const size_t total = mebibytes << 20;
    struct Suite {
        RecordSuite suite;
        const char* name;
    };
    const Suite suites[] = {{RecordSuite::Aes256Gcm, "AES-256-GCM"},
                            {RecordSuite::ChaCha20Poly1305, "ChaCha20-Poly1305"}};
    for (const Suite& s : suites) {
        // libsodium's AES-GCM needs CPU support; without it the suite gets a line of its own and
        // the next one is still measured.
        if (s.suite == RecordSuite::Aes256Gcm && !AesGcmAvailable()) {
            std::printf("record %-18s unavailable on this CPU\n", s.name);
            continue;
        }
        for (size_t kib : {64, 256}) {
            const Rates r = Measure(s.suite, kib << 10, total);
            std::printf("record %-18s %4zu KiB  seal+open %8.1f MB/s  seal %8.1f MB/s  open %8.1f MB/s\n", s.name, kib,
                        r.sealOpen, r.seal, r.open);
        }
    }
    return 0;
}
