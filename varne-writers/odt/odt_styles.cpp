// styles.xml and the automatic styles of content.xml.
#include <algorithm>
#include <array>
#include <cmath>

#include "varne-core/unicode.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/package_common.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

// The value with exactly four decimals and "in".

void write_paragraph_style(std::string& out, std::string_view name, std::string_view parent,
                           std::string_view properties) {
    out += "<style:style style:name=\"";
    out += name;
    out += "\" style:family=\"paragraph\"";
    if (!parent.empty()) {
        out += " style:parent-style-name=\"";
        out += parent;
        out += '"';
    }
    out += '>';
    out += properties;
    out += "</style:style>";
}

void write_text_style(std::string& out, std::string_view name, std::string_view properties) {
    out += "<style:style style:name=\"";
    out += name;
    out += "\" style:family=\"text\">";
    out += properties;
    out += "</style:style>";
}

struct FixedStyle {
    std::string_view name;
    std::string_view parent;
    std::string_view properties;
};

constexpr std::string_view kCentered = "<style:paragraph-properties fo:text-align=\"center\" />";

// The named paragraph styles before the headings, and after them up to the contents heading.
constexpr FixedStyle kLeadingParagraphStyles[] = {
    {"Standard", "", "<style:text-properties style:font-name=\"Times New Roman\" fo:font-size=\"12pt\" />"},
    {"Text_20_body", "Standard",
     "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.0835in\" fo:line-height=\"115%\" />"},
    {"First_20_paragraph", "Text_20_body", ""},
    {"Heading", "Standard",
     "<style:paragraph-properties fo:margin-top=\"0.1665in\" fo:margin-bottom=\"0.0835in\" "
     "fo:keep-with-next=\"always\" /><style:text-properties style:font-name=\"Arial\" fo:font-size=\"14pt\" />"},
};

constexpr FixedStyle kTrailingParagraphStyles[] = {
    {"Title", "Standard",
     "<style:paragraph-properties fo:text-align=\"center\" /><style:text-properties fo:font-size=\"28pt\" "
     "fo:font-weight=\"bold\" />"},
    {"Subtitle", "Standard",
     "<style:paragraph-properties fo:text-align=\"center\" /><style:text-properties fo:font-size=\"18pt\" />"},
    {"Author", "Standard", kCentered},
    {"Date", "Standard", kCentered},
    // The abstract's paragraphs, after the title block.
    {"Abstract", "Text_20_body",
     "<style:paragraph-properties fo:margin-left=\"0.5in\" fo:margin-right=\"0.5in\" /><style:text-properties "
     "fo:font-size=\"10pt\" />"},
    {"Quotations", "Standard",
     "<style:paragraph-properties fo:margin-left=\"0.4in\" fo:margin-right=\"0.4in\" fo:margin-top=\"0in\" "
     "fo:margin-bottom=\"0.0835in\" />"},
    {"Preformatted_20_Text", "Standard",
     "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0in\" /><style:text-properties "
     "style:font-name=\"Courier New\" fo:font-size=\"10pt\" />"},
    {"Horizontal_20_Line", "Standard",
     "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.0398in\" "
     "style:border-line-width-bottom=\"0.0008in 0.0016in 0.0008in\" fo:padding=\"0in\" "
     "fo:border-bottom=\"0.06pt double #808080\" />"},
    {"Footnote", "Standard",
     "<style:paragraph-properties fo:margin-left=\"0.2in\" fo:text-indent=\"-0.2in\" /><style:text-properties "
     "fo:font-size=\"10pt\" />"},
    {"List", "Text_20_body", ""},
    {"List_20_Bullet", "List", ""},
    {"List_20_Number", "List", ""},
    {"Definition_20_Term", "Standard", "<style:text-properties fo:font-weight=\"bold\" />"},
    {"Definition_20_Definition", "Standard", "<style:paragraph-properties fo:margin-left=\"0.4in\" />"},
    {"List_20_Bullet_20_Tight", "List", ""},
    {"List_20_Number_20_Tight", "List", ""},
    {"Definition_20_Term_20_Tight", "Standard", "<style:text-properties fo:font-weight=\"bold\" />"},
    {"Definition_20_Definition_20_Tight", "Standard", "<style:paragraph-properties fo:margin-left=\"0.4in\" />"},
    {"Table_20_Heading", "Standard",
     "<style:paragraph-properties fo:text-align=\"center\" /><style:text-properties fo:font-weight=\"bold\" />"},
    {"Table_20_Contents", "Standard", ""},
    {"TableCaption", "Standard",
     "<style:paragraph-properties fo:text-align=\"center\" fo:margin-top=\"0.0835in\" fo:margin-bottom=\"0.0835in\" "
     "/><style:text-properties fo:font-style=\"italic\" fo:font-size=\"10pt\" />"},
    {"FigureWithCaption", "Standard", kCentered},
    {"FigureCaption", "Standard",
     "<style:paragraph-properties fo:text-align=\"center\" /><style:text-properties fo:font-style=\"italic\" "
     "fo:font-size=\"10pt\" />"},
    {"Contents_20_Heading", "Heading",
     "<style:paragraph-properties fo:keep-with-next=\"always\" /><style:text-properties fo:font-size=\"16pt\" "
     "fo:font-weight=\"bold\" />"},
};

constexpr FixedStyle kTextStyles[] = {
    {"Emphasis", "", "<style:text-properties fo:font-style=\"italic\" />"},
    {"Strong_20_Emphasis", "", "<style:text-properties fo:font-weight=\"bold\" />"},
    {"Strikeout", "",
     "<style:text-properties style:text-line-through-style=\"solid\" style:text-line-through-type=\"single\" />"},
    {"Superscript", "", "<style:text-properties style:text-position=\"super 58%\" />"},
    {"Subscript", "", "<style:text-properties style:text-position=\"sub 58%\" />"},
    {"Source_20_Text", "", "<style:text-properties style:font-name=\"Courier New\" />"},
    {"Definition", "", ""},
    {"Internet_20_link", "",
     "<style:text-properties fo:color=\"#000080\" style:text-underline-color=\"font-color\" "
     "style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" />"},
    {"Numbering_20_Symbols", "", ""},
    {"Bullet_20_Symbols", "", ""},
};

constexpr std::string_view kHeadingSizes[] = {"18pt", "16pt", "14pt", "12pt", "11pt", "10pt"};

bool is_fixed_paragraph_style(std::string_view name) {
    for (const FixedStyle& s : kLeadingParagraphStyles) {
        if (s.name == name) return true;
    }
    for (const FixedStyle& s : kTrailingParagraphStyles) {
        if (s.name == name) return true;
    }
    for (int n = 1; n <= 10; ++n) {
        const std::string number = std::to_string(n);
        if (n <= 6 && name == "Heading_20_" + number) return true;
        if (name == "Contents_20_" + number) return true;
    }
    return false;
}

bool is_fixed_text_style(std::string_view name) {
    for (const FixedStyle& s : kTextStyles) {
        if (s.name == name) return true;
    }
    return false;
}

std::string register_custom(std::vector<OdtCustomStyle>& styles, bool fixed, std::string name,
                            std::string_view display_name) {
    if (fixed) return name;
    for (const OdtCustomStyle& s : styles) {
        if (s.name == name) return name;
    }
    styles.push_back({name, std::string(display_name)});
    return name;
}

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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(display_name.size() + 8);
    std::size_t i = 0;
    while (i < display_name.size()) {
        const unicode::Decoded d = unicode::decode_utf8(display_name, i);
        const char32_t c = d.code_point;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && !out.empty())) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '_';
            std::string hex;
            for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
            out += hex;
            out += '_';
        }
        i += d.length;
    }
    return out;
}

std::string odt_custom_paragraph_style(OdtContext& context, std::string_view display_name) {
    std::string name = encode_odt_style_name(display_name);
    const bool fixed = is_fixed_paragraph_style(name);
    return register_custom(context.custom_paragraph_styles, fixed, std::move(name), display_name);
}

std::string odt_custom_text_style(OdtContext& context, std::string_view display_name) {
    std::string name = encode_odt_style_name(display_name);
    const bool fixed = is_fixed_text_style(name);
    return register_custom(context.custom_text_styles, fixed, std::move(name), display_name);
}

std::pair<std::string, std::string> odt_language_country(const Metadata& meta) {
    const auto it = meta.find(std::string_view("lang"));
    const std::string lang = it == meta.end() ? std::string() : meta_value_text(it->second);
    if (lang.empty()) return {"en", "US"};
    std::string language;
    std::string country;
    std::size_t start = 0;
    bool first = true;
    while (start <= lang.size()) {
        std::size_t end = lang.find('-', start);
        if (end == std::string::npos) end = lang.size();
        const std::string_view piece(lang.data() + start, end - start);
        if (first) {
            for (char c : piece) language += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            first = false;
        } else if (country.empty()) {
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

std::string write_odt_styles(const Metadata& meta, const OdtContext& context) {
    std::string out;
    out.reserve(16384);
    out += kOdtXmlDeclaration;
    out += "<office:document-styles";
    out += kOdtNamespaces;
    out += " office:version=\"1.3\">";
    out += "<office:font-face-decls>"
           "<style:font-face style:name=\"Courier New\" style:font-family-generic=\"modern\" "
           "style:font-pitch=\"fixed\" svg:font-family=\"'Courier New'\" />"
           "<style:font-face style:name=\"Times New Roman\" style:font-family-generic=\"roman\" "
           "style:font-pitch=\"variable\" svg:font-family=\"'Times New Roman'\" />"
           "<style:font-face style:name=\"Arial\" style:font-family-generic=\"swiss\" style:font-pitch=\"variable\" "
           "svg:font-family=\"Arial\" />"
           "</office:font-face-decls>";
    out += "<office:styles>";
    // An empty language or country is left out: both must be tokens when present.
    const auto [language, country] = odt_language_country(meta);
    out += "<style:default-style style:family=\"paragraph\"><style:paragraph-properties "
           "fo:hyphenation-ladder-count=\"no-limit\" style:line-break=\"strict\" style:tab-stop-distance=\"0.5in\" />"
           "<style:text-properties style:font-name=\"Times New Roman\" fo:font-size=\"12pt\"";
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

    for (const FixedStyle& s : kLeadingParagraphStyles) write_paragraph_style(out, s.name, s.parent, s.properties);
    for (int n = 1; n <= 6; ++n) {
        const std::string number = std::to_string(n);
        out += "<style:style style:name=\"Heading_20_" + number +
               "\" style:family=\"paragraph\" style:parent-style-name=\"Heading\" style:default-outline-level=\"" +
               number + "\"><style:text-properties fo:font-size=\"";
        out += kHeadingSizes[n - 1];
        out += "\" fo:font-weight=\"bold\" /></style:style>";
    }
    for (const FixedStyle& s : kTrailingParagraphStyles) write_paragraph_style(out, s.name, s.parent, s.properties);
    for (int n = 1; n <= 10; ++n) {
        out += "<style:style style:name=\"Contents_20_" + std::to_string(n) +
               "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"><style:paragraph-properties "
               "fo:margin-left=\"" +
               format_inches4((n - 1) * 0.2) +
               "\" fo:margin-right=\"0in\" fo:text-indent=\"0in\"><style:tab-stops><style:tab-stop "
               "style:position=\"6.5in\" style:type=\"right\" style:leader-style=\"dotted\" "
               "style:leader-text=\".\" /></style:tab-stops></style:paragraph-properties></style:style>";
    }
    for (const FixedStyle& s : kTextStyles) write_text_style(out, s.name, s.properties);

    // The styles the document names: shown under their own names, otherwise plain.
    for (const OdtCustomStyle& s : context.custom_paragraph_styles) {
        out += "<style:style style:name=\"" + s.name + "\" style:display-name=\"";
        escape_xml_attribute(s.display_name, out);
        out += "\" style:family=\"paragraph\" style:parent-style-name=\"Text_20_body\" />";
    }
    for (const OdtCustomStyle& s : context.custom_text_styles) {
        out += "<style:style style:name=\"" + s.name + "\" style:display-name=\"";
        escape_xml_attribute(s.display_name, out);
        out += "\" style:family=\"text\" />";
    }

    out += "<text:list-style style:name=\"List_20_1\">";
    for (int n = 1; n <= 10; ++n) {
        out += "<text:list-level-style-bullet text:level=\"" + std::to_string(n) +
               "\" text:style-name=\"Bullet_20_Symbols\" text:bullet-char=\"\xE2\x80\xA2\"><style:list-level-properties "
               "text:space-before=\"" +
               format_inches4(n * 0.25) + "\" text:min-label-width=\"0.25in\" /></text:list-level-style-bullet>";
    }
    out += "</text:list-style>";
    out += "<text:list-style style:name=\"Numbering_20_1\">";
    for (int n = 1; n <= 10; ++n) {
        out += "<text:list-level-style-number text:level=\"" + std::to_string(n) +
               "\" text:style-name=\"Numbering_20_Symbols\" style:num-format=\"1\" style:num-suffix=\".\">"
               "<style:list-level-properties text:space-before=\"" +
               format_inches4(n * 0.1972) + "\" text:min-label-width=\"0.1965in\" /></text:list-level-style-number>";
    }
    out += "</text:list-style>";
    out += "</office:styles>";
    out += "<office:automatic-styles><style:page-layout style:name=\"Mpm1\"><style:page-layout-properties "
           "fo:page-width=\"8.5in\" fo:page-height=\"11in\" fo:margin-top=\"1in\" fo:margin-bottom=\"1in\" "
           "fo:margin-left=\"1in\" fo:margin-right=\"1in\" style:print-orientation=\"portrait\" />"
           "</style:page-layout></office:automatic-styles>";
    out += "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"Mpm1\" />"
           "</office:master-styles>";
    out += "</office:document-styles>";
    return out;
}

std::string write_automatic_styles(const OdtContext& context) {
    std::string out;
    for (std::size_t i = 0; i < context.text_styles.size(); ++i) {
        const OdtCodes& codes = context.text_styles[i];
        const bool has_super = std::find(codes.begin(), codes.end(), kOdtSuperscript) != codes.end();
        out += "<style:style style:name=\"T" + std::to_string(i + 1) +
               "\" style:family=\"text\"><style:text-properties ";
        bool first = true;
        for (std::uint8_t code : codes) {
            if (code >= std::size(kTextProperties)) continue;
            if (code == kOdtSubscript && has_super) continue;
            if (!first) out += ' ';
            first = false;
            out += kTextProperties[code];
        }
        out += " /></style:style>";
    }
    for (std::size_t i = 0; i < context.cell_paragraph_styles.size(); ++i) {
        const auto [heading, right] = context.cell_paragraph_styles[i];
        out += "<style:style style:name=\"P" + std::to_string(i + 1) +
               "\" style:family=\"paragraph\" style:parent-style-name=\"";
        out += heading ? "Table_20_Heading" : "Table_20_Contents";
        out += "\"><style:paragraph-properties fo:text-align=\"";
        out += right ? "end" : "center";
        out += "\" style:justify-single-word=\"false\" /></style:style>";
    }
    if (context.table_count != 0) {
        out += "<style:style style:name=\"TableHeaderRowCell\" style:family=\"table-cell\"><style:table-cell-properties "
               "fo:border=\"none\" /></style:style><style:style style:name=\"TableRowCell\" "
               "style:family=\"table-cell\"><style:table-cell-properties fo:border=\"none\" /></style:style>";
    }
    out += context.table_styles;
    out += context.list_styles;
    if (!context.formulas.empty()) {
        out += "<style:style style:name=\"fr1\" style:family=\"graphic\" style:parent-style-name=\"Formula\">"
               "<style:graphic-properties style:vertical-pos=\"middle\" style:vertical-rel=\"text\" /></style:style>"
               "<style:style style:name=\"fr2\" style:family=\"graphic\" style:parent-style-name=\"Formula\">"
               "<style:graphic-properties style:vertical-pos=\"middle\" style:vertical-rel=\"text\" "
               "style:horizontal-pos=\"center\" style:horizontal-rel=\"paragraph-content\" style:wrap=\"none\" />"
               "</style:style>";
    }
    return out;
}

}  // namespace varne
