// The DOCX parts that do not depend on the body: stored styles, settings, web settings, font
// table and theme, the generated highlighting styles, the footnote and comment wrappers, the
// document properties and the numbering part.
#include <charconv>
#include <set>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-highlight/highlight_token.h"
#include "varne-highlight/theme.h"
#include "varne-writers/docx/docx_internal.h"
#include "varne-writers/docx/docx_part_texts.h"

namespace varne {

namespace {

// The stored parts: the files under parts/.
constexpr std::string_view kStylesPart = embedded::kDocxStyles;
constexpr std::string_view kSettingsPart = embedded::kDocxSettings;
constexpr std::string_view kWebSettingsPart = embedded::kDocxWebSettings;
constexpr std::string_view kFontTablePart = embedded::kDocxFontTable;
constexpr std::string_view kThemePart = embedded::kDocxTheme;

// The last argument is the name of the element placed in the run, and type marks the footnote as a
// separator rather than a note with text.
XmlElement create_separator_footnote(std::string_view type, std::string_view id, std::string_view separator) {
    XmlElement footnote = xml_el("w:footnote", {{"w:type", type}, {"w:id", id}});
    XmlElement& paragraph = xml_add(footnote, xml_el("w:p"));
    XmlElement& run = xml_add(paragraph, xml_el("w:r"));
    xml_add(run, xml_el(separator));
    return footnote;
}

constexpr std::string_view kVariantTypesNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";

// Numbering: the level definitions of one abstract numbering.
XmlElement create_level_indent(std::uint32_t level) {
    XmlElement properties = xml_el("w:pPr");
    xml_add(properties,
            xml_el("w:ind", {{"w:left", u32_text(docx_level_indent(level))}, {"w:hanging", u32_text(kDocxListHanging)}}));
    return properties;
}

// Style 0 varies with depth: levels 0, 1 and 2 give decimal, lowerLetter and lowerRoman, and level
// 3 is decimal again. The other styles keep one format at every level, and values without a case
// fall back to decimal.
std::string_view ordered_number_format(std::uint8_t style, std::uint32_t level) {
    switch (style) {
        case 0: {
            constexpr std::string_view cycle[] = {"decimal", "lowerLetter", "lowerRoman"};
            return cycle[level % 3];
        }
        case 3: return "lowerRoman";
        case 4: return "upperRoman";
        case 5: return "lowerLetter";
        case 6: return "upperLetter";
        default: return "decimal";
    }
}

// Defines every level from 0 to kDocxMaxListLevel, so any level that clamp_level lets through has
// a definition. Without a definition argument the result is the numbering for continuation
// paragraphs, which indents like a list but shows a blank marker.
XmlElement create_abstract_numbering(std::uint32_t id, std::optional<DocxAbstractNumbering> definition) {
    XmlElement abstract = xml_el("w:abstractNum", {{"w:abstractNumId", u32_text(id)}});
    // Pads the value to eight characters, all of them valid hex digits: id 991 becomes "0000A991"
    // and id 99200 becomes "00A99200". Distinct ids therefore give distinct values.
    std::string nsid = "A" + u32_text(id);
    if (nsid.size() < 8) nsid.insert(0, 8 - nsid.size(), '0');
    xml_add(abstract, xml_val("w:nsid", nsid));
    xml_add(abstract, xml_val("w:multiLevelType", "multilevel"));
    for (std::uint32_t level = 0; level <= kDocxMaxListLevel; ++level) {
        XmlElement& lvl = xml_add(abstract, xml_el("w:lvl", {{"w:ilvl", u32_text(level)}}));
        std::string format = "bullet";
        std::string text;
        std::optional<std::string_view> font;
        if (!definition) {
            text = " ";
        } else if (definition->kind == DocxListKind::Bullet) {
            // Text and font are chosen by the same index because each marker is meant for its own
            // font; keep the two arrays in step.
            constexpr std::string_view texts[] = {"\xEF\x82\xB7", "o", "\xEF\x82\xA7"};
            constexpr std::string_view fonts[] = {"Symbol", "Courier New", "Wingdings"};
            text = texts[level % 3];
            font = fonts[level % 3];
        } else if (definition->kind == DocxListKind::Task) {
            // The detail field holds the task state, and the two markers are the same strings that
            // task_list_states recognises.
            text = definition->detail == 1 ? "\xE2\x98\x92" : "\xE2\x98\x90";
        } else {
            // The children of w:lvl have a fixed order in the schema: w:start comes before
            // w:numFmt, and w:rPr comes last. This is why the start is added inside the branch and
            // the font only after the indent.
            xml_add(lvl, xml_val("w:start", i64_text(definition->start)));
            format = ordered_number_format(definition->detail, level);
            // Word replaces %n with the counter of level n, counted from one, while level here
            // counts from zero. At level 0 the text is "%1", which becomes "%1)" for delimiter 2,
            // "(%1)" for delimiter 3 and "%1." otherwise.
            const std::string number = "%" + u32_text(level + 1);
            switch (definition->delimiter) {
                case 2: text = number + ")"; break;
                case 3: text = "(" + number + ")"; break;
                default: text = number + "."; break;
            }
        }
        xml_add(lvl, xml_val("w:numFmt", format));
        xml_add(lvl, xml_val("w:lvlText", text));
        xml_add(lvl, xml_val("w:lvlJc", "left"));
        xml_add(lvl, create_level_indent(level));
        if (font) {
            XmlElement& run = xml_add(lvl, xml_el("w:rPr"));
            xml_add(run, xml_el("w:rFonts", {{"w:ascii", *font}, {"w:hAnsi", *font}, {"w:cs", *font}, {"w:hint", "default"}}));
        }
    }
    return abstract;
}

// Instances that point to the same abstract numbering would go on with one another's count. With
// restart set to 1, a start override on every level makes this instance begin at its own start
// value instead.
XmlElement create_num_element(std::uint32_t num_id, std::uint32_t abstract_id, std::uint32_t restart, std::int32_t start) {
    XmlElement num = xml_el("w:num", {{"w:numId", u32_text(num_id)}});
    xml_add(num, xml_val("w:abstractNumId", u32_text(abstract_id)));
    if (restart == 1) {
        for (std::uint32_t level = 0; level <= kDocxMaxListLevel; ++level) {
            XmlElement& override_ = xml_add(num, xml_el("w:lvlOverride", {{"w:ilvl", u32_text(level)}}));
            xml_add(override_, xml_val("w:startOverride", i64_text(start)));
        }
    }
    return num;
}

}  // namespace

// The buffer has room for the 20 digits of the largest 64-bit value. std::to_chars writes no
// terminating null, so the string is built from the end pointer it returns.
std::string u32_text(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// The longest value, the smallest 64-bit integer, needs 20 characters with its sign.
std::string i64_text(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string_view stored_styles_part() { return kStylesPart; }
std::string_view stored_settings_part() { return kSettingsPart; }
std::string_view stored_web_settings_part() { return kWebSettingsPart; }
std::string_view stored_font_table_part() { return kFontTablePart; }
std::string_view stored_theme_part() { return kThemePart; }

namespace {

// Both id and properties are pasted in as markup, so a caller must escape an id that could hold
// special characters. Basing the style on VerbatimChar means that empty properties leave the code
// looking like plain verbatim text.
void append_token_style(std::string_view id, std::string_view properties, std::string& out) {
    out += "  <w:style w:type=\"character\" w:styleId=\"";
    out += id;
    out += "\">\n    <w:name w:val=\"";
    out += id;
    out += "\"/>\n    <w:basedOn w:val=\"VerbatimChar\"/>\n    <w:rPr>";
    out += properties;
    out += "</w:rPr>\n  </w:style>\n";
}

// The styles the stored part defines, and the token styles; custom styles may not take their ids.
bool is_defined_style_id(std::string_view id) {
    // Built by the first call and kept for the rest of the run. The entries are views into the
    // stored styles text, not copies.
    static const std::set<std::string_view, std::less<>> stored = [] {
        std::set<std::string_view, std::less<>> ids;
        constexpr std::string_view marker = "w:styleId=\"";
        // Each pass moves past the marker before reading up to the closing quote, so the next
        // search starts after this match and the loop ends.
        for (std::size_t at = kStylesPart.find(marker); at != std::string_view::npos; at = kStylesPart.find(marker, at)) {
            at += marker.size();
            ids.insert(kStylesPart.substr(at, kStylesPart.find('"', at) - at));
        }
        return ids;
    }();
    if (stored.contains(id)) return true;
    // The suffix alone does not reserve an id: what is left after removing its three characters
    // must be one of the known token names.
    if (!id.ends_with("Tok")) return false;
    for (std::string_view name : kTokenTypeNames) {
        if (id.substr(0, id.size() - 3) == name) return true;
    }
    return false;
}

}  // namespace

std::string build_highlighted_styles_part(const HighlightTheme& theme) {
    return build_styles_part(&theme, true, {});
}

// The additions are collected as text and inserted into the stored part in one step: token styles
// from the theme, then the token kinds the theme lacks, then custom styles. With highlighted false
// only the custom styles are added, and a null theme gives every token kind the plain look.
std::string build_styles_part(const HighlightTheme* theme, bool highlighted,
                              const std::map<std::string, DocxCustomStyle, std::less<>>& custom_styles) {
    std::string generated;
    if (highlighted && theme != nullptr) {
        for (const auto& [token, style] : theme->text_styles) {
            std::string name;
            // Token names come from the theme, so they are escaped before append_token_style puts
            // them into an attribute.
            escape_xml_attribute(token + "Tok", name);
            std::string properties;
            if (style.bold) properties += "<w:b/>";
            if (style.italic) properties += "<w:i/>";
            if (style.underline) properties += "<w:u w:val=\"single\"/>";
            if (style.text_color) {
                std::string_view color = *style.text_color;
                // w:color takes the hex digits without the leading '#'.
                if (color.starts_with('#')) color.remove_prefix(1);
                properties += "<w:color w:val=\"";
                escape_xml_attribute(color, properties);
                properties += "\"/>";
            }
            append_token_style(name, properties, generated);
        }
    }
    // Code runs name a style for every token kind; those the theme leaves out look like
    // Verbatim Char.
    if (highlighted) {
        for (std::string_view kind : kTokenTypeNames) {
            // Kinds the theme covers were written by the loop above; writing them again would
            // define the same style id twice.
            if (theme != nullptr && theme->text_styles.find(kind) != theme->text_styles.end()) continue;
            append_token_style(std::string(kind) + "Tok", "", generated);
        }
    }
    for (const auto& [id, style] : custom_styles) {
        // Token ids stay reserved even when highlighted is false, so whether a custom style is
        // written does not depend on highlighting.
        if (id.empty() || is_defined_style_id(id)) continue;
        // Paragraph styles are based on BodyText, while character styles have no base and add no
        // formatting of their own.
        generated += style.paragraph ? "  <w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\""
                                     : "  <w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"";
        escape_xml_attribute(id, generated);
        generated += "\">\n    <w:name w:val=\"";
        escape_xml_attribute(style.name, generated);
        generated += style.paragraph ? "\"/>\n    <w:basedOn w:val=\"BodyText\"/>\n  </w:style>\n"
                                     : "\"/>\n  </w:style>\n";
    }
    std::string part(kStylesPart);
    // The styles go just before the last closing tag, so they end up inside the root element. The
    // stored part must contain that exact tag, because inserting at npos throws std::out_of_range.
    const std::size_t close = part.rfind("</w:styles>");
    part.insert(close, generated);
    return part;
}

// The separators take ids 0 and -1, so the footnotes passed in must use other ids. The vector is
// taken by value and its elements are moved into the tree, in the order given.
std::string build_footnotes_part(std::vector<XmlElement> footnotes) {
    XmlElement root = create_docx_part_root("w:footnotes");
    xml_add(root, create_separator_footnote("continuationSeparator", "0", "w:continuationSeparator"));
    xml_add(root, create_separator_footnote("separator", "-1", "w:separator"));
    for (XmlElement& footnote : footnotes) xml_add(root, std::move(footnote));
    return serialize_xml_document(root);
}

std::string build_comments_part(std::vector<XmlElement> comments) {
    XmlElement root = create_docx_part_root("w:comments");
    for (XmlElement& comment : comments) xml_add(root, std::move(comment));
    return serialize_xml_document(root);
}

// --- Document properties ---

std::string build_core_properties_part(const Metadata& meta, std::int64_t time) {
    // A missing key gives an empty string, so absent and empty metadata are treated alike below.
    auto text_of = [&](std::string_view key) -> std::string {
        const auto found = meta.find(key);
        return found == meta.end() ? std::string() : meta_value_text(found->second);
    };
    XmlElement root = xml_el("cp:coreProperties",
                             {{"xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
                              {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
                              {"xmlns:dcterms", "http://purl.org/dc/terms/"},
                              {"xmlns:dcmitype", "http://purl.org/dc/dcmitype/"},
                              {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
    xml_add(root, xml_text_el("dc:title", text_of("title")));
    xml_add(root, xml_text_el("dc:creator", text_of("author")));
    // These four are left out when they have no text, whereas title, creator and keywords are
    // written even when empty.
    const std::pair<std::string_view, std::string_view> optional_entries[] = {
        {"cp:category", "category"}, {"dc:description", "description"}, {"dc:language", "lang"}, {"dc:subject", "subject"}};
    for (const auto& [element, key] : optional_entries) {
        const std::string value = text_of(key);
        if (!value.empty()) xml_add(root, xml_text_el(element, value));
    }
    xml_add(root, xml_text_el("cp:keywords", text_of("keywords")));
    // One stamp serves both dates, so created and modified are equal, and the same time argument
    // gives the same text.
    const std::string stamp = w3cdtf_time_text(time);
    XmlElement created = xml_el("dcterms:created", {{"xsi:type", "dcterms:W3CDTF"}});
    xml_add_text(created, stamp);
    xml_add(root, std::move(created));
    XmlElement modified = xml_el("dcterms:modified", {{"xsi:type", "dcterms:W3CDTF"}});
    xml_add_text(modified, stamp);
    xml_add(root, std::move(modified));
    return serialize_xml_document(root);
}

std::string build_app_properties_part() {
    XmlElement root = xml_el("Properties",
                             {{"xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
                              {"xmlns:vt", kVariantTypesNs}});
    xml_add(root, xml_text_el("Application", "varne"));
    xml_add(root, xml_text_el("DocSecurity", "0"));
    xml_add(root, xml_text_el("ScaleCrop", "false"));
    xml_add(root, xml_text_el("SharedDoc", "false"));
    xml_add(root, xml_text_el("HyperlinksChanged", "false"));
    xml_add(root, xml_text_el("LinksUpToDate", "false"));
    return serialize_xml_document(root);
}

// Takes the metadata keys that the core properties part does not cover; the key list in the loop
// has to match the keys read there, or an entry would appear in both parts or in neither.
std::string build_custom_properties_part(const Metadata& meta) {
    XmlElement root = xml_el("Properties",
                             {{"xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties"},
                              {"xmlns:vt", kVariantTypesNs}});
    // Property ids 0 and 1 are reserved in this format, so numbering starts at 2. The counter
    // moves only when a property is written: with title, then two custom keys, those two get 2 and
    // 3.
    std::uint64_t pid = 2;
    for (const auto& [key, value] : meta) {
        constexpr std::string_view core_keys[] = {"lang", "title", "author", "subject", "category", "keywords", "description"};
        bool core = false;
        for (std::string_view core_key : core_keys) core = core || key == core_key;
        if (core) continue;
        XmlElement& property = xml_add(root, xml_el("property", {{"fmtid", "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}"},
                                                                 {"pid", u32_text(pid++)},
                                                                 {"name", key.view()}}));
        xml_add(property, xml_text_el("vt:lpwstr", meta_value_text(value)));
    }
    return serialize_xml_document(root);
}

// --- Numbering ---

std::uint32_t register_list_numbering(DocxContext& context, std::uint32_t abstract_id, const DocxAbstractNumbering& definition,
                                      std::int32_t start) {
    // An abstract numbering is stored once per id, and the first definition registered under an id
    // wins. Later calls with that id only add an instance.
    bool known = false;
    for (const DocxAbstractNumbering& existing : context.abstract_numberings) known = known || existing.id == abstract_id;
    if (!known) {
        DocxAbstractNumbering entry = definition;
        entry.id = abstract_id;
        context.abstract_numberings.push_back(entry);
    }
    // Only ordered lists ask for a restart, since bullets and task boxes have no count to reset.
    context.num_instances.push_back({abstract_id, definition.kind == DocxListKind::Ordered ? 1u : 0u, start});
    // The id follows from the position in num_instances: the first entry is 1001, the second 1002.
    // build_numbering_part works out the same ids from the order, so entries must not be removed
    // or rearranged after registration.
    return static_cast<std::uint32_t>(1001 + context.num_instances.size() - 1);
}

// Packs style, delimiter and start into one id, so lists of the same format share an abstract
// numbering. Style 3, delimiter 2 and start 5 give 99200 + 300 + 20 + 5 = 99525.
std::uint32_t register_ordered_list(DocxContext& context, const ListAttributes& attributes) {
    const auto style = static_cast<std::uint8_t>(attributes.style);
    const auto delimiter = static_cast<std::uint8_t>(attributes.delimiter);
    // The start is limited to one digit so that it cannot run into the delimiter's place. Starts 9
    // and 12 therefore share an id, but each list still counts from its real start, because the
    // unclamped value is passed on for the instance's override.
    const std::int32_t clamped = attributes.start < 0 ? 0 : (attributes.start > 9 ? 9 : attributes.start);
    const std::uint32_t id = 99200 + 100u * style + 10u * delimiter + static_cast<std::uint32_t>(clamped);
    DocxAbstractNumbering definition{id, DocxListKind::Ordered, style, delimiter, attributes.start};
    return register_list_numbering(context, id, definition, attributes.start);
}

// The answer is all or nothing: a single item that does not open with a box and a space makes the
// whole list an ordinary bullet list. On success there is one state per item, in item order, which
// render_bullet_list relies on when indexing.
std::optional<std::vector<std::uint8_t>> task_list_states(const std::vector<Blocks>& items) {
    std::vector<std::uint8_t> states;
    for (const Blocks& item : items) {
        if (item.empty()) return std::nullopt;
        const Inlines* content = plain_or_paragraph_content(item[0]);
        // The size test has to come first, since the checks after it read the first two inlines.
        if (content == nullptr || content->size() < 2 || !(*content)[1].is<Inline::Space>()) return std::nullopt;
        const auto* box = (*content)[0].get_if<Inline::Text>();
        if (box == nullptr) return std::nullopt;
        if (box->text == "\xE2\x98\x90") {
            states.push_back(0);
        } else if (box->text == "\xE2\x98\x92") {
            states.push_back(1);
        } else {
            return std::nullopt;
        }
    }
    return states;
}

std::string build_numbering_part(const std::vector<DocxNumInstance>& instances,
                                 const std::vector<DocxAbstractNumbering>& abstracts) {
    // The schema wants all w:abstractNum elements before the first w:num, so the definitions are
    // written first and the instances that refer to them after.
    XmlElement root = xml_el("w:numbering", {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}});
    xml_add(root, create_abstract_numbering(990, std::nullopt));
    for (const DocxAbstractNumbering& abstract : abstracts) xml_add(root, create_abstract_numbering(abstract.id, abstract));
    // The continuation number points to the blank definition 990 and never restarts, as it has no
    // visible count.
    xml_add(root, create_num_element(kContinuationNumId, 990, 0, 0));
    for (std::size_t k = 0; k < instances.size(); ++k) {
        const DocxNumInstance& instance = instances[k];
        // Must mirror the id formula in register_list_numbering, because the paragraphs already
        // written refer to those numbers.
        xml_add(root, create_num_element(static_cast<std::uint32_t>(1001 + k), instance.abstract_id, instance.restart,
                                         instance.start));
    }
    return serialize_xml_document(root);
}

}  // namespace varne
