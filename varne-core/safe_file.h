// Reading files under a root directory without ever leaving it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varne {

// The canonical absolute path of a directory, or nothing when it cannot be resolved.
std::optional<std::string> canonical_directory(std::string_view path);

// Reads the regular file at `relative` below `canonical_root` (already canonical). Refuses,
// with nothing, a path that resolves outside the root (through "..", an absolute path or a
// symbolic link), anything but a regular file, a file larger than max_bytes, and any read error.
// The file is opened without following a final symbolic link and checked after opening, so a
// swapped link cannot lead the read elsewhere.
std::optional<std::string> read_file_under_root(std::string_view canonical_root, std::string_view relative,
                                                std::size_t max_bytes);

}  // namespace varne
