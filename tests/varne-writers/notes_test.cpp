/*
 * Checks how notes are numbered, laid out after their labels and gathered behind the text that
 * refers to them. The CommonMark tests send whole documents through write_commonmark and compare
 * the output, because line width and nesting only show there. The Markdown tests call
 * render_markdown_note on a small fake state: the call returns the reference, and the finished
 * note is added to the state's list. Labels count up with that list, so calls sharing a state
 * depend on their order.
 */
#include "varne-writers/common/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varne-writers/commonmark/commonmark_writer.h"

namespace varne {

// A stand-in for the Markdown writer's state and renderers: blocks render as their words, a
// code block as four-space indented lines, so the note assembly can be checked on its own.
namespace notes_test {

// The functions below stay in this namespace because the header, included earlier, can find them
// only by argument-dependent lookup on this type. With no extension set, notes get bracketed
// labels; setting footnotes switches to the "[^1]" form.
struct FakeMarkdownState {
    std::vector<std::string> notes;
    Extensions extensions;
    std::uint64_t columns = 72;
    WrapMode wrap = WrapMode::Auto;
};

void markdown_inlines_to_pieces(FakeMarkdownState&, const Inlines& inlines, FillPieces& pieces) {
    for (const Inline& i : inlines) {
        if (const auto* t = i.get_if<Inline::Text>()) {
            pieces.push_back(FillPiece::word(std::string(t->text.view())));
        } else {
            // Everything that is not text counts as a space, so test content here is limited to
            // words and spaces.
            pieces.push_back(FillPiece::space());
        }
    }
}

std::string render_markdown_block(FakeMarkdownState& state, const Block& block, std::uint64_t width) {
    if (const auto* c = block.get_if<Block::CodeBlock>()) return indent_lines(c->text.view(), "    ", "    ");
    // A block that is neither code nor Plain must be a Paragraph.
    const Inlines& content = block.is<Block::Plain>() ? block.as<Block::Plain>().content
                                                       : block.as<Block::Paragraph>().content;
    FillPieces pieces;
    markdown_inlines_to_pieces(state, content, pieces);
    return fill_to_string(pieces, width, state.wrap);
}

}  // namespace notes_test

namespace {

// Splits at each single space. An empty string still gives one empty text, and two spaces in a row
// give an empty text between them.
Inlines words(std::string_view s) {
    Inlines out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(' ', start);
        if (end == std::string_view::npos) end = s.size();
        if (!out.empty()) out.push_back(Inline(Inline::Space{}));
        out.push_back(Inline(Inline::Text{SmallString(s.substr(start, end - start))}));
        start = end + 1;
    }
    return out;
}
Block para(std::string_view s) { return Block(Block::Paragraph{words(s)}); }
Block indented_code(std::string_view t) { return Block(Block::CodeBlock{Box<Attr>(Attr{}), SmallString(t)}); }
// The class is what forces a fence, as an indented block has no place to write it. Without
// attributes the block comes out indented.
Block fenced_code(std::string_view t) {
    Attr attr;
    attr.classes.emplace_back("c");
    return Block(Block::CodeBlock{Box<Attr>(attr), SmallString(t)});
}
Inline note(Blocks blocks) { return Inline(Inline::Note{std::move(blocks)}); }

// "w01 w02 ..." : n words of three characters.
std::string numbered_words(int n) {
    // Two digits per number limit n to 99. Each word with its space takes 4 characters, so n words
    // are 4n - 1 long and word k starts at offset 4(k - 1).
    std::string out;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) out += ' ';
        out += 'w';
        out += static_cast<char>('0' + i / 10);
        out += static_cast<char>('0' + i % 10);
    }
    return out;
}

std::string write(const Blocks& blocks) {
    Document document;
    document.blocks = blocks;
    Result<std::string> out = write_commonmark(document, WriterOptions{});
    EXPECT_TRUE(out.ok());
    // After a failure the empty string lets the caller's comparison fail too, without touching a
    // missing value.
    return out ? std::move(out).value() : std::string();
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, and substr cuts the oversized count to what is left. Text
        // ending in a line feed gives a final empty line.
        out.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

TEST(NoteLabels, NumbersAndWidths) {
    EXPECT_EQ(note_label(7), "[7]");
    EXPECT_EQ(footnote_reference(12), "[^12]");
    EXPECT_EQ(note_label_width(9), 3u);
    EXPECT_EQ(note_label_width(10), 4u);
    EXPECT_EQ(note_label_width(1000), 6u);
    std::vector<std::string> notes{"x"};
    // One note exists, so the new one is number 2, and an empty slot holds its place until the
    // text is ready.
    EXPECT_EQ(reserve_note(notes), 2u);
    EXPECT_EQ(notes.back(), "");
}

TEST(CommonmarkNotes, FirstParagraphFollowsTheLabelAtTheDocumentWidth) {
    const std::string out = write({Block(Block::Paragraph{{Inline(Inline::Text{SmallString("a")}),
                                                           note({para(numbered_words(40))})}})});
    const std::string prefix = "a[1]\n\n[1] ";
    ASSERT_EQ(out.substr(0, prefix.size()), prefix);
    // Steps back over the 4 characters of "[1] ", so the first line is measured with its label.
    const std::vector<std::string> lines = lines_of(out.substr(prefix.size() - 4));
    ASSERT_GE(lines.size(), 3u);
    // Column 4 onwards on the first line, full width below, no indentation.
    EXPECT_LE(lines[0].size(), 72u);
    EXPECT_GT(lines[0].size() + 4, 72u);
    // After the label 17 words fit: 4 + 67 = 71 columns. The next line has no label and takes 18
    // words, again 71 columns.
    EXPECT_EQ(lines[1].substr(0, 3), "w18");
    EXPECT_EQ(lines[1].size(), 71u);
}

TEST(CommonmarkNotes, NoteInsideABlockQuoteStillUsesTheDocumentWidth) {
    const Block quoted(Block::BlockQuote{{Block(Block::Paragraph{{note({para(numbered_words(20))})}})}});
    const std::string out = write({quoted});
    // The quote marker is neither repeated before the note nor taken off its width. Offset 17 * 4
    // is where w18 starts.
    EXPECT_EQ(out, "> [1]\n\n[1] " + numbered_words(17) + "\n" + numbered_words(20).substr(17 * 4));
}

TEST(CommonmarkNotes, BlockKindsAfterTheLabel) {
    struct Case {
        Blocks blocks;
        std::string_view expected_note;
    };
    const Case cases[] = {
        {{fenced_code("x")}, "[1]\n``` c\nx\n```"},
        // An indented code block right below the label would join the label's paragraph.
        {{indented_code("x")}, "[1]\n\n    x"},
        {{para("a"), para("b")}, "[1] a\n\nb"},
        {{}, "[1]"},
    };
    for (const Case& c : cases) {
        const std::string out = write({Block(Block::Paragraph{{note(c.blocks)}})});
        EXPECT_EQ(out, "[1]\n\n" + std::string(c.expected_note));
    }
}

TEST(CommonmarkNotes, NotesInsideNotesFollowTheirHolder) {
    const Inline inner = note({para("inner")});
    // Numbers follow the order in which notes open: the outer note is 1, the one inside it 2, and
    // the next in the paragraph 3. The bodies come out in that order too.
    const Block body(Block::Paragraph{{note({Block(Block::Paragraph{{Inline(Inline::Text{SmallString("outer")}), inner}})}),
                                       note({para("third")})}});
    EXPECT_EQ(write({body}), "[1][3]\n\n[1] outer[2]\n\n[2] inner\n\n[3] third");
}

TEST(CommonmarkNotes, TwoDigitLabelsStartTheParagraphOneColumnLater) {
    // "abcd" and 16 more words make 68 columns: the room after "[9] " but not after "[10] ".
    const std::string paragraph = "abcd " + numbered_words(20);
    Inlines content;
    for (int i = 0; i < 10; ++i) content.push_back(note({para(paragraph)}));
    const std::string out = write({Block(Block::Paragraph{content})});
    // The leading blank line makes the search match the note itself and not its reference. With
    // "[9] " the line is exactly 72 columns; "[10] " would make it 73, so w16 moves down.
    EXPECT_NE(out.find("\n\n[9] abcd " + numbered_words(16) + "\nw17"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\n[10] abcd " + numbered_words(15) + "\nw16"), std::string::npos) << out;
}

TEST(MarkdownNotes, FootnotesIndentEveryBlockAfterTheFirstParagraph) {
    notes_test::FakeMarkdownState state;
    state.extensions.set(Extension::footnotes);
    EXPECT_EQ(render_markdown_note(state, {para("a b"), para("c")}), "[^1]");
    EXPECT_EQ(render_markdown_note(state, {indented_code("x\n\ny"), para("c")}), "[^2]");
    EXPECT_EQ(render_markdown_note(state, {}), "[^3]");
    ASSERT_EQ(state.notes.size(), 3u);
    EXPECT_EQ(state.notes[0], "[^1]: a b\n\n    c");
    // The code has eight spaces: four for belonging to the footnote and four for being code. It
    // starts below the label, since on the label's line it would read as ordinary text.
    EXPECT_EQ(state.notes[1], "[^2]:\n        x\n\n        y\n\n    c");
    EXPECT_EQ(state.notes[2], "[^3]:");
}

TEST(MarkdownNotes, WithoutFootnotesTheLabelIsBracketedLikeCommonmark) {
    notes_test::FakeMarkdownState state;
    // Narrow enough to show the label's share: "[1] aaaa" is 8 columns, and adding " bbbb" would
    // make 13. The next line starts at column 0, so "bbbb cccc" fits.
    state.columns = 12;
    EXPECT_EQ(render_markdown_note(state, {para("aaaa bbbb cccc"), para("d")}), "[1]");
    EXPECT_EQ(render_markdown_note(state, {indented_code("x")}), "[2]");
    EXPECT_EQ(state.notes[0], "[1] aaaa\nbbbb cccc\n\nd");
    EXPECT_EQ(state.notes[1], "[2]\n\n    x");
}

}  // namespace
}  // namespace varne
