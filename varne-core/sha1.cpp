// SHA-1: the block step and the padded digest of a byte string.
#include "varne-core/sha1.h"

#include <algorithm>
#include <cstring>

#include "varne-core/numbers.h"

namespace varne {

namespace {

// Computes a SHA-1 digest from text that arrives in pieces. Sha1Hasher::update compresses full
// 64-byte blocks into the state and holds back the remainder, always under 64 bytes between calls;
// hex_digest pads that remainder, compresses it and prints the state. sha1_hex does both for a
// single piece.
constexpr std::uint32_t rotl(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> (32 - n));
}

// Assembling the word from single bytes works on any byte order and alignment, which matters
// because update passes pointers straight into the caller's text.
std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void sha1_compress(Sha1State& state, const std::uint8_t* block) noexcept {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1Hasher::update(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t size = bytes.size();
    size_ += size;
    if (held_ > 0) {
        // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 are held at the
        // end.
        const std::size_t take = std::min(size, sizeof block_ - held_);
        std::memcpy(block_ + held_, data, take);
        held_ += take;
        data += take;
        size -= take;
        // Must return here: falling through would set held_ to 0 and lose the bytes just stored.
        if (held_ < sizeof block_) return;
        sha1_compress(state_, block_);
        held_ = 0;
    }
    for (; size >= 64; data += 64, size -= 64) sha1_compress(state_, data);
    if (size != 0) std::memcpy(block_, data, size);
    held_ = size;
}

std::string Sha1Hasher::hex_digest() {
    // The tail, a 1 bit, zeros, and the message length in bits as a 64-bit big-endian number;
    // one or two blocks.
    std::uint8_t tail[128] = {};
    if (held_ != 0) std::memcpy(tail, block_, held_);
    tail[held_] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the remainder: 55 held bytes fill one
    // block exactly, 56 need a second.
    const std::size_t tail_size = held_ < 56 ? 64 : 128;
    const std::uint64_t bits = size_ * 8;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    // This changes the running state itself, so neither update nor another hex_digest may follow.
    for (std::size_t i = 0; i < tail_size; i += 64) sha1_compress(state_, tail + i);

    std::string out;
    out.reserve(40);
    for (std::uint32_t word : state_) append_lower_hex(out, word, 8);
    return out;
}

std::string sha1_hex(std::string_view bytes) {
    Sha1Hasher hasher;
    hasher.update(bytes);
    return hasher.hex_digest();
}

}  // namespace varne
