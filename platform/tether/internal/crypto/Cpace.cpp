// CPace on ristretto255/SHA-512: string encodings, generator derivation,
// scalar multiplication with the abort checks, and the ISK hash.
#include "tether/internal/crypto/Cpace.h"

#include <algorithm>

#include <sodium.h>

#include "tether/internal/crypto/Kdf.h"

namespace zorvinka::tether::crypto {

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

size_t Leb128Size(size_t n)
{
    size_t size = 1;
    while (n >= 128) {
        n >>= 7;
        ++size;
    }
    return size;
}

size_t PrefixedSize(const Bytes& data) { return Leb128Size(data.size()) + data.size(); }

void AppendPrefixed(Bytes& out, const Bytes& data)
{
    size_t n = data.size();
    do {
        uint8_t byte = n & 0x7f;
        n >>= 7;
        if (n != 0) {
            byte |= 0x80;
        }
        out.push_back(byte);
    } while (n != 0);
    Append(out, data);
}

// lv_cat over references: secrets are neither copied into temporaries nor
// left behind by a reallocation (the size is reserved up front), so wiping
// the result wipes every copy.
Bytes LvCatOf(std::initializer_list<const Bytes*> parts, size_t extra = 0)
{
    size_t total = extra;
    for (const Bytes* part : parts) {
        total += PrefixedSize(*part);
    }
    Bytes out;
    out.reserve(total);
    for (const Bytes* part : parts) {
        AppendPrefixed(out, *part);
    }
    return out;
}

}  // namespace

Bytes PrependLen(const Bytes& data) { return LvCatOf({&data}); }

Bytes LvCat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        AppendPrefixed(out, part);
    }
    return out;
}

Bytes OrderedCat(const Bytes& a, const Bytes& b)
{
    Bytes out{'o', 'c'};
    // std::lexicographical_compare on unsigned bytes matches the draft's
    // ordering, including "a proper prefix is the smaller string".
    const bool aLarger = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    Append(out, aLarger ? a : b);
    Append(out, aLarger ? b : a);
    return out;
}

Bytes TranscriptIr(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb)
{
    Bytes out = LvCat({Ya, ADa});
    Append(out, LvCat({Yb, ADb}));
    return out;
}

Bytes TranscriptOc(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb)
{
    return OrderedCat(LvCat({Ya, ADa}), LvCat({Yb, ADb}));
}

Bytes GeneratorString(const Bytes& dsi, const Bytes& prs, const Bytes& ci, const Bytes& sid, size_t blockSize)
{
    // Pads DSI and PRS to fill the first hash block, so the PRS-dependent
    // state is computed once per block boundary.
    const size_t used = 1 + PrefixedSize(prs) + PrefixedSize(dsi);
    const Bytes zpad(blockSize > used ? blockSize - used : 0, 0);
    return LvCatOf({&dsi, &prs, &zpad, &ci, &sid});
}

Bytes CalculateGenerator(const Bytes& prs, const Bytes& ci, const Bytes& sid)
{
    EnsureSodium();
    const Bytes dsi = ToBytes(kCpaceDsi);
    Bytes genStr = GeneratorString(dsi, prs, ci, sid);
    Bytes hash = Sha512(genStr);
    Bytes g(crypto_core_ristretto255_BYTES);
    crypto_core_ristretto255_from_hash(g.data(), hash.data());
    Wipe(genStr);
    Wipe(hash);
    return g;
}

Bytes SampleScalar(const RandomSource& random)
{
    EnsureSodium();
    Bytes scalar(crypto_core_ristretto255_SCALARBYTES);
    if (!random) {
        crypto_core_ristretto255_scalar_random(scalar.data());
        return scalar;
    }
    uint8_t wide[crypto_core_ristretto255_NONREDUCEDSCALARBYTES];
    random(wide, sizeof wide);
    crypto_core_ristretto255_scalar_reduce(scalar.data(), wide);
    sodium_memzero(wide, sizeof wide);
    return scalar;
}

Bytes ScalarMult(const Bytes& scalar, const Bytes& point) { return ScalarMultVfy(scalar, point).value_or(Bytes{}); }

std::optional<Bytes> ScalarMultVfy(const Bytes& scalar, const Bytes& point)
{
    EnsureSodium();
    if (scalar.size() != crypto_scalarmult_ristretto255_SCALARBYTES ||
        point.size() != crypto_scalarmult_ristretto255_BYTES) {
        return std::nullopt;
    }
    Bytes out(crypto_scalarmult_ristretto255_BYTES);
    // Fails both for an encoding that does not decode and for an identity result.
    if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), point.data()) != 0) {
        return std::nullopt;
    }
    return out;
}

Bytes IskIr(const Bytes& sid, const Bytes& K, const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb)
{
    Bytes dsiIsk = ToBytes(kCpaceDsi);
    Append(dsiIsk, ToBytes("_ISK"));
    const Bytes transcript = TranscriptIr(Ya, ADa, Yb, ADb);
    Bytes input = LvCatOf({&dsiIsk, &sid, &K}, transcript.size());
    Append(input, transcript);
    Bytes isk = Sha512(input);
    Wipe(input);
    return isk;
}

Bytes SidOutputIr(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb)
{
    Bytes input = ToBytes("CPaceSidOutput");
    Append(input, TranscriptIr(Ya, ADa, Yb, ADb));
    return Sha512(input);
}

}  // namespace zorvinka::tether::crypto
