// styles.xml and the automatic styles of content.xml.
#include <algorithm>
#include <string>
#include <vector>

#include "varne-core/numbers.h"
#include "varne-core/unicode.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/package_common.h"
#include "varne-writers/odt/odt_style_texts.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

// The fixed styles are kept as files next to this one, laid out an element a line for reading;
// the package holds them without that layout: each line break and the indentation after it go.
std::string without_layout(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    for (std::size_t i = 0; i < xml.size();) {
        if (xml[i] != '\n') {
            out.push_back(xml[i++]);
            continue;
        }
        // Only spaces after the break are dropped, so "<a>\n  <b/>" becomes "<a><b/>" while a tab
        // would stay. A line break must not be the only thing between two attributes, since they
        // would then run together.
        ++i;
        while (i < xml.size() && xml[i] == ' ') ++i;
    }
    return out;
}

// Both views point into the text the style was read from, which must outlive them unchanged.
struct NamedStyle {
    std::string_view name;
    std::string_view family;
};

// Members are initialised in the order they are declared, so `named` has to stay above `names`,
// which is read from it. The views in `names` point into this object's own text; a copy of the
// struct would still point into the original.
struct FixedStyles {
    std::string font_faces = without_layout(embedded::kOdtFontFaces);
    std::string named = without_layout(embedded::kOdtNamedStyles);
    std::string lists = without_layout(embedded::kOdtListStyles);
    std::string pages = without_layout(embedded::kOdtPageStyles);
    std::string table_cells = without_layout(embedded::kOdtTableCellStyles);
    std::string formula_frames = without_layout(embedded::kOdtFormulaFrameStyles);
    std::string quotation_section = without_layout(embedded::kOdtQuotationSectionStyle);
    // The names and families the named styles define, read from their text so that the list of
    // names the document cannot redefine is the file itself.
    std::vector<NamedStyle> names = style_names(named);

    // Finds each style whose start tag gives the name first and the family directly after it, the
    // form the text must keep. From <style:style style:name="Title" style:family="paragraph" it
    // takes the pair "Title" and "paragraph".
    static std::vector<NamedStyle> style_names(std::string_view xml) {
        constexpr std::string_view kName = "<style:style style:name=\"";
        constexpr std::string_view kFamily = "\" style:family=\"";
        std::vector<NamedStyle> names;
        for (std::size_t at = xml.find(kName); at != std::string_view::npos; at = xml.find(kName, at)) {
            at += kName.size();
            const std::size_t name_end = xml.find(kFamily, at);
            const std::size_t family_end = xml.find('"', name_end + kFamily.size());
            names.push_back({xml.substr(at, name_end - at),
                             xml.substr(name_end + kFamily.size(), family_end - name_end - kFamily.size())});
            // The search resumes behind the family just read, so the same tag is not found twice.
            at = family_end;
        }
        return names;
    }
};

// Built at the first call and kept until the program ends; C++ makes this initialisation happen
// once even when threads race for it. The layout is thus stripped and the names are read a single
// time.
const FixedStyles& fixed_styles() {
    static const FixedStyles styles;
    return styles;
}

// Name and family must both match: a name that is fixed for paragraphs can still be registered as
// a text style.
bool is_fixed_style(std::string_view name, std::string_view family) {
    for (const NamedStyle& s : fixed_styles().names) {
        if (s.name == name && s.family == family) return true;
    }
    return false;
}

// Returns the name in every case and adds an entry only for a style that is neither fixed nor
// registered yet. Entries keep the order of first use, and the display name of the first use is
// the one that stays.
std::string register_custom(std::vector<OdtCustomStyle>& styles, bool fixed, std::string name,
                            std::string_view display_name) {
    if (fixed) return name;
    for (const OdtCustomStyle& s : styles) {
        if (s.name == name) return name;
    }
    styles.push_back({name, std::string(display_name)});
    return name;
}

// Indexed by the kOdt character format codes, so the order here must follow their values: code 0
// is italic, code 5 superscript and code 6 subscript. A new code needs its entry at the same
// position.
constexpr std::string_view kTextProperties[] = {
    "fo:font-style=\"italic\" style:font-style-asian=\"italic\" style:font-style-complex=\"italic\"",
    "fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" style:font-weight-complex=\"bold\"",
    "style:text-underline-color=\"font-color\" style:text-underline-style=\"solid\" style:text-underline-width=\"auto\"",
    "fo:font-variant=\"small-caps\"",
    "style:text-line-through-style=\"solid\"",
    "style:text-position=\"super 58%\"",
    "style:text-position=\"sub 58%\"",
};

}  // namespace

std::string encode_odt_style_name(std::string_view display_name) {
    // Letters and digits stay; every other character becomes "_", its code point in hexadecimal
    // and "_", so the name is always a valid style name and never equals another encoded name.
    std::string out;
    out.reserve(display_name.size() + 8);
    std::size_t i = 0;
    while (i < display_name.size()) {
        const unicode::Decoded d = unicode::decode_utf8(display_name, i);
        const char32_t c = d.code_point;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // A digit stays only when something precedes it, since an XML name may not begin with one:
        // "h2" is unchanged, while "2 col" becomes "_32__20_col".
        if (letter || (digit && !out.empty())) {
            out.push_back(static_cast<char>(c));
        } else {
            // The underscore itself is encoded too, as "_5f_". Otherwise a style called "a_20_b"
            // would get the same name as "a b".
            out += '_';
            append_lower_hex(out, c);
            out += '_';
        }
        i += d.length;
    }
    return out;
}

std::string odt_custom_paragraph_style(OdtContext& context, std::string_view display_name) {
    std::string name = encode_odt_style_name(display_name);
    // Looked up before the call below, which moves the name away.
    const bool fixed = is_fixed_style(name, "paragraph");
    return register_custom(context.custom_paragraph_styles, fixed, std::move(name), display_name);
}

// Text styles have a registry of their own, so one display name used for both a paragraph and a
// span yields two styles, one in each family.
std::string odt_custom_text_style(OdtContext& context, std::string_view display_name) {
    std::string name = encode_odt_style_name(display_name);
    const bool fixed = is_fixed_style(name, "text");
    return register_custom(context.custom_text_styles, fixed, std::move(name), display_name);
}

// Splits the "lang" value at its hyphens: "en-GB" gives "en" and "GB", "zh-Hant-TW" gives "zh" and
// "TW", and "de" leaves the country empty. Only a missing or empty value falls back to "en" and
// "US".
std::pair<std::string, std::string> odt_language_country(const Metadata& meta) {
    const auto it = meta.find(std::string_view("lang"));
    const std::string lang = it == meta.end() ? std::string() : meta_value_text(it->second);
    if (lang.empty()) return {"en", "US"};
    std::string language;
    std::string country;
    std::size_t start = 0;
    bool first = true;
    // The last piece sets `start` to one past the size, which ends the loop. A trailing hyphen
    // leaves `start` equal to the size and gives one more, empty piece, which matches neither form
    // of a country.
    while (start <= lang.size()) {
        std::size_t end = lang.find('-', start);
        if (end == std::string::npos) end = lang.size();
        const std::string_view piece(lang.data() + start, end - start);
        if (first) {
            for (char c : piece) language += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            first = false;
        } else if (country.empty()) {
            // A country is two letters or three digits, as in "es-419"; other pieces, such as the
            // four letters of "Hant", are passed over. The first match is kept, because later
            // pieces are read only while the country is empty.
            const bool letters = piece.size() == 2 && std::all_of(piece.begin(), piece.end(), [](char c) {
                                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                                 });
            const bool digits = piece.size() == 3 &&
                                std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (letters) {
                for (char c : piece) country += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            } else if (digits) {
                country = piece;
            }
        }
        start = end + 1;
    }
    return {language, country};
}

// Call it after the body has been rendered: the custom styles it writes are registered during that
// step, and one registered later would be used in the text without being defined.
std::string write_odt_styles(const Metadata& meta, const OdtContext& context) {
    const FixedStyles& fixed = fixed_styles();
    std::string out;
    out.reserve(16384);
    out += kOdtXmlDeclaration;
    out += "<office:document-styles";
    out += kOdtNamespaces;
    out += " office:version=\"1.3\">";
    out += fixed.font_faces;
    out += "<office:styles>";
    // An empty language or country is left out: both must be tokens when present.
    const auto [language, country] = odt_language_country(meta);
    out += "<style:default-style style:family=\"paragraph\"><style:paragraph-properties "
           "fo:hyphenation-ladder-count=\"no-limit\" style:line-break=\"strict\" style:tab-stop-distance=\"0.5in\" />"
           "<style:text-properties style:font-name=\"Times New Roman\" fo:font-size=\"12pt\"";
    // The language is whatever stands before the first hyphen, lowercased but not checked, so it
    // needs escaping.
    if (!language.empty()) {
        out += " fo:language=\"";
        escape_xml_attribute(language, out);
        out += '"';
    }
    if (!country.empty()) {
        out += " fo:country=\"";
        escape_xml_attribute(country, out);
        out += '"';
    }
    out += " /></style:default-style>";
    out += fixed.named;

    // The styles the document names: shown under their own names, otherwise plain.
    for (const OdtCustomStyle& s : context.custom_paragraph_styles) {
        // The name goes in unescaped because the encoding leaves only ASCII letters, digits and
        // underscores; the display name is the document's own text and must be escaped.
        out += "<style:style style:name=\"" + s.name + "\" style:display-name=\"";
        escape_xml_attribute(s.display_name, out);
        out += "\" style:family=\"paragraph\" style:parent-style-name=\"Text_20_body\" />";
    }
    for (const OdtCustomStyle& s : context.custom_text_styles) {
        out += "<style:style style:name=\"" + s.name + "\" style:display-name=\"";
        escape_xml_attribute(s.display_name, out);
        out += "\" style:family=\"text\" />";
    }

    out += fixed.lists;
    out += "</office:styles>";
    // The page styles follow the closing tag and so are siblings of office:styles; a style that
    // belongs inside that element cannot go into this text.
    out += fixed.pages;
    out += "</office:document-styles>";
    return out;
}

// The names come from positions: the first entry of `text_styles` is T1 and the first of
// `cell_paragraph_styles` is P1. The registries must keep the order they had while the body was
// written, or the text would refer to the wrong styles.
std::string write_automatic_styles(const OdtContext& context) {
    std::string out;
    for (std::size_t i = 0; i < context.text_styles.size(); ++i) {
        const OdtCodes& codes = context.text_styles[i];
        // Superscript and subscript set the same attribute, and an XML element may not carry an
        // attribute twice. Superscript wins: codes 0, 5 and 6 give italic and superscript only.
        const bool has_super = std::find(codes.begin(), codes.end(), kOdtSuperscript) != codes.end();
        out += "<style:style style:name=\"T" + std::to_string(i + 1) +
               "\" style:family=\"text\"><style:text-properties ";
        bool first = true;
        for (std::uint8_t code : codes) {
            if (code >= std::size(kTextProperties)) continue;
            if (code == kOdtSubscript && has_super) continue;
            // The flag changes only when a property is really written, so a skipped code adds no
            // separator.
            if (!first) out += ' ';
            first = false;
            out += kTextProperties[code];
        }
        out += " /></style:style>";
    }
    for (std::size_t i = 0; i < context.cell_paragraph_styles.size(); ++i) {
        // Both numbers serve as flags: (1, 0) gives a centred "Table_20_Heading" paragraph, (0, 1)
        // a "Table_20_Contents" paragraph aligned to the end.
        const auto [heading, right] = context.cell_paragraph_styles[i];
        out += "<style:style style:name=\"P" + std::to_string(i + 1) +
               "\" style:family=\"paragraph\" style:parent-style-name=\"";
        out += heading ? "Table_20_Heading" : "Table_20_Contents";
        out += "\"><style:paragraph-properties fo:text-align=\"";
        out += right ? "end" : "center";
        out += "\" style:justify-single-word=\"false\" /></style:style>";
    }
    // The cell styles are shared, so they are written once however many tables there are, and left
    // out when there is none. The formula frames and the quotation section below follow the same
    // rule.
    if (context.table_count != 0) {
        out += fixed_styles().table_cells;
    }
    // These two strings are finished style elements, gathered during rendering, and need no
    // further escaping here.
    out += context.table_styles;
    out += context.list_styles;
    if (!context.formulas.empty()) out += fixed_styles().formula_frames;
    if (context.quotation_sections != 0) out += fixed_styles().quotation_section;
    return out;
}

}  // namespace varne
