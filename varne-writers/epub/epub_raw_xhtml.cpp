// Raw HTML that a content document may hold as it is: well-formed markup of a fixed set of
// elements, written back in XHTML form, and (in EPUB 3) whole SVG drawings. Attributes that may
// not stand on their element keep their values under "data-" names where the page allows them.
// Scripts, event handlers, styles, other embedded content and anything the parser does not
// understand are never part of it; a picture is written as its description.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "varne-writers/epub/epub_internal.h"
#include "varne-writers/html/html_writer.h"
#include "varne-core/ascii.h"

namespace varne {

namespace {

constexpr bool is_html_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool in(std::string_view name, std::initializer_list<std::string_view> names) noexcept {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements of running text, valid in a paragraph.
bool is_phrasing_element(std::string_view name, bool epub3) noexcept {
    if (in(name, {"a", "abbr", "b", "br", "cite", "code", "del", "dfn", "em", "i", "img", "ins", "kbd", "q", "samp",
                  "small", "span", "strong", "sub", "sup", "var"}))
        return true;
    return epub3 && in(name, {"bdi", "mark", "s", "u", "time", "wbr"});
}

bool is_flow_element(std::string_view name, bool epub3) noexcept {
    if (in(name, {"address", "blockquote", "caption", "col", "colgroup", "dd", "div", "dl", "dt", "h1", "h2", "h3",
                  "h4", "h5", "h6", "hr", "li", "ol", "p", "pre", "table", "tbody", "td", "tfoot", "th", "thead", "tr",
                  "ul"}))
        return true;
    return epub3 && in(name, {"article", "aside", "figcaption", "figure", "footer", "header", "section"});
}

bool is_void_element(std::string_view name) noexcept { return in(name, {"br", "col", "hr", "img", "wbr"}); }

bool all_digits(std::string_view v, bool sign) noexcept {
    if (sign && !v.empty() && v.front() == '-') v.remove_prefix(1);
    return !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), is_ascii_digit);
}

// The scheme of an address, lower case, read as a browser reads it: leading controls and
// spaces and every tab and line break left out. Empty when the address has none.
std::string address_scheme(std::string_view v) {
    std::string scheme;
    std::size_t i = 0;
    while (i < v.size() && static_cast<unsigned char>(v[i]) <= 0x20) ++i;
    for (; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') return scheme.empty() || !is_ascii_letter(scheme.front()) ? std::string() : scheme;
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) break;
        scheme += ascii_lower(c);
    }
    return {};
}

// A link address without a scheme, or with one of the schemes a reading system opens itself.
bool is_plain_address(std::string_view v) {
    for (const char c : v)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\')
            return false;
    const std::string scheme = address_scheme(v);
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

// An identifier that the page may carry: in EPUB 3 (HTML) any text without white space, in
// EPUB 2 (XHTML 1.1) an XML name.
bool is_page_identifier(std::string_view value, bool epub3) noexcept {
    if (!epub3) return is_unprefixed_xml_name(value);
    return !value.empty() && std::none_of(value.begin(), value.end(), is_html_space);
}

// Whether an attribute is kept on the element, with its (decoded) value.
bool keeps_attribute(std::string_view element, std::string_view name, std::string_view value, bool epub3) {
    if (name == "class" || name == "title" || name == "xml:lang") return true;
    if (name == "id") return is_page_identifier(value, epub3);
    if (name == "lang" || name == "epub:type") return epub3;
    if (name == "dir") return value == "ltr" || value == "rtl" || (epub3 && value == "auto");
    // The address of a link keeps its place whatever it holds, as one of the tree does (the
    // library does not sanitise); characters an address may not hold are percent-encoded once it
    // is resolved.
    if (name == "href") return element == "a";
    if (name == "colspan" || name == "rowspan") return (element == "td" || element == "th") && all_digits(value, false);
    if (name == "scope") return element == "th" && in(value, {"row", "col", "rowgroup", "colgroup"});
    if (name == "headers") return element == "td" || element == "th";
    if (name == "span") return (element == "col" || element == "colgroup") && all_digits(value, false);
    if (name == "cite") return in(element, {"blockquote", "q", "del", "ins"}) && is_plain_address(value);
    if (name == "datetime") return element == "del" || element == "ins" || (epub3 && element == "time");
    if (!epub3) return false;
    if (name == "start") return element == "ol" && all_digits(value, true);
    if (name == "reversed") return element == "ol";
    if (name == "type") return element == "ol" && value.size() == 1 && in(value, {"1", "a", "A", "i", "I"});
    if (name == "value") return element == "li" && all_digits(value, true);
    return false;
}

// How an attribute of raw HTML goes on the page.
enum class AttributeForm : std::uint8_t { Drop, Keep, Data };

// Attributes are treated as the renderer treats those of the tree: one that may not stand on its
// element keeps its value under a "data-" name in EPUB 3; EPUB 2 keeps only what XHTML 1.1 has
// there. What could run or fetch (event handlers, styles, link addresses of other schemes) and
// names that no "data-" name can hold are never written.
AttributeForm raw_attribute_form(std::string_view element, std::string_view name, std::string_view value,
                                 bool epub3) {
    if (keeps_attribute(element, name, value, epub3)) return AttributeForm::Keep;
    if (name.starts_with("on") || name == "style" || name.starts_with("xmlns") ||
        name.find(':') != std::string_view::npos)
        return AttributeForm::Drop;
    if (in(name, {"href", "src", "cite", "action", "formaction", "poster", "data", "background", "longdesc"}) &&
        !is_plain_address(value))
        return AttributeForm::Drop;
    if (!epub3) {
        const bool presentation = name == "width" || name == "height" || name == "align";
        return presentation && xhtml11_takes(name, element) ? AttributeForm::Keep : AttributeForm::Drop;
    }
    if (name == "role" || name == "hidden" || name == "translate" || (name.starts_with("aria-") && name.size() > 5) ||
        (name.starts_with("data-") && name.size() > 5))
        return AttributeForm::Keep;
    return AttributeForm::Data;
}

class RawXhtmlParser {
public:
    RawXhtmlParser(std::string_view html, bool epub3, bool block) : html_(html), epub3_(epub3), block_(block) {}

    EpubRawXhtml run() {
        EpubRawXhtml result;
        std::vector<std::string> open;
        std::size_t tags = 0;
        bool only_tag = true;  // nothing but one tag and white space
        std::string last_name;
        bool last_closes = false;
        bool stray_close = false;
        while (pos_ < html_.size()) {
            if (html_[pos_] != '<' || pos_ + 1 >= html_.size() ||
                !(is_ascii_letter(html_[pos_ + 1]) || html_[pos_ + 1] == '/' || html_[pos_ + 1] == '!')) {
                const std::size_t end = std::min(html_.find('<', pos_ + 1), html_.size());
                const std::string_view text = html_.substr(pos_, end - pos_);
                if (text.find_first_not_of(" \t\r\n\f") != std::string_view::npos) {
                    only_tag = false;
                    if (open.empty()) result.root_text = true;
                    // Text stands only where the element around it holds text.
                    else if (!epub_content_takes_text(epub_element_content(open.back(), epub3_))) return result;
                }
                escape_xml_text(html_text(text), out_);
                pos_ = end;
                continue;
            }
            if (html_.substr(pos_, 4) == "<!--") {
                const std::size_t end = html_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return result;
                pos_ = end + 3;
                only_tag = false;
                continue;
            }
            if (html_[pos_ + 1] == '!') return result;
            if (epub3_ && starts_svg()) {
                // A drawing is whole or nothing: it ends inside this piece.
                if (!open.empty() && !epub_element_fits("svg", epub_element_content(open.back(), epub3_)))
                    return result;
                if (!read_svg()) return result;
                if (open.empty()) result.roots.emplace_back("svg");
                ++tags;
                last_name = "svg";
                last_closes = false;
                continue;
            }
            Tag tag;
            if (!read_tag(tag)) return result;
            // Each element stands only where its parent may hold it (an item in a list, a row in
            // a table); what a lone start tag stands in is for its list to tell.
            if (!tag.closing && !open.empty() &&
                !epub_element_fits(tag.name, epub_element_content(open.back(), epub3_)))
                return result;
            if (open.empty() && !tag.closing) result.roots.push_back(tag.name);
            ++tags;
            last_name = tag.name;
            last_closes = tag.closing;
            if (tag.closing) {
                if (open.empty()) {
                    stray_close = true;  // fits only as a lone end tag
                    continue;
                }
                if (open.back() != tag.name) return result;
                open.pop_back();
                out_ += "</" + tag.name + ">";
            } else if (!tag.self_closing) {
                open.push_back(tag.name);
            }
        }
        const bool lone_tag = only_tag && tags == 1;
        if (lone_tag && last_closes) {
            result.roots.clear();
            result.shape = EpubRawXhtml::Shape::Close;
            result.name = last_name;
            result.xhtml = "</" + last_name + ">";
            return result;
        }
        if (lone_tag && open.size() == 1) {
            result.shape = EpubRawXhtml::Shape::Open;
            result.name = last_name;
            result.xhtml = std::move(out_);
            result.roots.clear();
            take_positions(result);
            return result;
        }
        if (!open.empty() || stray_close || tags == 0) return result;
        result.shape = EpubRawXhtml::Shape::Whole;
        result.xhtml = std::move(out_);
        take_positions(result);
        return result;
    }

private:
    void take_positions(EpubRawXhtml& result) {
        result.identifiers = std::move(identifiers_);
        result.links = std::move(links_);
        result.references = std::move(references_);
    }

    struct Tag {
        std::string name;
        bool closing = false;
        bool self_closing = false;
    };

    // Where the "id" attribute stands among the attributes read_attributes wrote.
    struct WrittenId {
        std::size_t at = std::string::npos;
        std::size_t length = 0;
        std::string value;
    };

    // Whether `pos_` is on an "<svg" start tag.
    bool starts_svg() const {
        if (html_.size() - pos_ < 5) return false;
        const std::string_view name = html_.substr(pos_ + 1, 3);
        return ascii_lower(name[0]) == 's' && ascii_lower(name[1]) == 'v' && ascii_lower(name[2]) == 'g' &&
               (is_html_space(html_[pos_ + 4]) || html_[pos_ + 4] == '>' || html_[pos_ + 4] == '/');
    }

    // A name as written: SVG names are case-sensitive.
    std::string read_svg_name() {
        const std::size_t start = pos_;
        while (pos_ < html_.size() && (is_ascii_letter(html_[pos_]) || is_ascii_digit(html_[pos_]) ||
                                       html_[pos_] == '-' || html_[pos_] == '_' || html_[pos_] == ':' ||
                                       html_[pos_] == '.'))
            ++pos_;
        return std::string(html_.substr(start, pos_ - start));
    }

    // An SVG drawing from its start tag to the end tag that closes it, written as SVG in its own
    // namespace. Shapes, text, groups, gradients and the like stay with their presentation
    // attributes; scripts, styles, foreign content, event handlers and references outside the
    // drawing are left out. False when the markup is malformed or does not end.
    bool read_svg() {
        std::vector<std::string> open;
        std::size_t skipped = 0;  // depth inside an element that is left out
        std::size_t root_end = 0;
        bool xlink = false;
        std::string out;
        std::vector<EpubRawXhtml::Identifier> identifiers;  // positions in `out`
        while (pos_ < html_.size()) {
            if (html_[pos_] != '<') {
                const std::size_t end = std::min(html_.find('<', pos_), html_.size());
                if (skipped == 0) escape_xml_text(html_text(html_.substr(pos_, end - pos_)), out);
                pos_ = end;
                continue;
            }
            if (html_.substr(pos_, 4) == "<!--") {
                const std::size_t end = html_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return false;
                pos_ = end + 3;
                continue;
            }
            if (pos_ + 1 >= html_.size() || html_[pos_ + 1] == '!' || html_[pos_ + 1] == '?') return false;
            ++pos_;
            const bool closing = html_[pos_] == '/';
            if (closing) ++pos_;
            const std::string name = read_svg_name();
            if (name.empty()) return false;
            if (closing) {
                skip_space();
                if (pos_ >= html_.size() || html_[pos_] != '>' || open.empty() || open.back() != name) return false;
                ++pos_;
                open.pop_back();
                if (skipped > 0) {
                    --skipped;
                } else {
                    out += "</" + name + ">";
                }
                if (open.empty()) break;
                continue;
            }
            const bool keep = skipped == 0 && is_svg_element(name) && (open.empty() ? name == "svg" : name != "svg");
            if (open.empty() && !keep) return false;
            std::string attributes;
            WrittenId written_id;
            const std::optional<bool> closes = read_attributes(
                [this] { return read_svg_name(); },
                [&](const std::string& attribute, const std::optional<std::string>& value) {
                    // An attribute without value is left out.
                    if (!keep || !value || !keeps_svg_attribute(attribute, *value)) return AttributeForm::Drop;
                    if (attribute == "xlink:href") xlink = true;
                    return AttributeForm::Keep;
                },
                attributes, written_id);
            if (!closes) return false;
            const bool self_closing = *closes;
            if (!self_closing) open.push_back(name);
            if (!keep) {
                if (!self_closing) ++skipped;
                continue;
            }
            out += '<';
            out += name;
            if (open.size() <= 1 && name == "svg" && root_end == 0) {
                out += " xmlns=\"http://www.w3.org/2000/svg\"";
                root_end = out.size();
            }
            if (written_id.at != std::string::npos)
                identifiers.push_back({std::move(written_id.value), out.size() + written_id.at, written_id.length});
            out += attributes;
            out += self_closing ? " />" : ">";
            if (self_closing && open.empty()) break;
        }
        if (!open.empty()) return false;
        if (xlink) {
            constexpr std::string_view declaration = " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
            out.insert(root_end, declaration);
            // Every attribute of the drawing comes after the declaration.
            for (EpubRawXhtml::Identifier& identifier : identifiers) identifier.at += declaration.size();
        }
        for (EpubRawXhtml::Identifier& identifier : identifiers) {
            identifier.at += out_.size();
            identifiers_.push_back(std::move(identifier));
        }
        out_ += out;
        return true;
    }

    static bool is_svg_element(std::string_view name) {
        return in(name, {"svg", "g", "defs", "title", "desc", "symbol", "use", "path", "rect", "circle", "ellipse",
                         "line", "polyline", "polygon", "text", "tspan", "textPath", "linearGradient",
                         "radialGradient", "stop", "clipPath", "mask", "pattern", "marker"});
    }

    // Presentation and geometry attributes; a reference only to a part of the drawing itself.
    static bool keeps_svg_attribute(std::string_view name, std::string_view value) {
        if (name == "xlink:href" || name == "href") return value.starts_with('#') && is_plain_address(value);
        if (name == "id") return is_unprefixed_xml_name(value);
        if (name == "xml:space" || name == "xml:lang") return true;
        if (name == "style" || name.find(':') != std::string_view::npos || name.starts_with("xmlns")) return false;
        if (name.size() > 2 && ascii_lower(name[0]) == 'o' && ascii_lower(name[1]) == 'n') return false;
        // Paint from elsewhere (url(...) other than a fragment of this drawing) is not fetched.
        for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
            std::size_t k = at + 4;
            while (k < value.size() && (is_html_space(value[k]) || value[k] == '\'' || value[k] == '"')) ++k;
            if (k >= value.size() || value[k] != '#') return false;
        }
        return true;
    }

    bool allowed(std::string_view name) const {
        return is_phrasing_element(name, epub3_) || (block_ && is_flow_element(name, epub3_));
    }

    void skip_space() {
        while (pos_ < html_.size() && is_html_space(html_[pos_])) ++pos_;
    }

    // An attribute's value after its "=": quoted, or up to a space or ">", with references
    // decoded. Nothing when the text ends first or a quote is left open.
    std::optional<std::string> read_attribute_value() {
        skip_space();
        if (pos_ >= html_.size()) return std::nullopt;
        const char quote = html_[pos_];
        std::size_t begin = pos_;
        std::size_t end = pos_;
        if (quote == '"' || quote == '\'') {
            begin = pos_ + 1;
            end = html_.find(quote, begin);
            if (end == std::string_view::npos) return std::nullopt;
            pos_ = end + 1;
        } else {
            while (end < html_.size() && !is_html_space(html_[end]) && html_[end] != '>') ++end;
            pos_ = end;
        }
        return html_text(html_.substr(begin, end - begin));
    }

    // The attributes of a start tag after its name, up to and with its ">" or "/>": each that
    // `keep(name, value)` writes (value absent: nothing; keep may change it) is appended to
    // `attributes` as name="value", or as data-name="value" when keep says so, an attribute
    // without value as name="name", the way XHTML writes it; `id` says where a written "id"
    // stands, `written` where each written name begins. Nothing when the tag is malformed, does
    // not end or repeats an attribute; otherwise whether it closes itself. Of two attributes that
    // would be written under one name the first is.
    template <class ReadName, class Keep>
    std::optional<bool> read_attributes(ReadName read_attribute_name, Keep keep, std::string& attributes,
                                        WrittenId& id,
                                        std::vector<std::pair<std::string, std::size_t>>* written = nullptr) {
        std::unordered_set<std::string> seen;
        std::unordered_set<std::string> names;  // as written
        while (true) {
            skip_space();
            if (pos_ >= html_.size()) return std::nullopt;
            if (html_[pos_] == '>') {
                ++pos_;
                return false;
            }
            if (html_[pos_] == '/') {
                if (pos_ + 1 >= html_.size() || html_[pos_ + 1] != '>') return std::nullopt;
                pos_ += 2;
                return true;
            }
            const std::string name = read_attribute_name();
            if (name.empty()) return std::nullopt;
            if (!seen.insert(name).second) return std::nullopt;
            skip_space();
            std::optional<std::string> value;
            if (pos_ < html_.size() && html_[pos_] == '=') {
                ++pos_;
                value = read_attribute_value();
                if (!value) return std::nullopt;
            }
            const AttributeForm form = keep(name, value);
            if (form == AttributeForm::Drop) continue;
            std::string written_name = form == AttributeForm::Data ? "data-" + name : name;
            if (!names.insert(written_name).second) continue;
            const std::size_t at = attributes.size();
            write_attribute(written_name, value ? *value : name, attributes);
            if (written_name == "id") id = {at, attributes.size() - at, value ? *value : name};
            if (written != nullptr) written->emplace_back(std::move(written_name), at + 1);
        }
    }

    static void write_attribute(std::string_view name, std::string_view value, std::string& attributes) {
        attributes += ' ';
        attributes += name;
        attributes += "=\"";
        escape_xml_attribute(value, attributes);
        attributes += '"';
    }

    std::string read_name() {
        std::string name;
        while (pos_ < html_.size() && (is_ascii_letter(html_[pos_]) || is_ascii_digit(html_[pos_]) ||
                                       html_[pos_] == '-' || html_[pos_] == '_' || html_[pos_] == ':' ||
                                       html_[pos_] == '.'))
            name += ascii_lower(html_[pos_++]);
        return name;
    }

    // One start or end tag at `pos_`, written to the output (start tags only; the caller writes
    // end tags once it knows they close what is open). False when the tag is malformed or its
    // element is not allowed.
    bool read_tag(Tag& tag) {
        ++pos_;
        if (html_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        tag.name = read_name();
        if (tag.name.empty() || !allowed(tag.name)) return false;
        if (tag.closing) {
            skip_space();
            if (pos_ >= html_.size() || html_[pos_] != '>') return false;
            ++pos_;
            return !is_void_element(tag.name);
        }
        if (tag.name == "img") return read_picture(tag);
        std::string attributes;
        WrittenId id;
        std::optional<std::string> anchor_name;
        std::vector<std::pair<std::string, std::size_t>> written;
        const std::optional<bool> closes = read_attributes(
            [this] { return read_name(); },
            [&](const std::string& name, std::optional<std::string>& value) {
                // An identifier without a value is empty: no identifier.
                if (name == "id" && !value) return AttributeForm::Drop;
                if (name == "id" || (tag.name == "a" && name == "name")) make_xml_name(value);
                if (tag.name == "a" && name == "name") {
                    if (value && is_page_identifier(*value, epub3_)) anchor_name = *value;
                    return AttributeForm::Drop;
                }
                return raw_attribute_form(tag.name, name, value.value_or(name), epub3_);
            },
            attributes, id, &written);
        if (!closes) return false;
        // An anchor's name is the target of links to it, as an identifier would be; neither page
        // kind has the attribute any more, so it becomes the anchor's identifier, or, when the
        // anchor has another one, the identifier of an empty span just before it.
        if (anchor_name && id.at == std::string::npos) {
            id = {attributes.size(), 0, *anchor_name};
            write_attribute("id", *anchor_name, attributes);
            id.length = attributes.size() - id.at;
        } else if (anchor_name && *anchor_name != id.value) {
            out_ += "<span";
            const std::size_t at = out_.size();
            write_attribute("id", *anchor_name, out_);
            identifiers_.push_back({*anchor_name, at, out_.size() - at});
            out_ += "></span>";
        }
        tag.self_closing = *closes;
        if (is_void_element(tag.name)) tag.self_closing = true;
        out_ += '<';
        out_ += tag.name;
        if (id.at != std::string::npos) identifiers_.push_back({std::move(id.value), out_.size() + id.at, id.length});
        for (const auto& [name, at] : written) {
            // A value escapes its quotes: the address runs from after `href="` to the next one.
            if (name == "href" && tag.name == "a") links_.push_back(out_.size() + at + 6);
            if (epub3_ && is_identifier_reference(name)) references_.push_back(out_.size() + at);
        }
        out_ += attributes;
        if (tag.self_closing && is_void_element(tag.name)) {
            out_ += " />";
        } else if (tag.self_closing) {
            out_ += "></" + tag.name + ">";
        } else {
            out_ += '>';
        }
        return true;
    }

    // XHTML 1.1 identifiers are XML names: in EPUB 2 one that is not becomes one, and links to
    // it follow (find_link_target).
    void make_xml_name(std::optional<std::string>& value) const {
        if (value && !epub3_ && !value->empty() && !is_unprefixed_xml_name(*value))
            value = xml_name_from_identifier(*value);
    }

    // A picture is not in the package (the package carries the pictures of the tree only): like
    // one of the tree, it shows its description, or its address when it has none, in a span
    // with its identifier and classes.
    bool read_picture(Tag& tag) {
        std::optional<std::string> alt;
        std::optional<std::string> src;
        std::string attributes;
        WrittenId id;
        const std::optional<bool> closes = read_attributes(
            [this] { return read_name(); },
            [&](const std::string& name, std::optional<std::string>& value) {
                if (name == "alt") alt = value;
                if (name == "src") src = value;
                if (name == "id") make_xml_name(value);
                const bool kept = (name == "id" || name == "class") && value &&
                                  keeps_attribute("span", name, *value, epub3_);
                return kept ? AttributeForm::Keep : AttributeForm::Drop;
            },
            attributes, id);
        if (!closes) return false;
        tag.self_closing = true;
        out_ += "<span";
        if (id.at != std::string::npos) identifiers_.push_back({std::move(id.value), out_.size() + id.at, id.length});
        out_ += attributes;
        out_ += '>';
        escape_xml_text(alt && !alt->empty() ? *alt : src.value_or(""), out_);
        out_ += "</span>";
        return true;
    }

    std::string_view html_;
    bool epub3_;
    bool block_;
    std::size_t pos_ = 0;
    std::string out_;
    std::vector<EpubRawXhtml::Identifier> identifiers_;  // positions in `out_`
    std::vector<std::size_t> links_;                     // positions in `out_`
    std::vector<std::size_t> references_;                // positions in `out_`
};

}  // namespace

EpubContent epub_element_content(std::string_view name, bool epub3) noexcept {
    if (name == "blockquote") return epub3 ? EpubContent::Flow : EpubContent::Block;
    if (in(name, {"article", "aside", "dd", "div", "figcaption", "footer", "header", "li", "section", "td", "th"}))
        return EpubContent::Flow;
    if (name == "figure") return EpubContent::Figure;
    if (name == "dl") return EpubContent::DefinitionList;
    if (name == "ul" || name == "ol") return EpubContent::List;
    if (name == "table") return EpubContent::Table;
    if (in(name, {"thead", "tbody", "tfoot"})) return EpubContent::TableSection;
    if (name == "tr") return EpubContent::Row;
    if (name == "colgroup") return EpubContent::ColumnGroup;
    if (is_void_element(name) || name == "svg") return EpubContent::Nothing;
    // Paragraphs, headings, terms, captions, preformatted text and the elements of text.
    return EpubContent::Phrasing;
}

bool epub_element_fits(std::string_view name, EpubContent content) noexcept {
    using C = EpubContent;
    if (name == "li") return content == C::List;
    if (name == "dt" || name == "dd") return content == C::DefinitionList;
    if (name == "tr") return content == C::Table || content == C::TableSection;
    if (name == "td" || name == "th") return content == C::Row;
    if (in(name, {"caption", "colgroup", "thead", "tbody", "tfoot"})) return content == C::Table;
    if (name == "col") return content == C::ColumnGroup || content == C::Table;
    if (name == "figcaption") return content == C::Figure;
    const bool text = name == "svg" || is_phrasing_element(name, true);
    return content == C::Flow || content == C::Figure || (text ? content == C::Phrasing : content == C::Block);
}

EpubRawXhtml parse_epub_raw_xhtml(std::string_view html, bool epub3, bool block) {
    return RawXhtmlParser(html, epub3, block).run();
}

bool xhtml_has_event_handler(std::string_view xhtml) {
    // Text and attribute values escape "<", so each "<" opens markup; values are quoted.
    std::size_t i = 0;
    while ((i = xhtml.find('<', i)) != std::string_view::npos) {
        ++i;
        if (i < xhtml.size() && xhtml[i] == '!' && xhtml.substr(i, 3) == "!--") {
            const std::size_t end = xhtml.find("-->", i + 3);
            if (end == std::string_view::npos) return false;
            i = end + 3;
            continue;
        }
        if (i >= xhtml.size() || !is_ascii_letter(xhtml[i])) continue;
        while (i < xhtml.size() && !is_html_space(xhtml[i]) && xhtml[i] != '>' && xhtml[i] != '/') ++i;
        while (i < xhtml.size() && xhtml[i] != '>') {
            if (is_html_space(xhtml[i]) || xhtml[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < xhtml.size() && !is_html_space(xhtml[i]) && xhtml[i] != '=' && xhtml[i] != '>' && xhtml[i] != '/')
                ++i;
            const std::string_view name = xhtml.substr(start, i - start);
            if (name.starts_with("on") && is_html_attribute_name(name)) return true;
            while (i < xhtml.size() && is_html_space(xhtml[i])) ++i;
            if (i >= xhtml.size() || xhtml[i] != '=') continue;
            ++i;
            while (i < xhtml.size() && is_html_space(xhtml[i])) ++i;
            if (i < xhtml.size() && (xhtml[i] == '"' || xhtml[i] == '\'')) {
                const std::size_t close = xhtml.find(xhtml[i], i + 1);
                if (close == std::string_view::npos) return false;
                i = close + 1;
            } else {
                while (i < xhtml.size() && !is_html_space(xhtml[i]) && xhtml[i] != '>') ++i;
            }
        }
    }
    return false;
}

}  // namespace varne
