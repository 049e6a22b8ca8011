// Media references and names: external addresses, base64 "data:" URIs, MIME types by file
// extension (three separate tables for three uses) and content-hash file names.
//
// All stateless; unusable input gives nothing, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/media_bag.h"
#include "varne-core/small_string.h"

namespace varne {

// The bytes of a byte vector as a view, for the encoders and hashes that take byte views.
inline std::string_view byte_view(const Bytes& bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// True for a "data:" address, a text beginning with "//", or one containing "://" anywhere.
// Case-sensitive.
bool is_external_url(std::string_view reference) noexcept;

struct DataUri {
    SmallString mime_type;
    Bytes data;

    bool operator==(const DataUri&) const = default;
};

// A "data:" address with a ";base64" header (both lower case). The MIME type is the header's
// part before its first ";" ("text/plain" when empty), neither lower-cased nor checked.
// Nothing for any other address or for a payload that is not base64.
std::optional<DataUri> parse_data_uri(std::string_view text);

// The file extension for a MIME type: png, gif, jpg, svg and pdf for the common image and PDF
// types; otherwise the subtype before any "+" (image/webp gives webp, application/epub+zip
// gives epub). The view points into a constant table or into `mime_type`.
std::string_view extension_for_mime(std::string_view mime_type) noexcept;

// The MIME type of an image named by a local reference, as the resource step knows them: png,
// jpg, jpeg, gif, svg and webp (any ASCII case). The extension follows the last "."; a path
// without "." is an extension as a whole.
std::optional<std::string_view> embed_mime_from_path(std::string_view path) noexcept;

// The MIME type of an image inside a package: png, jpg, jpeg, gif, bmp, tif, tiff, svg and webp
// (any ASCII case), after the last "."; a path without "." has none.
std::optional<std::string_view> image_mime_from_path(std::string_view path) noexcept;

// The name of extracted media: the SHA-1 of the bytes, ".", and the extension for the type.
std::string media_file_name(std::string_view mime_type, std::string_view bytes);

}  // namespace varne
