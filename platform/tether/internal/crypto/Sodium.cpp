// libsodium bootstrap for the tethering crypto layer.
#include "tether/internal/crypto/Sodium.h"

#include <stdexcept>

#include <sodium.h>

namespace zorvinka::tether::crypto {

void EnsureSodium()
{
    // sodium_init is itself idempotent, but a function-local static makes the
    // first call race-free without relying on that.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

void Wipe(Bytes& secret)
{
    if (!secret.empty()) {
        sodium_memzero(secret.data(), secret.size());
    }
    secret.clear();
}

void FillRandom(const RandomSource& random, uint8_t* out, size_t size)
{
    if (size == 0) {
        return;
    }
    if (random) {
        random(out, size);
        return;
    }
    EnsureSodium();
    randombytes_buf(out, size);
}

bool AesGcmAvailable()
{
    EnsureSodium();
    return crypto_aead_aes256gcm_is_available() == 1;
}

}  // namespace zorvinka::tether::crypto
