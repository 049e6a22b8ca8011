// Embedding the resources of an HTML text: the tag scanner, the rewrites of link, style, script
// and media elements, and CSS url(...) references.
#include "varne/embed_html.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "varne-core/base64.h"
#include "varne-core/media.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"

namespace varne {

namespace {

// --- Characters and searches ---

constexpr bool is_html_space(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr bool is_ascii_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// The position of `needle` (lower case) in `text` at or after `from`, in any ASCII case.
std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view needle,
                                        std::size_t from) noexcept {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    const char first_lower = needle.front();
    const char first_upper =
        first_lower >= 'a' && first_lower <= 'z' ? static_cast<char>(first_lower - 32) : first_lower;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (text[i] != first_lower && text[i] != first_upper) continue;
        if (equals_ascii_case_insensitive(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// --- Start tags ---

struct TagAttribute {
    std::string name;  // lower case
    bool has_value = false;
    std::size_t value_start = 0;  // byte range of the value, quotes excluded
    std::size_t value_end = 0;
};

struct StartTag {
    std::string name;  // lower case
    std::vector<TagAttribute> attributes;
    std::size_t start = 0;  // the "<"
    std::size_t end = 0;    // just after the ">"
    std::size_t name_end = 0;

    const TagAttribute* find(std::string_view attribute) const noexcept {
        for (const TagAttribute& a : attributes)
            if (a.name == attribute) return &a;
        return nullptr;
    }
};

// Scans start tags. Between the element name and the closing ">" the scanner is a small
// automaton that reads one character at a time: attribute names run up to white space, "/",
// "=" or ">"; after white space an "=" introduces a value, which runs to the equal quote when it
// is quoted (to the end of the text when that quote is missing) or else up to white space or
// ">". "/>" or ">" between attributes ends the tag; reaching the end of the text first is a
// failure, after which the caller copies the "<" alone and scans on from the next character.
//
// Failures are what could make scanning quadratic (think of "<a <a <a ..." without any ">"):
// each would read to the end of the text again. The automaton's future depends only on its
// position and state, so every (position, state) pair that a failed scan went through is
// remembered as dead, and a later scan that reaches one stops at once. Each pair dies at most
// once and successful scans never overlap, so all the scanning of one text is linear.
class TagScanner {
public:
    explicit TagScanner(std::string_view text) : text_(text) {}

    // Scans the start tag whose "<" is at `pos` into `tag` (reused between calls). False when
    // no tag starts there or the text ends inside it.
    bool parse_start_tag(std::size_t pos, StartTag& tag);

private:
    enum State : std::uint8_t {
        BetweenAttributes,
        InName,
        AfterName,
        BeforeValue,
        InDoubleQuoted,
        InSingleQuoted,
        InUnquoted
    };

    struct Segment {
        std::size_t start;
        State state;
    };

    // Marks the pairs of the current scan, which failed at `end`.
    void mark_dead(std::size_t end);

    std::string_view text_;
    std::vector<std::uint8_t> dead_;  // per position: a bit for each state that leads to failure
    std::vector<Segment> segments_;   // the states of the current scan, from where each began
};

bool TagScanner::parse_start_tag(std::size_t pos, StartTag& tag) {
    const std::string_view text = text_;
    tag.name.clear();
    tag.attributes.clear();
    tag.start = pos;
    std::size_t i = pos + 1;
    if (i >= text.size() || !is_ascii_letter(text[i])) return false;
    while (i < text.size() && (is_ascii_letter(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                               text[i] == '-' || text[i] == ':'))
        tag.name.push_back(ascii_lower(text[i++]));
    tag.name_end = i;

    segments_.clear();
    State state = BetweenAttributes;
    segments_.push_back({i, state});
    auto enter = [&](State next) {
        state = next;
        segments_.push_back({i, next});
    };
    while (i < text.size()) {
        if (!dead_.empty() && (dead_[i] & (1u << state))) break;
        const char c = text[i];
        switch (state) {
            case BetweenAttributes:
                if (c == '>' || (c == '/' && i + 1 < text.size() && text[i + 1] == '>')) {
                    tag.end = i + (c == '>' ? 1 : 2);
                    return true;
                }
                if (is_html_space(c) || c == '/') {
                    ++i;
                    break;
                }
                // A name begins with any other character, "=" included.
                tag.attributes.emplace_back();
                tag.attributes.back().name.push_back(ascii_lower(c));
                ++i;
                enter(InName);
                break;
            case InName:
                if (is_html_space(c) || c == '/' || c == '=' || c == '>') {
                    enter(AfterName);
                } else {
                    tag.attributes.back().name.push_back(ascii_lower(c));
                    ++i;
                }
                break;
            case AfterName:
                if (is_html_space(c)) {
                    ++i;
                } else if (c == '=') {
                    ++i;
                    enter(BeforeValue);
                } else {
                    enter(BetweenAttributes);
                }
                break;
            case BeforeValue: {
                if (is_html_space(c)) {
                    ++i;
                    break;
                }
                TagAttribute& attribute = tag.attributes.back();
                attribute.has_value = true;
                if (c == '"' || c == '\'') {
                    attribute.value_start = ++i;
                    enter(c == '"' ? InDoubleQuoted : InSingleQuoted);
                } else {
                    attribute.value_start = i;
                    enter(InUnquoted);
                }
                break;
            }
            case InDoubleQuoted:
            case InSingleQuoted:
                if (c == (state == InDoubleQuoted ? '"' : '\'')) {
                    tag.attributes.back().value_end = i++;
                    enter(BetweenAttributes);
                } else {
                    ++i;
                }
                break;
            case InUnquoted:
                if (is_html_space(c) || c == '>') {
                    tag.attributes.back().value_end = i;
                    enter(BetweenAttributes);
                } else {
                    ++i;
                }
                break;
        }
    }
    mark_dead(i);
    return false;
}

void TagScanner::mark_dead(std::size_t end) {
    if (dead_.empty()) dead_.assign(text_.size(), 0);
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        const std::size_t segment_end = k + 1 < segments_.size() ? segments_[k + 1].start : end;
        const auto bit = static_cast<std::uint8_t>(1u << segments_[k].state);
        for (std::size_t p = segments_[k].start; p < segment_end; ++p) dead_[p] |= bit;
    }
}

std::string_view attribute_value(std::string_view text, const TagAttribute& a) noexcept {
    return text.substr(a.value_start, a.value_end - a.value_start);
}

// The value of the first attribute of that name, or nothing when it is missing or bare.
std::optional<std::string_view> first_value(std::string_view text, const StartTag& tag,
                                            std::string_view name) {
    const TagAttribute* a = tag.find(name);
    if (a == nullptr || !a->has_value) return std::nullopt;
    return attribute_value(text, *a);
}

struct Element {
    std::size_t content_end;  // where the closing tag starts (or the end of the text)
    std::size_t end;          // just after the closing tag's ">" (or the end of the text)
};

// The end of a style or script element whose start tag ends at `from`.
Element find_closing_tag(std::string_view text, std::size_t from, std::string_view name) noexcept {
    for (std::size_t pos = text.find("</", from); pos != std::string_view::npos;
         pos = text.find("</", pos + 2)) {
        if (!equals_ascii_case_insensitive(text.substr(pos + 2, name.size()), name)) continue;
        const std::size_t gt = text.find('>', pos + 2 + name.size());
        return {pos, gt == std::string_view::npos ? text.size() : gt + 1};
    }
    return {text.size(), text.size()};
}

std::span<const std::string_view> resource_attributes_for_tag(std::string_view name) noexcept {
    static constexpr std::string_view kImg[] = {"src", "data-src", "poster"};
    static constexpr std::string_view kVideo[] = {"src", "poster"};
    static constexpr std::string_view kSrc[] = {"src"};
    if (name == "img") return kImg;
    if (name == "video" || name == "audio") return kVideo;
    if (name == "source" || name == "iframe" || name == "input" || name == "embed" || name == "track")
        return kSrc;
    return {};
}

bool is_stylesheet_link(std::string_view text, const StartTag& tag) {
    std::optional<std::string_view> rel = first_value(text, tag, "rel");
    if (!rel) return false;
    std::string_view rest = *rel;
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_html_space(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_html_space(rest[end])) ++end;
        if (equals_ascii_case_insensitive(rest.substr(start, end - start), "stylesheet")) return true;
        rest.remove_prefix(end);
    }
    return false;
}

// Text for a double-quoted attribute value. A value copied from the document is attribute text
// already, so its character references stay as written and only what could end the quotes or
// the tag is escaped; a new value (`fresh`) has its "&" escaped too.
void append_attribute_text(std::string& out, std::string_view value, bool fresh) {
    for (char c : value) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += fresh ? "&amp;" : "&";
                break;
            default:
                out.push_back(c);
        }
    }
}

struct Replacement {
    std::size_t start;
    std::size_t end;
    std::string text;
};

// The tag's text with the replacements spliced in, in order; one that overlaps the previous
// one or reaches past the tag is skipped.
void apply_replacements(std::string& out, std::string_view text, const StartTag& tag,
                        const std::vector<Replacement>& replacements) {
    std::size_t copied = tag.start;
    for (const Replacement& r : replacements) {
        if (r.start < copied || r.end > tag.end || r.end < r.start) continue;
        out.append(text.substr(copied, r.start - copied));
        out.append(r.text);
        copied = r.end;
    }
    out.append(text.substr(copied, tag.end - copied));
}

// --- Resources ---

bool is_fragment_or_data_url(std::string_view reference) noexcept {
    const std::string_view trimmed = unicode::trim_white_space(reference);
    return trimmed.empty() || trimmed.front() == '#' || trimmed.starts_with("data:");
}

// One pair of matching quotes around the text removed.
std::string_view strip_quotes(std::string_view text) noexcept {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The MIME type of a local file by its extension, for the embedding step.
std::optional<std::string_view> embedded_file_mime(std::string_view path) noexcept {
    struct Entry {
        std::string_view extension, mime;
    };
    static constexpr Entry kTable[] = {
        {"png", "image/png"},      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},      {"svg", "image/svg+xml"},   {"bmp", "image/bmp"},
        {"webp", "image/webp"},    {"avif", "image/avif"},     {"css", "text/css"},
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"woff", "font/woff"},
        {"woff2", "font/woff2"},   {"ttf", "font/ttf"},        {"otf", "font/otf"},
    };
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view extension = path.substr(dot + 1);
    for (const Entry& e : kTable)
        if (equals_ascii_case_insensitive(extension, e.extension)) return e.mime;
    return std::nullopt;
}

bool is_mime_token(std::string_view part) noexcept {
    if (part.empty()) return false;
    for (char c : part) {
        const bool ok = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '!' || c == '#' || c == '$' ||
                        c == '&' || c == '^' || c == '_' || c == '.' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_mime_type(std::string_view mime) noexcept {
    const std::size_t slash = mime.find('/');
    return slash != std::string_view::npos && is_mime_token(mime.substr(0, slash)) &&
           is_mime_token(mime.substr(slash + 1));
}

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (true) {
        std::optional<Utf8Error> error = find_utf8_error(bytes);
        if (!error) {
            out.append(bytes);
            return out;
        }
        out.append(bytes.substr(0, error->index));
        unicode::append_utf8(out, unicode::kReplacementCharacter);
        if (!error->length) return out;  // the text ended inside a sequence
        bytes.remove_prefix(error->index + *error->length);
    }
}

// Inserts a backslash after "<" in every "</name" (any case), so text inlined into a script or
// style element cannot close it early. In both languages "\/" still reads as "/" inside
// strings, where such text can legitimately stand.
std::string guard_closing_tags(std::string text, std::string_view name) {
    std::size_t pos = text.find("</");
    if (pos == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    for (; pos != std::string::npos; pos = text.find("</", pos + 2)) {
        if (!equals_ascii_case_insensitive(std::string_view(text).substr(pos + 2, name.size()), name))
            continue;
        out.append(text, copied, pos + 1 - copied);
        out.push_back('\\');
        copied = pos + 1;
    }
    out.append(text, copied);
    return out;
}

struct Fetched {
    std::string_view bytes;  // into the bag or into `owned`
    std::optional<std::string_view> mime;
    Bytes owned;
};

class Embedder {
public:
    Embedder(std::string_view html, const MediaBag& media, std::optional<std::string_view> root,
             const ResourceLimits& limits)
        : html_(html), media_(media), root_(root), per_file_(limits.per_file), budget_(limits.per_call) {}

    std::string run();

private:
    bool fetch_resource(std::string_view reference, Fetched& out);
    std::optional<std::string> fetch_resource_text(std::string_view reference);
    std::optional<std::string_view> resource_to_data_uri(std::string_view base, std::string_view reference);
    void embed_css_urls(std::string& out, std::string_view base, std::string_view css);
    bool take_budget(std::size_t bytes) {
        if (bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }

    std::size_t embed_link(std::string& out, const StartTag& tag);
    std::size_t embed_style(std::string& out, const StartTag& tag);
    std::size_t embed_script(std::string& out, const StartTag& tag);
    void embed_media_element(std::string& out, const StartTag& tag, std::span<const std::string_view> names);

    struct CachedUri {
        std::string uri;
        std::size_t source_size;
    };

    std::string_view html_;
    const MediaBag& media_;
    std::optional<std::string_view> root_;
    std::size_t per_file_;
    std::size_t budget_;
    // Addresses already made, by resolved reference: a resource named many times is read and
    // encoded once.
    std::unordered_map<std::string, std::optional<CachedUri>> uris_;
};

bool Embedder::fetch_resource(std::string_view reference, Fetched& out) {
    if (auto it = media_.find(reference); it != media_.end()) {
        out.bytes = byte_view(it->second.data);
        if (it->second.mime_type) out.mime = it->second.mime_type->view();
        return true;
    }
    if (!root_ || reference.starts_with("http://") || reference.starts_with("https://")) return false;
    std::optional<LocalResource> file = read_local_resource(*root_, reference, std::min(per_file_, budget_));
    if (!file) return false;
    out.owned = std::move(file->data);
    out.bytes = byte_view(out.owned);
    if (std::optional<std::string_view> mime = embedded_file_mime(file->path)) out.mime = *mime;
    return true;
}

std::optional<std::string> Embedder::fetch_resource_text(std::string_view reference) {
    Fetched fetched;
    if (!fetch_resource(reference, fetched) || !take_budget(fetched.bytes.size())) return std::nullopt;
    return decode_utf8_lossy(fetched.bytes);
}

std::optional<std::string_view> Embedder::resource_to_data_uri(std::string_view base,
                                                               std::string_view reference) {
    if (is_fragment_or_data_url(reference)) return std::nullopt;
    std::string resolved = resolve_relative_url(base, reference);
    auto it = uris_.find(resolved);
    if (it == uris_.end()) {
        Fetched fetched;
        std::optional<CachedUri> made;
        if (fetch_resource(resolved, fetched) && fetched.bytes.size() <= budget_)
            made = CachedUri{make_data_uri(fetched.mime, fetched.bytes), fetched.bytes.size()};
        it = uris_.emplace(std::move(resolved), std::move(made)).first;
    }
    if (!it->second || !take_budget(it->second->source_size)) return std::nullopt;
    return std::string_view(it->second->uri);
}

void Embedder::embed_css_urls(std::string& out, std::string_view base, std::string_view css) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t url = find_ascii_case_insensitive(css, "url(", pos);
        if (url == std::string_view::npos) break;
        const std::size_t open = url + 4;
        out.append(css.substr(pos, open - pos));
        const std::size_t close = css.find(')', open);
        if (close == std::string_view::npos) {
            pos = open;
            break;
        }
        const std::string_view inner = css.substr(open, close - open);
        const std::string_view reference = strip_quotes(unicode::trim_white_space(inner));
        // The address holds no quote, parenthesis or white space, so it goes in unquoted.
        if (std::optional<std::string_view> uri = resource_to_data_uri(base, reference))
            out.append(*uri);
        else
            out.append(inner);
        out.push_back(')');
        pos = close + 1;
    }
    out.append(css.substr(pos));
}

std::size_t Embedder::embed_link(std::string& out, const StartTag& tag) {
    std::optional<std::string_view> href = first_value(html_, tag, "href");
    std::optional<std::string> css;
    if (href && !is_fragment_or_data_url(*href)) css = fetch_resource_text(*href);
    if (!css) {
        out.append(html_.substr(tag.start, tag.end - tag.start));
        return tag.end;
    }
    out += "<style type=\"text/css\"";
    // A stylesheet for some media only must stay so.
    if (std::optional<std::string_view> media = first_value(html_, tag, "media")) {
        out += " media=\"";
        append_attribute_text(out, *media, false);
        out += '"';
    }
    out += '>';
    std::string embedded;
    embedded.reserve(css->size());
    embed_css_urls(embedded, *href, *css);
    out += guard_closing_tags(std::move(embedded), "style");
    out += "</style>";
    return tag.end;
}

std::size_t Embedder::embed_style(std::string& out, const StartTag& tag) {
    const Element element = find_closing_tag(html_, tag.end, "style");
    out.append(html_.substr(tag.start, tag.end - tag.start));
    // The content already ends at its closing tag, and addresses hold no "<".
    embed_css_urls(out, "", html_.substr(tag.end, element.content_end - tag.end));
    out.append(html_.substr(element.content_end, element.end - element.content_end));
    return element.end;
}

std::size_t Embedder::embed_script(std::string& out, const StartTag& tag) {
    const Element element = find_closing_tag(html_, tag.end, "script");
    std::optional<std::string_view> src = first_value(html_, tag, "src");
    std::optional<std::string> code;
    if (src) code = fetch_resource_text(*src);
    // "<!--" followed by "<script" would make the parser read past our closing tag; such code
    // is left as an external script rather than changed.
    if (!code || code->find("<!--") != std::string::npos) {
        out.append(html_.substr(tag.start, element.end - tag.start));
        return element.end;
    }
    out += "<script";
    if (std::optional<std::string_view> type = first_value(html_, tag, "type")) {
        out += " type=\"";
        append_attribute_text(out, *type, false);
        out += '"';
    }
    out += '>';
    out += guard_closing_tags(std::move(*code), "script");
    out += "</script>";
    return element.end;
}

void Embedder::embed_media_element(std::string& out, const StartTag& tag,
                                   std::span<const std::string_view> names) {
    std::vector<Replacement> replacements;
    // Only an image is announced as one: on video, audio, frames or form inputs the role would
    // hide their own controls and content from assistive technology.
    if (tag.name == "img") {
        std::string added;
        if (tag.find("role") == nullptr) added += " role=\"img\"";
        if (const TagAttribute* alt = tag.find("alt")) {
            added += " aria-label";
            if (alt->has_value) {
                added += "=\"";
                append_attribute_text(added, attribute_value(html_, *alt), false);
                added += '"';
            }
        }
        if (!added.empty()) replacements.push_back({tag.name_end, tag.name_end, std::move(added)});
    }
    for (const TagAttribute& a : tag.attributes) {
        if (!a.has_value || std::find(names.begin(), names.end(), a.name) == names.end()) continue;
        const std::string_view value = attribute_value(html_, a);
        std::optional<std::string_view> uri = resource_to_data_uri("", value);
        if (!uri || *uri == value) continue;
        std::string escaped;
        append_attribute_text(escaped, *uri, true);
        replacements.push_back({a.value_start, a.value_end, std::move(escaped)});
    }
    apply_replacements(out, html_, tag, replacements);
}

std::string Embedder::run() {
    std::string out;
    out.reserve(html_.size());
    TagScanner scanner(html_);
    StartTag tag;
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = html_.find('<', pos);
        if (lt == std::string_view::npos) {
            out.append(html_.substr(pos));
            return out;
        }
        out.append(html_.substr(pos, lt - pos));
        const std::string_view rest = html_.substr(lt);
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            // From the "--" on, so "<!-->" and "<!--->" close at once, as browsers read them.
            const bool comment = rest.starts_with("<!--");
            const std::size_t close = html_.find(comment ? "-->" : ">", lt + 2);
            const std::size_t end =
                close == std::string_view::npos ? html_.size() : close + (comment ? 3 : 1);
            out.append(html_.substr(lt, end - lt));
            pos = end;
            continue;
        }
        if (!scanner.parse_start_tag(lt, tag)) {
            out.push_back('<');
            pos = lt + 1;
            continue;
        }
        if (tag.name == "link" && is_stylesheet_link(html_, tag)) {
            pos = embed_link(out, tag);
        } else if (tag.name == "style") {
            pos = embed_style(out, tag);
        } else if (tag.name == "script") {
            pos = embed_script(out, tag);
        } else {
            std::span<const std::string_view> names = resource_attributes_for_tag(tag.name);
            const bool has_resource =
                std::any_of(tag.attributes.begin(), tag.attributes.end(), [&](const TagAttribute& a) {
                    return std::find(names.begin(), names.end(), a.name) != names.end();
                });
            if (has_resource)
                embed_media_element(out, tag, names);
            else
                out.append(html_.substr(tag.start, tag.end - tag.start));
            pos = tag.end;
        }
    }
}

}  // namespace

std::string make_data_uri(std::optional<std::string_view> mime_type, std::string_view bytes) {
    const std::string_view mime = mime_type && is_valid_mime_type(*mime_type)
                                      ? *mime_type
                                      : std::string_view("application/octet-stream");
    std::string uri;
    uri.reserve(5 + mime.size() + 8 + (bytes.size() + 2) / 3 * 4);
    uri += "data:";
    uri += mime;
    uri += ";base64,";
    uri += base64_encode(bytes);
    return uri;
}

std::string resolve_relative_url(std::string_view base, std::string_view reference) {
    if (base.empty() || reference.find("://") != std::string_view::npos || reference.starts_with("//"))
        return std::string(reference);
    if (reference.starts_with('/')) {
        const std::size_t scheme = base.find("://");
        if (scheme == std::string_view::npos) return std::string(reference);
        const std::size_t host_end = base.find('/', scheme + 3);
        std::string out(base.substr(0, host_end));
        out += '/';
        out += reference.substr(1);
        return out;
    }
    const std::size_t last = base.rfind('/');
    if (last == std::string_view::npos) return std::string(reference);
    std::string out(base.substr(0, last + 1));
    out += reference;
    return out;
}

std::string embed_html_resources(std::string_view html, const MediaBag& media,
                                 std::optional<std::string_view> canonical_root,
                                 const ResourceLimits& limits) {
    return Embedder(html, media, canonical_root, limits).run();
}

}  // namespace varne
