// DOCX tables: the column grid for relative widths, header rows, each cell's content as a block
// sequence, grid spans as column spans and vertical merges as row spans.
#include <algorithm>
#include <charconv>
#include <system_error>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {

namespace {

// Restart opens a vertically merged cell, Continue is a cell covered by the one above it, and None
// stands alone. Continue cells stay in the records, as row spans are counted from them, but are
// not emitted.
enum class VerticalMerge : std::uint8_t { Restart = 0, Continue = 1, None = 2 };

// `start` is the grid column of the cell's left edge, not its index in the row: after a cell
// spanning 2 columns the next one starts at 2. It links cells of different rows.
struct CellRecord {
    DocxRawCell raw;
    std::uint32_t start = 0;
    VerticalMerge merge = VerticalMerge::None;
};

// Cells are kept in rising order of `start`, which cell_at needs for its binary search.
struct RowRecord {
    std::vector<CellRecord> cells;
    bool header = false;
};

// The table's look says whether its first row is a header: bit 0x20 of the hexadecimal "val",
// or else the "firstRow" switch (a "val" without the bit leaves the switch to decide).
bool first_row_look(const XmlDomElement& table) {
    const XmlDomElement* properties = docx_child(table, "tblPr");
    const XmlDomElement* look = properties != nullptr ? docx_child(*properties, "tblLook") : nullptr;
    if (look == nullptr) return false;
    if (auto value = docx_attribute(*look, "val")) {
        std::string_view text = unicode::trim_white_space(*value);
        // std::from_chars accepts no leading plus sign, so it is taken off first.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        std::uint16_t bits = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), bits, 16);
        // The whole text must be a hexadecimal number of at most 16 bits. "04A0" has bit 0x20 and
        // answers yes; "0480" lacks it and goes on to the switch.
        if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size() && (bits & 0x20) != 0) return true;
    }
    auto first_row = docx_attribute(*look, "firstRow");
    return first_row == "true" || first_row == "on" || first_row == "1";
}

bool is_header_row(const XmlDomElement& row) {
    const XmlDomElement* properties = docx_child(row, "trPr");
    const XmlDomElement* header = properties != nullptr ? docx_child(*properties, "tblHeader") : nullptr;
    if (header == nullptr) return false;
    auto value = docx_attribute(*header, "val");
    // A tblHeader without a value means on; just the three spellings of off cancel it.
    return !(value == "0" || value == "false" || value == "off");
}

// The cell's first paragraph speaks for the whole cell. Justified text ("both") counts as left,
// and a missing or other value gives the default.
Alignment cell_alignment(const XmlDomElement& cell) {
    const XmlDomElement* paragraph = docx_child(cell, "p");
    const XmlDomElement* properties = paragraph != nullptr ? docx_child(*paragraph, "pPr") : nullptr;
    const XmlDomElement* justification = properties != nullptr ? docx_child(*properties, "jc") : nullptr;
    auto value = justification != nullptr ? docx_attribute(*justification, "val") : std::nullopt;
    if (value == "center") return Alignment::Center;
    if (value == "right") return Alignment::Right;
    if (value == "left" || value == "both") return Alignment::Left;
    return Alignment::Default;
}

// `position` must be below `columns`, or the unsigned subtraction for the span would wrap. The
// caller skips cells beyond the grid for this reason.
CellRecord read_cell(DocxReaderState& state, const XmlDomElement& cell, std::uint32_t position, std::uint32_t columns) {
    CellRecord record;
    record.start = position;
    std::uint32_t span = 1;
    if (const XmlDomElement* properties = docx_child(cell, "tcPr")) {
        if (const XmlDomElement* grid_span = docx_child(*properties, "gridSpan"))
            if (auto value = docx_attribute(*grid_span, "val"))
                if (auto n = parse_docx_int(*value); n && *n >= 2) span = static_cast<std::uint32_t>(*n);
        // A vMerge without a value continues the cell above; "restart" has to be written out.
        if (const XmlDomElement* merge = docx_child(*properties, "vMerge"))
            record.merge = docx_attribute(*merge, "val") == "restart" ? VerticalMerge::Restart : VerticalMerge::Continue;
    }
    // Cuts the span at the grid's edge: in 4 columns, a cell at 3 with span 5 gets 1. The result
    // is at least 1, so the caller's position moves on.
    record.raw.grid_span = std::min(span, columns - position);
    record.raw.alignment = cell_alignment(cell);
    const bool front_matter = state.in_front_matter;
    // Cell content is not front matter, even in a table near the document's start. The flag is put
    // back once the cell is converted.
    state.in_front_matter = false;
    record.raw.blocks = convert_docx_body(state, cell);
    state.in_front_matter = front_matter;
    // A lone paragraph becomes Plain. The new block is built from the moved content before the
    // assignment replaces the paragraph that held it.
    if (record.raw.blocks.size() == 1)
        if (auto* paragraph = record.raw.blocks.front().get_if<Block::Paragraph>())
            record.raw.blocks.front() = Block::Plain{std::move(paragraph->content)};
    return record;
}

// The cell of the row that starts at the column, or null.
const CellRecord* cell_at(const RowRecord& row, std::uint32_t column) {
    // A column covered by a wider cell that starts further left gives null, as no cell starts
    // there.
    auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                               [](const CellRecord& c, std::uint32_t col) { return c.start < col; });
    return it != row.cells.end() && it->start == column ? &*it : nullptr;
}

}  // namespace

// No value means the table is not styled as a figure. The style is matched through its name in the
// style list, not its id, and the rows and cells are then flattened into one block sequence.
std::optional<Block> convert_docx_figure_table(DocxReaderState& state, const XmlDomElement& table) {
    const XmlDomElement* properties = docx_child(table, "tblPr");
    const XmlDomElement* style = properties != nullptr ? docx_child(*properties, "tblStyle") : nullptr;
    const auto id = style != nullptr ? docx_attribute(*style, "val") : std::nullopt;
    if (!id) return std::nullopt;
    const auto found = state.styles.find(*id);
    if (found == state.styles.end() || found->second.compared_name != "figure table") return std::nullopt;
    Blocks content;
    const bool front_matter = state.in_front_matter;
    state.in_front_matter = false;
    for (const XmlDomNode& row_node : table.children) {
        const XmlDomElement* row = row_node.get_if<XmlDomElement>();
        if (row == nullptr || docx_local_name(row->name) != "tr") continue;
        for (const XmlDomNode& cell_node : row->children) {
            const XmlDomElement* cell = cell_node.get_if<XmlDomElement>();
            if (cell == nullptr || docx_local_name(cell->name) != "tc") continue;
            for (Block& block : convert_docx_body(state, *cell)) content.push_back(std::move(block));
        }
    }
    state.in_front_matter = front_matter;
    return Block::Figure{Box<Attr>(), Box<Caption>(), std::move(content)};
}

std::optional<Block> convert_docx_table(DocxReaderState& state, const XmlDomElement& table) {
    const std::vector<std::int32_t> widths = docx_grid_widths(docx_child(table, "tblGrid"));
    std::uint32_t columns = static_cast<std::uint32_t>(widths.size());
    // Without a grid the widest row decides: rows of 2 and 3 cells give 3 columns.
    if (columns == 0) {
        for (const XmlDomNode& node : table.children) {
            const XmlDomElement* row = node.get_if<XmlDomElement>();
            if (row == nullptr || docx_local_name(row->name) != "tr") continue;
            std::uint32_t count = 0;
            for (const XmlDomNode& cell : row->children)
                if (const XmlDomElement* c = cell.get_if<XmlDomElement>(); c != nullptr && docx_local_name(c->name) == "tc")
                    ++count;
            columns = std::max(columns, count);
        }
    }

    std::vector<RowRecord> rows;
    for (const XmlDomNode& node : table.children) {
        const XmlDomElement* row = node.get_if<XmlDomElement>();
        if (row == nullptr || docx_local_name(row->name) != "tr") continue;
        RowRecord record;
        record.header = is_header_row(*row);
        std::uint32_t position = 0;
        for (const XmlDomNode& cell_node : row->children) {
            const XmlDomElement* cell = cell_node.get_if<XmlDomElement>();
            // Cells that would start past the last column are left out. In 3 columns, a cell
            // spanning 2 and one more fill the row, and a third cell is dropped.
            if (cell == nullptr || docx_local_name(cell->name) != "tc" || position >= columns) continue;
            record.cells.push_back(read_cell(state, *cell, position, columns));
            position += record.cells.back().raw.grid_span;
        }
        rows.push_back(std::move(record));
    }
    // A table without rows gives no block.
    if (rows.empty()) return std::nullopt;

    std::size_t header_rows = 0;
    // Explicit marks outrank the table's look. Just the unbroken run of marked rows at the top
    // counts: marked, marked, plain, marked gives 2 header rows.
    if (std::any_of(rows.begin(), rows.end(), [](const RowRecord& r) { return r.header; })) {
        while (header_rows < rows.size() && rows[header_rows].header) ++header_rows;
    } else if (first_row_look(table)) {
        header_rows = 1;
    }

    Table out;
    // A grid narrower than a page's text (9360 twips) keeps its share of the page; negative
    // widths count as none.
    std::int64_t total = 0;
    for (std::int32_t w : widths) total += std::max(w, 0);
    // Three columns of 2000 twips total 6000 against a page of 9360 - 20 = 9340, so each gets
    // about 0.214. A total of 12000 is above the page and divides by itself, so the shares add up
    // to 1.
    const std::int64_t page = 9360 - 10 * (static_cast<std::int64_t>(widths.size()) - 1);
    const double divisor = static_cast<double>(std::max(total, page));
    std::vector<Alignment> alignments(columns, Alignment::Default);
    std::vector<bool> aligned(columns, false);
    // A column takes its alignment from the first body cell that starts in it and is not a
    // continuation. A default alignment settles the column too, and header rows have no say.
    for (std::size_t r = header_rows; r < rows.size(); ++r)
        for (const CellRecord& cell : rows[r].cells)
            if (cell.merge != VerticalMerge::Continue && !aligned[cell.start]) {
                aligned[cell.start] = true;
                alignments[cell.start] = cell.raw.alignment;
            }
    out.column_specs.reserve(columns);
    for (std::uint32_t i = 0; i < columns; ++i) {
        ColumnSpec spec;
        // Columns counted from cells have no grid width, and a total of 0 has nothing to share
        // out; both keep the spec's initial width.
        if (i < widths.size() && total > 0)
            spec.width = ColumnWidth::relative(static_cast<double>(std::max(widths[i], 0)) / divisor);
        spec.alignment = alignments[i];
        out.column_specs.push_back(spec);
    }

    TableBody body;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<DocxCellMark> marks;
        marks.reserve(rows[r].cells.size());
        std::vector<DocxRawCell> raw;
        raw.reserve(rows[r].cells.size());
        for (CellRecord& cell : rows[r].cells) {
            DocxCellMark mark;
            mark.emitted = cell.merge != VerticalMerge::Continue;
            if (cell.merge == VerticalMerge::Restart) {
                // Follows the merge down while a continuing cell starts at the same column.
                // Restart in row 0 with Continue in rows 1 and 2 adds 2 to the span; a gap or a
                // new Restart ends it.
                for (std::size_t below = r + 1; below < rows.size(); ++below) {
                    count_work(1);
                    const CellRecord* next = cell_at(rows[below], cell.start);
                    // The last test stops the span before it would overflow a signed 32-bit
                    // integer.
                    if (next == nullptr || next->merge != VerticalMerge::Continue || mark.row_span == INT32_MAX) break;
                    ++mark.row_span;
                }
            }
            // Marks and raw cells run in parallel, index by index, so covered cells are passed on
            // too, marked as not emitted.
            marks.push_back(mark);
            // Moving the content out is harmless to later span counts: they look at rows below,
            // and read just `start` and `merge`.
            raw.push_back(std::move(cell.raw));
        }
        Row row;
        row.cells = make_docx_cells(std::move(raw), marks);
        if (r < header_rows) out.head.rows.push_back(std::move(row));
        else body.body_rows.push_back(std::move(row));
    }
    // The rows below the header form a single body, which is added even when it is empty.
    out.bodies.push_back(std::move(body));
    return Block::Table{Box<Table>(std::move(out))};
}

}  // namespace varne
