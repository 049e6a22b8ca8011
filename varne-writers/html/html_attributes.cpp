// Escaping and attribute writing of the HTML writer: the escapers and attribute writers of its
// output, and the plain escapers and attribute texts other writers embed.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "varne-core/unicode.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

// Sorted byte-wise for the bisection in is_html_attribute_name.
// clang-format off
constexpr std::array<std::string_view, 208> kHtmlAttributeNames = {
    "abbr", "accept", "accept-charset", "accesskey", "action", "allow", "allowfullscreen",
    "allowpaymentrequest", "alt", "as", "async", "autocapitalize", "autocomplete", "autofocus", "autoplay",
    "charset", "checked", "cite", "class", "color", "cols", "colspan", "content", "contenteditable",
    "controls", "coords", "crossorigin", "data", "datetime", "decoding", "default", "defer", "dir", "dirname",
    "disabled", "download", "draggable", "enctype", "enterkeyhint", "fetchpriority", "for", "form",
    "formaction", "formenctype", "formmethod", "formnovalidate", "formtarget", "headers", "height", "hidden",
    "high", "href", "hreflang", "http-equiv", "id", "imagesizes", "imagesrcset", "inputmode", "integrity",
    "is", "ismap", "itemid", "itemprop", "itemref", "itemscope", "itemtype", "kind", "lang", "list",
    "loading", "loop", "low", "manifest", "max", "maxlength", "media", "method", "min", "minlength",
    "multiple", "muted", "name", "nomodule", "nonce", "novalidate", "onabort", "onafterprint", "onauxclick",
    "onbeforeprint", "onbeforeunload", "onblur", "oncancel", "oncanplay", "oncanplaythrough", "onchange",
    "onclick", "onclose", "oncontextmenu", "oncopy", "oncuechange", "oncut", "ondblclick", "ondrag",
    "ondragend", "ondragenter", "ondragexit", "ondragleave", "ondragover", "ondragstart", "ondrop",
    "ondurationchange", "onemptied", "onended", "onerror", "onfocus", "onhashchange", "oninput", "oninvalid",
    "onkeydown", "onkeypress", "onkeyup", "onlanguagechange", "onload", "onloadeddata", "onloadedmetadata",
    "onloadend", "onloadstart", "onmessage", "onmessageerror", "onmousedown", "onmouseenter", "onmouseleave",
    "onmousemove", "onmouseout", "onmouseover", "onmouseup", "onoffline", "ononline", "onpagehide",
    "onpageshow", "onpaste", "onpause", "onplay", "onplaying", "onpopstate", "onprogress", "onratechange",
    "onrejectionhandled", "onreset", "onresize", "onscroll", "onsecuritypolicyviolation", "onseeked",
    "onseeking", "onselect", "onstalled", "onstorage", "onsubmit", "onsuspend", "ontimeupdate", "ontoggle",
    "onunhandledrejection", "onunload", "onvolumechange", "onwaiting", "onwheel", "open", "optimum",
    "pattern", "ping", "placeholder", "playsinline", "poster", "preload", "readonly", "referrerpolicy", "rel",
    "required", "rev", "reversed", "role", "rows", "rowspan", "sandbox", "scope", "selected", "shape", "size",
    "sizes", "slot", "span", "spellcheck", "src", "srcdoc", "srclang", "srcset", "start", "step", "style",
    "tabindex", "target", "title", "translate", "type", "usemap", "value", "width", "wrap",
};
// clang-format on

// The plain escaper: the double quote, "&", "<", ">" and optionally the apostrophe.
std::string escape_plain(std::string_view text, bool apostrophe) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '\'':
                entity = apostrophe ? "&#39;" : nullptr;
                break;
            default:
                break;
        }
        if (entity == nullptr) continue;
        out.append(text, run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text, run, std::string_view::npos);
    return out;
}

// XML name characters without ":": a colon would make the name a prefixed one, which XHTML
// rejects unless the prefix is declared.
bool is_name_start_char(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) noexcept {
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// One attribute made from key/value pairs: its name and its (possibly merged) value.
struct KeyValueAttribute {
    std::string_view prefix;  // "data-" or empty
    std::string_view key;
    std::string value;
};

// Whether the element takes the width and height attributes. The XHTML of an EPUB 3 book is
// checked against the HTML schema, which has them on these elements only: the ones that old HTML
// put on tables, cells or rules would make a reading system refuse the chapter.
bool takes_dimensions(std::string_view element) noexcept {
    static constexpr std::string_view kElements[] = {"canvas", "embed", "iframe", "img",
                                                     "input",  "object", "source", "video"};
    return std::find(std::begin(kElements), std::end(kElements), element) != std::end(kElements);
}

// The name an attribute key gets in the dialect on the element (empty when not known); false
// when the dialect drops the pair.
bool dialect_name(std::string_view key, HtmlFlavor flavor, std::string_view element, std::string_view& prefix) {
    prefix = {};
    if (flavor == HtmlFlavor::Epub2) {
        if (!element.empty() && !xhtml11_takes(key, element)) return false;
        return is_epub2_attribute_name(key) || key == "height" || key == "width";
    }
    if (!is_html_attribute_name(key)) {
        prefix = "data-";
    } else if (flavor == HtmlFlavor::Epub3 && (key == "width" || key == "height") && !element.empty() &&
               !takes_dimensions(element)) {
        prefix = "data-";
    }
    return true;
}

// Whether every character of the text is a name character; with `start`, the first one must
// also be allowed at the start of a name.
bool consists_of_name_chars(std::string_view text, bool start) noexcept {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, offset);
        // An ill-formed byte decodes as U+FFFD with length 1; it is never part of a name.
        if (d.code_point == 0xFFFD && d.length == 1 && static_cast<unsigned char>(text[offset]) >= 0x80) {
            return false;
        }
        if (start ? !is_name_start_char(d.code_point) : !is_name_char(d.code_point)) return false;
        start = false;
        offset += d.length;
    }
    return true;
}

// "data-" is a valid start of a name, so after it the key needs name characters only.
bool is_valid_prefixed_name(std::string_view prefix, std::string_view key) noexcept {
    if (prefix.empty()) return is_valid_attribute_name(key);
    return consists_of_name_chars(key, false);
}

// Joins the values of repeated "style" pairs into one declaration list.
void append_style(std::string& merged, std::string_view value) {
    const std::string_view trimmed = unicode::trim_white_space(value);
    if (trimmed.empty()) return;
    const std::string_view before = unicode::trim_white_space_end(merged);
    merged.resize(before.size());
    if (!merged.empty()) {
        if (merged.back() != ';') merged.push_back(';');
        merged.push_back(' ');
    }
    merged += trimmed;
}

// Names that an element takes once: a few are looked up in a line, many in a hash set.
class WrittenNames {
public:
    // Whether the name was not taken yet; takes it.
    bool take(std::string_view prefix, std::string_view key) {
        std::string name;
        name.reserve(prefix.size() + key.size());
        name.append(prefix).append(key);
        if (set_.empty() && line_.size() < 16) {
            if (std::find(line_.begin(), line_.end(), name) != line_.end()) return false;
            line_.push_back(std::move(name));
            return true;
        }
        if (set_.empty()) set_.insert(std::make_move_iterator(line_.begin()), std::make_move_iterator(line_.end()));
        return set_.insert(std::move(name)).second;
    }

private:
    std::vector<std::string> line_;
    std::unordered_set<std::string> set_;
};

// The names of the attributes already written on the start tag the output ends inside: the
// element's own, which the document's attributes do not repeat. Empty when the output ends
// outside a start tag. Every "<" of text and attribute values is written as an entity, so the
// last "<" opens the tag.
class OpenTagNames {
public:
    explicit OpenTagNames(const HtmlOutput& out) {
        const std::string_view text = out.view();
        const std::size_t open = text.rfind('<');
        if (open == std::string_view::npos) return;
        std::size_t i = open + 1;
        while (i < text.size() && !is_separator(text[i]) && text[i] != '>') ++i;
        element_ = text.substr(open + 1, i - open - 1);
        while (i < text.size()) {
            if (is_separator(text[i])) {
                ++i;
                continue;
            }
            if (text[i] == '>') {
                count_ = 0;
                names_.clear();
                element_ = {};
                return;
            }
            const std::size_t start = i;
            while (i < text.size() && !is_separator(text[i]) && text[i] != '=' && text[i] != '>') ++i;
            add(text.substr(start, i - start));
            if (i + 1 >= text.size() || text[i] != '=' || (text[i + 1] != '"' && text[i + 1] != '\'')) continue;
            const std::size_t close = text.find(text[i + 1], i + 2);
            if (close == std::string_view::npos) return;  // inside a value: nothing more to learn
            i = close + 1;
        }
    }

    bool empty() const noexcept { return count_ == 0 && names_.empty(); }

    // The name of the element whose start tag is open; empty outside a start tag.
    std::string_view element() const noexcept { return element_; }

    // The names, followed by `more`.
    template <class Use>
    void with(std::span<const std::string_view> more, Use use) const {
        if (empty()) return use(more);
        std::vector<std::string_view> all(small_.begin(), small_.begin() + count_);
        all.insert(all.end(), names_.begin(), names_.end());
        all.insert(all.end(), more.begin(), more.end());
        use(std::span<const std::string_view>(all));
    }

    bool has(std::string_view name) const {
        return std::find(small_.begin(), small_.begin() + count_, name) != small_.begin() + count_ ||
               std::find(names_.begin(), names_.end(), name) != names_.end();
    }

private:
    static bool is_separator(char c) noexcept {
        return c == ' ' || c == '\n' || c == '\t' || c == '/' || c == kHtmlBreak || c == kHtmlSoftBreak ||
               c == kHtmlMeasureStop;
    }

    void add(std::string_view name) {
        if (name.empty()) return;
        if (count_ < small_.size()) {
            small_[count_++] = name;
        } else {
            names_.push_back(name);
        }
    }

    std::array<std::string_view, 8> small_{};
    std::size_t count_ = 0;
    std::vector<std::string_view> names_;  // past the first eight
    std::string_view element_;
};

// The pairs as the attributes to write, in order: names as the dialect gives them, pairs with
// invalid names dropped, repeated "class" and "style" pairs merged into the first of each, and of
// any other name only the first pair (none when the element writes that name itself: `owned`).
// `class_elsewhere` drops "class" pairs (the caller merges them into its class attribute);
// `keep_empty_keys` writes an empty key as "data-" (the plain attribute text does).
std::vector<KeyValueAttribute> key_value_attributes(const HtmlKeyValues& pairs, HtmlFlavor flavor,
                                                    bool class_elsewhere, bool keep_empty_keys,
                                                    std::span<const std::string_view> owned = {},
                                                    std::string_view element = {}) {
    std::vector<KeyValueAttribute> result;
    result.reserve(pairs.size());
    std::size_t class_index = SIZE_MAX;
    std::size_t style_index = SIZE_MAX;
    bool style_merged = false;
    WrittenNames names;
    for (const std::string_view name : owned) names.take({}, name);
    for (const auto& [key_text, value_text] : pairs) {
        const std::string_view key = key_text;
        const std::string_view value = value_text;
        if (key.empty() && !keep_empty_keys) continue;
        std::string_view prefix;
        if (!dialect_name(key, flavor, element, prefix)) continue;
        if (!is_valid_prefixed_name(prefix, key)) continue;
        // The element's own class or style attribute took in what it merges.
        if ((key == "class" || key == "style") && prefix.empty() &&
            std::find(owned.begin(), owned.end(), key) != owned.end()) {
            continue;
        }
        if (key == "class" && prefix.empty()) {
            if (class_elsewhere) continue;
            if (class_index != SIZE_MAX) {
                std::string& merged = result[class_index].value;
                if (!value.empty()) {
                    if (!merged.empty()) merged.push_back(' ');
                    merged += value;
                }
                continue;
            }
            class_index = result.size();
        } else if (key == "style" && prefix.empty()) {
            if (style_index != SIZE_MAX) {
                std::string& merged = result[style_index].value;
                if (!style_merged) {
                    // The first value goes into the merge trimmed like the others.
                    std::string first = std::move(merged);
                    merged.clear();
                    append_style(merged, first);
                    style_merged = true;
                }
                append_style(merged, value);
                continue;
            }
            style_index = result.size();
        } else if (!names.take(prefix, key)) {
            continue;
        }
        result.push_back(KeyValueAttribute{prefix, key, std::string(value)});
    }
    return result;
}

// The classes plus, when the dialect writes them, the values of "class" pairs.
bool has_written_class_pair(const HtmlKeyValues& pairs, HtmlFlavor flavor) {
    if (flavor == HtmlFlavor::Epub2) return false;
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "class"; });
}

void write_classes_with_pairs(HtmlOutput& out, const Attr& attr, HtmlFlavor flavor) {
    if (!has_written_class_pair(attr.attributes, flavor)) {
        write_html_classes(out, attr.classes);
        return;
    }
    std::vector<SmallString> classes = attr.classes;
    for (const auto& [key, value] : attr.attributes) {
        if (key == "class") classes.push_back(value);
    }
    write_html_classes(out, classes);
}

// The pairs, each name written once on the element: of the names the start tag already carries
// and the `owned` ones (written by the element after the pairs) none is repeated.
void write_key_values(HtmlOutput& out, const HtmlKeyValues& pairs, HtmlFlavor flavor, bool class_elsewhere,
                      std::span<const std::string_view> owned = {}) {
    if (pairs.empty()) return;
    std::vector<KeyValueAttribute> attributes;
    // The views into the output die with the next write: the attributes are chosen first.
    const OpenTagNames open_tag(out);
    open_tag.with(owned, [&](std::span<const std::string_view> names) {
        attributes = key_value_attributes(pairs, flavor, class_elsewhere, false, names, open_tag.element());
    });
    for (const KeyValueAttribute& attribute : attributes) {
        out.brk();
        out += attribute.prefix;
        out += attribute.key;
        out += "=\"";
        out.escaped(attribute.value, true, true);
        out.push_back('"');
    }
}

}  // namespace

// --- Into the output ---

void write_html_escaped(HtmlOutput& out, std::string_view text, bool quotes, bool apostrophes) {
    out.escaped(text, quotes, apostrophes);
}

void write_html_id(HtmlOutput& out, std::string_view identifier) {
    // An element that writes its own identifier keeps it.
    if (identifier.empty() || OpenTagNames(out).has("id")) return;
    out.brk();
    out += "id=\"";
    out.escaped(identifier, true, true);
    out.push_back('"');
}

void write_html_classes(HtmlOutput& out, const std::vector<SmallString>& classes) {
    // An element that writes a class attribute itself puts the document's classes in it.
    if (classes.empty() || OpenTagNames(out).has("class")) return;
    bool first = true;
    for (const SmallString& name : classes) {
        if (name.empty()) continue;
        if (first) {
            out.brk();
            out += "class=\"";
            first = false;
        } else {
            out.push_back(' ');
        }
        out.escaped(name, true, true);
    }
    if (!first) out.push_back('"');
}

void write_html_class_pairs(HtmlOutput& out, const HtmlKeyValues& pairs, HtmlFlavor flavor) {
    if (flavor == HtmlFlavor::Epub2) return;
    for (const auto& [key, value] : pairs) {
        if (key != "class" || value.empty()) continue;
        out.push_back(' ');
        out.escaped(value, true, true);
    }
}

void write_html_attr(HtmlOutput& out, const Attr& attr, bool class_first, HtmlFlavor flavor,
                     std::span<const std::string_view> owned) {
    if (attr.empty()) return;
    const bool class_pairs = has_written_class_pair(attr.attributes, flavor);
    // The element's own names and the identifier leave out pairs of those names.
    std::array<std::string_view, 8> taken{};
    std::size_t count = 0;
    for (const std::string_view name : owned)
        if (count < taken.size() - 1) taken[count++] = name;
    if (!attr.identifier.empty()) taken[count++] = "id";
    const std::span<const std::string_view> names(taken.data(), count);
    if (class_first) {
        write_classes_with_pairs(out, attr, flavor);
        write_key_values(out, attr.attributes, flavor, class_pairs, names);
        write_html_id(out, attr.identifier);
    } else {
        write_html_id(out, attr.identifier);
        write_classes_with_pairs(out, attr, flavor);
        write_key_values(out, attr.attributes, flavor, class_pairs, names);
    }
}

void write_html_key_values(HtmlOutput& out, const HtmlKeyValues& pairs, HtmlFlavor flavor) {
    write_key_values(out, pairs, flavor, false);
}

void write_html_title(HtmlOutput& out, std::string_view title) {
    if (title.empty()) return;
    out.brk();
    out += "title=\"";
    out.escaped(title, true, true);
    out.push_back('"');
}

void write_html_raw(HtmlOutput& out, std::string_view format, std::string_view text) {
    if (!is_html_raw_format(format)) return;
    out.raw(text);
}

bool is_valid_attribute_name(std::string_view name) noexcept {
    if (name == "xml:lang" || name == "epub:type") return true;
    return !name.empty() && consists_of_name_chars(name, true);
}

bool is_unprefixed_xml_name(std::string_view text) noexcept {
    return !text.empty() && consists_of_name_chars(text, true);
}

bool is_unprefixed_xml_name_char(char32_t c, bool start) noexcept {
    return start ? is_name_start_char(c) : is_name_char(c);
}

// --- Plain escapers and attributes ---

std::string escape_html(std::string_view text) {
    return escape_plain(text, false);
}

std::string escape_html_with_apostrophe(std::string_view text) {
    return escape_plain(text, true);
}


bool is_html_attribute_name(std::string_view name) noexcept {
    if (name.size() >= 5 && (name.starts_with("data-") || name.starts_with("aria-"))) return true;
    if (name == "xmlns" || name == "xml:lang" || name == "epub:type") return true;
    return std::binary_search(kHtmlAttributeNames.begin(), kHtmlAttributeNames.end(), name);
}

bool xhtml11_takes(std::string_view key, std::string_view element) noexcept {
    const auto among = [element](std::initializer_list<std::string_view> elements) {
        return std::find(elements.begin(), elements.end(), element) != elements.end();
    };
    if (key == "align") return among({"col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
    if (key == "width") return among({"col", "colgroup", "img", "object", "table"});
    if (key == "height") return among({"img", "object"});
    return true;
}

// EPUB 2 content documents hold no scripting, event handlers included.
bool is_epub2_attribute_name(std::string_view name) noexcept {
    return name == "dir" || name == "lang" || name == "style" || name == "title" || name == "align";
}

std::string render_html_attributes(const Attr& attr, HtmlEscaper escaper) {
    std::string out;
    if (attr.empty()) return out;
    if (!attr.identifier.empty()) {
        out += " id=\"";
        out += escaper(attr.identifier);
        out.push_back('"');
    }
    const bool class_pairs = has_written_class_pair(attr.attributes, HtmlFlavor::Html5);
    if (!attr.classes.empty() || class_pairs) {
        std::string joined;
        bool first = true;
        for (const SmallString& name : attr.classes) {
            if (!first) joined.push_back(' ');
            joined += name;
            first = false;
        }
        for (const auto& [key, value] : attr.attributes) {
            if (key != "class" || value.empty()) continue;
            if (!first) joined.push_back(' ');
            joined += value;
            first = false;
        }
        out += " class=\"";
        out += escaper(joined);
        out.push_back('"');
    }
    static constexpr std::string_view kId[] = {"id"};
    const std::span<const std::string_view> owned(kId, attr.identifier.empty() ? 0 : 1);
    for (const KeyValueAttribute& attribute :
         key_value_attributes(attr.attributes, HtmlFlavor::Html5, true, true, owned)) {
        out.push_back(' ');
        out += attribute.prefix;
        out += attribute.key;
        out += "=\"";
        out += escaper(attribute.value);
        out.push_back('"');
    }
    return out;
}

}  // namespace varne
