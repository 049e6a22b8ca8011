// EPUB members copied from bytes (images, the cover image, fonts), their names, ids and media
// types, the rewriting of image references, and the stylesheets.
#include <algorithm>

#include "varne-core/ascii.h"
#include "varne-core/media.h"
#include "varne-core/unicode.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

// The part after the last "/" or "\".
std::string_view last_path_component(std::string_view path) noexcept {
    // Without a separator the whole path is the name, and a path that ends in one, such as "a/",
    // gives an empty view. The result points into the argument and must not outlive it.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True for an empty text, because all_of holds on an empty range. The callers therefore test for
// emptiness first.
bool is_alnum_text(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), is_ascii_alnum);
}

// An extension taken from a media type goes into a zip entry name and into references: only a
// short run of ASCII letters and digits is kept ("bin" for anything else, an empty one included).
std::string safe_extension_from_mime(std::string_view mime_type) {
    const std::string_view extension = extension_for_mime(mime_type);
    if (extension.empty() || extension.size() > 10 || !is_alnum_text(extension)) return "bin";
    std::string lowered(extension);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

// The length test comes first, so a short or empty buffer is a plain mismatch and the comparison
// stays inside the data. A prefix given as a literal must hold no zero byte, since the string_view
// made from it would end there.
bool starts_with_bytes(const Bytes& data, std::string_view prefix, std::size_t at = 0) noexcept {
    if (data.size() < at + prefix.size()) return false;
    // The prefix characters are cast because char may be signed: 0x89 would then be negative and
    // never equal the byte value 137.
    return std::equal(prefix.begin(), prefix.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// An SVG document: markup (after an optional byte-order mark and white space) whose first
// kilobytes hold an "<svg" start tag.
bool looks_like_svg(const Bytes& data) noexcept {
    // At most 4096 bytes are searched, so a large binary costs little. A start tag that begins
    // later is not found.
    std::string_view text(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 4096));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // The first visible character has to be "<", so prose that merely mentions "<svg" does not
    // count. The search then runs on from there, which lets an XML declaration, a doctype or a
    // comment precede the tag.
    if (first == std::string_view::npos || text[first] != '<') return false;
    return text.find("<svg", first) != std::string_view::npos;
}

// The conventional extension of an image media type that sniff_image_mime gives.
std::string_view extension_of_image_mime(std::string_view mime) noexcept {
    if (mime == "image/png") return "png";
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/gif") return "gif";
    if (mime == "image/webp") return "webp";
    // This is the fallback for whatever was not matched above. A type newly added to
    // sniff_image_mime needs its own line here, or its files would be named ".svg".
    return "svg";
}

// Puts "-n" before the extension, so the type can still be read from the name: "Serif.ttf" with 2
// gives "Serif-2.ttf". A name without a dot, or with its only dot in front, gets the number at the
// end: ".ttf" becomes ".ttf-2".
std::string with_suffix(std::string_view file_name, std::size_t n) {
    const std::size_t dot = file_name.find_last_of('.');
    std::string out(file_name.substr(0, dot == std::string_view::npos || dot == 0 ? file_name.size() : dot));
    out += '-';
    out += std::to_string(n);
    if (dot != std::string_view::npos && dot != 0) out += file_name.substr(dot);
    return out;
}

}  // namespace

// Maps a name to an id of ASCII letters, digits, "-" and "_": "file3.png" becomes "file3_png".
// Different names can meet in one id ("a.b" and "a_b" both give "a_b"), so a caller that takes
// arbitrary names has to check for clashes itself.
std::string xml_id_from_file_name(std::string_view name) {
    std::string id;
    id.reserve(name.size() + 1);
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            id += is_ascii_alnum(c) || c == '-' ? c : '_';
            ++i;
        } else {
            // One "_" per character, whatever its length in bytes.
            id += '_';
            i += unicode::decode_utf8(name, i).length;
        }
    }
    // An XML id may not begin with a digit or "-", so "3a.ttf" becomes "_3a_ttf". An empty name
    // gives "_".
    if (id.empty() || !(is_ascii_letter(id.front()) || id.front() == '_')) id.insert(id.begin(), '_');
    return id;
}

// Only the last path component is searched, so the dot in "v1.2/cover" is not taken for an
// extension. A name without a dot and one that ends in a dot both give an empty string.
std::string lowercase_file_extension(std::string_view path) {
    const std::string_view base = last_path_component(path);
    const std::size_t dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    return ascii_lowered(base.substr(dot + 1));
}

// Expects the extension in lower case, as lowercase_file_extension returns it. The fallback type
// equals none that sniff_image_mime can give, which make_cover_resource relies on to replace an
// unknown extension.
std::string_view image_mime_from_extension(std::string_view extension) noexcept {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "webp") return "image/webp";
    return "application/octet-stream";
}

// The views returned are string literals, so they stay valid after the data is moved or freed.
std::optional<std::string_view> sniff_image_mime(const Bytes& data) noexcept {
    if (starts_with_bytes(data, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_bytes(data, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(data, "GIF87a") || starts_with_bytes(data, "GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats; the four bytes after its tag are a size, and
    // the form name that tells WebP apart starts at offset 8.
    if (starts_with_bytes(data, "RIFF") && starts_with_bytes(data, "WEBP", 8)) return "image/webp";
    // Tried last because it is the loosest test: it searches text, where the others compare fixed
    // leading bytes.
    if (looks_like_svg(data)) return "image/svg+xml";
    return std::nullopt;
}

// --- Images of the sections ---

void EpubImagePackager::collect_image_resource(const SmallString& url) {
    // An image used many times is packaged once, under the url first seen. Collecting has to come
    // before rewrite_image_target, which replaces the url that serves as the key here.
    if (positions_.find(url.view()) != positions_.end()) return;
    const auto item = media_.find(url.view());
    if (item == media_.end()) {
        collect_data_uri(url);
        return;
    }
    // The number serves both as the index into resources_ and as the number in the file name, so
    // the fourth resource is "file3" and positions_ holds 3. An index stays valid when the vector
    // reallocates; a pointer would not.
    const std::size_t n = resources_.size();
    std::string extension = lowercase_file_extension(url);
    // The url can end in something unfit for a file name: "a.png?x=1" gives "png?x=1", which fails
    // the test. The extension then comes from the recorded media type, or is "bin" when there is
    // none.
    if (extension.empty() || !is_alnum_text(extension)) {
        extension = item->second.mime_type ? safe_extension_from_mime(*item->second.mime_type) : "bin";
    }
    std::string file_name = "file" + std::to_string(n) + "." + extension;
    EpubResource resource;
    resource.id = xml_id_from_file_name(file_name);
    resource.href = "media/" + file_name;
    // A recorded media type wins over the extension; without one the extension decides, and an
    // unknown one gives "application/octet-stream".
    resource.media_type = item->second.mime_type ? std::string(item->second.mime_type->view())
                                                 : std::string(image_mime_from_extension(extension));
    resource.data = item->second.data;
    resources_.push_back(std::move(resource));
    positions_.emplace(url, n);
}

// A "data:" image is packaged like a file when its bytes are an image a reading system shows;
// any other stays as written.
void EpubImagePackager::collect_data_uri(const SmallString& url) {
    std::optional<DataUri> uri = parse_data_uri(url.view());
    if (!uri) return;
    // The type is read from the decoded bytes, not from the label in the URI: JPEG data labelled
    // "image/png" is stored as ".jpg" with "image/jpeg". Data not recognised adds no entry to
    // positions_, so rewriting later leaves that url alone.
    const std::optional<std::string_view> media_type = sniff_image_mime(uri->data);
    if (!media_type) return;
    const std::size_t n = resources_.size();
    const std::string file_name = "file" + std::to_string(n) + "." + std::string(extension_of_image_mime(*media_type));
    EpubResource resource;
    resource.id = xml_id_from_file_name(file_name);
    resource.href = "media/" + file_name;
    resource.media_type = std::string(*media_type);
    resource.data = std::move(uri->data);
    resources_.push_back(std::move(resource));
    positions_.emplace(url, n);
}

// Packaged images point at their copy; every other reference stays as the author wrote it.
void EpubImagePackager::rewrite_image_target(SmallString& url) const {
    const auto found = positions_.find(url.view());
    // The href is relative to the folder that holds "media/", and "../" climbs to it, so the page
    // with the reference has to lie one folder below.
    if (found != positions_.end()) url = "../" + resources_[found->second].href;
}

// Maps each original url to the same target that rewrite_image_target would write; the two have to
// build the path alike.
EpubPackagedLinks EpubImagePackager::packaged_links() const {
    EpubPackagedLinks links;
    for (const auto& [url, position] : positions_) links.emplace(url.str(), "../" + resources_[position].href);
    return links;
}

// --- Cover and fonts ---

Result<EpubResource> make_cover_resource(const EpubInputFile& cover, std::size_t position) {
    // The media type comes from the bytes: the file name alone could announce an image that is
    // none, and reading systems would then show an empty cover. The name's extension is kept
    // when it names the same type ("Cover.JPEG" stays "jpeg").
    const std::optional<std::string_view> media_type = sniff_image_mime(cover.data);
    if (!media_type) {
        return ConvertError(ConvertError::Container, "the EPUB cover image '" + cover.name.str() +
                                                         "' is not a PNG, JPEG, GIF, WebP or SVG image");
    }
    std::string extension = lowercase_file_extension(cover.name);
    // A "cover.png" that holds JPEG bytes is stored as ".jpg", so the name and the declared type
    // agree.
    if (image_mime_from_extension(extension) != *media_type) extension = extension_of_image_mime(*media_type);
    // The name follows the pattern of the section images and lands in the same "media/" folder, so
    // the caller must pass a position that no packaged image uses.
    std::string file_name = "file" + std::to_string(position) + "." + extension;
    EpubResource resource;
    resource.id = xml_id_from_file_name(file_name);
    resource.href = "media/" + file_name;
    resource.media_type = std::string(*media_type);
    resource.data = cover.data;
    // The EPUB 3 manifest property by which a reading system finds the cover.
    resource.properties = "cover-image";
    return resource;
}

std::vector<EpubResource> make_font_resources(const std::vector<EpubInputFile>& fonts,
                                              const std::set<std::string, std::less<>>& taken_ids) {
    std::vector<EpubResource> resources;
    resources.reserve(fonts.size());
    // Works on a copy: the ids chosen here avoid the taken ones and each other, but the caller's
    // set does not learn of them.
    std::set<std::string, std::less<>> ids = taken_ids;
    std::set<std::string, std::less<>> names;  // ASCII-lower-cased: file systems may fold case
    for (const EpubInputFile& font : fonts) {
        std::string base;
        // Works byte by byte, so a two-byte UTF-8 letter becomes "__", unlike in
        // xml_id_from_file_name.
        for (const char c : last_path_component(font.name.view()))
            base += is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' ? c : '_';
        // An empty name would make the member "fonts/" and one of dots a path step.
        if (base.find_first_not_of('.') == std::string::npos) base = "font";
        std::string file_name = base;
        std::string id = xml_id_from_file_name(file_name);
        // Name and id must both be free, since either can clash alone. After "A.ttf", "a.ttf"
        // becomes "a-1.ttf"; after "a.b.ttf", "a_b.ttf" has a new name but the same id "a_b_ttf",
        // so it becomes "a_b-1.ttf". The suffix is put on base each time, so numbers do not pile
        // up.
        for (std::size_t n = 1; names.count(ascii_lowered(file_name)) != 0 || ids.count(id) != 0; ++n) {
            file_name = with_suffix(base, n);
            id = xml_id_from_file_name(file_name);
        }
        names.insert(ascii_lowered(file_name));
        ids.insert(id);
        const std::string extension = lowercase_file_extension(file_name);
        EpubResource resource;
        // Unlike for images, the extension alone decides the type; the font bytes are not
        // inspected.
        resource.media_type = extension == "otf"     ? "font/otf"
                              : extension == "ttf"   ? "font/ttf"
                              : extension == "woff"  ? "font/woff"
                              : extension == "woff2" ? "font/woff2"
                                                     : "application/octet-stream";
        resource.href = "fonts/" + file_name;
        resource.id = std::move(id);
        resource.data = font.data;
        resources.push_back(std::move(resource));
    }
    return resources;
}

// --- Stylesheets ---

std::vector<EpubStylesheet> make_stylesheets(const EpubSettings& settings) {
    std::vector<EpubStylesheet> sheets;
    // The built-in sheet is used only when the settings give none; given sheets replace it and are
    // numbered from 1 in their order.
    if (settings.stylesheets.empty()) {
        sheets.push_back({"stylesheet1.css", std::string(builtin_epub_stylesheet())});
        return sheets;
    }
    sheets.reserve(settings.stylesheets.size());
    for (std::size_t i = 0; i < settings.stylesheets.size(); ++i)
        sheets.push_back({"stylesheet" + std::to_string(i + 1) + ".css", settings.stylesheets[i]});
    return sheets;
}

// The view refers to a literal with static storage, so it never dangles; make_stylesheets copies
// it into a string.
std::string_view builtin_epub_stylesheet() noexcept {
    // Everything up to the closing delimiter is output, the CSS comments included. The @namespace
    // rule has to stay ahead of the style rules: it declares the "epub" prefix that the aside
    // selector for footnotes needs.
    return R"css(/* Built-in stylesheet for a generated publication. */
@namespace epub "http://www.idpf.org/2007/ops";
body { margin: 5%; padding: 0; line-height: 1.5; text-align: justify; }
h1, h2, h3, h4, h5, h6 { font-weight: bold; line-height: 1.2; text-align: left; page-break-after: avoid; }
h1 { font-size: 1.6em; margin: 1em 0 0.5em; }
h2 { font-size: 1.4em; margin: 1em 0 0.5em; }
h3 { font-size: 1.2em; margin: 1em 0 0.5em; }
h4, h5, h6 { font-size: 1em; margin: 1em 0 0.5em; }
p { margin: 0; text-indent: 1.5em; widows: 2; orphans: 2; }
/* The first paragraph after a heading or a break is not indented. */
h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, hr + p, blockquote + p, pre + p, figure + p, div.rights p { text-indent: 0; }
a { color: inherit; text-decoration: underline; }
a:link, a:visited { color: inherit; }
/* Title page. */
section.titlepage, body > h1.title { text-align: center; }
h1.title { margin-top: 2em; }
p.subtitle { font-size: 1.2em; font-style: italic; text-align: center; }
p.author { margin: 0.5em 0 0; text-align: center; }
p.publisher, p.date { text-align: center; }
div.rights { margin-top: 2em; font-size: 0.9em; text-align: center; }
/* Quotations. */
blockquote { margin: 1em 1.5em; padding: 0; font-style: italic; }
/* Code. */
code { font-family: monospace, monospace; white-space: pre-wrap; }
pre { margin: 1em 0; padding: 0.5em; white-space: pre-wrap; word-wrap: break-word; overflow-wrap: break-word; font-size: 0.9em; }
pre code { white-space: inherit; }
div.sourceCode { overflow: auto; }
/* Lists. */
ul, ol { margin: 1em 0; padding-left: 1.5em; }
li { margin: 0.2em 0; }
ul.task-list { list-style: none; padding-left: 1em; }
ul.task-list li input[type="checkbox"] { margin: 0 0.5em 0 -1.4em; }
/* Definition lists. */
dt { font-weight: bold; }
dd { margin: 0 0 0.5em 1.5em; }
/* Figures and images. */
img { max-width: 100%; }
figure { margin: 1em 0; text-align: center; page-break-inside: avoid; }
figcaption { font-size: 0.9em; font-style: italic; text-align: center; }
/* Tables. */
table { margin: 1em auto; border-collapse: collapse; font-size: 0.9em; }
th, td { padding: 0.3em 0.6em; border-bottom: 1px solid currentColor; }
th { border-bottom: 2px solid currentColor; text-align: left; }
caption { font-style: italic; margin-bottom: 0.4em; }
/* Horizontal rule. */
hr { border: none; border-top: 1px solid currentColor; margin: 1.5em 0; }
/* Inline emphasis variants. */
span.smallcaps { font-variant: small-caps; }
span.underline { text-decoration: underline; }
mark { background: none; }
/* Multi-column blocks. */
div.columns { display: flex; gap: 1em; }
div.column { flex: 1; }
/* Footnotes. */
a.footnote-ref, a.footnote-back { text-decoration: none; vertical-align: super; font-size: 0.8em; }
section.footnotes, div.footnotes { margin-top: 2em; font-size: 0.9em; }
section.footnotes { border-top: 1px solid currentColor; }
aside[epub|type~="footnote"] { margin: 0.5em 0; }
/* Numbered heading prefixes. */
span.header-section-number::after { content: " "; }
)css";
}

}  // namespace varne
