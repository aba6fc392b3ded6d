// Keys leave memory with the object that held them.
#include "tether/internal/crypto/ChannelKeys.h"

#include <sodium.h>

namespace zorvinka::tether::crypto {

ChannelKeys::~ChannelKeys()
{
    sodium_memzero(sendKey.data(), sendKey.size());
    sodium_memzero(sendIv.data(), sendIv.size());
    sodium_memzero(receiveKey.data(), receiveKey.size());
    sodium_memzero(receiveIv.data(), receiveIv.size());
}

}  // namespace zorvinka::tether::crypto
