// Self-contained HTML: stylesheets linked by <link> become <style> elements, external scripts
// become inline <script> elements, and url(...) references in CSS and the resource attributes of
// media elements become "data:" addresses.
//
// Resources come from the MediaBag first, then from files below the resource root (see
// local_resources.h); remote addresses are never fetched. The rewrite is one left-to-right scan
// with a tolerant start-tag scanner, not an HTML parser: whatever it does not recognise, or
// cannot resolve, is copied unchanged. It never fails.
//
// Everything it writes into a tag is escaped for its attribute, MIME types are checked before
// they go into an address, and inlined script and style text is kept from closing its element
// early. Together with the local reads, the bytes embedded in one call are capped by the
// per-call limit, so a resource named many times cannot blow the output up without bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/media_bag.h"
#include "varne/local_resources.h"

namespace varne {

// The HTML text with its resources embedded. `canonical_root` is the canonical resource
// directory, or nothing when local files may not be read.
std::string embed_html_resources(std::string_view html, const MediaBag& media,
                                 std::optional<std::string_view> canonical_root,
                                 const ResourceLimits& limits = {});

// "data:" + the MIME type + ";base64," + the bytes in base64. A MIME type that is absent, or is
// not of the form type/subtype over letters, digits and !#$&^_.+- gives
// "application/octet-stream".
std::string make_data_uri(std::optional<std::string_view> mime_type, std::string_view bytes);

// A reference resolved against the address of the stylesheet it appears in: unchanged when the
// base is empty or the reference is absolute ("://" anywhere, or a leading "//"); a reference
// with a leading "/" goes after the base's scheme and host (or stays unchanged when the base has
// none); any other goes after the base's last "/" (or stays unchanged when the base has none).
std::string resolve_relative_url(std::string_view base, std::string_view reference);

}  // namespace varne
