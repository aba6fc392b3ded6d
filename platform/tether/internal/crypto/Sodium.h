// Shared basics of the tethering crypto layer: one-time libsodium
// initialisation and secret wiping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tether/internal/crypto/Bytes.h"

namespace zorvinka::tether::crypto {

// Safe to call from any thread, any number of times; throws std::runtime_error
// only if libsodium cannot initialise (no usable randomness source).
void EnsureSodium();

// Zeroes the contents (not just the size) before releasing them.
void Wipe(Bytes& secret);

// Where the exchanges take their randomness. Empty means the system source;
// tests pass a fixed one for known-answer runs.
using RandomSource = std::function<void(uint8_t* out, size_t size)>;
void FillRandom(const RandomSource& random, uint8_t* out, size_t size);

// True when this CPU runs libsodium's AES-256-GCM (AES-NI + CLMUL).
bool AesGcmAvailable();

}  // namespace zorvinka::tether::crypto
