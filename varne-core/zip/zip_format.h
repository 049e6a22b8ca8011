// Record layouts and constants of the zip format shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::zip_format {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;

// Fixed parts of the three records; names, extra fields and comments follow them.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// General-purpose flag bit 11: the name is UTF-8.
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

// The largest value of a 16-bit and of a 32-bit field; anything larger needs ZIP64.
inline constexpr std::uint64_t kMax16 = 0xFFFF;
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

}  // namespace varne::zip_format
