// SHA-1 (FIPS 180-4), used to name media files by their content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varne {

using Sha1State = std::array<std::uint32_t, 5>;

// The initial hash value H(0).
inline constexpr Sha1State kSha1Initial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Folds one 64-byte block into the state.
void sha1_compress(Sha1State& state, const std::uint8_t* block) noexcept;

// The digest of bytes that come in pieces.
class Sha1Hasher {
public:
    void update(std::string_view bytes) noexcept;
    // The digest of all the pieces as 40 lower-case hexadecimal digits; ends the hashing.
    std::string hex_digest();

private:
    Sha1State state_ = kSha1Initial;
    std::uint8_t block_[64] = {};
    std::size_t held_ = 0;  // bytes in block_
    std::uint64_t size_ = 0;
};

// The digest of the bytes as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

}  // namespace varne
