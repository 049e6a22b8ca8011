// SHA-256 of a file's contents, for the allow-list of parent executables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

class Sha256 {
public:
    Sha256();
    void update(const unsigned char* data, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string finishHex();

private:
    void block(const unsigned char* chunk);
    uint32_t state_[8];
    unsigned char buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

// The digest of everything readable from the descriptor, or none on a read error.
std::optional<std::string> sha256OfDescriptor(int fd);

}  // namespace ostrel
