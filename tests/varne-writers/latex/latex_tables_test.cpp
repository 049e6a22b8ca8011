// LaTeX tables: column layout, frame, caption and rows with spans.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../table_test_support.h"
#include "varne-writers/latex/latex_writer.h"

namespace varne {
namespace {

using namespace tabletest;
using mdtest::para;
using mdtest::text;
using mdtest::words;

// Checks LaTeX tables against literal expected text, so a changed space or line break in the
// output fails a test. Most tests build a table with the support helpers and pass it through
// render(), which takes the whole path from column layout to closing frame. The row test goes in
// lower down: it places a single row on the grid, hands the placements and a hand-made column
// layout to the row renderer, and so sees the row without its frame. Line filling is off unless a
// test passes its own state.
LatexRenderState unwrapped() {
    LatexRenderState s;
    s.wrap = WrapMode::None;
    return s;
}

// The default state turns wrapping off, so line breaks in the result come from the table's
// structure and not from the width of the text.
std::string render(const Table& t, LatexRenderState s = unwrapped()) { return render_latex_table(t, s); }

TEST(LatexTables, Frame) {
    // The helper takes columns, head rows, body rows and then optional foot rows. With no caption,
    // the table stands in a brace group that keeps the \LTcaptype setting local, and one head
    // before \endhead is enough.
    const Table simple = table({column(Alignment::Left), column()}, {row({"A", "B"})}, {row({"a", "b"})});
    EXPECT_EQ(render(simple),
              "{\\def\\LTcaptype{none} % do not increment counter\n"
              "\\begin{longtable}[]{@{}ll@{}}\n"
              "\\toprule\\noalign{}\n"
              "A & B \\\\\n"
              "\\midrule\\noalign{}\n"
              "\\endhead\n"
              "\\bottomrule\\noalign{}\n"
              "\\endlastfoot\n"
              "a & b \\\\\n"
              "\\end{longtable}\n"
              "}");

    // A caption needs two heads: the one before \endfirsthead carries it, the one before \endhead
    // repeats on later pages without it. The foot row "f" is written ahead of the body row "a",
    // because longtable takes its head and foot parts before the body.
    Table captioned = table({column(Alignment::Right)}, {}, {row({"a"})}, {row({"f"})});
    set_caption(captioned, {para("one"), para("two")});
    captioned.attr.identifier = "t";
    EXPECT_EQ(render(captioned),
              "\\begin{longtable}[]{@{}r@{}}\n"
              "\\caption{one\\\\\ntwo}\\label{t}\\tabularnewline\n"
              "\\toprule\\noalign{}\n\\endfirsthead\n"
              "\\toprule\\noalign{}\n\\endhead\n"
              "\\midrule\\noalign{}\nf \\\\\n"
              "\\bottomrule\\noalign{}\n\\endlastfoot\n"
              "a \\\\\n"
              "\\end{longtable}");

    // A short caption alone is no caption.
    Table short_only = table({}, {}, {});
    // The table also has no columns at all, and still gets one "l" so that the column
    // specification is not empty.
    short_only.caption.short_caption = words("s");
    EXPECT_NE(render(short_only).find("\\begin{longtable}[]{@{}l@{}}"), std::string::npos);
    EXPECT_EQ(render(short_only).find("\\caption"), std::string::npos);
}

TEST(LatexTables, ColumnLayout) {
    struct Case {
        const char* name;
        Table t;
        std::string_view spec;
    };
    // The outer @{} remove the space at both edges, so n columns keep 2(n-1) \tabcolsep between
    // them: 4 for three columns, 0 for one. The fractions share what remains. With 0.4 given, the
    // two default columns get (1 - 0.4) / 2 = 0.3 each; with 0.6 and 0.8 given, the sum passes 1
    // and the third gets (0.6 + 0.8) / 2 = 0.7.
    const Case cases[] = {
        {"two paragraphs switch to p-columns",
         table({column(), column(), column(Alignment::Center)}, {}, {row({cell({para("x"), para("y")}), cell("b"), cell("c")})}),
         "@{}\n  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.3333}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.3333}}\n"
         "  >{\\centering\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.3333}}\n@{}"},
        // Default columns share what the given widths leave over.
        {"relative widths",
         table({column(Alignment::Right, 0.25), column()}, {}, {row({"a", "b"})}),
         "@{}\n  >{\\raggedleft\\arraybackslash}p{(\\linewidth - 2\\tabcolsep) * \\real{0.2500}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 2\\tabcolsep) * \\real{0.7500}}\n@{}"},
        {"two default columns share the rest",
         table({column(), column(Alignment::Default, 0.4), column()}, {}, {row({"a", "b", "c"})}),
         "@{}\n  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.3000}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.4000}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.3000}}\n@{}"},
        // Nothing left over: a default column takes the average of the given ones.
        {"given widths fill the line",
         table({column(Alignment::Default, 0.6), column(Alignment::Default, 0.8), column()}, {}, {row({"a", "b", "c"})}),
         "@{}\n  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.6000}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.8000}}\n"
         "  >{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.7000}}\n@{}"},
        {"hard line break",
         table({column()}, {}, {row({cell({mdtest::plain({text("x"), Inline::LineBreak{}, text("y")})})})}),
         "@{}\n  >{\\raggedright\\arraybackslash}p{(\\linewidth - 0\\tabcolsep) * \\real{1.0000}}\n@{}"},
    };
    for (const Case& c : cases) {
        const std::string out = render(c.t);
        // The text around the specification anchors it at both ends, so a column too many or too
        // few fails, while rows and rules stay out of the comparison.
        EXPECT_NE(out.find("\\begin{longtable}[]{" + std::string(c.spec) + "}\n"), std::string::npos) << c.name << "\n" << out;
    }
}

TEST(LatexTables, Rows) {
    // Both flags at the end are false here and true in p_widths. The order of the initializers
    // must follow the fields of the struct.
    const LatexColumnLayout three{3, {Alignment::Default, Alignment::Default, Alignment::Default}, {1.0 / 3, 1.0 / 3, 1.0 / 3},
                                  false, false};
    // Unequal fractions make a sum visible: a span over the first two columns gets 0.25 + 0.5 =
    // 0.7500, plus the 2\tabcolsep of the gap it covers.
    LatexColumnLayout p_widths{3, {Alignment::Default, Alignment::Default, Alignment::Default}, {0.25, 0.5, 0.0}, true,
                               true};
    // Sets p_columns without the other flag, which tells the two apart: a line break in a cell
    // then gives stacked \hbox lines instead of a minipage.
    LatexColumnLayout p_plain = three;
    p_plain.p_columns = true;
    // The second argument of cell() is the row span, the third the column span.
    Cell right = cell("r", 2);
    right.alignment = Alignment::Right;
    struct Case {
        const char* name;
        Row r;
        LatexColumnLayout layout;
        bool head;
        std::string_view expected;
    };
    // The layouts have three columns, yet a shorter row ends after its last cell with no "&" for
    // the rest. \multicolumn replaces the column's own specification, so a span touching an edge
    // of the table must bring the @{} of that edge itself. The "%" after its brace keeps the line
    // break from becoming a space.
    const Case cases[] = {
        {"simple", row({"a", "b"}), three, false, "a & b \\\\"},
        {"empty last cell", row({"a", ""}), three, false, "a & \\\\"},
        {"empty first cell", row({"", "b"}), three, false, "& b \\\\"},
        {"no cells", row(std::vector<Cell>{}), three, false, " \\\\"},
        {"span at the start", row({cell("x", 1, 2), cell("y")}), three, false, "\\multicolumn{2}{@{}l}{%\nx} & y \\\\"},
        {"span at the end", row({cell("y"), cell("x", 1, 2)}), three, false, "y & \\multicolumn{2}{l@{}}{%\nx} \\\\"},
        {"span in p-columns", row({cell("x", 1, 2), cell("y")}), p_widths, false,
         "\\multicolumn{2}{@{}>{\\raggedright\\arraybackslash}p{(\\linewidth - 4\\tabcolsep) * \\real{0.7500} + "
         "2\\tabcolsep}}{%\nx} & y \\\\"},
        {"row span", row({cell("x", 2)}), three, false, "\\multirow{2}{*}{x} \\\\"},
        {"row span with widths", row({cell(Blocks{}, 2)}), p_widths, false,
         "\\multirow{2}{=}{} \\\\"},
        // Right alignment sets the cell flush right.
        {"right row span", row({right}), three, false, "\\multirow{2}{*}{\\raggedleft\\arraybackslash r} \\\\"},
        {"head minipage", row({"x"}), p_widths, true, "\\begin{minipage}[b]{\\linewidth}\\raggedright\nx\n\\end{minipage} \\\\"},
        {"body paragraph, no minipage", row({"x"}), p_widths, false, "x \\\\"},
        {"body blocks in a minipage", row({cell({para({text("a"), Inline::LineBreak{}, text("b")}), para("c")})}), p_widths,
         false, "\\begin{minipage}[t]{\\linewidth}\\raggedright\na\\\\\nb\n\nc\\strut\n\\end{minipage} \\\\"},
        {"line break without widths", row({cell({para({text("x"), Inline::LineBreak{}, text("y")})})}), p_plain, false,
         "\\vtop{\\hbox{\\strut x}\\hbox{\\strut y}} \\\\"},
    };
    for (const Case& c : cases) {
        const std::vector<const Row*> rows{&c.r};
        // Built anew for each case, so nothing carries over from one row to the next. The same
        // padding object then goes to both the layout and the renderer.
        TablePaddingAllowance allowance(kTablePaddingAllowance);
        TablePadding padding(allowance);
        const auto placements = layout_grid_rows(rows, c.layout.column_count, padding);
        const std::vector<std::string> texts =
            render_latex_table_rows(rows, placements, unwrapped(), c.layout, c.head, padding);
        // Stops the test before texts[0] is read from an empty result.
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0], c.expected) << c.name;
    }
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". That step also ends the loop for an empty needle.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A longtable cannot stand inside another table: a table in a cell is a tabular, its caption a
// paragraph above it, and its own cells may nest further.
TEST(LatexTables, TableInACellIsATabular) {
    Table inner = table({column(), column(Alignment::Right)}, {row({"H", "I"})}, {row({"a", "b"})}, {row({"f", "g"})});
    set_caption(inner, {para("Inner")});
    inner.attr.identifier = "in";
    const Table outer = table({column(), column()}, {}, {row({cell({table_block(inner)}), cell("x")})});
    const std::string out = render(outer);
    // The single longtable is the outer one; an inner table written the same way would make it
    // two.
    EXPECT_EQ(occurrences(out, "\\begin{longtable}"), 1u) << out;
    EXPECT_NE(out.find("\\protect\\phantomsection\\label{in}Inner\\par\n"
                       "\\begin{tabular}[t]{@{}lr@{}}\n"
                       "\\toprule\\noalign{}\n"
                       "H & I \\\\\n"
                       "\\midrule\\noalign{}\n"
                       "a & b \\\\\n"
                       "\\midrule\\noalign{}\n"
                       "f & g \\\\\n"
                       "\\bottomrule\\noalign{}\n"
                       "\\end{tabular} & x \\\\"),
              std::string::npos)
        << out;

    // Two levels down, and in a column with a width: still tabulars, inside the cell's minipage.
    const Table deepest = table({column()}, {}, {row({"d"})});
    const Table middle = table({column()}, {}, {row({cell({table_block(deepest)})})});
    const Table top = table({column(Alignment::Default, 0.5), column()}, {}, {row({cell({table_block(middle)}), cell("y")})});
    const std::string nested = render(top);
    EXPECT_EQ(occurrences(nested, "\\begin{longtable}"), 1u) << nested;
    // The line break after "@{}" marks p-columns, as in ColumnLayout; a plain column would go on
    // with "l". So the middle table changes to p-columns because its cell holds a table.
    EXPECT_NE(nested.find("\\begin{minipage}[t]{\\linewidth}\\raggedright\n\\begin{tabular}[t]{@{}\n"), std::string::npos)
        << nested;
    EXPECT_EQ(occurrences(nested, "\\begin{tabular}"), 2u) << nested;
}

TEST(LatexTables, RowsWrapOnlyWhenAuto) {
    const Table t = table({column(), column()}, {}, {row({"aaaa bbbb", "cccc dddd"})});
    LatexRenderState narrow;
    // "aaaa bbbb &" takes 11 columns and the next word no longer fits, so the row breaks after the
    // "&". The second line, with its closing backslashes, fills exactly 12.
    narrow.columns = 12;
    EXPECT_NE(render(t, narrow).find("aaaa bbbb &\ncccc dddd \\\\"), std::string::npos) << render(t, narrow);
    // The copy keeps the 12 columns, so the wrap mode alone accounts for the difference.
    LatexRenderState none = narrow;
    none.wrap = WrapMode::None;
    EXPECT_NE(render(t, none).find("aaaa bbbb & cccc dddd \\\\"), std::string::npos);
}

}  // namespace
}  // namespace varne
