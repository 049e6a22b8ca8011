// Tables written by the Markdown-family writers and read back: every table form keeps its
// columns and cells. Each table starts as HTML, is written in one form and read again; its rows
// and cell texts, seen through the HTML writer, must be those of the HTML read directly. And
// tables too wide to pad are written at a size that follows their cells.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "tests/work_steps.h"

namespace {

using varne::testing_support::converted;

// The cell texts of every table row in HTML, tags dropped and white space collapsed. A text
// table cannot tell a missing cell from an empty one, nor a pipe table an empty head row from
// none: empty cells at the end of a row and rows of empty cells are left out.
using Shape = std::vector<std::vector<std::string>>;

std::string collapsed_text(std::string_view html) {
    std::string out;
    bool in_tag = false;
    bool space = false;
    for (char c : html) {
        if (c == '<' || c == '>') {
            in_tag = c == '<';
            space = true;
            continue;
        }
        if (in_tag) continue;
        if (c == ' ' || c == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

Shape table_shape(std::string_view html) {
    Shape shape;
    for (std::size_t start = html.find("<tr"); start != std::string_view::npos; start = html.find("<tr", start + 1)) {
        const std::size_t end = html.find("</tr>", start);
        if (end == std::string_view::npos) break;
        const std::string_view row = html.substr(start, end - start);
        std::vector<std::string> cells;
        std::size_t at = 0;
        while (true) {
            const std::size_t th = row.find("<th", at);
            const std::size_t td = row.find("<td", at);
            const std::size_t cell = std::min(th, td);
            if (cell == std::string_view::npos) break;
            const std::size_t open_end = row.find('>', cell) + 1;
            const std::size_t close = row.find(cell == th ? "</th>" : "</td>", open_end);
            cells.push_back(collapsed_text(row.substr(open_end, close - open_end)));
            at = close;
        }
        while (!cells.empty() && cells.back().empty()) cells.pop_back();
        if (!cells.empty()) shape.push_back(std::move(cells));
    }
    return shape;
}

// An HTML table: a head row of `head` cells (none for 0), then `rows` body rows of `cells` cells.
// `marked` is put into the first body cell to ask for a form: a hard break (multiline), two
// paragraphs (grid).
std::string html_table(int head, int rows, int cells, std::string_view marked, std::string_view colgroup = {}) {
    std::string html = "<table>";
    html += colgroup;
    if (head > 0) {
        html += "<thead><tr>";
        for (int c = 0; c < head; ++c) html += "<th>head" + std::to_string(c) + " words</th>";
        html += "</tr></thead>";
    }
    html += "<tbody>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < cells; ++c) {
            html += "<td>";
            html += r == 0 && c == 0 && !marked.empty() ? std::string(marked) : "r" + std::to_string(r) + "c" + std::to_string(c);
            html += "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>\n";
}

std::string relative_widths(int columns) {
    std::string colgroup = "<colgroup>";
    for (int c = 0; c < columns; ++c) colgroup += "<col style=\"width: " + std::to_string(80 / columns) + "%\" />";
    return colgroup + "</colgroup>";
}

// An output specification that asks for a table form, with the reader of that output. The
// notebook writer's Markdown cells take the form its extensions allow; the outline writer's
// notes take any.
struct Form {
    const char* name;
    const char* writer;
    const char* reader;
    std::string_view marked;     // the first body cell
    std::string_view form_mark;  // a text the written table must hold
    bool head = true;
    bool widths = false;
};

// The table read back from the form: the same rows and cell texts as the HTML read directly.
void expect_read_back(const Form& f, const std::string& table, const std::string& context) {
    // An outline needs a heading to hang its note on.
    const std::string html = "<h1>T</h1>\n" + table;
    const Shape expected = table_shape(converted(html, "html", "html"));
    const std::string written = converted(html, "html", f.writer, true);
    EXPECT_NE(written.find(f.form_mark), std::string::npos) << context << ":\n" << written.substr(0, 4000);
    EXPECT_EQ(table_shape(converted(written, f.reader, "html")), expected) << context << ":\n"
                                                                           << written.substr(0, 4000);
}

TEST(TableRoundTrip, EveryFormKeepsItsColumnsAndCells) {
    const Form forms[] = {
        {"pipe", "ipynb", "ipynb", {}, "|---"},
        {"pipe without head", "ipynb", "ipynb", {}, "|---", false},
        {"simple", "ipynb-pipe_tables+simple_tables", "ipynb+simple_tables", {}, "\"  ----"},
        {"simple without head", "ipynb-pipe_tables+simple_tables", "ipynb+simple_tables", {}, "\"  ----", false},
        // Only a multiline table has empty lines in it.
        {"multiline, hard break", "ipynb-pipe_tables+multiline_tables", "ipynb+multiline_tables", "a<br />b",
         "\"\\n\",\n"},
        {"multiline, widths", "ipynb-pipe_tables+multiline_tables", "ipynb+multiline_tables", {}, "\"\\n\",\n", true,
         true},
        {"multiline without head", "ipynb-pipe_tables+multiline_tables", "ipynb+multiline_tables", "a<br />b",
         "\"\\n\",\n", false},
        {"grid", "ipynb-pipe_tables+grid_tables", "ipynb+grid_tables", "<p>a</p><p>b</p>", "+==="},
        {"grid without head", "ipynb-pipe_tables+grid_tables", "ipynb+grid_tables", "<p>a</p><p>b</p>", "+---",
         false},
        {"outline note, multiline", "opml", "opml", {}, "&#10;&#10;", true, true},
        {"outline note, grid", "opml", "opml", "<p>a</p><p>b</p>", "+==="},
    };
    for (int columns : {2, 3, 5}) {
        for (const Form& f : forms) {
            const std::string table =
                html_table(f.head ? columns : 0, 2, columns, f.marked, f.widths ? relative_widths(columns) : "");
            expect_read_back(f, table, std::string(f.name) + ", " + std::to_string(columns) + " columns");
        }
    }
}

// A table too wide to pad (a wide head, rows of one cell) is written in a compact form: a pipe
// table whose rows end after their last cell, or HTML.
TEST(TableRoundTrip, TablesTooWideToPadKeepTheirCells) {
    const Form forms[] = {
        {"pipe", "ipynb", "ipynb", {}, "\"| r1c0 |\\n\""},
        {"simple as pipe", "ipynb+simple_tables", "ipynb+simple_tables", {}, "\"| r1c0 |\\n\""},
        {"simple without pipe tables", "ipynb-pipe_tables+simple_tables", "ipynb", {}, "<td>r1c0</td>"},
        {"multiline as HTML", "ipynb+multiline_tables", "ipynb", "a<br />b", "<td>r1c0</td>"},
        {"grid as HTML", "opml", "opml", "<p>a</p><p>b</p>", "&lt;td&gt;r1c0&lt;/td&gt;"},
    };
    for (const Form& f : forms) expect_read_back(f, html_table(500, 300, 1, f.marked), f.name);
}

// Text tables cost what their cells hold: a table four times as wide and as long, whose rows hold
// one cell each, writes about four times the text, not sixteen.
TEST(WideTables, OutputGrowsWithTheCellsNotWithTheWidth) {
    const char* writers[] = {"plain", "gfm", "commonmark", "rst", "org", "asciidoc", "ipynb+simple_tables",
                             "ipynb-pipe_tables+multiline_tables", "opml"};
    const std::string_view forms[] = {{}, "a<br />b", "<p>a</p><p>b</p>"};  // simple, multiline, grid
    for (const char* writer : writers) {
        for (std::string_view marked : forms) {
            auto written = [&](int size) {
                const std::string text =
                    converted("<h1>T</h1>\n" + html_table(size, size, 1, marked), "html", writer, true);
                // Every cell is kept, the last head cell and the last row included.
                EXPECT_NE(text.find("head" + std::to_string(size - 1)), std::string::npos) << writer;
                EXPECT_NE(text.find("r" + std::to_string(size - 1) + "c0"), std::string::npos) << writer;
                return text.size();
            };
            // Output bytes, counted as the steps of the work bound.
            EXPECT_TRUE(varne::grows_linearly(written(300), written(1200))) << writer << ", first cell " << marked;
        }
    }
}

}  // namespace
