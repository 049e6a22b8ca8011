// The body of an ODT package, renderer by renderer: paragraph styles, spans, escaping, notes,
// headings, divisions, lists (and what may not stand inside them), tables and frames.
#include <gtest/gtest.h>

#include <string>

#include "varne-writers/odt/odt_writer.h"

namespace varne {
namespace {

// Builds small trees of blocks and inlines in memory, hands them to the ODT body writer and
// compares the XML it appends with literal markup. A context carries state from call to call: the
// body text, the automatic styles, the pictures and the numbering of notes, lists and tables.
// Nothing resets it, so a second call on one fixture returns the earlier output as well and goes
// on counting; a test that needs a clean start makes another fixture. Several tests then give the
// same context to the functions that write the style parts, to see that names used in the body are
// defined there.
Inlines words(std::initializer_list<const char*> texts) {
    Inlines out;
    for (const char* t : texts) {
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Text{t});
    }
    return out;
}

// Inside a list item a Paragraph can lead to another style than a Plain does, for example
// List_20_Bullet instead of List_20_Bullet_20_Tight, so the choice between the two helpers matters
// in the list tests.
Block para(Inlines inlines) { return Block::Paragraph{std::move(inlines)}; }
Block plain(Inlines inlines) { return Block::Plain{std::move(inlines)}; }

// The options stand before the context because members are initialised in the order of their
// declaration and the context is built from them.
struct Fixture {
    WriterOptions options;
    OdtContext context{options};

    // Writes the blocks in order and returns a copy of the whole body so far, not just what this
    // call added.
    std::string blocks(std::initializer_list<Block> list) {
        for (const Block& b : list) write_odt_block(context, b, std::nullopt);
        return context.body;
    }
    // Writes the inlines with no paragraph around them, so the expected text starts directly with
    // characters, spans, notes, links or frames. Like blocks(), it returns everything written so
    // far.
    std::string inlines(Inlines list) {
        write_odt_inlines(context, list, {});
        return context.body;
    }
};

TEST(OdtBody, FirstParagraphAfterOtherBlocks) {
    Fixture f;
    // The paragraph that opens the document takes Text_20_body. Only "b", which follows the
    // heading, is a First_20_paragraph, and it uses that state up, so "c" is back to Text_20_body.
    EXPECT_EQ(f.blocks({para(words({"a"})), Block::Header{1, Attr{}, words({"H"})}, para(words({"b"})), para(words({"c"}))}),
              "<text:p text:style-name=\"Text_20_body\">a</text:p>"
              "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">H</text:h>"
              "<text:p text:style-name=\"First_20_paragraph\">b</text:p>"
              "<text:p text:style-name=\"Text_20_body\">c</text:p>");
}

TEST(OdtBody, NoteBlocksDecideTheStyleOfTheirParagraph) {
    Fixture f;
    // The note's code block comes before the paragraph that holds the note takes its style.
    const std::string out = f.blocks({para({Inline::Text{"a"}, Inline::Note{Blocks{Block::CodeBlock{Attr{}, "c"}}}})});
    // The code block in the note marks the next paragraph as a first one, and the paragraph around
    // the note is the one that takes the mark. The comparison stops at the note's opening tag
    // because only the style matters here.
    EXPECT_TRUE(out.starts_with("<text:p text:style-name=\"First_20_paragraph\">a<text:note ")) << out;
    // Taking the style also clears the mark, so a following paragraph would not get it a second
    // time.
    EXPECT_FALSE(f.context.first_paragraph_pending);
}

TEST(OdtBody, EmptyParagraphsAndRawFormats) {
    Fixture f;
    // Paragraphs that hold only white space or raw text of another format write nothing at all.
    // The raw format name is matched without regard to case, and its text goes in unescaped. The
    // latex block writes nothing either, yet "z" after it is styled as a first paragraph, while
    // the dropped paragraphs leave the ODT one at Text_20_body.
    EXPECT_EQ(f.blocks({para({Inline::Space{}, Inline::SoftBreak{}}), para({Inline::Raw{"html", "<b>"}}),
                        para({Inline::Raw{"ODT", "<text:s/>"}}), Block::Raw{"latex", "x"}, para(words({"z"}))}),
              "<text:p text:style-name=\"Text_20_body\"><text:s/></text:p>"
              "<text:p text:style-name=\"First_20_paragraph\">z</text:p>");
    Fixture kept;
    // With this flag set, empty paragraphs are written. The space and the soft break still merge
    // into a single space.
    kept.context.keep_empty_paragraphs = true;
    EXPECT_EQ(kept.blocks({para({Inline::Space{}, Inline::SoftBreak{}}), para({})}),
              "<text:p text:style-name=\"Text_20_body\"> </text:p><text:p text:style-name=\"Text_20_body\"></text:p>");
}

TEST(OdtBody, SpansCarryTheUnionOfFormats) {
    Fixture f;
    // Strong text in the middle of emphasis has to split the emphasis into three spans standing
    // side by side, since each run gets one span for all its formats instead of nested ones.
    Inlines nested{Inline::Text{"x"}, Inline::Strong{{Inline::Text{"y"}}}, Inline::Text{"z"}};
    // Emphasis inside emphasis adds nothing, so "e" has the plain Emphasis style. Emphasis with
    // strong becomes the automatic style T1 when "y" is written, and "w" finds the same pair again
    // and reuses T1. Underline has no fixed style in this output and becomes T2.
    EXPECT_EQ(f.inlines({Inline::Emphasis{nested}, Inline::Emphasis{{Inline::Emphasis{{Inline::Text{"e"}}}}},
                         Inline::Underline{{Inline::Text{"u"}}}, Inline::Emphasis{{Inline::Strong{{Inline::Text{"w"}}}}}}),
              "<text:span text:style-name=\"Emphasis\">x</text:span><text:span text:style-name=\"T1\">y</text:span>"
              "<text:span text:style-name=\"Emphasis\">z</text:span><text:span text:style-name=\"Emphasis\">e</text:span>"
              "<text:span text:style-name=\"T2\">u</text:span><text:span text:style-name=\"T1\">w</text:span>");
    // Code keeps the formats around it in a span of its own.
    Fixture code;
    // The code span is nested in a span for the strong text around it, whereas "d", with no
    // formats around it, gets the code style alone.
    EXPECT_EQ(code.inlines({Inline::Strong{{Inline::Text{"a"}, Inline::Code{{}, "c"}}}, Inline::Code{{}, "d"}}),
              "<text:span text:style-name=\"Strong_20_Emphasis\">a</text:span><text:span text:style-name=\"Strong_20_Emphasis\">"
              "<text:span text:style-name=\"Source_20_Text\">c</text:span></text:span>"
              "<text:span text:style-name=\"Source_20_Text\">d</text:span>");
    // Two sets of formats needed an automatic style, so there are two entries in order of first
    // use: index 0 is T1 and index 1 is T2. Emphasis alone uses a named style and adds none.
    ASSERT_EQ(f.context.text_styles.size(), 2u);
    EXPECT_EQ(f.context.text_styles[0], (OdtCodes{kOdtEmphasis, kOdtStrong}));
    const std::string automatic = write_automatic_styles(f.context);
    EXPECT_NE(automatic.find("<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-style="),
              std::string::npos);
}

TEST(OdtBody, TextEscapesAndWhiteSpace) {
    Fixture f;
    // Spaces inside a Text must survive the collapsing of white space in ODF, so the leading one
    // and the double one become text:s elements with their count, and the tab an element of its
    // own. The control character is dropped, as XML 1.0 cannot hold it. The run of Space and
    // SoftBreak collapses to one space, and the dropped html between them does not break the run.
    // The final Space is kept.
    EXPECT_EQ(f.inlines({Inline::Text{" a  b\tc<&>\x01"}, Inline::Space{}, Inline::SoftBreak{}, Inline::Space{},
                         Inline::Raw{"html", "<i>"}, Inline::Space{}, Inline::Text{"d"}, Inline::Space{}}),
              "<text:s text:c=\"1\" />a<text:s text:c=\"2\" />b<text:tab />c&lt;&amp;&gt; d ");
    Fixture code;
    // Each line of code is a paragraph. One final line break is taken off, so "x\n\n" gives two
    // lines, "x" and an empty one. An empty Text_20_body paragraph keeps the two neighbouring code
    // blocks apart.
    EXPECT_EQ(code.blocks({Block::CodeBlock{Attr{}, "x\n\n"}, Block::CodeBlock{Attr{}, "  y"}}),
              "<text:p text:style-name=\"Preformatted_20_Text\">x</text:p>"
              "<text:p text:style-name=\"Preformatted_20_Text\"></text:p><text:p text:style-name=\"Text_20_body\" />"
              "<text:p text:style-name=\"Preformatted_20_Text\"><text:s text:c=\"2\" />y</text:p>");
}

TEST(OdtBody, NotesLinksAndQuotes) {
    Fixture f;
    Inline note = Inline::Note{Blocks{para(words({"n"}))}};
    // Note ids count from zero but citations from one. A note without blocks still gets an empty
    // Footnote paragraph in its body. The relative link gains "../" because relative addresses in
    // a package are resolved from inside it, and the link's title goes into office:name.
    EXPECT_EQ(f.inlines({Inline::Quoted{QuoteKind::Double, {Inline::Text{"q"}}}, note, Inline::Note{Blocks{}},
                         Inline::Link{Attr{}, words({"l"}), Target{"doc.odt#p2", "t"}}}),
              "\xE2\x80\x9Cq\xE2\x80\x9D"
              "<text:note text:id=\"ftn0\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
              "<text:note-body><text:p text:style-name=\"Footnote\">n</text:p></text:note-body></text:note>"
              "<text:note text:id=\"ftn1\" text:note-class=\"footnote\"><text:note-citation>2</text:note-citation>"
              "<text:note-body><text:p text:style-name=\"Footnote\"></text:p></text:note-body></text:note>"
              "<text:a xlink:type=\"simple\" xlink:href=\"../doc.odt#p2\" office:name=\"t\">"
              "<text:span text:style-name=\"Definition\">l</text:span></text:a>");
}

// A note inside a note would make the document unreadable: the inner one is written in place.
TEST(OdtBody, NoteInsideANoteIsWrittenInPlace) {
    Fixture f;
    // The inner note has two blocks, so the test can show how block boundaries are flattened: a
    // space stands between them, and the code block loses its line break.
    Inline inner = Inline::Note{Blocks{para(words({"inner"})), Block::CodeBlock{Attr{}, "x = 1\n"}}};
    Inline outer = Inline::Note{Blocks{para({Inline::Text{"outer"}, Inline::Emphasis{{inner}}, Inline::Text{"."}})}};
    // The replacement is a space and an opening parenthesis, the blocks, then a closing
    // parenthesis. Each piece is written as a run with a span of its own in the Emphasis that
    // surrounds the inner note.
    EXPECT_EQ(f.inlines({Inline::Text{"a"}, outer}),
              "a<text:note text:id=\"ftn0\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
              "<text:note-body><text:p text:style-name=\"Footnote\">outer<text:span text:style-name=\"Emphasis\">"
              "<text:s text:c=\"1\" />(</text:span><text:span text:style-name=\"Emphasis\">inner</text:span>"
              "<text:span text:style-name=\"Emphasis\"><text:s text:c=\"1\" /></text:span>"
              "<text:span text:style-name=\"Emphasis\">x = 1</text:span><text:span text:style-name=\"Emphasis\">)"
              "</text:span>.</text:p></text:note-body></text:note>");
    // The next note at the top is a note again.
    EXPECT_NE(f.inlines({Inline::Note{Blocks{para(words({"next"}))}}}).find("<text:note-citation>2<"), std::string::npos);
}

TEST(OdtBody, HeadingsAndDivisions) {
    Fixture f;
    Attr custom;
    custom.attributes.push_back({"custom-style", "Note Style"});
    Attr section;
    section.identifier = "sec";
    // The heading style stops at level 6 while the outline level keeps the 9. The identifier
    // becomes a pair of bookmarks around the heading's text, escaped as an attribute. A division
    // with a custom style only restyles its paragraphs; one with an identifier becomes a named
    // section, even when it is empty.
    EXPECT_EQ(f.blocks({Block::Header{9, Attr{"a&b", {}, {}}, words({"h"})}, Block::Div{custom, Blocks{para(words({"p"}))}},
                        Block::Div{section, Blocks{}}}),
              "<text:h text:style-name=\"Heading_20_6\" text:outline-level=\"9\"><text:bookmark-start "
              "text:name=\"a&amp;b\" />h<text:bookmark-end text:name=\"a&amp;b\" /></text:h>"
              "<text:p text:style-name=\"Note_20_Style\">p</text:p>"
              "<text:section text:name=\"sec\"></text:section>");
    // The style the document names is defined, under its own name for display.
    const std::string styles = write_odt_styles(Metadata{}, f.context);
    EXPECT_NE(styles.find("<style:style style:name=\"Note_20_Style\" style:display-name=\"Note Style\" "
                          "style:family=\"paragraph\""),
              std::string::npos);
    // Each character that is not allowed as it stands becomes its code point in hexadecimal
    // between underscores: the space is 20, the quote 22 and ä e4, one code point although it is
    // two bytes in UTF-8. The digit 1 is encoded because an XML name cannot begin with one. The
    // underscore is encoded too, which keeps it distinct from the escapes.
    EXPECT_EQ(encode_odt_style_name("1 a_b\"ä"), "_31__20_a_5f_b_22__e4_");
    // A name that encodes to a fixed style uses it without defining it again.
    EXPECT_EQ(odt_custom_paragraph_style(f.context, "Heading 1"), "Heading_20_1");
    // The one entry is "Note Style" from the division above; "Heading 1" added none.
    EXPECT_EQ(f.context.custom_paragraph_styles.size(), 1u);
    // Fixed only in its own family: a paragraph style's name names a new text style and back.
    struct Case {
        const char* name;
        // True asks for a paragraph style of this name, false for a text style.
        bool paragraph;
        // Whether the name has to be recorded as a custom style, because its own family has no
        // fixed style of that name.
        bool defined_again;
    };
    // "Bullet Symbols" as a paragraph style and "Standard" as a text style cross the families and
    // are therefore new. "Heading 7" is new because the fixed heading styles end at 6, the same
    // limit that caps the level 9 heading above.
    for (const Case& c : {Case{"Contents 10", true, false}, Case{"Bullet Symbols", true, true},
                          Case{"Strong Emphasis", false, false}, Case{"Standard", false, true},
                          Case{"Heading 7", true, true}}) {
        // A fresh context for each case lets the count below start from zero.
        OdtContext fresh{f.options};
        if (c.paragraph) {
            odt_custom_paragraph_style(fresh, c.name);
        } else {
            odt_custom_text_style(fresh, c.name);
        }
        // Only one of the two functions ran, so the sum is 0 or 1 whichever family the case asks
        // for.
        const std::size_t defined = fresh.custom_paragraph_styles.size() + fresh.custom_text_styles.size();
        EXPECT_EQ(defined, c.defined_again ? 1u : 0u) << c.name;
    }
}

TEST(OdtBody, ListsAndTheirStyles) {
    Fixture f;
    // The plain bullet list uses a fixed style, and its item without blocks is still written, as
    // an empty element. The ordered list departs from the default numbering and gets the automatic
    // style L1, while its start value 3 goes on the first item.
    const std::string out = f.blocks({Block::BulletList{{Blocks{para(words({"a"}))}, Blocks{}}},
                                      Block::OrderedList{ListAttributes{3, ListNumberStyle::LowerAlpha,
                                                                        ListNumberDelimiter::EnclosingParens},
                                                         {Blocks{plain(words({"b"}))}}}});
    EXPECT_EQ(out,
              "<text:list text:style-name=\"List_20_1\"><text:list-item><text:p text:style-name=\"List_20_Bullet\">a"
              "</text:p></text:list-item><text:list-item/></text:list>"
              "<text:list text:style-name=\"L1\"><text:list-item text:start-value=\"3\"><text:p "
              "text:style-name=\"List_20_Number_20_Tight\">b</text:p></text:list-item></text:list>");
    // The list style carries the rest of the attributes: the letter format and the parentheses as
    // prefix and suffix.
    EXPECT_NE(f.context.list_styles.find("style:num-format=\"a\" style:num-prefix=\"(\" style:num-suffix=\")\">"
                                         "<style:list-level-properties text:space-before=\"0.1972in\""),
              std::string::npos);
}

// The table has no column specifications, so the writer has to find its single column from the
// row; the expected output shows it as Table1.A.
Block one_cell_table() {
    Table t;
    t.bodies.push_back(TableBody{});
    Row row;
    Cell cell;
    cell.blocks = Blocks{plain(words({"c"}))};
    row.cells.push_back(cell);
    t.bodies[0].body_rows.push_back(row);
    return Block::Table{t};
}

TEST(OdtBody, TablesAndSectionsLeaveTheListAndContinueIt) {
    Fixture f;
    Attr section;
    section.identifier = "s";
    // An ODF list item may hold neither a table nor a section. The writer therefore closes all
    // open lists, two of them at the table, writes the block outside and opens the same lists
    // again with continue-numbering. What follows stands in a list-header, not a new item, so "b"
    // draws no new number or bullet. The section closes and reopens only the outer list, which
    // leaves an empty list-header at the end. "d" stands outside the list but keeps the list's
    // paragraph style.
    const std::string out =
        f.blocks({Block::OrderedList{ListAttributes{}, {Blocks{plain(words({"a"})),
                                                               Block::BulletList{{Blocks{one_cell_table(), plain(words({"b"}))}}},
                                                               Block::Div{section, Blocks{plain(words({"d"}))}}}}}});
    EXPECT_EQ(out,
              "<text:list text:style-name=\"Numbering_20_1\"><text:list-item><text:p "
              "text:style-name=\"List_20_Number_20_Tight\">a</text:p>"
              "<text:list text:style-name=\"List_20_1\"><text:list-item>"
              "</text:list-item></text:list></text:list-item></text:list>"
              "<table:table table:name=\"Table1\" table:style-name=\"Table1\"><table:table-column "
              "table:style-name=\"Table1.A\" /><table:table-row><table:table-cell table:style-name=\"TableRowCell\" "
              "office:value-type=\"string\"><text:p text:style-name=\"Table_20_Contents\">c</text:p>"
              "</table:table-cell></table:table-row></table:table>"
              "<text:list text:style-name=\"Numbering_20_1\" text:continue-numbering=\"true\"><text:list-header>"
              "<text:list text:style-name=\"List_20_1\" text:continue-numbering=\"true\"><text:list-header>"
              "<text:p text:style-name=\"List_20_Bullet\">b</text:p></text:list-header></text:list>"
              "</text:list-header></text:list>"
              "<text:section text:name=\"s\"><text:p text:style-name=\"List_20_Number_20_Tight\">d</text:p>"
              "</text:section>"
              "<text:list text:style-name=\"Numbering_20_1\" text:continue-numbering=\"true\"><text:list-header>"
              "</text:list-header></text:list>");
}

// A list inside a block quote stands in a section indented as quotations are, one per list;
// inside a list item, where no section may stand, it is written as it is.
TEST(OdtBody, ListsInAQuoteStandInIndentedSections) {
    Fixture f;
    // One list serves three places: twice inside the top quote and once inside a quote within a
    // list item.
    const Block list = Block::BulletList{{Blocks{plain(words({"a"}))}}};
    const std::string out = f.blocks({Block::BlockQuote{Blocks{para(words({"q"})), list, list}},
                                      Block::BulletList{{Blocks{Block::BlockQuote{Blocks{list}}}}}});
    const std::string quoted_list = "<text:list text:style-name=\"List_20_1\"><text:list-item><text:p "
                                    "text:style-name=\"List_20_Bullet_20_Tight\">a</text:p></text:list-item></text:list>";
    // The quote's paragraph needs only its own style. The sections are numbered so that their
    // names differ, and the third copy of the list gets neither a section nor a number.
    EXPECT_EQ(out, "<text:p text:style-name=\"Quotations\">q</text:p>"
                   "<text:section text:style-name=\"QuotationSection\" text:name=\"Quotation1\">" + quoted_list +
                   "</text:section><text:section text:style-name=\"QuotationSection\" text:name=\"Quotation2\">" +
                   quoted_list + "</text:section><text:list text:style-name=\"List_20_1\"><text:list-item>" + quoted_list +
                   "</text:list-item></text:list>");
    // The section style is defined on demand, which the quote without a list below confirms from
    // the other side.
    EXPECT_NE(write_automatic_styles(f.context).find("<style:style style:name=\"QuotationSection\" style:family=\"section\">"
                                                     "<style:section-properties fo:margin-left=\"0.4in\""),
              std::string::npos);
    Fixture plain_quote;
    plain_quote.blocks({Block::BlockQuote{Blocks{para(words({"q"}))}}});
    EXPECT_EQ(write_automatic_styles(plain_quote.context).find("QuotationSection"), std::string::npos);
}

TEST(OdtBody, TableGridSpansAndWidths) {
    Fixture f;
    Table t;
    // Two specifications, one with a share of the width and one without, while the rows below need
    // a third column.
    t.column_specs = {ColumnSpec{ColumnWidth::relative(0.3), Alignment::Right},
                      ColumnSpec{ColumnWidth::default_width(), Alignment::Default}};
    t.bodies.push_back(TableBody{});
    Row first;
    Cell spanning;
    spanning.row_span = 2;
    spanning.column_span = 2;
    // The spanning cell covers columns one and two, and the second cell is column three.
    first.cells = {spanning, Cell{}};  // three columns: wider than the two specifications
    Row second;
    // The row span from above already fills the first two columns of this row, so its only cell
    // belongs to column three.
    second.cells = {Cell{}};
    t.bodies[0].body_rows = {first, second};
    write_odt_table(f.context, t);
    const std::string cell = "<table:table-cell table:style-name=\"TableRowCell\" office:value-type=\"string\"";
    EXPECT_NE(f.context.body.find("<table:table-column table:style-name=\"Table1.C\" />"), std::string::npos);
    // Cells without blocks are self-closing, and span attributes appear only where a cell spans.
    EXPECT_NE(f.context.body.find("<table:table-row>" + cell + " table:number-columns-spanned=\"2\" "
                                  "table:number-rows-spanned=\"2\"/>" + cell + "/></table:table-row>"
                                  "<table:table-row>" + cell + "/></table:table-row>"),
              std::string::npos)
        << f.context.body;
    // The columns of default width share what the relative one leaves: none is zero wide.
    EXPECT_NE(f.context.table_styles.find("style:rel-width=\"100%\""), std::string::npos);
    // 0.3 of the full 65535 is 19660.5, cut to 19660.
    EXPECT_NE(f.context.table_styles.find("Table1.A\" style:family=\"table-column\"><style:table-column-properties "
                                          "style:rel-column-width=\"19660*\""),
              std::string::npos);
    // The remaining 0.7 is split between columns B and C: 0.35 of 65535 is 22937.25, cut to 22937.
    EXPECT_NE(f.context.table_styles.find("Table1.B\" style:family=\"table-column\"><style:table-column-properties "
                                          "style:rel-column-width=\"22937*\""),
              std::string::npos)
        << f.context.table_styles;
}

TEST(OdtBody, ImagesAreStoredOncePerAddress) {
    Fixture f;
    // A 1x1 GIF as a data URI, used twice, then an image that cannot be found: a link to its
    // address, in the formats around it.
    const char* gif = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    Attr sized;
    // Only the width is given, so the height must follow from the proportions of the image.
    sized.attributes.push_back({"width", "2in"});
    // The first frame takes the image's own size, one pixel at 72 to the inch, which is 1.0pt. The
    // second keeps "2in" as written and computes "2.0in" for the square image. Frame names count
    // uses, img1 and img2, but both point to the one stored file.
    EXPECT_EQ(f.inlines({Inline::Image{Attr{}, words({"a"}), Target{gif, ""}}, Inline::Image{sized, {}, Target{gif, ""}},
                         Inline::Strong{{Inline::Image{Attr{}, words({"gone"}), Target{"missing.png", ""}}}}}),
              "<draw:frame draw:name=\"img1\" svg:width=\"1.0pt\" svg:height=\"1.0pt\"><draw:image "
              "xlink:href=\"Pictures/0.gif\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" />"
              "</draw:frame><draw:frame draw:name=\"img2\" svg:width=\"2in\" svg:height=\"2.0in\"><draw:image "
              "xlink:href=\"Pictures/0.gif\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" />"
              "</draw:frame><text:a xlink:type=\"simple\" xlink:href=\"../missing.png\" office:name=\"\">"
              "<text:span text:style-name=\"Definition\"><text:span text:style-name=\"Strong_20_Emphasis\">gone"
              "</text:span></text:span></text:a>");
    ASSERT_EQ(f.context.pictures.size(), 1u);
    EXPECT_EQ(f.context.pictures[0].media_type, "image/gif");
    // The object number rises with the stored picture, not with each frame that shows it.
    EXPECT_EQ(f.context.object_count, 1u);
}

}  // namespace
}  // namespace varne
