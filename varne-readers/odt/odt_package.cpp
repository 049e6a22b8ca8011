// ODT reader entry: the package's parts and its styles (text, paragraph and list styles).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "varne-core/media.h"
#include "varne-core/package_worker.h"
#include "varne-core/unicode.h"
#include "varne-readers/odt/odt_limits.h"
#include "varne-readers/odt/odt_reader.h"
#include "varne-readers/odt/odt_utils.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

// Turns an ODT package's parts into document blocks: the styles of styles.xml and then of
// content.xml go into lookup tables in one OdtReaderState, and the body text is then converted
// against them. read_odt_with_media is the entry; its callback passes through convert_odt_package
// and run_odt_reader, which builds the state. The tables are keyed by the raw style names, since
// references in the content use those. Parent chains and missing list levels are settled by the
// resolve functions at lookup, not while parsing, so the order in which styles are defined does
// not matter. The state's budgets must be set before the body conversion starts, as that
// conversion spends them.
bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The name a style is shown with: each "_hh_" (one to six hex digits naming a Unicode scalar
// value) becomes its character, so Source_20_Text reads "Source Text".
std::string decode_style_name(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '_') {
            // The scan stops after six digits, so a longer run ends on another hex digit instead
            // of an underscore and stays literal. For "_20_" it stops three places past i, which
            // gives two digits and the code 0x20.
            std::size_t end = i + 1;
            while (end < raw.size() && end - i <= 6 && is_hex_digit(raw[end])) ++end;
            const std::size_t digits = end - i - 1;
            if (digits >= 1 && digits <= 6 && end < raw.size() && raw[end] == '_') {
                std::uint32_t code = 0;
                std::from_chars(raw.data() + i + 1, raw.data() + end, code, 16);
                // Surrogates and values past the last code point have no UTF-8 form, so such an
                // escape is kept as written.
                if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    unicode::append_utf8(out, static_cast<char32_t>(code));
                    i = end + 1;
                    continue;
                }
            }
        }
        // Only this one character is copied when no escape is recognised, so an escape that starts
        // right after it is still found: in "a__20_b" the first underscore stays and the second
        // opens the escape, giving "a_ b".
        out += raw[i];
        ++i;
    }
    return out;
}

// Bold is the keyword or a plain number of 700 and more; signs other than one leading plus,
// fractions and other keywords count as not bold.
bool is_bold_weight(std::string_view weight) {
    if (weight == "bold") return true;
    if (!weight.empty() && weight.front() == '+') weight.remove_prefix(1);
    if (weight.empty() || !std::all_of(weight.begin(), weight.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    while (weight.size() > 1 && weight.front() == '0') weight.remove_prefix(1);
    // Digits are compared as text, so no length of number can overflow. With leading zeros gone,
    // four or more digits exceed 700, and among three-digit strings text order is numeric order:
    // "0700" and "1000" are bold, "650" is not.
    return weight.size() > 3 || (weight.size() == 3 && weight >= "700");
}

// Only the first word decides; a font size after it is ignored. "super 58%" is superscript, "-33%
// 58%" is subscript and "0% 100%" is normal.
OdtTextPosition read_text_position(std::string_view value) {
    constexpr std::string_view kSpaces = " \t\n\r\f";
    const std::size_t start = value.find_first_not_of(kSpaces);
    if (start == std::string_view::npos) return OdtTextPosition::Normal;
    value.remove_prefix(start);
    std::string_view word = value.substr(0, value.find_first_of(kSpaces));
    if (word.starts_with("super")) return OdtTextPosition::Superscript;
    if (word.starts_with("sub")) return OdtTextPosition::Subscript;
    while (!word.empty() && word.back() == '%') word.remove_suffix(1);
    // from_chars does not accept a leading plus, so it is dropped first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    double number = 0;
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), number);
    // The number must fill the whole word, so "33pt" is normal. from_chars also reads "nan", which
    // has no sign to go by and is turned away here.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || std::isnan(number))
        return OdtTextPosition::Normal;
    if (number > 0) return OdtTextPosition::Superscript;
    if (number < 0) return OdtTextPosition::Subscript;
    return OdtTextPosition::Normal;
}

OdtTextStyle read_text_style(const XmlDomElement& style, std::string_view decoded_name) {
    OdtTextStyle out;
    // Set before the early return below, so that a style without text properties can still mark
    // code.
    out.code = decoded_name == "Source Text";
    const XmlDomElement* props = odt_child(style, "text-properties");
    if (props == nullptr) return out;
    if (auto weight = odt_attribute(*props, "font-weight")) out.bold = is_bold_weight(*weight);
    // This assigns the flag while the underline step below only raises it; in the other order a
    // "normal" font style would erase the emphasis that underlining gave.
    if (auto font_style = odt_attribute(*props, "font-style"))
        out.emphasis = *font_style == "italic" || *font_style == "oblique";
    // Underlining has no flag of its own: it reads as emphasis.
    if (auto underline = odt_attribute(*props, "text-underline-style"); underline && *underline != "none")
        out.emphasis = true;
    if (auto strike = odt_attribute(*props, "text-line-through-style"); strike && *strike != "none")
        out.strikeout = true;
    if (auto position = odt_attribute(*props, "text-position")) out.position = read_text_position(*position);
    return out;
}

// Records only what the style itself states. The parent is kept by name, as it may be defined
// later or in the other part; resolve_odt_paragraph_style follows it.
OdtParagraphStyle read_paragraph_style(const XmlDomElement& style, std::string_view decoded_name) {
    OdtParagraphStyle out;
    if (const XmlDomElement* props = odt_child(style, "paragraph-properties"))
        if (auto margin = odt_attribute(*props, "margin-left")) out.margin_left = parse_odt_length(*margin);
    if (auto parent = odt_attribute(style, "parent-style-name")) out.parent = std::string(*parent);
    out.preformatted = decoded_name == "Preformatted Text";
    return out;
}

std::optional<double> read_section_margin(const XmlDomElement& style) {
    const XmlDomElement* props = odt_child(style, "section-properties");
    if (props == nullptr) return std::nullopt;
    if (auto margin = odt_attribute(*props, "margin-left")) return parse_odt_length(*margin);
    return std::nullopt;
}

ListNumberStyle number_style_for(std::string_view format) {
    if (format == "a") return ListNumberStyle::LowerAlpha;
    if (format == "A") return ListNumberStyle::UpperAlpha;
    if (format == "i") return ListNumberStyle::LowerRoman;
    if (format == "I") return ListNumberStyle::UpperRoman;
    return ListNumberStyle::Decimal;
}

// The prefix matters only beside a closing parenthesis: "(" with ")" encloses, while "(" with "."
// is still a period. A missing attribute equals none of these strings and so ends in the default.
ListNumberDelimiter delimiter_for(std::optional<std::string_view> suffix, std::optional<std::string_view> prefix) {
    if (suffix == ")") return prefix == "(" ? ListNumberDelimiter::EnclosingParens : ListNumberDelimiter::CloseParen;
    if (suffix == ".") return ListNumberDelimiter::Period;
    return ListNumberDelimiter::Default;
}

OdtListStyle read_list_style(const XmlDomElement& list_style) {
    OdtListStyle out;
    for (const XmlDomNode& node : list_style.children) {
        const XmlDomElement* child = node.get_if<XmlDomElement>();
        if (child == nullptr) continue;
        std::int32_t level = 1;
        if (auto value = odt_attribute(*child, "level")) level = parse_odt_int32(*value).value_or(1);
        const std::string_view name = odt_local_name(child->name);
        // Stays at its defaults for bullet and image levels, and also for a number level whose
        // format is missing or empty.
        OdtListLevel entry;
        if (name == "list-level-style-number") {
            auto format = odt_attribute(*child, "num-format");
            if (format && !format->empty()) {
                entry.number_style = number_style_for(*format);
                entry.delimiter = delimiter_for(odt_attribute(*child, "num-suffix"), odt_attribute(*child, "num-prefix"));
                entry.start = 1;
                if (auto start = odt_attribute(*child, "start-value")) entry.start = parse_odt_int32(*start).value_or(1);
            }
        } else if (name != "list-level-style-bullet" && name != "list-level-style-image") {
            // Other children must not reach the insertion below: one without a level attribute
            // would count as level 1 and replace the real entry there.
            continue;
        }
        out.levels.insert_or_assign(level, entry);
    }
    return out;
}

}  // namespace

std::string_view odt_local_name(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> odt_attribute(const XmlDomElement& element, std::string_view local_name) {
    return get_attribute_local(element.attributes, local_name);
}

const XmlDomElement* odt_child(const XmlDomElement& element, std::string_view local_name) {
    return find_child_by_local_name(element.children, local_name);
}

// Succeeds only when the whole text is a number that fits 32 bits: "+5" gives 5, while "5px", an
// empty text and 3000000000 give nothing.
std::optional<std::int32_t> parse_odt_int32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this check "+-5" would pass as -5 once the plus is gone.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Called once per part, and a later style replaces an earlier one of the same name and kind, so
// definitions in content.xml win over those in styles.xml.
void parse_odt_styles(OdtReaderState& state, const std::vector<XmlDomNode>& nodes) {
    for (const XmlDomNode& node : nodes) {
        const XmlDomElement* group = node.get_if<XmlDomElement>();
        if (group == nullptr) continue;
        const std::string_view group_name = odt_local_name(group->name);
        if (group_name != "styles" && group_name != "automatic-styles") continue;
        for (const XmlDomNode& child_node : group->children) {
            const XmlDomElement* child = child_node.get_if<XmlDomElement>();
            if (child == nullptr) continue;
            const std::string_view kind = odt_local_name(child->name);
            auto name = odt_attribute(*child, "name");
            if (!name) continue;
            if (kind == "list-style") {
                state.list_styles.insert_or_assign(std::string(*name), read_list_style(*child));
            } else if (kind == "style") {
                // The decoded name serves only to recognise "Source Text" and "Preformatted Text";
                // the table key remains the raw name.
                const std::string decoded = decode_style_name(*name);
                const auto family = odt_attribute(*child, "family");
                if (family == "text")
                    state.text_styles.insert_or_assign(std::string(*name), read_text_style(*child, decoded));
                else if (family == "paragraph")
                    state.paragraph_styles.insert_or_assign(std::string(*name), read_paragraph_style(*child, decoded));
                else if (family == "section")
                    if (std::optional<double> margin = read_section_margin(*child))
                        state.section_margins.insert_or_assign(std::string(*name), *margin);
            }
        }
    }
}

// The margin comes from the nearest style in the chain that has one, while preformatted holds if
// any style visited has it. A style with no margin whose parent sets 2 and whose grandparent sets
// 5 gets 2.
std::pair<std::optional<double>, bool> resolve_odt_paragraph_style(const OdtReaderState& state, std::string_view name) {
    std::optional<double> margin;
    bool preformatted = false;
    // The cap also ends a chain whose parents form a loop.
    for (int i = 0; i < kOdtMaxStyleChain; ++i) {
        auto found = state.paragraph_styles.find(name);
        if (found == state.paragraph_styles.end()) break;
        const OdtParagraphStyle& style = found->second;
        if (!margin && style.margin_left) margin = style.margin_left;
        preformatted = preformatted || style.preformatted;
        if (!style.parent) break;
        // The view points into the style table, which is not changed during the walk.
        name = *style.parent;
    }
    return {margin, preformatted};
}

// Uses the closest defined level at or below the one asked for, or else the lowest defined. With
// levels 1 and 3, asking for 2 gives 1 and asking for 5 gives 3; with only 2 and 3, asking for 1
// gives 2.
std::optional<OdtListLevel> resolve_odt_list_level(const OdtReaderState& state,
                                                   const std::optional<std::string>& list_style, std::int32_t level) {
    if (!list_style) return std::nullopt;
    auto found = state.list_styles.find(*list_style);
    // An empty level map must leave here, as the last line dereferences its first entry.
    if (found == state.list_styles.end() || found->second.levels.empty()) return std::nullopt;
    const auto& levels = found->second.levels;
    auto above = levels.upper_bound(level);
    if (above != levels.begin()) return std::prev(above)->second;
    return levels.begin()->second;
}

ConvertError odt_part_not_well_formed(std::string_view name) {
    return ConvertError(ConvertError::Container, std::string(name) + " is not well-formed XML");
}

// A part that is there but is no complete XML document (cut short, say) fails the package: what
// it holds would otherwise be lost without a word. A missing styles part is no error.
Result<Blocks> convert_odt_package(OdtReaderState& state) {
    if (const std::optional<std::string_view> styles = state.parts.find("styles.xml")) {
        bool complete = false;
        std::optional<XmlDomElement> root = parse_xml_dom(*styles, kOfficeXmlMaxDepth, XmlDomFilter{}, &complete);
        if (!complete) return odt_part_not_well_formed("styles.xml");
        parse_odt_styles(state, root->children);
    }
    const std::optional<std::string_view> content = state.parts.find("content.xml");
    if (!content) return ConvertError(ConvertError::Container, "could not find content.xml");
    bool complete = false;
    std::optional<XmlDomElement> root = parse_xml_dom(*content, kOfficeXmlMaxDepth, XmlDomFilter{}, &complete);
    if (!root || !complete) return odt_part_not_well_formed("content.xml");
    parse_odt_styles(state, root->children);
    // The budgets shrink to the size of the content part: for 20,000 bytes, running text gets at
    // most 20,000 spaces and code gets 640,000.
    state.heading_text_budget = std::min<std::uint64_t>(state.heading_text_budget, content->size());
    state.table_padding = TablePaddingAllowance(content->size());
    state.spaces_left = std::min<std::uint64_t>(state.spaces_left, content->size());
    state.code_spaces_left = kOdtMaxCodeSpacesPerContentByte * content->size();
    const XmlDomElement* body = odt_child(*root, "body");
    const XmlDomElement* text = body != nullptr ? odt_child(*body, "text") : nullptr;
    // A package without a text body is an empty document, not an error.
    if (text == nullptr) return Blocks{};
    // Formula reading only notes the first damaged part in the state and carries on, so the
    // failure is raised after conversion; an error from the conversion itself comes first.
    Result<Blocks> blocks = convert_odt_block_content(state, *text, 1, std::nullopt, false);
    // A formula object read on the way may be damaged.
    if (blocks.ok() && state.damaged_part) return std::move(*state.damaged_part);
    return blocks;
}

// Each run starts with a fresh state, so styles, identifiers and spent budgets do not carry over
// between documents. Pictures reach the caller through the media bag.
Result<Blocks> run_odt_reader(const ZipParts& parts, MediaBag& media) {
    OdtReaderState state(parts, media);
    return convert_odt_package(state);
}

Result<Blocks> convert_odt_package(const ZipParts& parts, const ReaderOptions& /*options*/, MediaBag& media) {
    return run_odt_reader(parts, media);
}

Result<ReadResult> read_odt_with_media(std::string_view bytes, const ReaderOptions& options) {
    return read_zip_package_on_worker(
        bytes, options, [](const ZipParts& parts, const ReaderOptions& opts, MediaBag& media) -> Result<Document> {
            Result<Blocks> blocks = convert_odt_package(parts, opts, media);
            if (!blocks) return std::move(blocks).error();
            Document document;
            document.blocks = std::move(blocks).value();
            return document;
        });
}

}  // namespace varne
