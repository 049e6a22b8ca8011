// Display widths and the greedy filler shared by the text writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varne-writers/common/text_layout.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

FillPiece W(std::string text) { return FillPiece::word(std::move(text)); }
const FillPiece S = FillPiece::space();
const FillPiece SB = FillPiece::soft_break();
const FillPiece LB = FillPiece::line_break();

struct FillCall {
    std::uint64_t width = kUnlimitedWidth;
    std::uint64_t start_column = 0;
    bool preserve_soft_breaks = false;
    bool continues_line = false;
    std::vector<UnbreakableSpan> spans;
    std::string prefix;
};

std::string fill(const FillPieces& pieces, const FillCall& call) {
    std::string out;
    LineSink sink(out, call.prefix);
    fill_pieces(sink, pieces, call.width, call.start_column, call.preserve_soft_breaks, call.continues_line,
                call.spans);
    return out;
}

std::string fill_at(const FillPieces& pieces, std::uint64_t width) {
    FillCall call;
    call.width = width;
    return fill(pieces, call);
}

TEST(DisplayWidth, FixedTable) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    const Case cases[] = {
        {"abc", 3},
        {"e\u0301", 1},               // combining acute
        {"\u4E2D\u6587", 4},          // two ideographs
        {"\uFF21", 2},                // full-width A
        {"\U0001F600", 2},            // in the wide emoji block
        {"\U0001F680", 1},            // outside it
        {"\t\n", 0},
        {"\u0085\u009F", 0},          // C1 controls
        {"\uFE0F", 0},                // variation selector between wide ranges
        {"\uFE10", 2},
        {"\u00AD\u2060\uFEFF", 3},   // soft hyphen and invisible formatters count 1
        {"\u303F", 1},
        {"\u303E", 2},
        {"\u200B", 0},
        {"\U00020000", 2},
        {"\U0003FFFE", 1},
        {"\xFF\xE2\x82", 3},          // one column per bad byte
    };
    for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
    EXPECT_EQ(display_width(std::string_view("a\0b", 3)), 2u);
}

TEST(Fill, GreedyBreaksAtTheWidth) {
    // 4 + 1 + 4 = 9 fits, 9 + 1 + 2 > 10 does not.
    EXPECT_EQ(fill_at({W("aaaa"), S, W("bbbb"), S, W("cc")}, 10), "aaaa bbbb\ncc");
    // A line may use exactly the width.
    EXPECT_EQ(fill_at({W("aaaaa"), S, W("dddd")}, 10), "aaaaa dddd");
    EXPECT_EQ(fill_at({W("aaaaa"), S, W("dddd")}, 9), "aaaaa\ndddd");
    // A word wider than the width stands whole on a line of its own.
    EXPECT_EQ(fill_at({W("aaa"), S, W("123456789012345"), S, W("b")}, 10), "aaa\n123456789012345\nb");
    // Adjacent words are one group: measured and moved together.
    EXPECT_EQ(fill_at({W("aaaa"), S, W("bbb"), W("ccc")}, 8), "aaaa\nbbbccc");
    // Two spaces, or a space and a soft break, act as one.
    EXPECT_EQ(fill_at({W("a"), S, S, W("b"), S, SB, W("c")}, 72), "a b c");
    // Widths are display columns, not bytes: two ideographs (6 bytes) take 4 columns.
    EXPECT_EQ(fill_at({W("\u4E2D\u6587"), S, W("ab"), S, W("c")}, 7), "\u4E2D\u6587 ab\nc");
}

TEST(Fill, SpacesAndBreaksAtTheEdges) {
    // Leading spaces, spaces before a hard break and trailing spaces are dropped.
    EXPECT_EQ(fill_at({S, W("a"), S, LB, W("b"), S}, 72), "a\nb");
    // A leading break, the second of two breaks and a final break write no line feed.
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, FillPieces{LB, W("a"), LB, LB, W("b"), LB}, 72, 0, false, false, {});
    EXPECT_EQ(out, "a\nb");
    EXPECT_EQ(sink.pending_newlines, 1u);  // the last break stays queued
    EXPECT_EQ(fill_at({}, 72), "");

    // Continuing a begun line: the leading space is written and counts a column.
    FillCall continuing;
    continuing.width = 4;
    continuing.continues_line = true;
    EXPECT_EQ(fill({S, W("a"), S, W("bb")}, continuing), " a\nbb");
    EXPECT_EQ(fill_at({S, W("a"), S, W("bb")}, 4), "a bb");
    // ... and a leading hard break ends that line.
    EXPECT_EQ(fill({LB, W("a")}, continuing), "\na");

    // A start column counts toward the first line only.
    FillCall started;
    started.width = 6;
    started.start_column = 4;
    EXPECT_EQ(fill({W("ab"), S, W("cd"), S, W("ef")}, started), "ab\ncd ef");
}

TEST(Fill, WrapModes) {
    const FillPieces pieces{W("aaaa"), SB, W("bbbb"), S, W("cccc")};
    EXPECT_EQ(fill_to_string(pieces, 9, WrapMode::Auto), "aaaa bbbb\ncccc");
    EXPECT_EQ(fill_to_string(pieces, 9, WrapMode::None), "aaaa bbbb cccc");
    EXPECT_EQ(fill_to_string(pieces, 9, WrapMode::Preserve), "aaaa\nbbbb cccc");
    // Width 0 under Auto means 1: every group on a line of its own.
    EXPECT_EQ(fill_to_string(pieces, 0, WrapMode::Auto), "aaaa\nbbbb\ncccc");

    EXPECT_EQ(fill_settings(0, WrapMode::Auto), (FillSettings{1, false}));
    EXPECT_EQ(fill_settings(72, WrapMode::Auto), (FillSettings{72, false}));
    EXPECT_EQ(fill_settings(72, WrapMode::None), (FillSettings{kUnlimitedWidth, false}));
    EXPECT_EQ(fill_settings(72, WrapMode::Preserve), (FillSettings{kUnlimitedWidth, true}));
}

TEST(Fill, PrefixOnEveryLineButTheFirst) {
    FillCall quoted;
    quoted.width = 3;
    quoted.prefix = "> ";
    EXPECT_EQ(fill({W("aa"), S, W("bb"), S, W("cc")}, quoted), "aa\n> bb\n> cc");

    // An empty line inside a word gets no prefix (no trailing blanks).
    FillCall indented;
    indented.prefix = "  ";
    EXPECT_EQ(fill({W("x\n\ny")}, indented), "x\n\n  y");
}

TEST(Fill, WordsHoldingLineFeeds) {
    // The break test uses the group's first line; the column continues from its last line.
    const FillPieces pieces{W("aaaa"), S, W("bb\ncccccc"), S, W("d")};
    EXPECT_EQ(fill_at(pieces, 8), "aaaa bb\ncccccc d");
    EXPECT_EQ(fill_at(pieces, 7), "aaaa bb\ncccccc\nd");

    EXPECT_EQ(measure_word_group(FillPieces{W("ab"), W("c\nde"), W("f\n")}, 99), (WordGroupMeasure{3, true, 0}));
    EXPECT_EQ(measure_word_group(FillPieces{W("ab"), W("x\ny\nzz"), W("q")}, 99), (WordGroupMeasure{3, true, 3}));
    EXPECT_EQ(measure_word_group(FillPieces{W("ab"), W("cd")}, 4), (WordGroupMeasure{4, false, 4}));
}

TEST(Fill, FixedAndOwnedWords) {
    FillPiece marker = FillPiece::fixed_word("\\");
    EXPECT_EQ(marker.text(), "\\");
    EXPECT_EQ(fill_at({W("a"), marker, LB, W("b")}, 72), "a\\\nb");
    marker.append("x");  // becomes owned
    EXPECT_EQ(marker.text(), "\\x");
    FillPiece space = S;
    space.append("x");
    EXPECT_EQ(space, S);
}

TEST(Fill, UnbreakableSpans) {
    // After a pending space, a span that would pass the width moves down as a whole...
    FillCall call;
    call.width = 8;
    call.spans = {{2, 5}};
    EXPECT_EQ(fill({W("aaaa"), S, W("bb"), S, W("cc")}, call), "aaaa\nbb cc");
    EXPECT_EQ(fill_at({W("aaaa"), S, W("bb"), S, W("cc")}, 8), "aaaa bb\ncc");
    // ... and otherwise follows after one space.
    call.width = 10;
    EXPECT_EQ(fill({W("aaaa"), S, W("bb"), S, W("cc")}, call), "aaaa bb cc");

    // Unlike a word group, a span breaks even from column 0 of a continued line.
    FillCall continuing;
    continuing.width = 4;
    continuing.continues_line = true;
    continuing.spans = {{1, 4}};
    EXPECT_EQ(fill({S, W("bb"), S, W("c")}, continuing), "\nbb c");

    // A span directly after a word joins it without a break test, and one whose rendering holds
    // a line break and starts at column 6 is filled again from there.
    FillCall joined;
    joined.width = 6;
    joined.spans = {{1, 6}};
    EXPECT_EQ(fill({W("aaaaaa"), W("b"), S, W("cc"), S, W("dd")}, joined), "aaaaaab\ncc dd");

    // The column after a span is that of its last line.
    FillCall after;
    after.width = 6;
    after.spans = {{0, 3}};
    EXPECT_EQ(fill({W("aa"), LB, W("bbb"), S, W("c"), S, W("dd")}, after), "aa\nbbb c\ndd");

    // Spans that start before their piece is reached, reach past the end or are empty are
    // ignored; later valid spans still apply.
    FillCall odd;
    odd.width = 5;
    odd.spans = {{0, 0}, {1, 1}, {2, 5}, {3, 4}, {4, 99}};
    EXPECT_EQ(fill({W("a"), S, W("b"), S, W("ccc")}, odd), "a\nb ccc");
    odd.spans = {{4, 99}};
    EXPECT_EQ(fill({W("a"), S, W("b"), S, W("ccc")}, odd), "a b\nccc");
}

TEST(Fill, IntoLineLists) {
    EXPECT_EQ(fill_pieces_to_lines({}, 10), std::vector<std::string>{""});
    EXPECT_EQ(fill_pieces_to_lines(FillPieces{W("a"), LB, LB, W("b")}, 10), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fill_pieces_to_lines(FillPieces{W("a"), LB}, 10), std::vector<std::string>{"a"});
    // Soft breaks are spaces even though they are line ends of the source.
    EXPECT_EQ(fill_pieces_to_lines(FillPieces{W("aa"), SB, W("bb"), S, W("cc")}, 5),
              (std::vector<std::string>{"aa bb", "cc"}));
    // A word's own line feeds split lines; its blank line stays.
    EXPECT_EQ(fill_pieces_to_lines(FillPieces{W("x\n\ny"), S, W("z")}, 10),
              (std::vector<std::string>{"x", "", "y z"}));

    LineList list;
    append_to_line_list(list, "a");
    append_to_line_list(list, "b\nc\n");
    EXPECT_EQ(list.lines, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(list.current, "");
}

TEST(Fill, LongInputIsLinear) {
    std::uint64_t filled[2] = {};
    std::uint64_t grouped[2] = {};
    std::uint64_t spanned_steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::size_t words = std::size_t{100'000} << (2 * i);
        FillPieces pieces;
        pieces.reserve(2 * words);
        for (std::size_t j = 0; j < words; ++j) {
            pieces.push_back(FillPiece::fixed_word("word"));
            pieces.push_back(S);
        }
        std::string out;
        LineSink sink(out, "  ");
        filled[i] = steps_of([&] { fill_pieces(sink, pieces, 72, 0, false, false, {}); });
        // 14 words of 4 columns fill 69 columns; every further line carries the prefix.
        EXPECT_EQ(out.size(), words * 5 - 1 + (words / 14 - 1 + (words % 14 != 0)) * 2);

        // One group of words, each holding a line feed, and a span over every third piece.
        FillPieces group(words, FillPiece::fixed_word("a\nb"));
        grouped[i] = steps_of([&] { EXPECT_EQ(fill_at(group, 72).size(), words * 3); });
        std::vector<UnbreakableSpan> spans;
        for (std::size_t j = 0; j + 3 <= pieces.size(); j += 4) spans.push_back({j, j + 3});
        std::string spanned;
        LineSink spanned_sink(spanned);
        spanned_steps[i] = steps_of([&] { fill_pieces(spanned_sink, pieces, 72, 0, false, false, spans); });
        EXPECT_EQ(spanned.size(), words * 5 - 1);
    }
    EXPECT_TRUE(grows_linearly(filled[0], filled[1]));
    EXPECT_TRUE(grows_linearly(grouped[0], grouped[1]));
    EXPECT_TRUE(grows_linearly(spanned_steps[0], spanned_steps[1]));
}

}  // namespace
}  // namespace varne
