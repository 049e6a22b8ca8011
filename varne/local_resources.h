// Local resources: images and other files that a document names by a path below the caller's
// resource directory, read into the MediaBag for the writers and the embedding step.
//
// Only files whose canonical path lies inside the canonical root are read; "..", absolute paths
// and symbolic links that lead out are refused, and so is anything but a regular file. Each
// file and each conversion has a size cap, so a huge file under the root cannot exhaust memory.
// Nothing here fails a conversion: what cannot be read is left out without a message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/media_bag.h"
#include "varne-core/stack_runner.h"

namespace varne {

// The largest single file read for a reference.
inline constexpr std::size_t kMaxResourceFileBytes = 64 * kMiB;
// The most bytes that local reads may bring into one collection or one embedding pass.
inline constexpr std::size_t kMaxResourceCallBytes = 256 * kMiB;

struct ResourceLimits {
    std::size_t per_file = kMaxResourceFileBytes;
    std::size_t per_call = kMaxResourceCallBytes;
};

// A file read for a reference, with the relative path that was actually read.
struct LocalResource {
    Bytes data;
    std::string path;
};

// Reads the file a reference names below the canonical root: the reference cut before its first
// "?" or "#" and percent-decoded (when the decoded bytes are UTF-8), then, when that finds
// nothing and differs from the reference, the reference exactly as written. Files above
// max_bytes are not read.
std::optional<LocalResource> read_local_resource(std::string_view canonical_root, std::string_view reference,
                                                 std::size_t max_bytes = kMaxResourceFileBytes);

// Adds to `media` the local images of the document: each distinct image target, in document
// order, that the bag does not have yet and that is no external address, when it can be read
// below the root. The entry's key is the target text exactly; its MIME type comes from the path
// that was read (so "pic.png?v=2" is an image/png). The document is not changed.
void collect_local_resources(Document& document, MediaBag& media, std::string_view canonical_root,
                             const ResourceLimits& limits = {});

}  // namespace varne
