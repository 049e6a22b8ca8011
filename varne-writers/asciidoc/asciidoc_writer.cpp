// The AsciiDoc writer: entry, every block kind, lists, definitions, captions and tables.
#include "varne-writers/asciidoc/asciidoc_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/markup_writers.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

std::string strip_line_feeds(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Sections written inside a block are not sections of the document around it: a table cell is
// a document of its own whose sections start again from the top, and a quote, a list item or an
// admonition holds no sections, so a heading there is a discrete one. Either way the enclosing
// document goes on from the level it had before the block. (The first block of a definition is
// its text, where a heading stays a line of text.)
enum class Enclosing { Cell, Block, Definition };

class SectionScope {
public:
    SectionScope(AsciidocState& state, Enclosing enclosing)
        : state_(state), saved_(state.section_level), saved_discrete_(state.discrete_headings) {
        if (enclosing == Enclosing::Cell) state.section_level = 0;
        state.discrete_headings = enclosing == Enclosing::Block;
    }
    ~SectionScope() {
        state_.section_level = saved_;
        state_.discrete_headings = saved_discrete_;
    }
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;

private:
    AsciidocState& state_;
    std::int32_t saved_;
    bool saved_discrete_;
};

// Whether a line would be read as a block attribute line ("[...]" alone on it), which ends a
// paragraph and is taken away as the attributes of the next block.
bool reads_as_attribute_line(std::string_view line) noexcept {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Whether a line would open an item of an ordered list ("12. ", "b. ", "IV) " after optional
// blanks): filling can bring any word to the start of a line.
bool reads_as_ordered_marker(std::string_view line) noexcept {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t begin = i;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto is_roman = [](char c) { return std::string_view("IVXivx").find(c) != std::string_view::npos; };
    std::size_t end = begin;
    while (end < line.size() && is_digit(line[end])) ++end;
    char close = '.';
    if (end == begin) {
        while (end < line.size() && is_roman(line[end])) ++end;
        if (end > begin && end < line.size() && line[end] == ')') {
            close = ')';
        } else {
            end = begin;
            if (end < line.size() && is_letter(line[end])) ++end;
        }
    }
    if (end == begin || end >= line.size() || line[end] != close) return false;
    return end + 1 < line.size() && (line[end + 1] == ' ' || line[end + 1] == '\t');
}

std::string fill(const AsciidocState& state, const FillPieces& pieces, std::uint64_t width, std::uint64_t start) {
    const bool unlimited = state.wrap != WrapMode::Auto;
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, unlimited ? kUnlimitedWidth : std::max<std::uint64_t>(width, 1), start,
                state.wrap == WrapMode::Preserve, false, {});
    // A line that would open a list item starts with an empty attribute reference instead; one
    // that would read as block attributes ends with one.
    std::string protected_text;
    std::size_t line_start = 0;
    bool changed = false;
    while (line_start <= out.size()) {
        std::size_t nl = out.find('\n', line_start);
        if (nl == std::string::npos) nl = out.size();
        const std::string_view line(out.data() + line_start, nl - line_start);
        const bool at_line_start = line_start > 0 || start == 0;
        const bool marker = at_line_start && reads_as_ordered_marker(line);
        const bool attributes = at_line_start && reads_as_attribute_line(line);
        if ((marker || attributes) && !changed) {
            protected_text.assign(out, 0, line_start);
            changed = true;
        }
        if (changed) {
            if (marker) protected_text += "{empty}";
            protected_text += line;
            if (attributes) protected_text += "{empty}";
            if (nl < out.size()) protected_text += '\n';
        }
        line_start = nl + 1;
    }
    return changed ? protected_text : out;
}

// An anchor line: "[[id]]" when a reader takes the identifier in that form (a letter, "_" or ":"
// first, then letters, digits, "_", "-", ":" and "."); any other identifier, which that form
// would leave as text in front of the block, goes into a quoted id attribute. Line ends would
// start a line of their own.
std::string anchor(std::string_view id) {
    const std::string value = asciidoc_line_value(id);
    if (is_asciidoc_anchor_id(value)) return "[[" + value + "]]\n";
    std::string out = "[id=\"";
    for (const char c : value) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"]\n";
}

// A delimiter line of at least four `c` and longer than any line of the content made of `c` only.
std::string delimiter(std::string_view content, char c) {
    std::size_t longest = 3;
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t nl = content.find('\n', start);
        if (nl == std::string_view::npos) nl = content.size();
        const std::string_view line = content.substr(start, nl - start);
        if (!line.empty() && line.find_first_not_of(c) == std::string_view::npos) longest = std::max(longest, line.size());
        start = nl + 1;
    }
    return std::string(longest + 1, c);
}

// Verbatim content whose lines would run as preprocessor directives (an include reads a file,
// even inside a listing block): such a line gets the backslash that a reader takes away again.
std::string guard_directives(std::string_view text) {
    static constexpr std::string_view kDirectives[] = {"include::", "ifdef::", "ifndef::", "ifeval::", "endif::"};
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = text.substr(start, nl - start);
        std::string_view rest = line;
        while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
        for (std::string_view d : kDirectives) {
            if (rest.substr(0, d.size()) == d) {
                out.push_back('\\');
                break;
            }
        }
        out.append(line);
        if (nl < text.size()) out.push_back('\n');
        start = nl + 1;
    }
    return out;
}

std::string render_paragraph(const AsciidocState& state, const Inlines& inlines, std::uint64_t width) {
    const bool display = std::any_of(inlines.begin(), inlines.end(), [](const Inline& x) {
        return x.is<Inline::Math>() && x.as<Inline::Math>().kind == MathKind::Display;
    });
    if (!display) {
        FillPieces pieces;
        render_asciidoc_inline_pieces(inlines, pieces);
        return fill(state, pieces, width, 0);
    }
    std::string out;
    Inlines run;
    auto flush = [&] {
        std::size_t b = 0;
        std::size_t e = run.size();
        while (b < e && (run[b].is<Inline::Space>() || run[b].is<Inline::SoftBreak>())) ++b;
        while (e > b && (run[e - 1].is<Inline::Space>() || run[e - 1].is<Inline::SoftBreak>())) --e;
        if (b < e) {
            Inlines trimmed(run.begin() + static_cast<std::ptrdiff_t>(b), run.begin() + static_cast<std::ptrdiff_t>(e));
            FillPieces pieces;
            render_asciidoc_inline_pieces(trimmed, pieces);
            const std::string text = fill(state, pieces, width, 0);
            if (!text.empty()) {
                if (!out.empty()) out.push_back('\n');
                out += text;
            }
        }
        run = Inlines();
    };
    for (const Inline& x : inlines) {
        if (x.is<Inline::Math>() && x.as<Inline::Math>().kind == MathKind::Display) {
            flush();
            if (!out.empty()) out += "\n\n";
            const std::string tex = guard_directives(x.as<Inline::Math>().text.view());
            const std::string d = delimiter(tex, '+');
            out += "[latexmath]\n" + d + "\n" + std::string(tex) + "\n" + d;
        } else {
            run.push_back(x);
        }
    }
    flush();
    return out;
}

const Inlines* paragraph_content(const Block& b) noexcept {
    if (b.is<Block::Plain>()) return &b.as<Block::Plain>().content;
    if (b.is<Block::Paragraph>()) return &b.as<Block::Paragraph>().content;
    return nullptr;
}

std::string render_block(AsciidocState& state, const Block& block, std::uint64_t width);
void append_block(AsciidocState& state, const Block& block, std::uint64_t width, std::string& out);
void append_block_list(AsciidocState& state, const Blocks& blocks, std::uint64_t width, std::string& out);

// Cuts `out` to `size` bytes; the bodies of definitions written into it end there at the latest.
// Bodies are recorded as they end, at the end of the text, so their ends never decrease: the ones
// cut are the last ones.
void truncate_output(AsciidocState& state, std::string& out, std::size_t size) {
    out.resize(size);
    auto& bodies = state.definition_bodies;
    for (std::size_t i = bodies.size(); i > 0 && bodies[i - 1].second > size; --i) {
        if (bodies[i - 1].first >= size) {
            bodies.erase(bodies.begin() + static_cast<std::ptrdiff_t>(i - 1));
        } else {
            bodies[i - 1].second = size;
        }
    }
}

// Removes the line feeds that end `out` after its first `from` bytes.
void strip_line_feeds_after(AsciidocState& state, std::string& out, std::size_t from) {
    std::size_t size = out.size();
    while (size > from && out[size - 1] == '\n') --size;
    if (size != out.size()) truncate_output(state, out, size);
}

// Indents every non-empty line of `text` by two blanks for each definition body its start
// stands in: the text nested calls of indent_lines would give, written in one pass.
std::string indent_definition_bodies(std::string text, std::vector<std::pair<std::size_t, std::size_t>> bodies) {
    if (bodies.empty()) return text;
    // Outer bodies first: by start, the longer of two with the same start first.
    std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::string out;
    out.reserve(text.size() + 2 * text.size() / 8);
    std::vector<std::size_t> open_ends;  // ends of the bodies the current line starts in, innermost last
    std::size_t next = 0;
    std::size_t line = 0;
    while (line < text.size()) {
        while (!open_ends.empty() && open_ends.back() <= line) open_ends.pop_back();
        while (next < bodies.size() && bodies[next].first <= line) {
            if (bodies[next].second > line) {
                while (!open_ends.empty() && open_ends.back() <= line) open_ends.pop_back();
                open_ends.push_back(bodies[next].second);
            }
            ++next;
        }
        std::size_t end = text.find('\n', line);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[line] != '\n') out.append(2 * open_ends.size(), ' ');
        out.append(text, line, end - line);
        line = end;
    }
    return out;
}

// Runs write on an empty string of its own and returns it with the bodies of the definitions
// written into it indented.
template <class Write>
std::string render_indented(AsciidocState& state, Write&& write) {
    std::vector<std::pair<std::size_t, std::size_t>> outer = std::move(state.definition_bodies);
    state.definition_bodies.clear();
    std::string out;
    write(out);
    std::vector<std::pair<std::size_t, std::size_t>> bodies = std::move(state.definition_bodies);
    state.definition_bodies = std::move(outer);
    return indent_definition_bodies(std::move(out), std::move(bodies));
}

// The blocks inside lists, quotes, divisions and figures are written at the end of the output of
// the block around them, never returned and copied into it: a level that copied everything
// inside it made deep nesting cost the output's size once per level.

void append_list_items(AsciidocState& state, const std::vector<Blocks>& items, const std::string& marker,
                       const std::string& attribute_line, bool bullet, std::uint64_t width, std::string& out) {
    const SectionScope scope(state, Enclosing::Block);
    if (!attribute_line.empty()) {
        out += attribute_line;
        out += '\n';
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Blocks& item = items[i];
        if (i > 0) out.push_back('\n');
        if (item.empty()) {
            out += marker;
            continue;
        }
        for (std::size_t k = 0; k < item.size(); ++k) {
            const Block& b = item[k];
            const bool is_list = b.is<Block::OrderedList>() || b.is<Block::BulletList>();
            const Inlines* content = paragraph_content(b);
            if (k == 0) {
                // An item opens with its text: one that starts with another block (code, a
                // table) gets an empty text and the block attached after it.
                if (!is_list) {
                    out += marker;
                    out += content == nullptr ? " {empty}\n+\n" : " ";
                }
            } else {
                out += is_list ? "\n" : "\n+\n";
            }
            if (k == 0 && bullet && content != nullptr && content->size() >= 2 && (*content)[0].is<Inline::Text>() &&
                (*content)[1].is<Inline::Space>() &&
                ((*content)[0].as<Inline::Text>().text.view() == "\u2610" ||
                 (*content)[0].as<Inline::Text>().text.view() == "\u2612")) {
                const bool checked = (*content)[0].as<Inline::Text>().text.view() == "\u2612";
                Inlines rest(content->begin() + 2, content->end());
                out += checked ? "[x] " : "[ ] ";
                out += render_paragraph(state, rest, width);
            } else {
                append_block(state, b, width, out);
            }
        }
    }
}

// The blocks of a definition, joined by "+" lines, each of their lines two blanks in (see
// definition_bodies).
void append_definition(AsciidocState& state, const Blocks& blocks, std::uint64_t width, std::string& out) {
    const std::size_t begin = out.size();
    for (const Block& b : blocks) {
        const std::size_t mark = out.size();
        if (mark > begin) out += "\n+\n";
        const std::size_t start = out.size();
        append_block(state, b, width > 2 ? width - 2 : 0, out);
        if (out.size() == start) truncate_output(state, out, mark);
    }
    if (out.size() > begin) state.definition_bodies.emplace_back(begin, out.size());
}

std::optional<std::string> render_caption(const AsciidocState& state, const Blocks& blocks, std::uint64_t width) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Inlines* content = paragraph_content(blocks[i]);
        if (content == nullptr) continue;
        FillPieces pieces;
        render_asciidoc_inline_pieces(*content, pieces);
        const std::string text = fill(state, pieces, width, i == 0 ? 1 : 0);
        if (!out.empty()) out += " +\n";
        out += text;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

char alignment_char(Alignment a) {
    switch (a) {
        case Alignment::Left: return '<';
        case Alignment::Right: return '>';
        case Alignment::Center: return '^';
        case Alignment::Default: return 0;
    }
    return 0;
}

std::string render_table(AsciidocState& state, const Table& table, std::uint64_t width) {
    std::string out;
    if (std::optional<std::string> caption = render_caption(state, table.caption.blocks, width)) out = "." + *caption + "\n";
    double sum = 0;
    for (const ColumnSpec& spec : table.column_specs) sum += relative_width_fraction(spec);
    std::vector<std::optional<double>> percent(table.column_specs.size());
    if (sum > 0) {
        double total = 0;
        for (std::size_t i = 0; i < percent.size(); ++i) {
            const double w = relative_width_fraction(table.column_specs[i]);
            if (w > 0) {
                percent[i] = std::max(0.0, std::floor(w / sum * 100));
                total += *percent[i];
            }
        }
        if (total > 0) {
            for (auto& p : percent) {
                if (p) {
                    *p += 100 - total;
                    break;
                }
            }
        }
    }
    std::vector<std::string> items;
    if (sum > 0) items.push_back("width=\"" + decimal_text(floor_to_int64(100 * sum)) + "%\"");
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance). A reader fills the columns in order, so the grid widens where cells spanning
    // down push the cells of a row past the column specifications: a cell past the last column
    // would start the next row there, and the cells after it move with it.
    const std::size_t column_count = table.column_specs.size();
    TablePadding padding(state.table_padding, table_cell_count(table));
    std::size_t grid = column_count;
    const TablePadding::Mark mark = padding.mark();
    {
        CoveredRows counters(padding, table_row_count(table));
        for_each_row_list(table, [&](const std::vector<Row>& rows) {
            for (const Row& row : rows) grid = std::max(grid, slots_end(place_row_cells(counters, row.cells, column_count)));
        });
    }
    padding.restore(mark);
    struct PlacedRow {
        std::vector<RowSlot> slots;
        std::vector<std::size_t> free_runs;
    };
    std::vector<PlacedRow> placed;
    {
        CoveredRows counters(padding, table_row_count(table));
        for_each_row_list(table, [&](const std::vector<Row>& rows) {
            for (const Row& row : rows) {
                PlacedRow& p = placed.emplace_back();
                p.slots = place_row_cells(counters, row.cells, column_count, &p.free_runs, grid);
            }
        });
    }
    std::string cols;
    for (std::size_t i = 0; i < grid; ++i) {
        if (i > 0) cols.push_back(',');
        if (i >= column_count) continue;
        if (const char a = alignment_char(table.column_specs[i].alignment)) cols.push_back(a);
        if (percent[i]) cols += decimal_text(static_cast<std::int64_t>(*percent[i])) + "%";
    }
    items.push_back("cols=\"" + cols + "\"");
    const bool head = !table.head.rows.empty();
    const bool foot = !table.foot.rows.empty();
    if (head || foot) {
        std::string options = head ? "header" : "";
        if (foot) options += head ? ",footer" : "footer";
        items.push_back("options=\"" + options + "\"");
    }
    out += "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += items[i];
    }
    // A table in a cell is read with "!" between its cells, and its delimiter line differs from
    // those of the tables around it.
    const std::uint64_t depth = state.table_depth;
    const char separator = depth == 0 ? '|' : '!';
    const std::string delimiter = depth == 0 ? std::string("|===") : "!" + std::string(depth + 2, '=');
    out += ",]\n" + delimiter;
    const std::uint64_t fill_width = state.wrap == WrapMode::Auto ? std::max<std::uint64_t>(width, 1) : kUnlimitedWidth;
    auto render_row = [&](const PlacedRow& row) {
        std::string text;
        std::uint64_t column = 0;
        bool first = true;
        const std::vector<std::size_t>& free_runs = row.free_runs;
        for (const RowSlot& slot : row.slots) {
            if (slot.empty()) continue;
            const Cell& cell = *slot.cell;
            if (!first) {
                text.push_back(' ');
                ++column;
            }
            first = false;
            std::string spec;
            if (cell.column_span >= 2) spec += decimal_text(cell.column_span);
            if (slot.row_span >= 2) spec += "." + decimal_text(slot.row_span);
            if (!spec.empty()) spec.push_back('+');
            if (const char a = alignment_char(cell.alignment)) spec.push_back(a);
            std::string cell_text;
            const Inlines* content = cell.blocks.size() == 1 ? paragraph_content(cell.blocks.front()) : nullptr;
            if (cell.blocks.empty()) {
                cell_text = spec + separator;
            } else if (content != nullptr) {
                FillPieces pieces;
                render_asciidoc_inline_pieces(*content, pieces);
                std::string body;
                LineSink body_sink(body);
                fill_pieces(body_sink, pieces, fill_width, display_width(spec) + 1 + column,
                            state.wrap == WrapMode::Preserve, false, {});
                cell_text = spec + separator + body;
            } else {
                const SectionScope scope(state, Enclosing::Cell);
                ++state.table_depth;
                cell_text = spec + "a" + separator + "\n" +
                            strip_line_feeds(render_asciidoc_block_list(state, cell.blocks, width)) + "\n";
                --state.table_depth;
            }
            // A separator in a cell's text would end the cell.
            std::string escaped;
            const std::size_t head_size = cell_text.find(separator) + 1;
            escaped.append(cell_text, 0, head_size);
            for (std::size_t k = head_size; k < cell_text.size(); ++k) {
                if (cell_text[k] == separator) escaped.push_back('\\');
                escaped.push_back(cell_text[k]);
            }
            const std::size_t nl = escaped.rfind('\n');
            column = nl == std::string::npos ? column + display_width(escaped) : display_width(escaped.substr(nl + 1));
            text += escaped;
        }
        // A reader ends a row only once its cells fill every column, so a row short of cells
        // closes with one empty cell over the columns it leaves free; the next row would
        // otherwise start inside it.
        if (!first) {
            std::size_t free = 0;
            for (std::size_t run : free_runs) free += run;
            if (free > 0) {
                text.push_back(' ');
                if (free >= 2) text += decimal_text(free) + "+";
                text.push_back(separator);
            }
        }
        out += "\n" + text;
    };
    for (const PlacedRow& row : placed) render_row(row);
    out += "\n" + delimiter;
    return out;
}

std::string render_header(AsciidocState& state, const Block::Header& h) {
    std::int32_t level = std::clamp(h.level, 0, kMaxAsciidocHeadingLevel);
    // A section more than one level below the one before it is out of sequence to a reader.
    if (level >= 1 && level <= 5) {
        level = std::min(level, state.section_level + 1);
        state.section_level = level;
    }
    std::string out;
    const std::string_view id = h.attr->identifier.view();
    if (!id.empty() && make_auto_identifier(stringify_inlines(h.content).view()).view() != id) out = anchor(id);
    if (state.discrete_headings) out += "[discrete]\n";
    out += std::string(static_cast<std::size_t>(level) + 1, '=') + " " +
           asciidoc_line_value(render_asciidoc_inline_line(h.content));
    return out;
}

std::string render_block(AsciidocState& state, const Block& block, std::uint64_t width) {
    switch (block.kind()) {
        case Block::Kind::Plain: return render_paragraph(state, block.as<Block::Plain>().content, width);
        case Block::Kind::Paragraph: return render_paragraph(state, block.as<Block::Paragraph>().content, width);
        case Block::Kind::LineBlock: {
            std::string lines;
            bool first = true;
            for (const Inlines& line : block.as<Block::LineBlock>().lines) {
                if (!first) lines.push_back('\n');
                first = false;
                FillPieces pieces;
                render_asciidoc_inline_pieces(line, pieces);
                lines += fill(state, pieces, width, 0);
            }
            return "[verse]\n--\n" + lines + "\n--";
        }
        case Block::Kind::CodeBlock: {
            const Block::CodeBlock& cb = block.as<Block::CodeBlock>();
            std::string code(cb.text.view());
            if (!code.empty() && code.back() == '\n') code.pop_back();
            code = guard_directives(code);
            const Attr& a = *cb.attr;
            if (a.classes.empty()) {
                const std::string d = delimiter(code, '.');
                return d + "\n" + code + "\n" + d;
            }
            std::string header = "[source";
            if (std::any_of(a.classes.begin(), a.classes.end(), [](const SmallString& c) { return c.view() == "numberLines"; })) {
                header += "%linenums";
            }
            for (const SmallString& c : a.classes) {
                if (c.view() == "numberLines") continue;
                // Braces would read as an attribute reference, brackets, commas and quotes would
                // end the attribute list or an entry of it.
                std::string name = asciidoc_line_value(c.view());
                name.erase(std::remove_if(name.begin(), name.end(),
                                          [](char ch) { return ch == '{' || ch == '}' || ch == '[' || ch == ']' || ch == ',' || ch == '"'; }),
                           name.end());
                if (!name.empty()) header += "," + name;
            }
            header += "]";
            const std::string d = delimiter(code, '-');
            return header + "\n" + d + "\n" + code + "\n" + d;
        }
        case Block::Kind::Raw: {
            const Block::Raw& raw = block.as<Block::Raw>();
            return raw_text_for_format(raw.format.view(), raw.text.view(), "asciidoc", RawTrim::OneLineFeed);
        }
        case Block::Kind::Header: return render_header(state, block.as<Block::Header>());
        case Block::Kind::HorizontalRule: return "'''''";
        case Block::Kind::Table: return render_table(state, *block.as<Block::Table>().table, width);
        case Block::Kind::BlockQuote:
        case Block::Kind::OrderedList:
        case Block::Kind::BulletList:
        case Block::Kind::DefinitionList:
        case Block::Kind::Figure:
        case Block::Kind::Div:
            return render_indented(state, [&](std::string& out) { append_block(state, block, width, out); });
    }
    return {};
}

// Writes a block at the end of `out`: lists, quotes, divisions and figures write the blocks they
// hold in place, the other kinds their rendered text.
void append_block(AsciidocState& state, const Block& block, std::uint64_t width, std::string& out) {
    switch (block.kind()) {
        case Block::Kind::BlockQuote: {
            const Blocks& blocks = block.as<Block::BlockQuote>().blocks;
            const SectionScope scope(state, Enclosing::Block);
            const bool holds_quote =
                std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.is<Block::BlockQuote>(); });
            out += holds_quote ? "____\n--\n" : "____\n";
            const std::size_t body = out.size();
            append_block_list(state, blocks, width, out);
            strip_line_feeds_after(state, out, body);
            out += holds_quote ? "\n\n--\n____" : "\n____";
            return;
        }
        case Block::Kind::OrderedList: {
            const Block::OrderedList& list = block.as<Block::OrderedList>();
            if (state.ordered_depth < std::numeric_limits<std::uint64_t>::max()) ++state.ordered_depth;
            const std::string marker(state.ordered_depth, '.');
            std::string name;
            switch (list.list_attributes.style) {
                case ListNumberStyle::Default:
                case ListNumberStyle::Decimal: name = "arabic"; break;
                case ListNumberStyle::LowerRoman: name = "lowerroman"; break;
                case ListNumberStyle::UpperRoman: name = "upperroman"; break;
                case ListNumberStyle::LowerAlpha: name = "loweralpha"; break;
                case ListNumberStyle::UpperAlpha: name = "upperalpha"; break;
                case ListNumberStyle::Example: break;
            }
            std::string attr;
            if (!name.empty()) {
                attr = list.list_attributes.start == 1 ? "[" + name + "]"
                                                        : "[" + name + ", start=" + decimal_text(list.list_attributes.start) + "]";
            }
            append_list_items(state, list.items, marker, attr, false, width, out);
            if (state.ordered_depth > 0) --state.ordered_depth;
            return;
        }
        case Block::Kind::BulletList: {
            if (state.bullet_depth < std::numeric_limits<std::uint64_t>::max()) ++state.bullet_depth;
            const std::string marker(state.bullet_depth, '*');
            append_list_items(state, block.as<Block::BulletList>().items, marker, "", true, width, out);
            if (state.bullet_depth > 0) --state.bullet_depth;
            return;
        }
        case Block::Kind::DefinitionList: {
            const SectionScope scope(state, Enclosing::Definition);
            const std::size_t base = out.size();
            for (const DefinitionItem& item : block.as<Block::DefinitionList>().items) {
                if (out.size() > base) out.push_back('\n');
                FillPieces pieces;
                render_asciidoc_inline_pieces(item.term, pieces);
                out += fill(state, pieces, width, 0);
                out += "::";
                bool defined = false;
                for (const Blocks& d : item.definitions) {
                    const std::size_t mark = out.size();
                    out += defined ? "\n  +\n" : "\n";
                    const std::size_t start = out.size();
                    append_definition(state, d, width, out);
                    if (out.size() == start) {
                        truncate_output(state, out, mark);
                        continue;
                    }
                    defined = true;
                }
            }
            return;
        }
        case Block::Kind::Figure: {
            const Block::Figure& f = block.as<Block::Figure>();
            if (!f.attr->identifier.empty()) out += anchor(f.attr->identifier.view());
            const Inlines* content = f.blocks.size() == 1 ? paragraph_content(f.blocks.front()) : nullptr;
            if (content != nullptr && content->size() == 1 && content->front().is<Inline::Image>()) {
                const Inline::Image& img = content->front().as<Inline::Image>();
                const std::string line = "image::" + asciidoc_url(img.target->url.view()) + "[" +
                                         render_asciidoc_image_attributes(*img.attr, *img.target,
                                                                          render_asciidoc_inline_line(img.content)) +
                                         "]";
                const std::optional<std::string> caption = render_caption(state, f.caption->blocks, width);
                if (caption) {
                    out += '.';
                    out += *caption;
                    out += '\n';
                }
                out += line;
            } else {
                append_block_list(state, f.blocks, width, out);
            }
            return;
        }
        case Block::Kind::Div: {
            const Block::Div& div = block.as<Block::Div>();
            std::string label;
            for (const SmallString& c : div.attr->classes) {
                const std::string_view v = c.view();
                if (v == "note") label = "NOTE";
                else if (v == "tip") label = "TIP";
                else if (v == "warning") label = "WARNING";
                else if (v == "caution") label = "CAUTION";
                else if (v == "important") label = "IMPORTANT";
                if (!label.empty()) break;
            }
            if (!div.attr->identifier.empty()) out += anchor(div.attr->identifier.view());
            if (label.empty()) {
                append_block_list(state, div.blocks, width, out);
                return;
            }
            std::string body;
            {
                const SectionScope scope(state, Enclosing::Block);
                body = strip_line_feeds(render_asciidoc_block_list(state, div.blocks, width));
            }
            const std::string d = delimiter(body, '=');
            out += '[';
            out += label;
            out += "]\n";
            out += d;
            out += '\n';
            out += body;
            out += '\n';
            out += d;
            return;
        }
        default: out += render_block(state, block, width); return;
    }
}

// Writes blocks at the end of `out`, each after a blank line when anything of them was written
// before it; a block that writes nothing takes its blank line back.
void append_block_list(AsciidocState& state, const Blocks& blocks, std::uint64_t width, std::string& out) {
    const std::size_t base = out.size();
    for (const Block& b : blocks) {
        const std::size_t mark = out.size();
        if (mark > base) out += "\n\n";
        const std::size_t start = out.size();
        append_block(state, b, width, out);
        if (out.size() == start) truncate_output(state, out, mark);
    }
}

// Renders a block and writes it after a blank line when anything was written before it.
template <class Out>
void append_asciidoc_block(AsciidocState& state, const Block& block, std::uint64_t width, Out& out) {
    const std::string text = render_block(state, block, width);
    if (text.empty()) return;
    if (out.size() > 0) out.append("\n\n");
    out.append(text);
}

}  // namespace

std::string render_asciidoc_block_list(AsciidocState& state, const Blocks& blocks, std::uint64_t width) {
    return render_indented(state, [&](std::string& out) { append_block_list(state, blocks, width, out); });
}

std::string render_asciidoc_blocks(AsciidocState& state, const Blocks& blocks, std::uint32_t columns) {
    return render_asciidoc_block_list(state, blocks, columns);
}

Result<std::string> write_asciidoc(const Document& document, const WriterOptions& options) {
    AsciidocState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    std::string out = render_asciidoc_block_list(state, document.blocks, options.columns_or_default());
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

Result<OutputBuffer> write_asciidoc_streamed(BlockStream& blocks, const WriterOptions& options) {
    AsciidocState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    OutputBuffer out = streamed_output_buffer(options);
    const std::uint64_t width = options.columns_or_default();
    write_each_block(blocks, out, [&](const Block& block) { append_asciidoc_block(state, block, width, out); });
    drop_trailing_line_feeds(out);
    return out;
}

constexpr Writer asciidoc_writer_table() {
    return with_streamed_write<write_asciidoc_streamed>(
        make_text_writer<kAsciidocAnswers, write_asciidoc>());
}

}  // namespace

const Writer kAsciidocWriterTable = asciidoc_writer_table();

}  // namespace varne
