// The small services of the DOCX converters over XML snippets and plain values.
#include <gtest/gtest.h>

#include <string>

#include "varne-readers/docx/docx_reader.h"

namespace varne {
namespace {

// Wraps the parser for snippets that declare no namespace prefixes. A snippet that does not parse
// records a failure with its text and gives an empty element, so the calling test goes on without
// dereferencing an empty optional.
XmlDomElement xml(const std::string& text) {
    std::optional<XmlDomElement> root = parse_xml_dom(text, kOfficeXmlMaxDepth);
    EXPECT_TRUE(root.has_value()) << text;
    return root ? *root : XmlDomElement{};
}

TEST(DocxUtils, DrawingSize) {
    // An inch is 914400 EMU, so 1828800 gives 2.0in and 1371600 gives 1.5in. The second row
    // expects no attribute: a zero width and a height with a leading blank are both left out. The
    // third finds the extent below another element and writes the width alone.
    const std::pair<std::string, Attr> cases[] = {
        {"<w:drawing><wp:extent cx=\"1828800\" cy=\"914400\"/></w:drawing>",
         Attr{{}, {}, {{"width", "2.0in"}, {"height", "1.0in"}}}},
        {"<w:drawing><wp:extent cx=\"0\" cy=\" 914400\"/></w:drawing>", Attr{}},
        {"<w:drawing><x><wp:extent cx=\"1371600\"/></x></w:drawing>", Attr{{}, {}, {{"width", "1.5in"}}}},
        {"<w:drawing/>", Attr{}},
    };
    for (const auto& [text, attr] : cases) EXPECT_EQ(docx_drawing_size_attr(xml(text)), attr) << text;
    // One EMU is about 1.09e-6 inch. The result must be in fixed notation with all its digits,
    // never with an exponent.
    EXPECT_EQ(emu_to_inches(1), "0.0000010936132983377078in");
    EXPECT_EQ(emu_to_inches(914400 * 3), "3.0in");
}

TEST(DocxUtils, Notes) {
    DocxNoteMap notes;
    // One note is left of six elements: the two separator types, the footnote without an id and
    // the endnote are passed over, and the later footnote with id 1 replaces the earlier one.
    collect_docx_notes(xml("<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"/>"
                           "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"/>"
                           "<w:footnote w:type=\"normal\" w:id=\"1\"><a/></w:footnote><w:footnote/>"
                           "<w:endnote w:id=\"3\"/><w:footnote w:id=\"1\"><b/></w:footnote></w:footnotes>")
                           .children,
                       "footnote", notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.at("1").children.front().get_if<XmlDomElement>()->name, "b");
}

TEST(DocxUtils, RunProps) {
    using P = RunProp;
    auto props = [](const std::string& inner) { return read_docx_run_props(xml("<w:rPr>" + inner + "</w:rPr>").children); };
    // Off and Unset must stay distinct: an explicit false is a statement about bold, while italic
    // was not mentioned at all.
    const RunProps bold_off = props("<w:b w:val=\"false\"/>");
    EXPECT_EQ(bold_off[RunFlag::Bold], P::Off);
    EXPECT_EQ(bold_off[RunFlag::Italic], P::Unset);
    EXPECT_EQ(props("<w:b/>")[RunFlag::Bold], P::On);
    // When a property is repeated, the last one counts.
    EXPECT_EQ(props("<w:b w:val=\"1\"/><w:b w:val=\"0\"/>")[RunFlag::Bold], P::Off);
    EXPECT_EQ(props("<w:u w:val=\"none\"/>")[RunFlag::Underline], P::Off);
    EXPECT_EQ(props("<w:u w:val=\"single\"/>")[RunFlag::Underline], P::On);
    EXPECT_EQ(props("<w:dstrike/>")[RunFlag::Strike], P::On);
    EXPECT_EQ(props("<w:highlight w:val=\"yellow\"/>")[RunFlag::Highlight], P::On);
    EXPECT_EQ(props("<w:smallCaps w:val=\"off\"/>")[RunFlag::SmallCaps], P::Off);
    // One vertAlign element settles both flags, so superscript also turns subscript off and
    // baseline turns off both.
    const RunProps super = props("<w:vertAlign w:val=\"superscript\"/>");
    EXPECT_EQ(super[RunFlag::Superscript], P::On);
    EXPECT_EQ(super[RunFlag::Subscript], P::Off);
    const RunProps baseline = props("<w:vertAlign w:val=\"baseline\"/>");
    EXPECT_EQ(baseline[RunFlag::Superscript], P::Off);
    EXPECT_EQ(baseline[RunFlag::Subscript], P::Off);
}

TEST(DocxUtils, StyleNames) {
    // Levels run from 1 to 9, with blanks, a plus sign or leading zeros allowed around the number.
    // 4294967297 is 2^32 + 1 and would pass as level 1 if it wrapped to 32 bits.
    const std::pair<const char*, std::optional<std::int32_t>> levels[] = {
        {"heading 1", 1}, {"heading 9", 9}, {"heading 03", 3}, {"heading +3", 3}, {"heading  4 ", 4},
        {"heading 10", std::nullopt}, {"heading 0", std::nullopt}, {"heading", std::nullopt}, {"heading x", std::nullopt},
        {"heading 4294967297", std::nullopt}, {"heading 3 ", 3}, {"heading 3.0", std::nullopt},
    };
    for (const auto& [name, level] : levels) EXPECT_EQ(docx_heading_level(name), level) << name;
    EXPECT_TRUE(is_known_docx_style(""));
    EXPECT_TRUE(is_known_docx_style("heading 9"));
    EXPECT_TRUE(is_known_docx_style("footnote reference"));
    EXPECT_FALSE(is_known_docx_style("heading 10"));
    EXPECT_FALSE(is_known_docx_style("caption"));
    // The no-break space is trimmed like an ordinary blank, while the blank inside the name stays.
    EXPECT_EQ(compared_style_name(" Block Text\u00A0"), "block text");
}

TEST(DocxUtils, PlainText) {
    // Paragraph properties, deleted runs and field instructions add no text, and the three break
    // elements give only two newlines. D800 is a surrogate, not a character, so that symbol
    // vanishes while F0B7 is kept.
    const XmlDomElement p = xml(
        "<w:p><w:pPr><w:t>no</w:t></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"
        "<w:del><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText></w:r>"
        "<w:r><w:br w:type=\"page\"/><w:br/><w:cr/><w:sym w:char=\"F0B7\"/><w:sym w:char=\"D800\"/>"
        "<w:noBreakHyphen/><w:softHyphen/></w:r><w:hyperlink><w:r><w:t>c</w:t></w:r></w:hyperlink></w:p>");
    EXPECT_EQ(docx_plain_text(p), "a\tb\n\n\uF0B7\u2011c");
}

TEST(DocxUtils, Numbers) {
    // The whole text must be one number within 32 bits, blanks around it aside: "12pt" is refused
    // rather than read as 12.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"12", 12}, {" -7 ", -7}, {"+3", 3}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"", std::nullopt}, {"-", std::nullopt}, {"12pt", std::nullopt}, {"3000000000", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_docx_int(text), value) << text;
    EXPECT_EQ(parse_docx_char_code("f0b7"), U'\uF0B7');
    // Codes are hexadecimal, and 110000 is one past the last Unicode code point, 10FFFF.
    EXPECT_EQ(parse_docx_char_code("110000"), std::nullopt);
}

TEST(DocxUtils, Cells) {
    std::vector<DocxRawCell> raw(4);
    raw[0].grid_span = 0;
    raw[1].grid_span = 3;
    raw[2].grid_span = 2;
    raw[3].grid_span = 4000000000u;
    // Marks pair with raw cells by index. There are three for four cells, so the last cell goes
    // and its huge span never reaches the result. The zero span of the first cell is read as 1.
    const DocxCellMark marks[] = {{true, 2}, {true, 1}, {false, 1}};
    std::vector<Cell> cells = make_docx_cells(std::move(raw), marks);
    ASSERT_EQ(cells.size(), 2u);  // a continuation is dropped, a cell without a mark too
    EXPECT_EQ(cells[0].column_span, 1);
    EXPECT_EQ(cells[0].row_span, 2);
    EXPECT_EQ(cells[1].column_span, 3);

    // The foreign element takes no column, but a gridCol without a width still does, which keeps
    // later widths at their own index. 4294967396 is 2^32 + 100 and would wrap to 100.
    const XmlDomElement grid = xml("<w:tblGrid><w:gridCol w:w=\"100\"/><x/><w:gridCol/><w:gridCol w:w=\"1pt\"/>"
                                   "<w:gridCol w:w=\"4294967396\"/><w:gridCol w:w=\" -5 \"/></w:tblGrid>");
    // A width that does not parse, or does not fit, is 0 rather than a wrapped or stale number.
    EXPECT_EQ(docx_grid_widths(&grid), (std::vector<std::int32_t>{100, 0, 0, 0, -5}));
    EXPECT_TRUE(docx_grid_widths(nullptr).empty());
}

}  // namespace
}  // namespace varne
