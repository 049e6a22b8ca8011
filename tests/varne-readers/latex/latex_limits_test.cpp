// The LaTeX reader's caps: nesting read flat past its limit, the macro limits and the budget of
// expanded text, row padding, environment names, and linear work on hostile input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/extensions.h"
#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/latex/latex_internal.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

using latex::kLatexNestingLimit;

ReaderOptions options(std::initializer_list<Extension> extra = {}) {
    ReaderOptions o;
    o.extensions.set(Extension::smart);
    o.extensions.set(Extension::auto_identifiers);
    o.extensions.set(Extension::latex_macros);
    for (Extension e : extra) o.extensions.set(e);
    return o;
}

Document read(const std::string& text, const ReaderOptions& o = options()) {
    auto result = read_latex(text, o);
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : Document{};
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(piece);
    return out;
}

// The depth of the chain of containers formed by the last container inline at each level.
int inline_depth(const Inlines& inlines) {
    int depth = 0;
    const Inlines* level = &inlines;
    for (;;) {
        const Inlines* next = nullptr;
        for (const Inline& in : *level) {
            if (const auto* s = in.get_if<Inline::Span>()) next = &s->content;
            if (const auto* e = in.get_if<Inline::Emphasis>()) next = &e->content;
            if (const auto* q = in.get_if<Inline::Quoted>()) next = &q->content;
            if (const auto* st = in.get_if<Inline::Strong>()) next = &st->content;
        }
        if (next == nullptr) return depth;
        ++depth;
        level = next;
    }
}

std::string plain_text(const Document& doc) {
    std::string out;
    std::function<void(const Blocks&)> walk = [&](const Blocks& blocks) {
        for (const Block& b : blocks) {
            if (const auto* p = b.get_if<Block::Paragraph>()) out += stringify_inlines(p->content).view();
            if (const auto* d = b.get_if<Block::Div>()) walk(d->blocks);
        }
    };
    walk(doc.blocks);
    return out;
}

TEST(LatexLimits, NestingPastTheLimitIsReadFlat) {
    const std::size_t n = kLatexNestingLimit + 50;
    struct Nesting {
        const char* open;
        const char* close;
        int extra_depth;  // containers that a flat opener still leaves
    };
    for (const Nesting& c : {Nesting{"{a", "}", 0}, Nesting{"\\emph{a", "}", 1}, Nesting{"``a", "''", 0},
                             Nesting{"{\\bf a", "}", 0}, Nesting{"\\textbf{\\bf a", "}", 1}}) {
        const Document doc = read("b " + repeat(c.open, n) + "x" + repeat(c.close, n) + " b");
        ASSERT_EQ(doc.blocks.size(), 1u) << c.open;
        const Inlines& content = doc.blocks[0].as<Block::Paragraph>().content;
        EXPECT_EQ(inline_depth(content), kLatexNestingLimit + c.extra_depth) << c.open;
        // Nothing is lost, in order.
        const std::string text(stringify_inlines(content).view());
        std::string letters;
        for (char ch : text)
            if (ch == 'a' || ch == 'b' || ch == 'x') letters.push_back(ch);
        EXPECT_EQ(letters, "b" + std::string(n, 'a') + "xb") << c.open;
    }
    // Environments: nested divisions up to the limit, then the content of the deeper ones in order.
    const Document doc = read(repeat("\\begin{x}a", n) + repeat("\\end{x}", n) + "z");
    EXPECT_EQ(plain_text(doc), repeat("a", n) + "z");
    int divs = 0;
    for (const Blocks* level = &doc.blocks; level != nullptr; ++divs) {
        const Blocks* next = nullptr;
        for (const Block& b : *level)
            if (const auto* d = b.get_if<Block::Div>()) next = &d->blocks;
        if (next == nullptr) break;
        level = next;
    }
    EXPECT_EQ(divs, kLatexNestingLimit);
}

TEST(LatexLimits, NestedNotesKeepTheirText) {
    const std::size_t n = kLatexNestingLimit + 50;
    const Document doc = read(repeat("\\footnote{a", n) + repeat("}", n));
    ASSERT_EQ(doc.blocks.size(), 1u);
    int notes = 0;
    std::size_t letters = 0;
    std::function<void(const Blocks&)> walk_blocks;
    std::function<void(const Inlines&)> walk = [&](const Inlines& inlines) {
        for (const Inline& in : inlines) {
            if (const auto* t = in.get_if<Inline::Text>()) letters += std::count(t->text.begin(), t->text.end(), 'a');
            if (const auto* s = in.get_if<Inline::Span>()) walk(s->content);
            if (const auto* note = in.get_if<Inline::Note>()) {
                ++notes;
                walk_blocks(note->blocks);
            }
        }
    };
    walk_blocks = [&](const Blocks& blocks) {
        for (const Block& b : blocks)
            if (const auto* p = b.get_if<Block::Paragraph>()) walk(p->content);
    };
    walk_blocks(doc.blocks);
    EXPECT_EQ(notes, kLatexNestingLimit);
    EXPECT_EQ(letters, n);
}

TEST(LatexLimits, MacroLimits) {
    // A macro that calls itself expands 200 times; the call after that is an unknown command.
    const Document self = read("\\newcommand{\\rec}{\\rec}\\rec", options({Extension::raw_tex}));
    EXPECT_EQ(inline_dump::dump(self.blocks), "Para(raw:latex\"\\\\rec\")");
    // 100000 expansions, then the calls are unknown commands and vanish.
    const std::size_t limit = latex::kLatexMaxExpansions;
    const Document many = read("\\newcommand{\\a}{x}" + repeat("\\a", limit + 5));
    EXPECT_EQ(plain_text(many), std::string(limit, 'x'));
    // The preamble's expansions count against the body's.
    const Document shared = read("\\newcommand{\\a}{x}" + repeat("\\a", limit - 2) + "\\begin{document}" +
                                 repeat("\\a", 5) + "\\end{document}");
    EXPECT_EQ(plain_text(shared), "xx");
}

Document read_with(const std::string& text, latex::LatexShared& shared, const ReaderOptions& o = options()) {
    return latex::read_latex_document(text, o, shared);
}

TEST(LatexLimits, ExpandedTextBudget) {
    // Doubling the argument at every call stops at the budget of expanded text, long before the
    // depth limit would.
    work_steps = 0;
    const Document doc = read("\\def\\a#1{\\a{#1#1}}\\a{x}y");
    EXPECT_EQ(plain_text(doc), "y");
    // A short input gets the base budget, not the whole one.
    EXPECT_LT(work_steps, 8 * (latex::kLatexExpansionBaseBytes / 4));

    // At and past a budget: each expanded character takes four bytes. An expansion past what is
    // left is refused outright: the call stays an unknown command, its argument read as text.
    const std::string input = "\\newcommand{\\b}[1]{#1#1}\\b{zzzzz}\\b{yyyyy}";
    latex::LatexShared at;
    at.expansion_bytes_left = 2 * 10 * 4;
    EXPECT_EQ(plain_text(read_with(input, at)), "zzzzzzzzzzyyyyyyyyyy");
    EXPECT_EQ(at.expansion_bytes_left, 0u);
    latex::LatexShared past;
    past.expansion_bytes_left = 2 * 10 * 4 - 1;
    EXPECT_EQ(inline_dump::dump(read_with(input, past, options({Extension::raw_tex})).blocks),
              "Para(\"zzzzzzzzzz\" raw:latex\"\\\\b{yyyyy}\")");
    // A refused call whose arguments were read past the end of an expansion puts every buffer
    // back where it stood: here "\\b" comes from the expansion of "\\c", its argument from after
    // it, and both stay as written.
    const std::string spanning = "\\newcommand{\\b}[1]{#1#1}\\newcommand{\\c}{\\b}\\c{yyyyy}w";
    latex::LatexShared spanning_past;
    spanning_past.expansion_bytes_left = 2 * 4 + 2 * 5 * 4 - 1;
    EXPECT_EQ(inline_dump::dump(read_with(spanning, spanning_past, options({Extension::raw_tex})).blocks),
              "Para(raw:latex\"\\\\b{yyyyy}\" \"w\")");
    // The budget is the document's: sub-parsers of notes and cells draw on it too.
    latex::LatexShared notes;
    notes.expansion_bytes_left = 10 * 4;
    EXPECT_EQ(inline_dump::dump(read_with("\\newcommand{\\b}[1]{#1#1}\\footnote{\\b{zzzzz}}\\footnote{\\b{y}}",
                                          notes).blocks),
              "Para(note[Para(\"zzzzzzzzzz\")] note[])");
}

std::size_t table_cells(const Document& doc) {
    std::size_t cells = 0;
    for (const Row& row : doc.blocks.at(0).as<Block::Table>().table->bodies.at(0).body_rows) cells += row.cells.size();
    return cells;
}

TEST(LatexLimits, RowPaddingAllowance) {
    // Two rows of one cell in a table of six columns need ten empty cells.
    const std::string input = "\\begin{tabular}{llllll} a \\\\ b \\end{tabular}";
    latex::LatexShared at;
    at.table_padding = TablePaddingAllowance(8);  // plus the table's own two cells
    EXPECT_EQ(table_cells(read_with(input, at)), 12u);
    EXPECT_EQ(at.table_padding.left(), 0u);  // spent for the tables after it
    latex::LatexShared past;
    past.table_padding = TablePaddingAllowance(7);
    const Document doc = read_with(input, past);
    EXPECT_EQ(table_cells(doc), 11u);
    // The rows are filled in order; the last one stays short.
    EXPECT_EQ(doc.blocks[0].as<Block::Table>().table->bodies[0].body_rows[1].cells.size(), 5u);
}

TEST(LatexLimits, TableTextBudget) {
    // A table in a cell is read again with the table around it. Within the budget both are
    // tables; past it the inner one is read flat and its text stays in the outer cell.
    const std::string input = "\\begin{tabular}{l} a \\begin{tabular}{l} b \\end{tabular}";
    const std::size_t outer_body = std::string(" a \\begin{tabular}{l} b ").size();
    const std::size_t inner_body = std::string(" b").size();  // from the trimmed cell text
    latex::LatexShared at;
    at.table_text_left = outer_body + inner_body;
    EXPECT_EQ(inline_dump::dump(read_with(input, at).blocks), "Tablecap[]cols[L]head[]body[(Para(\"a\") Tablecap[]cols[L]head[]body[(Plain(\"b\"))]foot[])]foot[]");
    EXPECT_EQ(at.table_text_left, 0u);
    latex::LatexShared past;
    past.table_text_left = outer_body;
    EXPECT_EQ(inline_dump::dump(read_with(input, past).blocks),
              "Tablecap[]cols[L]head[]body[(Para(\"a\") Para(span(\"l\") sp \"b\"))]foot[]");

    // Tables nested to the nesting limit around a long text, open or closed, read it a few times,
    // not once per level, and the text is kept.
    for (const std::string& close : {std::string(), repeat("\\end{tabular}", 250)}) {
        const std::string text = repeat("\\begin{tabular}{l}", 250) + repeat("word ", 20000) + close;
        work_steps = 0;
        const Document doc = read(text);
        EXPECT_LT(work_steps, 12 * text.size());
        const std::string dump = inline_dump::dump(doc.blocks);
        std::size_t words = 0;
        for (std::size_t at = dump.find("\"word\""); at != std::string::npos; at = dump.find("\"word\"", at + 1))
            ++words;
        EXPECT_EQ(words, 20000u) << close.size();
    }
}

TEST(LatexLimits, EnvironmentNameLength) {
    const std::string at(latex::kLatexMaxEnvironmentName, 'e');
    const std::string past(latex::kLatexMaxEnvironmentName + 1, 'e');
    EXPECT_EQ(inline_dump::dump(read("\\begin{" + at + "}x\\end{" + at + "}").blocks),
              "Div{." + at + "}[Para(\"x\")]");
    EXPECT_EQ(inline_dump::dump(read("\\begin{" + past + "}x\\end{" + past + "}").blocks), "Para(\"x\")");
}

// Work grows linearly: doubling the input at most about doubles the steps.
TEST(LatexLimits, LinearWork) {
    const std::pair<const char*, const char*> shapes[] = {
        {"{", ""},           {"\\begin{x}", ""}, {"\\begin{", ""},   {"\\footnote{", ""}, {"\\emph{", ""},
        {"$", "a"},          {"\\verb|", "a"},   {"``", "a"},        {"\\cite[{", ""},    {"\\item ", ""},
        {"\\\\", " "},       {"\\bf ", "x "},    {"\\end{x}", "a"},  {"&", "\\\\"},       {"\\section{", ""},
    };
    for (const auto& [a, b] : shapes) {
        std::uint64_t steps[2];
        for (int i = 0; i < 2; ++i) {
            const std::size_t n = 20000u << i;
            std::string text = "\\begin{tabular}{ll}" + repeat(std::string(a) + b, n);
            work_steps = 0;
            (void)read(text);
            steps[i] = work_steps;
        }
        EXPECT_LT(steps[1], steps[0] * 5 / 2) << a << b << " " << steps[0] << " " << steps[1];
    }
}

// Groups at the start of blocks are scanned for environments; the scans stay linear when groups
// nest past the limit, never close, or hold an environment at every level.
TEST(LatexLimits, BlockGroupScansStayLinear) {
    const std::pair<std::string, std::string> shapes[] = {
        {std::string(300, '{'), "{a\n\n"},
        {"", "{a\n\n"},
        {"", "{\\begin{x}"},
        {"", "{\\begin{equation}x\\end{equation}"},
        {"", "{\\section{a}"},
    };
    for (const auto& [prefix, piece] : shapes) {
        std::uint64_t steps[2];
        for (int i = 0; i < 2; ++i) {
            const std::string text = prefix + repeat(piece, 20000u << i);
            work_steps = 0;
            (void)read(text);
            steps[i] = work_steps;
        }
        EXPECT_LT(steps[1], steps[0] * 5 / 2) << piece << " " << steps[0] << " " << steps[1];
    }
}

}  // namespace
}  // namespace varne
