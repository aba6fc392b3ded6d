// Key material that does not outlive its use: zeroed when it is destroyed,
// moved from or overwritten. A copy is a secret of its own and is zeroed in
// its turn, so copies may be handed to other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <sodium.h>

namespace zorvinka::tether::crypto {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes& other) = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
    SecretBytes& operator=(const SecretBytes& other)
    {
        if (this != &other) {
            Wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.Wipe();
        }
        return *this;
    }
    ~SecretBytes() { Wipe(); }

    std::span<const uint8_t> View() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }
    size_t Size() const { return bytes_.size(); }

    // Constant time in the contents.
    [[nodiscard]] bool SameAs(const SecretBytes& other) const
    {
        return bytes_.size() == other.bytes_.size() &&
               (bytes_.empty() || sodium_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0);
    }

    // Keeps the (zeroed) buffer, so a later value of the same size reuses it.
    void Wipe()
    {
        if (!bytes_.empty()) {
            sodium_memzero(bytes_.data(), bytes_.size());
        }
        bytes_.clear();
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace zorvinka::tether::crypto
