// The DOCX body: paragraph styles, runs, links, bookmarks, lists, tables, notes, comments and
// code, from Markdown through the C interface or from hand-built trees through the writer.
#include <gtest/gtest.h>

#include "docx_test_support.h"
#include "varne-highlight/syntax_registry.h"

namespace varne::docx_test {
namespace {

// A body paragraph is styled by what precedes it: at the start, after a heading and after a list
// it is FirstParagraph, while directly after another paragraph it is BodyText. Here "one" and
// "two" give FirstParagraph and BodyText, and "three" starts over because the heading broke the
// flow.
TEST(DocxParagraphs, FirstParagraphAfterEachBreakInTheFlow) {
    const std::string body = convert_markdown("one\n\ntwo\n\n# Head\n\nthree\n\n- item\n\nfour\n\nfive\n").body();
    std::vector<std::string> styles;
    // Collects the style names in document order. The search string is 17 characters long, so the
    // name starts at that offset and runs to the next quote; going on from at + 1 keeps the loop
    // from finding the same place again.
    for (std::size_t at = body.find("<w:pStyle w:val=\""); at != std::string::npos;
         at = body.find("<w:pStyle w:val=\"", at + 1)) {
        const std::size_t start = at + 17;
        styles.push_back(body.substr(start, body.find('"', start) - start));
    }
    const std::vector<std::string> expected = {"FirstParagraph", "BodyText", "Heading1",       "FirstParagraph",
                                               "Compact",        "FirstParagraph", "BodyText"};
    EXPECT_EQ(styles, expected);
}

// A heading's bookmark stays open until a heading of the same or a higher rank arrives, or the
// document ends. The second level 1 heading therefore closes two bookmarks, the inner one first,
// before it opens its own.
TEST(DocxParagraphs, HeadingBookmarksSpanTheirSections) {
    Blocks blocks;
    blocks.push_back(Block::Header{1, Attr{"a", {}, {}}, words("A")});
    blocks.push_back(Block::Header{2, Attr{"b", {}, {}}, words("B")});
    // This identifier starts with a digit, which Word does not accept in a bookmark name, so a
    // digest name is expected in its place.
    blocks.push_back(Block::Header{1, Attr{"1c", {}, {}}, words("C")});
    // Level 12 is deeper than the styles go and is written as Heading9. Being deeper than level 1
    // it leaves bookmark 3 open, and having no identifier it gets no bookmark, so the body ends
    // with the end of bookmark 3.
    blocks.push_back(Block::Header{12, Attr{}, words("D")});
    const std::string body = build_blocks(std::move(blocks)).body();
    const std::size_t second_end = body.find("<w:bookmarkEnd w:id=\"2\" />");
    const std::size_t first_end = body.find("<w:bookmarkEnd w:id=\"1\" />");
    const std::size_t third_start = body.find("<w:bookmarkStart w:id=\"3\" w:name=\"X");
    ASSERT_NE(third_start, std::string::npos);
    EXPECT_LT(second_end, first_end);
    EXPECT_LT(first_end, third_start);
    EXPECT_NE(body.find("w:val=\"Heading9\""), std::string::npos);
    EXPECT_TRUE(body.ends_with("<w:bookmarkEnd w:id=\"3\" />"));
    // A digest name: "X" and 39 hexadecimal digits.
    EXPECT_EQ(body.find('"', third_start + 34) - (third_start + 34), 40u);
}

TEST(DocxRuns, RunBoundaries) {
    struct Case {
        const char* name;
        Inlines inlines;
        const char* runs;
    };
    // Each case gives inlines and the exact runs they must become. Words and the spaces between
    // them are gathered into one run, while a soft break, a change of formatting or a change to
    // East Asian text starts another. Bold comes before italic whatever the nesting, since the
    // schema fixes the order of run properties. Deleted text needs w:delText instead of w:t.
    const Case cases[] = {
        {"words joined by spaces share a run", words("two words"),
         "<w:r><w:t xml:space=\"preserve\">two words</w:t></w:r>"},
        {"a soft break is a run of a space",
         Inlines{text("a"), Inline::SoftBreak{}, text("b")},
         "<w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
         "<w:r><w:t xml:space=\"preserve\">b</w:t></w:r>"},
        {"east asian text gets the hint", Inlines{text("ab"), space(), text("\xE4\xB8\xAD\xE6\x96\x87")},
         "<w:r><w:t xml:space=\"preserve\">ab </w:t></w:r><w:r><w:rPr><w:rFonts w:hint=\"eastAsia\" /></w:rPr>"
         "<w:t xml:space=\"preserve\">\xE4\xB8\xAD\xE6\x96\x87</w:t></w:r>"},
        {"strong inside emphasis", Inlines{Inline::Emphasis{Inlines{Inline::Strong{Inlines{text("x")}}}}},
         "<w:r><w:rPr><w:b /><w:bCs /><w:i /><w:iCs /></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r>"},
        {"math that does not convert stays TeX", Inlines{Inline::Math{MathKind::Inline, "\\frac{"}},
         "<w:r><w:t xml:space=\"preserve\">$\\frac{$</w:t></w:r>"},
        {"a deletion without author", Inlines{Inline::Span{Attr{"", {"deletion"}, {}}, words("gone")}},
         "<w:del w:id=\"1\" w:author=\"unknown\"><w:r><w:delText xml:space=\"preserve\">gone</w:delText></w:r></w:del>"},
    };
    for (const Case& c : cases) {
        // The inlines go through the writer in a paragraph of their own, and the runs are looked
        // for as a substring, so the paragraph markup around them does not matter here.
        const std::string body = build_blocks(Blocks{plain(c.inlines)}).body();
        EXPECT_NE(body.find(c.runs), std::string::npos) << c.name << "\n" << body;
    }
}

TEST(DocxRuns, LinksNotesAndRelationshipNumbers) {
    const Package package =
        convert_markdown("# Intro\n\nA[^1] [x](https://e.com/a) [y](https://e.com/a) [z](#intro) [w](https://e.com/b)\n\n"
                         "[^1]: Note with [link](https://e.com/n).\n");
    const std::string body = package.body();
    // Ids run on from 9: the note takes 9, the first address rId10, the second rId11, and the link
    // in the note rId12, after those of the body although the note's mark comes first in the text.
    EXPECT_NE(body.find("<w:footnoteReference w:id=\"9\" />"), std::string::npos);
    // Both links to the same address share one relationship, so the id appears twice and the next
    // new address gets rId11, not rId12.
    EXPECT_EQ(count(body, "r:id=\"rId10\""), 2u);
    // A link to a heading of the document needs no relationship; it names the bookmark directly.
    EXPECT_NE(body.find("<w:hyperlink w:anchor=\"intro\">"), std::string::npos);
    EXPECT_NE(body.find("r:id=\"rId11\""), std::string::npos);
    const std::string footnotes = package.part("word/footnotes.xml");
    // The mark that repeats the note's number and the space after it are put inside the note's
    // first paragraph, ahead of its own text.
    EXPECT_NE(footnotes.find("<w:footnote w:id=\"9\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\" /></w:pPr><w:r><w:rPr>"
                             "<w:rStyle w:val=\"FootnoteReference\" /></w:rPr><w:footnoteRef /></w:r>"
                             "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"),
              std::string::npos);
    // Links inside notes resolve through the notes' own relationships.
    EXPECT_NE(footnotes.find("r:id=\"rId12\""), std::string::npos);
    EXPECT_NE(package.part("word/_rels/footnotes.xml.rels").find("Id=\"rId12\""), std::string::npos);
    EXPECT_NE(package.part("word/_rels/document.xml.rels").find("Target=\"https://e.com/a\" TargetMode=\"External\""),
              std::string::npos);
}

TEST(DocxRuns, CommentsGetUniqueIdsAndNoDanglingMarkers) {
    // Neither start carries an id and the first two ends do not either, so the writer has to
    // number the comments itself and pair each end with the comment open at that point.
    const Attr start_a{"", {"comment-start"}, {{"author", "Ann"}}};
    const Attr start_b{"", {"comment-start"}, {}};
    const Attr end{"", {"comment-end"}, {}};
    // No comment with the id 7 was ever started. This end must write nothing, since a range end or
    // reference without a matching comment would dangle; hence two ends and two references below,
    // not three.
    const Attr stray_end{"", {"comment-end"}, {{"id", "7"}}};
    Inlines inlines{Inline::Span{start_a, words("first")},  text("x"), Inline::Span{end, {}},
                    Inline::Span{start_b, words("second")}, text("y"), Inline::Span{end, {}},
                    Inline::Span{stray_end, {}}};
    const Package package = build_blocks(Blocks{para(inlines)});
    const std::string body = package.body();
    EXPECT_EQ(count(body, "<w:commentRangeStart w:id=\"0\" />"), 1u);
    EXPECT_EQ(count(body, "<w:commentRangeStart w:id=\"1\" />"), 1u);
    EXPECT_EQ(count(body, "<w:commentRangeEnd "), 2u);
    EXPECT_EQ(count(body, "<w:commentReference "), 2u);
    const std::string comments = package.part("word/comments.xml");
    EXPECT_NE(comments.find("<w:comment w:id=\"0\" w:author=\"Ann\"><w:p><w:pPr><w:pStyle w:val=\"CommentText\" /></w:pPr>"),
              std::string::npos);
    // A comment without an author gets no author attribute, unlike a deletion, which is written
    // with the author "unknown".
    EXPECT_NE(comments.find("<w:comment w:id=\"1\"><w:p>"), std::string::npos);
}

TEST(DocxRuns, CommentWithoutEndClosesWithItsParagraph) {
    // The bracketed "c" is the text of the comment and goes to the comments part, so the body
    // holds just the range markers and the words they enclose. With no end in sight, the range end
    // and the reference are added as the last things in the paragraph.
    const Package package = convert_markdown("[c]{.comment-start author=A} text\n\nnext\n");
    EXPECT_NE(package.body().find("<w:commentRangeStart w:id=\"0\" /><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r>"
                                  "<w:t xml:space=\"preserve\">text</w:t></w:r>"
                                  "<w:commentRangeEnd w:id=\"0\" /><w:r><w:rPr><w:rStyle w:val=\"CommentReference\" />"
                                  "</w:rPr><w:commentReference w:id=\"0\" /></w:r></w:p>"),
              std::string::npos)
        << package.body();
    // An end in a later paragraph still ends the range there, once.
    const std::string spanning =
        convert_markdown("[c]{.comment-start id=1} a\n\nb []{.comment-end id=1}\n").body();
    // Exactly one end shows that the first paragraph did not also close the range, as it would
    // have done without the later end marker.
    EXPECT_EQ(count(spanning, "<w:commentRangeEnd "), 1u);
    EXPECT_LT(spanning.find(">b<"), spanning.find("<w:commentRangeEnd "));
}

// A comment range inside a footnote is refused by some consumers: the comments of a note stand
// around its reference mark, those of a note inside the note too, and the note keeps its text.
TEST(DocxRuns, CommentsInsideANoteStandAtItsReferenceMark) {
    // Comment 1 opens in the body and ends in the note, 5 opens and ends in the note, and 6 opens
    // in the inner note and never ends. They are written as 0, 1 and 2, in the order in which they
    // open.
    const Package package = convert_markdown(
        "Body [open]{.comment-start id=1 author=Bo}text.[^1] After.\n\n"
        "[^1]: Note [remark]{.comment-start id=5}here[]{.comment-end id=5} ends[]{.comment-end id=1}, inner.[^2]\n\n"
        "[^2]: Inner [deep]{.comment-start id=6}words.\n");
    const std::string body = package.body();
    const std::string mark = "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\" /></w:rPr><w:footnoteReference w:id=\"9\" /></w:r>";
    // Builds what closes a comment: the range end followed at once by the run with its reference,
    // as both must carry the same id.
    const auto reference = [](const char* id) {
        return std::string("<w:commentRangeEnd w:id=\"") + id +
               "\" /><w:r><w:rPr><w:rStyle w:val=\"CommentReference\" /></w:rPr><w:commentReference w:id=\"" + id +
               "\" /></w:r>";
    };
    // Comments 1 and 2, opened in the notes, start just before the mark. Those ended in the note,
    // 1 and then 0, close right after it, in the order of their ends in the note's text.
    EXPECT_NE(body.find("<w:commentRangeStart w:id=\"1\" /><w:commentRangeStart w:id=\"2\" />" + mark +
                        reference("1") + reference("0")),
              std::string::npos)
        << body;
    // The comment opened in the note and never ended closes with the paragraph of the mark.
    EXPECT_LT(body.find(">After.<"), body.find("<w:commentRangeEnd w:id=\"2\" />"));
    EXPECT_EQ(count(body, "<w:commentReference "), 3u);
    const std::string footnotes = package.part("word/footnotes.xml");
    // This prefix matches range starts, range ends and references alike, so the notes may hold
    // none of them.
    EXPECT_EQ(footnotes.find("<w:comment"), std::string::npos) << footnotes;
    EXPECT_NE(footnotes.find(">here<"), std::string::npos);
    EXPECT_NE(footnotes.find(">words.<"), std::string::npos);
    const std::string comments = package.part("word/comments.xml");
    for (const char* text : {">open<", ">remark<", ">deep<"}) EXPECT_NE(comments.find(text), std::string::npos) << text;
    EXPECT_LT(comments.find(">remark<"), comments.find(">deep<"));
}

// Word processors refuse a note reference inside a note or a comment: such a note is written in
// place, in parentheses, and only the outer note is a footnote.
TEST(DocxRuns, NoteInsideANoteOrACommentIsWrittenInPlace) {
    // Note 2 is called from inside note 1, and note 3 from inside a comment's text. Neither may
    // become a footnote of its own.
    const Package package = convert_markdown(
        "Text[^1] and [remark[^3]]{.comment-start id=1 author=A}body[]{.comment-end id=1}.\n\n"
        "[^1]: Outer[^2].\n\n[^2]: Inner *one*.\n\n    code\n\n[^3]: Commented.\n");
    const std::string footnotes = package.part("word/footnotes.xml");
    // The search string includes the id attribute, so it counts ordinary notes and not the
    // elements whose names merely begin the same way, such as the reference marks.
    EXPECT_EQ(count(footnotes, "<w:footnote w:id="), 1u) << footnotes;
    EXPECT_EQ(footnotes.find("<w:footnoteReference"), std::string::npos) << footnotes;
    const auto text = [](const char* t) { return std::string("<w:t xml:space=\"preserve\">") + t + "</w:t>"; };
    // The inner note follows the text of the outer one between " (" and ")". Its code block has to
    // come through as well, although it was a block and not part of the first paragraph.
    for (const char* piece : {"Outer", " (", "Inner", "code", ")"}) {
        EXPECT_NE(footnotes.find(text(piece)), std::string::npos) << piece << "\n" << footnotes;
    }
    // The emphasis of the inner note keeps its formatting when the note is written in place: its
    // italic run comes after the plain word "Inner".
    EXPECT_LT(footnotes.find(text("Inner")), footnotes.find("<w:i />"));
    const std::string comments = package.part("word/comments.xml");
    EXPECT_EQ(comments.find("<w:footnoteReference"), std::string::npos) << comments;
    EXPECT_NE(comments.find(text("Commented.")), std::string::npos) << comments;
    EXPECT_EQ(count(package.body(), "<w:footnoteReference "), 1u);
}

TEST(DocxRuns, InternalLinksKeepTheirTarget) {
    // This is the identifier the heading below gets from its own text. At 47 characters it is past
    // the 40 that Word allows for a bookmark name, so a shorter name has to stand in for it.
    const std::string long_id = "a-heading-whose-identifier-is-longer-than-forty";
    const Package package =
        convert_markdown("# A heading whose identifier is longer than forty\n\n[to it](#" + long_id +
                         ") [nowhere](#missing-target-with-an-identifier-longer-than-forty) [short](#gone)\n");
    const std::string body = package.body();
    // A target the document has is its bookmark; one it lacks keeps its identifier as address.
    const std::string start = "<w:bookmarkStart w:id=\"1\" w:name=\"";
    const std::size_t at = body.find(start);
    ASSERT_NE(at, std::string::npos);
    // Takes the name from the document instead of repeating how it is made. What counts is that
    // the link and the heading agree, whatever the digest is.
    const std::string bookmark = body.substr(at + start.size(), body.find('"', at + start.size()) - at - start.size());
    EXPECT_EQ(bookmark.size(), 40u);
    EXPECT_NE(body.find("<w:hyperlink w:anchor=\"" + bookmark + "\">"), std::string::npos);
    // A short identifier is usable as an anchor as it stands, even though no heading has it. The
    // long missing one is not, and goes out as an external address with all its characters.
    EXPECT_NE(body.find("<w:hyperlink w:anchor=\"gone\">"), std::string::npos);
    EXPECT_NE(package.part("word/_rels/document.xml.rels")
                  .find("Target=\"#missing-target-with-an-identifier-longer-than-forty\" TargetMode=\"External\""),
              std::string::npos);
}

// Paragraphs whose links or comments are settled only later (by a heading further on, or not
// before the end) keep their place among those written out before them, also with much text
// waiting behind them.
TEST(DocxRuns, ParagraphsSettledLaterKeepTheirPlace) {
    const std::string long_id = "a-heading-whose-identifier-is-longer-than-forty";
    std::string filler;
    // Enough paragraphs that the writer has a large amount of finished text behind the one still
    // waiting to be settled.
    for (int i = 0; i < 4000; ++i) filler += "filler paragraph number " + std::to_string(i) + " waits behind\n\n";
    // The link in p1 is settled by the heading near the end, and the one in p2 not before the
    // whole document is read. The comment in p3 never ends, and the one in p4 ends in p5.
    const Package package = convert_markdown(
        "p1 [ahead](#" + long_id + ")\n\np2 [gone](#missing-target-with-an-identifier-longer-than-forty)\n\n" + filler +
        "p3 [c]{.comment-start id=1} open\n\np4 [d]{.comment-start id=2} ended\n\np5 []{.comment-end id=2}\n\n" + filler +
        "# A heading whose identifier is longer than forty\n\np6\n");
    const std::string body = package.body();
    // The filler occurs twice, so its last paragraph must as well; a count of one would mean that
    // a whole stretch was lost while waiting.
    EXPECT_EQ(count(body, ">filler paragraph number 3999 waits behind<"), 2u);
    std::size_t last = 0;
    // Each search finds the first occurrence, so the filler marks test the place of the first
    // stretch. Every mark must lie after the one before it.
    for (const char* mark : {">p1<", ">p2<", ">filler paragraph number 0 ", ">filler paragraph number 3999 ", ">p3<",
                             ">p4<", ">p5<", "Heading1", ">p6<"}) {
        const std::size_t at = body.find(mark);
        ASSERT_NE(at, std::string::npos) << mark << "\n" << body;
        EXPECT_GT(at, last) << mark;
        last = at;
    }
    // The link ahead finds its heading; the one without a target becomes an address.
    EXPECT_EQ(count(body, "<w:hyperlink w:anchor=\"X"), 1u);
    EXPECT_EQ(count(body, "<w:hyperlink r:id=\"rId"), 1u);
    // The comment never ended closes with its paragraph, the other where it ends.
    EXPECT_LT(body.find("<w:commentRangeEnd w:id=\"0\" />"), body.find(">p4<"));
    EXPECT_LT(body.find(">p5<"), body.find("<w:commentRangeEnd w:id=\"1\" />"));
    EXPECT_EQ(count(body, "<w:commentRangeEnd "), 2u);
}

TEST(DocxLists, NumberingOfItemsAndContinuations) {
    const Package package = convert_markdown("- a\n- b\n\n1. one\n\n   more\n\n   - inner\n\n2. two\n");
    const std::string body = package.body();
    // Numbers are given to lists in the order they start: 1001 for the bullets, 1002 for the
    // ordered list and 1003 for the list inside it.
    EXPECT_NE(body.find("<w:pPr><w:pStyle w:val=\"Compact\" /><w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1001\" />"),
              std::string::npos);
    // A further paragraph of an item uses number 1000 instead of the list's own 1002, which keeps
    // it at the item's level without counting it as a new item.
    EXPECT_NE(body.find("<w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1000\" /></w:numPr></w:pPr><w:r><w:t "
                        "xml:space=\"preserve\">more"),
              std::string::npos);
    EXPECT_NE(body.find("<w:ilvl w:val=\"1\" /><w:numId w:val=\"1003\" />"), std::string::npos);
    const std::string numbering = package.part("word/numbering.xml");
    EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"991\">"), std::string::npos);
    // The ordered list states its start value itself, so its count does not run on from another
    // list that shares the same abstract definition.
    EXPECT_NE(numbering.find("<w:num w:numId=\"1002\"><w:abstractNumId w:val=\"99411\" /><w:lvlOverride w:ilvl=\"0\">"
                             "<w:startOverride w:val=\"1\" />"),
              std::string::npos);
}

// A list in a block quote is indented past its levels as far as the quotes around it indent
// their paragraphs; a table cell inside the quote is a place of its own.
TEST(DocxLists, ListsInQuotesAreIndentedAsTheQuote) {
    const std::string body =
        convert_markdown("<blockquote><ul><li>a<ul><li>b</li></ul></li></ul><blockquote><ol><li>c</li></ol></blockquote>"
                         "<table><tr><td><ul><li>cell</li></ul></td></tr></table></blockquote><ul><li>out</li></ul>",
                         "html")
            .body();
    // Finds the indent of the paragraph that holds a word. It goes back from the word to the
    // paragraph's start and takes the next w:ind; one found beyond the word belongs to a later
    // paragraph, so the answer is then "none".
    const auto indent_of = [&](std::string_view word) {
        const std::size_t text = body.find(">" + std::string(word) + "<");
        if (text == std::string::npos) return std::string("missing");
        const std::size_t paragraph = body.rfind("<w:p>", text);
        const std::size_t ind = body.find("<w:ind ", paragraph);
        if (ind == std::string::npos || ind > text) return std::string("none");
        return body.substr(ind, body.find("/>", ind) - ind);
    };
    // Each quote and each list level adds 720. Item "a" is at the first level in one quote, 1440;
    // "b" is one level deeper and "c" one quote deeper, so both come to 2160.
    EXPECT_EQ(indent_of("a"), "<w:ind w:left=\"1440\" w:hanging=\"360\" ");
    EXPECT_EQ(indent_of("b"), "<w:ind w:left=\"2160\" w:hanging=\"360\" ");
    EXPECT_EQ(indent_of("c"), "<w:ind w:left=\"2160\" w:hanging=\"360\" ");
    // The cell starts afresh in spite of the quote around its table, and the last list stands
    // outside the quotes. Both leave their indent to the numbering definition.
    EXPECT_EQ(indent_of("cell"), "none");
    EXPECT_EQ(indent_of("out"), "none");
}

TEST(DocxLists, TaskListsAndDeepLevels) {
    const Package tasks = convert_markdown("- [ ] open\n- [x] done\n", "gfm");
    const std::string body = tasks.body();
    // The item's text starts directly with "open": the box comes from the numbering, not from a
    // character in the run.
    EXPECT_NE(body.find("<w:numId w:val=\"1001\" /></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">open"),
              std::string::npos);
    EXPECT_NE(tasks.part("word/numbering.xml").find("<w:abstractNum w:abstractNumId=\"993\">"), std::string::npos);

    // Levels past the deepest numbering level stay at that level.
    Block list = Block::BulletList{{Blocks{plain(words("leaf"))}}};
    // Eleven wraps around the innermost list make twelve levels, 0 to 11. WordprocessingML
    // numbering has nine, 0 to 8, so the four deepest are all written as level 8.
    for (int i = 0; i < 11; ++i) list = Block::BulletList{{Blocks{plain(words("x")), list}}};
    const std::string deep = build_blocks(Blocks{list}).body();
    EXPECT_EQ(deep.find("<w:ilvl w:val=\"9\""), std::string::npos);
    EXPECT_NE(deep.find("<w:ilvl w:val=\"8\""), std::string::npos);
}

TEST(DocxTables, GridSpansAndWidening) {
    Table table;
    table.column_specs = {ColumnSpec{ColumnWidth::relative(0.5), Alignment::Left},
                          ColumnSpec{ColumnWidth::relative(0.5), Alignment::Default}};
    Cell big;
    big.row_span = 2;
    big.column_span = 2;
    big.blocks = Blocks{plain(words("big"))};
    Cell a;
    a.blocks = Blocks{plain(words("a"))};
    Cell b;
    b.blocks = Blocks{plain(words("b"))};
    Cell extra;
    extra.blocks = Blocks{plain(words("extra"))};
    TableBody body;
    // The big cell covers both declared columns in the first two rows, which leaves "a" in the
    // second row nothing but a third column.
    body.body_rows = {Row{{}, {big}}, Row{{}, {a}}, Row{{}, {a, b, extra}}};
    table.bodies.push_back(body);
    const std::string xml = build_blocks(Blocks{Block::Table{table}}).body();
    // The two relative widths add up to 1, the full text width. Table widths of type pct count
    // fiftieths of a percent, so that is 5000.
    EXPECT_NE(xml.find("<w:tblW w:type=\"pct\" w:w=\"5000\" /><w:tblLayout w:type=\"fixed\" />"), std::string::npos);
    EXPECT_NE(xml.find("<w:tcPr><w:gridSpan w:val=\"2\" /><w:vMerge w:val=\"restart\" /></w:tcPr>"), std::string::npos);
    // The format has no row span. The cell is written again in the second row as a continued
    // merge, and must repeat the same grid span to line up with the cell above.
    EXPECT_NE(xml.find("<w:tcPr><w:gridSpan w:val=\"2\" /><w:vMerge w:val=\"continue\" /></w:tcPr>"), std::string::npos);
    // The row with three cells widens the grid to three columns instead of losing "extra".
    EXPECT_EQ(count(xml, "<w:gridCol "), 3u);
    EXPECT_NE(xml.find(">extra<"), std::string::npos);
    EXPECT_NE(xml.find("<w:jc w:val=\"left\" />"), std::string::npos);
    // Every row reaches the end of the widened grid (short ones end in an empty cell), since
    // readers find the cell a continued merge continues by counting grid columns back.
    for (std::size_t at = xml.find("<w:tr>"); at != std::string::npos; at = xml.find("<w:tr>", at + 1)) {
        const std::string row = xml.substr(at, xml.find("</w:tr>", at) - at);
        std::size_t columns = 0;
        for (std::size_t tc = row.find("<w:tc>"); tc != std::string::npos; tc = row.find("<w:tc>", tc + 1)) {
            const std::string_view mark = "<w:gridSpan w:val=\"";
            const std::size_t span = row.find(mark, tc);
            // The span found may belong to a later cell. It counts for this one only when it
            // stands before the end of the cell's own properties; otherwise the cell takes one
            // column.
            const bool spans = span != std::string::npos && span < row.find("</w:tcPr>", tc);
            columns += spans ? std::stoul(row.substr(span + mark.size())) : 1;
        }
        EXPECT_EQ(columns, 3u) << row;
    }
}

TEST(DocxTables, SpansStayInsideTheGrid) {
    Table table;
    table.column_specs = {ColumnSpec{}, ColumnSpec{}};
    Cell wide;
    // Both spans are cut to what exists, two declared columns and two rows. Adding the raw value
    // to a column or row index would overflow 32 bits, and filling the grid that far would never
    // finish.
    wide.column_span = INT32_MAX;
    wide.row_span = INT32_MAX;
    wide.blocks = Blocks{plain(words("wide"))};
    Cell next;
    next.blocks = Blocks{plain(words("next"))};
    TableBody body;
    body.body_rows = {Row{{}, {wide, next}}, Row{{}, {next}}};
    table.bodies.push_back(body);
    const std::string xml = build_blocks(Blocks{Block::Table{table}}).body();
    // "next" does not fit beside a cell that fills both columns, so it gets a third. The second
    // row places its "next" there too, after the continued merge.
    EXPECT_EQ(count(xml, "<w:gridCol "), 3u);
    EXPECT_NE(xml.find("<w:gridSpan w:val=\"2\" /><w:vMerge w:val=\"restart\" />"), std::string::npos);
    EXPECT_NE(xml.find("<w:gridSpan w:val=\"2\" /><w:vMerge w:val=\"continue\" />"), std::string::npos);
    EXPECT_EQ(count(xml, ">next<"), 2u);
}

TEST(DocxTables, CellEndingWithATableEndsWithAParagraph) {
    Table inner;
    inner.column_specs = {ColumnSpec{}};
    Cell x;
    x.blocks = Blocks{plain(words("x"))};
    inner.bodies.push_back(TableBody{{}, 0, {}, {Row{{}, {x}}}});
    Table outer;
    outer.column_specs = {ColumnSpec{}};
    Cell holder;
    // The inner table is the last and sole block of the cell, while WordprocessingML requires a
    // cell to end with a paragraph. The writer has to add an empty one.
    holder.blocks = Blocks{Block::Table{inner}};
    outer.bodies.push_back(TableBody{{}, 0, {}, {Row{{}, {holder}}}});
    const std::string xml = build_blocks(Blocks{Block::Table{outer}, Block::Table{outer}}).body();
    // One for each of the two outer tables; the cell with "x" ends in a paragraph already and gets
    // none.
    EXPECT_EQ(count(xml, "</w:tbl><w:p /></w:tc>"), 2u);
    // Two tables in a row are kept apart by an empty paragraph.
    EXPECT_NE(xml.find("</w:tbl><w:p /><w:tbl>"), std::string::npos);
}

TEST(DocxTables, DefaultWidthsFollowTheTextAndSpaceFollowsTheTable) {
    const Package package = convert_markdown(
        "| Name | Description |\n|---|---|\n| a | a description long enough to need the room |\n\nAfter.\n");
    const std::string body = package.body();
    // Without given widths the columns share the full 7920 by the length of their text: 1033 +
    // 6887 = 7920.
    EXPECT_NE(body.find("<w:tblGrid><w:gridCol w:w=\"1033\" /><w:gridCol w:w=\"6887\" /></w:tblGrid>"), std::string::npos)
        << body;
    // A table breaks the flow, so the next paragraph is a FirstParagraph, and the space below the
    // table is set as spacing before that paragraph.
    EXPECT_NE(body.find("</w:tbl><w:p><w:pPr><w:pStyle w:val=\"FirstParagraph\" /><w:spacing w:before=\"180\" /></w:pPr>"),
              std::string::npos);
    // Widths the document gives stay.
    Table table;
    table.column_specs = {ColumnSpec{ColumnWidth::relative(0.25), Alignment::Default},
                          ColumnSpec{ColumnWidth::relative(0.75), Alignment::Default}};
    Cell cell;
    // The long text is put in the narrow column on purpose. The widths must still be 0.25 and 0.75
    // of 7920, that is 1980 and 5940.
    cell.blocks = Blocks{plain(words("a long text that would otherwise widen its column"))};
    Cell other;
    other.blocks = Blocks{plain(words("x"))};
    TableBody rows;
    rows.body_rows = {Row{{}, {cell, other}}};
    table.bodies.push_back(rows);
    const std::string given = build_blocks(Blocks{Block::Table{table}}).body();
    EXPECT_NE(given.find("<w:gridCol w:w=\"1980\" /><w:gridCol w:w=\"5940\" />"), std::string::npos) << given;
}

TEST(DocxTables, NumberedCaptions) {
    Table table;
    table.column_specs = {ColumnSpec{}};
    table.caption.blocks = Blocks{plain(words("Cap"))};
    WriterOptions options;
    options.extensions = extensions_of({Extension::native_numbering});
    const std::string xml = build_blocks(Blocks{Block::Table{table}}, options).body();
    // The number is a SEQ field, which a word processor can count anew; the 1 inside it is the
    // result shown until then. The bookmark "table1" starts ahead of the label, so that it takes
    // in both label and number.
    EXPECT_NE(xml.find("<w:bookmarkStart w:id=\"1\" w:name=\"table1\" /><w:r><w:t xml:space=\"preserve\">Table\xC2\xA0</w:t>"
                       "</w:r><w:fldSimple w:instr=\"SEQ Table \\* ARABIC\"><w:r><w:t>1</w:t></w:r></w:fldSimple>"),
              std::string::npos);
    // The table's own caption property holds the bare text, without label or number.
    EXPECT_NE(xml.find("<w:tblCaption w:val=\"Cap\" />"), std::string::npos);
}

TEST(DocxCode, CodeBlocksInARowStayApart) {
    const std::string body =
        build_blocks(Blocks{Block::CodeBlock{Attr{}, "a"}, Block::CodeBlock{Attr{}, "b"}, para(words("p"))}).body();
    EXPECT_EQ(count(body, "</w:p><w:p /><w:p><w:pPr><w:pStyle w:val=\"SourceCode\" />"), 1u) << body;
    // The empty paragraph belongs between two code blocks; the ordinary paragraph after the second
    // one needs none.
    EXPECT_EQ(count(body, "<w:p />"), 1u);
    // The bookmark of a block with an identifier stands between the two.
    const std::string marked =
        build_blocks(Blocks{Block::CodeBlock{Attr{}, "a"}, Block::CodeBlock{Attr{"second", {}, {}}, "b"}}).body();
    EXPECT_NE(marked.find("<w:bookmarkStart w:id=\"1\" w:name=\"second\" /><w:p /><w:p><w:pPr><w:pStyle "
                          "w:val=\"SourceCode\" />"),
              std::string::npos)
        << marked;
}

TEST(DocxCode, PlainAndHighlightedForms) {
    const std::string plain_body = build_blocks(Blocks{Block::CodeBlock{Attr{}, "a\nb\n"}}).body();
    // The whole body is compared. The final newline of the code is kept: "a\nb\n" gives a, a
    // break, b, a break and an empty run.
    EXPECT_EQ(plain_body,
              "<w:p><w:pPr><w:pStyle w:val=\"SourceCode\" /></w:pPr><w:r><w:rPr><w:rStyle w:val=\"VerbatimChar\" />"
              "</w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:br /></w:r><w:r><w:rPr><w:rStyle "
              "w:val=\"VerbatimChar\" /></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r><w:r><w:br /></w:r><w:r><w:rPr>"
              "<w:rStyle w:val=\"VerbatimChar\" /></w:rPr><w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
    WriterOptions options;
    options.highlighter = std::make_shared<SyntaxRegistry>();
    // The first class names no known language, so the highlighter has to go on to the next one,
    // "c", to mark "int" as a data type.
    const std::string highlighted =
        build_blocks(Blocks{Block::CodeBlock{Attr{"", {"nolanguage", "c"}, {}}, "int x;\n"}}, options).body();
    EXPECT_NE(highlighted.find("<w:rStyle w:val=\"DataTypeTok\" /></w:rPr><w:t xml:space=\"preserve\">int</w:t>"),
              std::string::npos);
    // In the highlighted form the final newline makes no break, unlike in the plain form above.
    EXPECT_EQ(highlighted.find("<w:br />"), std::string::npos);
}

// At 20000 levels, a writer that called itself once per level could run out of stack. Blocks and
// inlines are tested separately, as each kind nests on its own.
TEST(DocxNesting, DeepTreesComplete) {
    Block deep = para(words("core"));
    for (int i = 0; i < 20000; ++i) {
        Blocks wrapped;
        wrapped.push_back(std::move(deep));
        // The tree so far is moved into its new parent, which keeps the cost of building it from
        // growing with the depth at every step.
        deep = Block::BlockQuote{std::move(wrapped)};
    }
    const std::string body = build_blocks(Blocks{deep}).body();
    EXPECT_NE(body.find(">core<"), std::string::npos);
    Inlines inlines = words("inner");
    for (int i = 0; i < 20000; ++i) {
        Inlines wrapped;
        wrapped.push_back(Inline::Emphasis{std::move(inlines)});
        inlines = std::move(wrapped);
    }
    EXPECT_NE(build_blocks(Blocks{para(inlines)}).body().find(">inner<"), std::string::npos);
}

}  // namespace
}  // namespace varne::docx_test
