// reStructuredText tables: simple tables where every row fits one line per cell of the first
// column, grid tables otherwise, raw HTML for a table too large to pad, and the ".. table::"
// directive for a caption.
//
// Every cell is measured once and rendered once: the measurement of a simple table serves the
// grid table that replaces it, and cells measured inside a measured cell are not measured again
// (grid_tables.h), so nested tables cost time linear in their depth.
#include <algorithm>
#include <unordered_map>

#include "varne-core/unicode.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/rst/rst_writer.h"

namespace varne {

namespace {

constexpr std::uint64_t kCellWidth = 100000;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string render_cell(RstState& state, const Blocks& blocks, std::uint64_t width) {
    const bool in_cell = state.in_table_cell;
    state.in_table_cell = true;
    std::string text = render_rst_block_list(state, blocks, width, false, false);
    state.in_table_cell = in_cell;
    return text;
}

// The cell at its natural width, leaving no trace in the state unless `keep` is set.
std::string measure_cell(RstState& state, const Blocks& blocks, bool keep = false) {
    const RstSavedState saved = save_rst_state(state);
    const bool outermost = !state.measuring_grid_cell;
    const WrapMode wrap = state.wrap;
    if (wrap == WrapMode::Auto) state.wrap = WrapMode::None;
    state.measuring_grid_cell = true;
    std::string text = render_cell(state, blocks, kCellWidth);
    state.measuring_grid_cell = !outermost;
    state.wrap = wrap;
    if (outermost && !keep) restore_rst_state(state, saved);
    return text;
}

using MeasureCache = std::unordered_map<const Blocks*, std::string>;

class RstGridCellWriter final : public GridCellWriter {
public:
    RstGridCellWriter(RstState& state, MeasureCache& cache) noexcept : state_(state), cache_(cache) {}

    std::string render_cell(const Blocks& blocks, std::uint64_t width) override {
        return varne::render_cell(state_, blocks, width);
    }

    std::string measure_cell(const Blocks& blocks) override {
        const auto it = cache_.find(&blocks);
        // Inside an outer measurement the lines of this table are drawn from the measured text
        // and can never be broken again.
        return unbreakable_for_measure(it != cache_.end() ? it->second : varne::measure_cell(state_, blocks),
                                       state_.measuring_grid_cell);
    }

    bool measuring() const override { return state_.measuring_grid_cell; }
    WrapMode wrap() const override { return state_.wrap; }

private:
    RstState& state_;
    MeasureCache& cache_;
};

struct PlacedCell {
    const Cell* cell;
    std::size_t column;
    std::size_t span;
};

std::vector<PlacedCell> place_simple_row(const Row& row, std::size_t columns) {
    std::vector<PlacedCell> out;
    std::size_t col = 0;
    for (const Cell& cell : row.cells) {
        if (col >= columns) break;
        const std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(std::max(cell.column_span, 1)), columns - col);
        out.push_back({&cell, col, span});
        col += span;
    }
    return out;
}

bool ends_with_space(const Cell& cell) noexcept {
    if (cell.blocks.size() != 1) return false;
    const Block& b = cell.blocks.front();
    const Inlines* content = b.is<Block::Plain>()       ? &b.as<Block::Plain>().content
                             : b.is<Block::Paragraph>() ? &b.as<Block::Paragraph>().content
                                                        : nullptr;
    return content != nullptr && !content->empty() && content->back().is<Inline::Space>();
}

void render_simple_row(RstState& state, const Row& row, const std::vector<std::uint64_t>& widths,
                       const MeasureCache& cache, std::vector<std::string>& out) {
    const std::size_t n = widths.size();
    std::vector<std::vector<std::string>> columns(n);
    std::vector<PlacedCell> placed = place_simple_row(row, n);
    for (const PlacedCell& p : placed) {
        // While measuring, the measured text serves: rendering it again would double the work
        // at every level of nested tables.
        const auto it = state.measuring_grid_cell ? cache.find(&p.cell->blocks) : cache.end();
        columns[p.column] = split_lines(it != cache.end() ? unbreakable_for_measure(it->second, true)
                                                          : render_cell(state, p.cell->blocks, kCellWidth));
    }
    // A row whose first column is blank would continue the row above: it gets an empty-cell mark.
    const bool any = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return !c.empty(); });
    if (any && columns[0].empty()) columns[0].push_back("\\");
    std::size_t height = 1;
    for (const auto& c : columns) height = std::max(height, c.size());
    for (std::size_t k = 0; k < height; ++k) {
        std::string line;
        for (std::size_t c = 0; c < n; ++c) {
            if (c > 0) line.push_back(' ');
            const std::string& text = k < columns[c].size() ? columns[c][k] : std::string();
            line += text;
            if (c + 1 < n) {
                const std::size_t w = display_width(text);
                if (w < widths[c]) line.append(widths[c] - w, ' ');
            }
        }
        out.push_back(std::move(line));
    }
    if (std::any_of(placed.begin(), placed.end(), [](const PlacedCell& p) { return p.span >= 2; })) {
        std::string line;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (i > 0) line.push_back(' ');
            std::uint64_t w = placed[i].span - 1;
            for (std::size_t c = placed[i].column; c < placed[i].column + placed[i].span; ++c) w += widths[c];
            line.append(w, '-');
        }
        out.push_back(std::move(line));
    }
}

// The simple table, or nothing when the table needs the grid form: a first-column cell of
// several lines (its lines would start rows of their own), or a width above the document's.
std::optional<std::string> try_simple_table(RstState& state, const Table& table, const std::vector<const Row*>& rows,
                                            MeasureCache& cache) {
    const std::size_t n = table.column_specs.size();
    std::vector<std::uint64_t> widths(n, 1);
    bool first_column_lines = false;
    // The lines the table writes (borders, each row's tallest cell and its span rule) and the
    // size of what they hold, to bound the padding.
    std::uint64_t line_count = 3;
    std::uint64_t content = n;
    // The cells are measured in the order they are written, each after the images and notes of
    // the cells before it, so that they get the same substitution names and note numbers.
    const RstSavedState saved = save_rst_state(state);
    const bool outermost = !state.measuring_grid_cell;
    for (const Row* row : rows) {
        std::uint64_t height = 1;
        bool spans = false;
        for (const PlacedCell& p : place_simple_row(*row, n)) {
            std::string text = measure_cell(state, p.cell->blocks, true);
            const std::vector<std::string> lines = split_lines(text);
            std::uint64_t w = 0;
            for (const std::string& line : lines) w = std::max<std::uint64_t>(w, display_width(line));
            if (ends_with_space(*p.cell)) ++w;
            widths[p.column] = std::max(widths[p.column], w);
            if (p.column == 0 && lines.size() > 1) first_column_lines = true;
            height = std::max<std::uint64_t>(height, lines.size());
            spans = spans || p.span >= 2;
            content += 1 + text.size();
            cache.emplace(&p.cell->blocks, std::move(text));
        }
        line_count += height + (spans ? 1 : 0);
        content += 1;
    }
    if (outermost) restore_rst_state(state, saved);
    std::uint64_t total = n - 1;
    for (std::uint64_t w : widths) total += w;
    if (first_column_lines || total > state.columns || !padded_layout_fits(line_count, total, content)) {
        return std::nullopt;
    }

    std::string border;
    for (std::size_t c = 0; c < n; ++c) {
        if (c > 0) border.push_back(' ');
        border.append(widths[c], '=');
    }
    std::vector<std::string> lines{border};
    for (const Row& row : table.head.rows) render_simple_row(state, row, widths, cache, lines);
    const bool head_content = std::any_of(table.head.rows.begin(), table.head.rows.end(), [](const Row& r) {
        return std::any_of(r.cells.begin(), r.cells.end(), [](const Cell& c) { return !c.blocks.empty(); });
    });
    if (head_content) lines.push_back(border);
    for (const Row* row : collect_body_rows(table.bodies)) render_simple_row(state, *row, widths, cache, lines);
    for (const Row& row : table.foot.rows) render_simple_row(state, row, widths, cache, lines);
    lines.push_back(border);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

std::string render_table_body(RstState& state, const Table& table) {
    const std::size_t n = table.column_specs.size();
    if (n == 0) return {};
    std::vector<const Row*> rows;
    for (const Row& row : table.head.rows) rows.push_back(&row);
    for (const Row* row : collect_body_rows(table.bodies)) rows.push_back(row);
    for (const Row& row : table.foot.rows) rows.push_back(&row);
    // A table without rows is no table a reader accepts.
    if (rows.empty()) return {};
    bool grid = n == 1;
    for (const Row* row : rows) {
        for (const Cell& cell : row->cells) grid = grid || cell.row_span > 1;
    }
    for (const ColumnSpec& spec : table.column_specs) grid = grid || relative_width_fraction(spec) > 0;
    MeasureCache cache;
    if (!grid) {
        if (std::optional<std::string> simple = try_simple_table(state, table, rows, cache)) return std::move(*simple);
    }
    const RstSavedState saved = save_rst_state(state);
    RstGridCellWriter writer(state, cache);
    if (std::optional<std::string> drawn = render_grid_table_with(writer, table, state.columns, false, state.table_padding)) {
        return std::move(*drawn);
    }
    // Too large to draw (rows of a few cells in a table of many columns): raw HTML keeps every
    // cell at a size that follows the cells. Its notes are numbered after the footnotes so far
    // and written inside the HTML.
    restore_rst_state(state, saved);
    Blocks html_table;
    html_table.emplace_back(Block::Table{Box<Table>(table)});
    std::vector<std::string> numbering(state.notes.size());
    Blocks raw;
    raw.emplace_back(Block::Raw{SmallString("html"), SmallString(render_html_fallback_blocks(html_table, state.wrap, numbering))});
    return render_rst_block_list(state, raw, state.columns, false, false);
}

}  // namespace

RstSavedState save_rst_state(const RstState& state) {
    return {state.notes.size(), state.substitution_definitions.size(), state.substitution_names.size(),
            state.image_counter, state.link_counter, state.target_keys_written.size()};
}

void restore_rst_state(RstState& state, const RstSavedState& saved) {
    state.notes.resize(std::min(state.notes.size(), saved.notes));
    state.substitution_definitions.resize(std::min(state.substitution_definitions.size(), saved.definitions));
    while (state.substitution_names.size() > saved.names) {
        state.name_keys.erase(rst_name_key(state.substitution_names.back()));
        state.substitution_names.pop_back();
    }
    state.image_counter = saved.image_counter;
    state.link_counter = saved.link_counter;
    while (state.target_keys_written.size() > saved.targets) {
        state.target_keys.erase(state.target_keys_written.back());
        state.target_keys_written.pop_back();
    }
}

std::string render_rst_table(RstState& state, const Table& table) {
    const std::string text = render_table_body(state, table);
    std::string caption;
    for (const Block& b : table.caption.blocks) {
        const Inlines* content = b.is<Block::Plain>()       ? &b.as<Block::Plain>().content
                                 : b.is<Block::Paragraph>() ? &b.as<Block::Paragraph>().content
                                                            : nullptr;
        if (content == nullptr) continue;
        RstPieces pieces;
        render_rst_inlines(state, *content, false, pieces);
        const std::string line = rst_line_value(rst_pieces_to_text(pieces));
        if (line.empty()) continue;
        // Further lines of the argument stand indented: at column 0 they would end the directive.
        if (!caption.empty()) caption += "\n   ";
        caption += line;
    }
    if (caption.empty()) return text;
    std::string out = ".. table:: " + caption;
    if (!text.empty()) out += "\n\n" + indent_lines(text, "   ", "   ");
    return out;
}

}  // namespace varne
