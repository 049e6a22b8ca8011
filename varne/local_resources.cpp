// Reading local resources below the resource root and collecting the document's local images.
#include "varne/local_resources.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "varne-core/media.h"
#include "varne-core/numbers.h"
#include "varne-core/safe_file.h"
#include "varne-core/text_utils.h"
#include "varne-core/utf8.h"

namespace varne {

namespace {

// The value of the two bytes after a "%": two hexadecimal digits, or "+" and one digit (which
// reads as that digit); -1 for anything else.
int percent_pair_value(char first, char second) noexcept {
    const int low = hex_digit_value(second);
    if (low < 0) return -1;
    if (first == '+') return low;
    const int high = hex_digit_value(first);
    return high < 0 ? -1 : high * 16 + low;
}

// The path a reference names: cut before "?" or "#", "%XX" decoded when that gives UTF-8.
std::string local_path_of(std::string_view reference) {
    const std::string_view cut = reference.substr(0, reference.find_first_of("?#"));
    if (cut.find('%') == std::string_view::npos) return std::string(cut);
    std::string decoded;
    decoded.reserve(cut.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (cut[i] == '%' && i + 2 < cut.size()) {
            const int value = percent_pair_value(cut[i + 1], cut[i + 2]);
            if (value >= 0) {
                decoded.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        decoded.push_back(cut[i]);
    }
    return is_valid_utf8(decoded) ? decoded : std::string(cut);
}

}  // namespace

std::optional<LocalResource> read_local_resource(std::string_view canonical_root, std::string_view reference,
                                                 std::size_t max_bytes) {
    std::string path = local_path_of(reference);
    if (std::optional<Bytes> data = read_file_bytes_under_root(canonical_root, path, max_bytes))
        return LocalResource{std::move(*data), std::move(path)};
    if (path == reference) return std::nullopt;
    if (std::optional<Bytes> data = read_file_bytes_under_root(canonical_root, reference, max_bytes))
        return LocalResource{std::move(*data), std::string(reference)};
    return std::nullopt;
}

void collect_local_resources(Document& document, MediaBag& media, std::string_view canonical_root,
                             const ResourceLimits& limits) {
    // Views into the document's targets, which stay in place: the document is not changed.
    std::vector<std::string_view> targets;
    std::unordered_set<std::string_view> seen;
    for_each_image_target(document.blocks, [&](Target& target) {
        if (seen.insert(target.url.view()).second) targets.push_back(target.url.view());
    });

    std::size_t budget = limits.per_call;
    for (std::string_view target : targets) {
        if (media.find(target) != media.end() || is_external_url(target)) continue;
        std::optional<LocalResource> file =
            read_local_resource(canonical_root, target, std::min(limits.per_file, budget));
        if (!file) continue;
        budget -= file->data.size();
        MediaItem item;
        item.data = std::move(file->data);
        if (std::optional<std::string_view> mime = embed_mime_from_path(file->path))
            item.mime_type = SmallString(*mime);
        media.emplace(SmallString(target), std::move(item));
    }
}

}  // namespace varne
