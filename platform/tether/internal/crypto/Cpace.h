// CPace password-authenticated key exchange over ristretto255 with SHA-512
// (CFRG CPace draft 21). Building blocks only; PairingExchange drives them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>

#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

inline constexpr char kCpaceDsi[] = "CPaceRistretto255";
inline constexpr size_t kCpacePointSize = 32;
inline constexpr size_t kCpaceScalarSize = 32;
inline constexpr size_t kCpaceIskSize = 64;
inline constexpr size_t kSha512BlockSize = 128;

// LEB128 length followed by the data.
Bytes PrependLen(const Bytes& data);
Bytes LvCat(std::initializer_list<Bytes> parts);
// The lexicographically larger string first, prefixed with "oc".
Bytes OrderedCat(const Bytes& a, const Bytes& b);
Bytes TranscriptIr(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb);
Bytes TranscriptOc(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb);

Bytes GeneratorString(const Bytes& dsi, const Bytes& prs, const Bytes& ci, const Bytes& sid,
                      size_t blockSize = kSha512BlockSize);
// Encoded generator (32 bytes).
Bytes CalculateGenerator(const Bytes& prs, const Bytes& ci, const Bytes& sid);
// Uniform in [1, group order - 1]. With an injected source: 64 bytes reduced
// modulo the group order.
Bytes SampleScalar(const RandomSource& random = {});
// scalar * point for a point known to be valid (our own generator). Returns an
// empty buffer if the point does not decode or the product is the identity.
[[nodiscard]] Bytes ScalarMult(const Bytes& scalar, const Bytes& point);
// For points received from the peer: nullopt when the encoding is invalid or
// the product is the identity (the protocol must then abort).
[[nodiscard]] std::optional<Bytes> ScalarMultVfy(const Bytes& scalar, const Bytes& point);
// Intermediate session key, initiator-responder setting (64 bytes).
Bytes IskIr(const Bytes& sid, const Bytes& K, const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb);
// Public session id for runs made with an empty sid.
Bytes SidOutputIr(const Bytes& Ya, const Bytes& ADa, const Bytes& Yb, const Bytes& ADb);

}  // namespace zorvinka::tether::crypto
