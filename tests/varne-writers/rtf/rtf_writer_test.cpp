// The RTF writer: paragraphs, lists, tables, escaping, links, pictures and footnotes.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"
#include "tests/varne-writers/markdown_test_support.h"
#include "tests/varne-writers/table_test_support.h"
#include "varne-core/base64.h"
#include "varne-writers/rtf/rtf_writer.h"

namespace varne {
namespace {

using namespace mdtest;
using tabletest::cell;
using tabletest::column;
using tabletest::row;
using tabletest::table;
using tabletest::table_block;

std::string rtf(const Blocks& blocks, std::shared_ptr<const MediaBag> media = nullptr) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    if (media) options.media = std::move(media);
    return write_rtf(doc, options).value();
}

const std::string kPar = "{\\pard \\ql \\f0 \\sa180 \\li0 \\fi0 ";

// The body after the list tables that lead it when it holds lists.
std::string without_list_tables(const std::string& out) {
    const std::size_t tables = out.find("{\\*\\listoverridetable");
    return tables == std::string::npos ? out : out.substr(out.find("}\n}\n", tables) + 4);
}

TEST(RtfBlocks, Rendering) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    ListAttributes at3;
    at3.start = 3;
    at3.style = ListNumberStyle::Decimal;
    at3.delimiter = ListNumberDelimiter::Period;
    const Case cases[] = {
        {"paragraph", {para("Hi")}, kPar + "Hi\\par}"},
        {"tight bullets with nested list",
         {bullets({{plain("one")}, {plain("two"), bullets({{plain("x")}})}})},
         "{\\pard \\ql \\f0 \\sa0 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext \\bullet \\tab }one\\par}\n"
         "{\\pard \\ql \\f0 \\sa0 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext \\bullet \\tab }two\\par}\n"
         "{\\pard \\ql \\f0 \\sa0 \\li720 \\fi-360 \\tx360\\ls2\\ilvl1 {\\pntext \\endash \\tab }x\\sa180\\sa180\\par}"},
        {"ordered from 3", {ordered({{plain("a")}, {}}, at3)},
         "{\\pard \\ql \\f0 \\sa0 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext 3.\\tab }a\\par}\n"
         "{\\pard \\ql \\f0 \\sa0 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext 4.\\tab }\\sa180\\par}"},
        {"item continued", {ordered({{para("a"), code("c")}}, at3)},
         "{\\pard \\ql \\f0 \\sa180 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext 3.\\tab }a\\par}\n"
         "{\\pard \\ql \\f0 \\sa180 \\li360 \\fi0 \\f1 c\\sa180\\par}"},
        {"code", {code("a\nb\n")}, kPar + "\\f1 a\\line\nb\\par}"},
        {"raw", {Block::Raw{"RTF", "{\\b x}\n\n"}, Block::Raw{"html", "<b>"}}, "{\\b x}"},
        // Two quotes in a row would read back as one: an empty paragraph parts them.
        {"quotes in a row", {quote({para("a")}), Block::Raw{"html", "<x>"}, quote({para("b")})},
         "{\\pard \\ql \\f0 \\sa180 \\li720 \\fi0 a\\par}\n{\\pard \\ql \\f0 \\sa0 \\li0 \\fi0 \\par}\n"
         "{\\pard \\ql \\f0 \\sa180 \\li720 \\fi0 b\\par}"},
        {"rule in quote", {quote({rule()})}, "{\\pard \\qc \\f0 \\sa180 \\li720 \\fi0 \\emdash\\emdash\\emdash\\emdash\\emdash\\par}"},
        {"heading levels clamped", {header(0, words("a")), header(1, words("b")), header(12, words("c"))},
         kPar + "\\outlinelevel0 \\b \\fs40 a\\par}\n" + kPar + "\\outlinelevel0 \\b \\fs36 b\\par}\n" + kPar +
             "\\outlinelevel8 \\b \\fs8 c\\par}"},
    };
    for (const Case& c : cases) EXPECT_EQ(without_list_tables(rtf(c.blocks)), c.expected) << c.name;
}

// Each list is declared in the list table that leads the body, numbered by "\ls" in order of
// its start; a nested list declares the level of its depth.
TEST(RtfBlocks, ListTables) {
    ListAttributes upper;
    upper.start = 4;
    upper.style = ListNumberStyle::UpperRoman;
    upper.delimiter = ListNumberDelimiter::EnclosingParens;
    const std::string out = rtf({para("p"), bullets({{plain("a"), ordered({{plain("b")}}, upper)}})});
    ASSERT_TRUE(out.starts_with("{\\*\\listtable\n{\\list\\listtemplateid1\\listsimple0{\\listlevel\\levelnfc23")) << out;
    const std::size_t second = out.find("{\\list\\listtemplateid2");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}"), std::string::npos) << out;
    // Level 1 of the numbered list: "(" then the number of level 1, then ")".
    EXPECT_NE(out.find("\\levelnfc1\\levelnfcn1\\leveljc0\\levelfollow0\\levelstartat4{\\leveltext\\'03(\\'01);}"
                       "{\\levelnumbers\\'02;}", second),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("{\\listoverride\\listid2\\listoverridecount0\\ls2}\n}\n" + kPar + "p\\par}"), std::string::npos)
        << out;
    EXPECT_EQ(rtf({para("p")}), kPar + "p\\par}");
}

// A quote right after a list opens with an empty paragraph in the quote style, which the
// stylesheet leading the body defines: readers end the list there and nowhere else.
TEST(RtfBlocks, QuoteAfterAListOpensInTheQuoteStyle) {
    const std::string out = rtf({bullets({{plain("a")}}), quote({para("q")}), quote({para("r")})});
    EXPECT_TRUE(out.starts_with("{\\stylesheet{\\s0 Normal;}{\\s1 Block Text;}}\n{\\*\\listtable\n")) << out;
    EXPECT_NE(out.find("\\par}\n{\\pard\\s1 \\ql \\f0 \\sa0 \\li0 \\fi0 \\par}\n"
                       "{\\pard \\ql \\f0 \\sa180 \\li720 \\fi0 q\\par}\n"
                       "{\\pard \\ql \\f0 \\sa0 \\li0 \\fi0 \\par}\n{\\pard \\ql \\f0 \\sa180 \\li720 \\fi0 r\\par}"),
              std::string::npos)
        << out;
    // The quote's own paragraphs keep the paragraph form of every paragraph.
    EXPECT_EQ(out.find("{\\pard\\s1", out.find("{\\pard\\s1") + 1), std::string::npos) << out;
}

TEST(RtfBlocks, Tables) {
    Table t = table({column(), column()}, {row({"", ""}), row({"h", "i"})}, {row(std::vector<Cell>{cell("a", 1, 2)})});
    const std::string out = rtf({table_block(t)});
    EXPECT_EQ(out,
              "{\n\\trowd \\trgaph120\\trhdr\n\\clbrdrb\\brdrs\\cellx4320\\clbrdrb\\brdrs\\cellx8640\n\\trkeep\\intbl\n{\n"
              "{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 h\\par}\n\\cell}\n"
              "{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 i\\par}\n\\cell}\n}\n\\intbl\\row}\n"
              "{\n\\trowd \\trgaph120\n\\cellx8640\n\\trkeep\\intbl\n{\n"
              "{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 a\\par}\n\\cell}\n}\n\\intbl\\row}\n" +
                  kPar + "\\par}");
    Table widths = table({column(Alignment::Right, 0.25), column(Alignment::Default, 0.5)}, {}, {row({"x"})});
    const std::string w = rtf({table_block(widths)});
    EXPECT_NE(w.find("\\cellx2160\\cellx6480"), std::string::npos) << w;
    EXPECT_NE(w.find("{\\pard\\intbl \\qr "), std::string::npos) << w;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(RtfBlocks, ShortRowsEndInOneCellToTheEdge) {
    // Four columns: a row of one cell gets one more cell reaching the right edge, not three; a
    // row short of one column is written as before, and a row span keeps its covered column.
    Table t = table({column(), column(), column(), column()}, {},
                    {row({"a"}), row({"b", "c", "d"}), row(std::vector<Cell>{cell("e", 2), cell("f")}), row({"g"})});
    const std::string out = rtf({table_block(t)});
    const std::string rows[] = {"\\cellx2160\\cellx8640\n", "\\cellx2160\\cellx4320\\cellx6480\\cellx8640\n",
                                "\\cellx2160\\cellx4320\\cellx8640\n", "\\cellx2160\\cellx4320\\cellx8640\n"};
    std::size_t at = 0;
    for (const std::string& edges : rows) {
        at = out.find("\\trowd \\trgaph120\n" + edges, at);
        ASSERT_NE(at, std::string::npos) << edges << out;
        ++at;
    }
    // e's covered column in the last row, then g, then the filler.
    EXPECT_NE(out.find("{\\cell}\n{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 g\\par}\n\\cell}\n{\\cell}\n}"),
              std::string::npos);

    // A thousand columns over a thousand one-cell rows: two cells a row, not a thousand.
    std::vector<ColumnSpec> wide(1000, column());
    std::vector<Row> short_rows(1000, row({"x"}));
    const std::string big = rtf({table_block(table(wide, {}, short_rows))});
    EXPECT_EQ(count_of(big, "\\cellx"), 2000u);
    EXPECT_EQ(count_of(big, "\\cell}"), 2000u);
}

TEST(RtfBlocks, SpansAreOneCellEach) {
    // Three columns: "a" spans two columns and two rows, so the next row starts with one empty
    // cell over its two covered columns; "c" spans three rows, so "e" in its last row is pushed
    // past the columns, which widen to four (a quarter of the width each), and is kept.
    Table t = table({column(), column(), column()}, {},
                    {row(std::vector<Cell>{cell("a", 2, 2), cell("b")}),
                     row(std::vector<Cell>{cell("c", 3, 1)}),
                     row(std::vector<Cell>{cell("d", 1, 2), cell("e")})});
    const std::string out = rtf({table_block(t)});
    const std::string rows[] = {"\\cellx4320\\cellx6480\\cellx8640\n", "\\cellx4320\\cellx6480\\cellx8640\n",
                                "\\cellx4320\\cellx6480\\cellx8640\n"};
    std::size_t at = 0;
    for (const std::string& edges : rows) {
        at = out.find("\\trowd \\trgaph120\n" + edges, at);
        ASSERT_NE(at, std::string::npos) << edges << out;
        ++at;
    }
    EXPECT_NE(out.find("{\\cell}\n{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 c\\par}\n\\cell}\n{\\cell}\n}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("d\\par}\n\\cell}\n{\\cell}\n{{\\pard\\intbl \\ql \\f0 \\sa0 \\li0 \\fi0 e\\par}"),
              std::string::npos)
        << out;
}

TEST(RtfInlines, EscapingLinksAndNotes) {
    EXPECT_EQ(escape_rtf_text("a{b}\\c\t\u00e9\uff01\U0001F600\u2013\u201c\"\u201d"),
              "a\\{b\\}\\\\c\\tab \\u233 ?\\u65281 ?\\u55357 ?\\u56832 ?\\u8211-\\u8220\"\"\\u8221\"");
    EXPECT_EQ(rtf({plain({link(words("x"), "http://a b/\"\\")})}),
              "{\\pard \\ql \\f0 \\sa0 \\li0 \\fi0 {\\field{\\*\\fldinst{HYPERLINK \"http://a%20b/%22\\\\\"}}{\\fldrslt{\\ul\n"
              "x\n}}}\n\\par}");
    // A note inside a list item is written without the item's marker and indent.
    const std::string noted = rtf({bullets({{plain({text("a"), Inline::Note{SharedBlocks({para("n")})}})}})});
    EXPECT_EQ(without_list_tables(noted),
              "{\\pard \\ql \\f0 \\sa0 \\li360 \\fi-360 \\tx360\\ls1\\ilvl0 {\\pntext \\bullet \\tab }a{\\super\\chftn}{\\*\\footnote\\chftn\\~"
              "\\plain\\pard " + kPar + "n\\par}\n}\\sa180\\par}");
    EXPECT_EQ(rtf({plain({Inline::Math{MathKind::Display, "\\frac{a}{b}"}})}),
              "{\\pard \\ql \\f0 \\sa0 \\li0 \\fi0 $$\\\\frac\\{a\\}\\{b\\}$$\\par}");
}

TEST(RtfInlines, Pictures) {
    // A 100 x 50 PNG without a resolution chunk.
    static constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x64\0\0\0\x32\x08\x02\0\0\0";
    std::string png(kPng, sizeof kPng - 1);
    auto media = std::make_shared<MediaBag>();
    (*media)["p.png"] = MediaItem{Bytes(png.begin(), png.end()), std::nullopt};
    (*media)["g.gif"] = MediaItem{Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, std::nullopt};
    const std::string out = rtf({plain({image({}, "p.png"), image({}, "p.png", attr("", {}, {{"width", "2in"}})),
                                        image({}, "g.gif"), image({}, "none{x}.png")})},
                                media);
    EXPECT_NE(out.find("{\\pict\\pngblip\\picw100\\pich50\\picwgoal2000\\pichgoal1000 89504e47"), std::string::npos) << out;
    EXPECT_NE(out.find("\\picwgoal2880\\pichgoal1440 "), std::string::npos) << out;
    EXPECT_NE(out.find("{\\cf1 [image: g.gif]\\cf0}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\\cf1 [image: none\\{x\\}.png]\\cf0}"), std::string::npos) << out;
    const std::string data = "data:image/png;base64," + base64_encode(png);
    EXPECT_NE(rtf({plain({image({}, data)})}).find("{\\pict\\pngblip\\picw100"), std::string::npos);
}

TEST(RtfConversion, StandaloneIsSevenBit) {
    ConvertOptions options{};
    options.from = "markdown";
    options.to = "rtf";
    options.standalone = 1;
    const auto c = testing_support::convert_with("---\ntitle: Caf\u00e9\n---\n\n# H\n\n\u00e9 {x}\n", options);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    EXPECT_TRUE(c.text.starts_with("{\\rtf1"));
    for (char ch : c.text) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u);
    EXPECT_NE(c.text.find("\\b \\fs36 Caf\\u233 ?\\par}"), std::string::npos) << c.text;
}

}  // namespace
}  // namespace varne
