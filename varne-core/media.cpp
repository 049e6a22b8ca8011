// Media references, MIME tables and content-hash names.
#include "varne-core/media.h"

#include "varne-core/base64.h"
#include "varne-core/sha1.h"

namespace varne {

namespace {

struct MimeEntry {
    std::string_view key;
    std::string_view value;
};

constexpr MimeEntry kExtensionForMime[] = {
    {"image/png", "png"},     {"image/gif", "gif"},       {"image/jpeg", "jpg"},
    {"image/svg+xml", "svg"}, {"application/pdf", "pdf"},
};

constexpr MimeEntry kEmbedMimes[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
};

constexpr MimeEntry kImageMimes[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},   {"bmp", "image/bmp"},     {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
};

// Every extension in the tables is short; a longer one cannot match.
constexpr std::size_t kMaxExtension = 8;

// The table keys are lower case, so the extension is lowered into a stack buffer and compared
// exactly. The result views the table's string literal, never the buffer, so it stays valid after
// the return.
template <std::size_t N>
std::optional<std::string_view> mime_for_extension(const MimeEntry (&table)[N],
                                                   std::string_view extension) noexcept {
    // This test must precede the copy below: it keeps the loop within the 8 bytes of the buffer.
    if (extension.empty() || extension.size() > kMaxExtension) return std::nullopt;
    char lower[kMaxExtension];
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        // Only A to Z change, whatever the locale; other bytes pass through as they are.
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lower, extension.size());
    for (const MimeEntry& e : table)
        if (e.key == key) return e.value;
    return std::nullopt;
}

}  // namespace

bool is_external_url(std::string_view reference) noexcept {
    return reference.starts_with("data:") || reference.starts_with("//") ||
           reference.find("://") != std::string_view::npos;
}

// For "data:image/svg+xml;charset=utf-8;base64,QUJD" the header is
// "image/svg+xml;charset=utf-8;base64"; without its suffix and cut at the first ";" it leaves
// "image/svg+xml", and "QUJD" decodes to the three bytes "ABC".
std::optional<DataUri> parse_data_uri(std::string_view text) {
    constexpr std::string_view kScheme = "data:";
    constexpr std::string_view kBase64 = ";base64";
    if (!text.starts_with(kScheme)) return std::nullopt;
    const std::size_t comma = text.find(',', kScheme.size());
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = text.substr(kScheme.size(), comma - kScheme.size());
    if (!header.ends_with(kBase64)) return std::nullopt;
    header.remove_suffix(kBase64.size());
    // Without a ";" find gives npos, and substr then takes the whole header.
    std::string_view mime = header.substr(0, header.find(';'));
    std::optional<Bytes> data = base64_decode(text.substr(comma + 1));
    if (!data) return std::nullopt;
    return DataUri{mime.empty() ? SmallString("text/plain") : SmallString(mime), std::move(*data)};
}

// The table matters for image/jpeg, where the subtype alone would give "jpeg" instead of "jpg".
// Matching is case-sensitive, so "image/JPEG" misses the table and gives "JPEG".
std::string_view extension_for_mime(std::string_view mime_type) noexcept {
    for (const MimeEntry& e : kExtensionForMime)
        if (e.key == mime_type) return e.value;
    const std::size_t slash = mime_type.rfind('/');
    std::string_view subtype = slash == std::string_view::npos ? mime_type : mime_type.substr(slash + 1);
    return subtype.substr(0, subtype.find('+'));
}

std::optional<std::string_view> embed_mime_from_path(std::string_view path) noexcept {
    const std::size_t dot = path.rfind('.');
    // A directory's dot does no harm: "a.png/readme" yields "png/readme", which is too long to
    // match.
    return mime_for_extension(kEmbedMimes, dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::optional<std::string_view> image_mime_from_path(std::string_view path) noexcept {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return mime_for_extension(kImageMimes, path.substr(dot + 1));
}

// Equal bytes with the same type get the same name, so a repeated image maps to one file. An empty
// type leaves the name ending in ".".
std::string media_file_name(std::string_view mime_type, std::string_view bytes) {
    std::string name = sha1_hex(bytes);
    name.push_back('.');
    name.append(extension_for_mime(mime_type));
    return name;
}

}  // namespace varne
