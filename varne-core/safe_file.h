// Reading files under a root directory without ever leaving it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/media_bag.h"

namespace varne {

// The canonical absolute path of a directory, or nothing when it cannot be resolved.
std::optional<std::string> canonical_directory(std::string_view path);

// Reads the regular file at `relative` below `canonical_root` (already canonical). Refuses,
// with nothing, the empty path, an absolute path, a path with a ".." component anywhere, a path
// that resolves outside the root (through a symbolic link), anything but a regular file (a FIFO
// never blocks the call), a file larger than max_bytes, and any read error. "." components are
// allowed. Every component is opened without following symbolic links and the file is checked
// after opening, so a link swapped in after the check cannot lead the read elsewhere.
std::optional<std::string> read_file_under_root(std::string_view canonical_root, std::string_view relative,
                                                std::size_t max_bytes);

// The same, for callers that keep the bytes as a byte vector.
std::optional<Bytes> read_file_bytes_under_root(std::string_view canonical_root, std::string_view relative,
                                                std::size_t max_bytes);

}  // namespace varne
