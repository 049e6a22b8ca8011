// Lists and tables of the ODT body, with the automatic list, table and column styles they need.
#include <algorithm>
#include <cmath>

#include "varne-core/stack_runner.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

// If nothing was written since the start tag that ends at `position`, the tag becomes an empty
// element; otherwise the end tag follows.
void close_odt_element(OdtContext& context, std::size_t position, std::string_view end_tag) {
    // The caller takes `position` right after the '>' of its start tag, so an unchanged size means
    // the element is still empty. Then "<text:list-item>" becomes "<text:list-item/>". Text that
    // interrupts and reopens lists also changes the size, which leads to the full end tag.
    if (context.body.size() == position && position > 0 && context.body[position - 1] == '>') {
        context.body.back() = '/';
        context.body += '>';
    } else {
        context.body += end_tag;
    }
}

// Only the first block of the first item decides for the whole list: a Plain there means tight. A
// list without items, or whose first item has no blocks, counts as tight too.
bool is_tight(const std::vector<Blocks>& items) {
    return items.empty() || items.front().empty() || items.front().front().is<Block::Plain>();
}

// The items of a list whose start tag is written. A start number other than 1 goes on the first
// item, where the numbering reads it.
void write_list_items(OdtContext& context, std::string style, const std::vector<Blocks>& items,
                      std::string_view paragraph_style, std::int32_t start = 1) {
    context.first_paragraph_pending = true;
    // While its items are written, the list stands on the open_lists stack, from which
    // close_open_lists and reopen_lists take the style and the kind of tag to close and write
    // again.
    context.open_lists.push_back({std::move(style), false});
    // The level is kept as an index, not as a reference: nested lists push onto the same vector,
    // and an interruption moves the vector out and back, either of which could leave a reference
    // dangling.
    const std::size_t level = context.open_lists.size() - 1;
    bool first = true;
    for (const Blocks& item : items) {
        // An interruption in the item before may have left this flag set. It is cleared for each
        // item because the new one opens as text:list-item and must be closed as such.
        context.open_lists[level].header = false;
        if (first && start != 1) {
            context.body += "<text:list-item text:start-value=\"" + std::to_string(start) + "\">";
        } else {
            context.body += "<text:list-item>";
        }
        first = false;
        const std::size_t position = context.body.size();
        // Blocks can hold further lists, so this recursion is as deep as the document nests, which
        // is why it runs under the stack guard.
        with_stack_guard([&] {
            for (const Block& block : item) write_odt_block(context, block, paragraph_style);
        });
        // The item may have been interrupted and continued as a list header.
        close_odt_element(context, position,
                          context.open_lists[level].header ? "</text:list-header>" : "</text:list-item>");
    }
    // This relies on the stack having the same depth as after the push above, so whatever closes
    // the lists inside an item must reopen them before it returns.
    context.open_lists.pop_back();
    context.body += "</text:list>";
}

// Spreadsheet-like column names, counted from 0 and built from the last letter forwards: 0 gives
// A, 25 gives Z, 26 gives AA and 701 gives ZZ. The "- 1" is needed because there is no zero
// letter: for 28 the first pass puts C, then 28 / 26 - 1 = 0 puts A in front, giving AC.
std::string column_letters(std::size_t i) {
    std::string letters;
    while (true) {
        letters.insert(letters.begin(), static_cast<char>('A' + i % 26));
        if (i < 26) break;
        i = i / 26 - 1;
    }
    return letters;
}

// The columns whose cells a row places as a span cuts them: the column specifications, or
// without them the most cells of any row.
std::size_t base_columns(const Table& table) {
    if (!table.column_specs.empty()) return table.column_specs.size();
    // Stays 0 for a table with neither column specifications nor rows, which leads to a grid
    // without columns unless the rows say otherwise.
    std::size_t most = 0;
    for_each_row_list(table, [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) most = std::max(most, row.cells.size());
    });
    return most;
}

// The number of grid columns: the base columns, and more where the cells of a row run past them
// (after the columns that cells spanning down from rows above still cover), so that none is lost.
std::size_t grid_columns(const Table& table, std::size_t base, TablePadding& padding) {
    // This pass places the cells just to measure them. Going back to the mark afterwards lets
    // write_odt_table place the same cells again from the same starting state.
    const TablePadding::Mark mark = padding.mark();
    CoveredRows covered(padding, table_row_count(table));
    std::size_t width = base;
    for_each_row_list(table, [&](const std::vector<Row>& rows) {
        // `covered` carries cells that span down from one row to the next, so the rows have to
        // come in the order in which they are written. Spans are cut to `base`, as in the writing
        // pass; with another limit the measured width would not fit the cells written later.
        for (const Row& row : rows) width = std::max(width, slots_end(place_row_cells(covered, row.cells, base)));
    });
    padding.restore(mark);
    return width;
}

// What sets one group of rows apart. The table head uses {true, columns}, the head rows of a body
// {false, columns}, its other rows {false, row head columns} and the foot {false, 0}.
struct RowGroup {
    bool header_row = false;
    // Cells that start left of this column get the heading paragraph style.
    std::size_t heading_columns = 0;
};

struct TableGrid {
    std::size_t base = 0;     // the columns spans are cut to
    std::size_t columns = 0;  // the columns of the grid
    // A reference to the table's own list, so the table must outlive the grid. It can be shorter
    // than `columns`, so an index has to be checked before use.
    const std::vector<ColumnSpec>& specs;
};

// The rows of one group. Columns covered by a cell spanning down or across get nothing; the
// columns a row leaves free after its cells get empty cells, a run of them one element repeated.
void write_odt_table_rows(OdtContext& context, const std::vector<Row>& rows, RowGroup group, const TableGrid& grid,
                          CoveredRows& covered) {
    const std::string_view cell_style = group.header_row ? "TableHeaderRowCell" : "TableRowCell";
    std::vector<std::size_t> free_runs;
    for (const Row& row : rows) {
        context.body += "<table:table-row>";
        // Besides the slots, this fills free_runs, which the loop after the cells reads for the
        // same row.
        const std::vector<RowSlot> slots = place_row_cells(covered, row.cells, grid.base, &free_runs, grid.columns);
        for (const RowSlot& slot : slots) {
            // An empty slot has no cell to write, and slot.cell is dereferenced below on the
            // strength of this test.
            if (slot.empty()) continue;
            const std::size_t j = slot.column;
            const Cell& cell = *slot.cell;
            const std::size_t column_span = slot.span;
            const std::int32_t row_span = slot.row_span;
            // The cell's own alignment wins, then that of its column. Columns added beyond the
            // specifications have none, hence the bounds check, and such a cell stays at Default.
            Alignment alignment = cell.alignment;
            if (alignment == Alignment::Default && j < grid.specs.size()) alignment = grid.specs[j].alignment;
            // Only the column where the cell starts counts: with two heading columns, a cell that
            // starts in column 1 and spans three is a heading throughout.
            const bool heading = j < group.heading_columns;
            std::string paragraph_style;
            if (alignment == Alignment::Right || alignment == Alignment::Center) {
                // The key is (heading, right-aligned), so there are at most four different entries
                // and a linear search is enough. Left and default alignment need no entry, as they
                // use the named styles below.
                const std::pair<std::uint8_t, std::uint8_t> key{heading ? 1 : 0, alignment == Alignment::Right ? 1 : 0};
                auto& registry = context.cell_paragraph_styles;
                auto it = std::find(registry.begin(), registry.end(), key);
                if (it == registry.end()) {
                    registry.push_back(key);
                    // The push may have moved the vector's storage, so the iterator is taken anew.
                    it = registry.end() - 1;
                }
                // The style's name is its place in the registry counted from 1, so the third entry
                // is P3. Names already written to the body depend on these places: entries may be
                // appended but not removed or reordered.
                paragraph_style = "P" + std::to_string(static_cast<std::size_t>(it - registry.begin()) + 1);
            } else {
                paragraph_style = heading ? "Table_20_Heading" : "Table_20_Contents";
            }
            context.body += "<table:table-cell table:style-name=\"";
            context.body += cell_style;
            context.body += "\" office:value-type=\"string\"";
            // Span attributes are left out for 1, which is their default in ODF.
            if (column_span > 1) context.body += " table:number-columns-spanned=\"" + std::to_string(column_span) + '"';
            if (row_span > 1) context.body += " table:number-rows-spanned=\"" + std::to_string(row_span) + '"';
            context.body += '>';
            const std::size_t position = context.body.size();
            write_in_fresh_list_scope(context, [&] {
                with_stack_guard([&] {
                    for (const Block& block : cell.blocks) {
                        write_odt_block(context, block, std::string_view(paragraph_style));
                    }
                });
            });
            close_odt_element(context, position, "</table:table-cell>");
        }
        // Without these cells the row would end short of the grid. A run of 3 becomes one cell
        // element with number-columns-repeated="3"; a run of 1 needs no such attribute.
        for (const std::size_t run : free_runs) {
            context.body += "<table:table-cell table:style-name=\"";
            context.body += cell_style;
            context.body += "\" office:value-type=\"string\"";
            if (run > 1) context.body += " table:number-columns-repeated=\"" + std::to_string(run) + '"';
            context.body += " />";
        }
        context.body += "</table:table-row>";
    }
}

}  // namespace

// Ends the open lists so that something that cannot stand in a list can follow, and hands the
// levels to the caller. Passing them on to reopen_lists is essential, because each running
// write_list_items still looks up its own level in open_lists.
void close_open_lists(OdtContext& context, std::vector<OdtOpenList>& saved) {
    saved = std::move(context.open_lists);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    context.open_lists.clear();
    // Innermost first, as XML nesting demands. Two ordinary levels give an item end, a list end,
    // an item end and a list end.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        context.body += it->header ? "</text:list-header>" : "</text:list-item>";
        context.body += "</text:list>";
    }
}

// The counterpart of close_open_lists, which opens the levels again from the outermost inwards. A
// list header carries no number, so the rest of the interrupted item does not look like a new one,
// and continue-numbering lets the items after it count on.
void reopen_lists(OdtContext& context, std::vector<OdtOpenList> saved) {
    for (OdtOpenList& level : saved) {
        context.body += "<text:list text:style-name=\"";
        escape_xml_attribute(level.style, context.body);
        context.body += "\" text:continue-numbering=\"true\"><text:list-header>";
        // Makes write_list_items, or another interruption, close this level with the header's end
        // tag.
        level.header = true;
    }
    context.open_lists = std::move(saved);
}

void write_odt_bullet_list(OdtContext& context, const std::vector<Blocks>& items) {
    context.body += "<text:list text:style-name=\"List_20_1\">";
    write_list_items(context, "List_20_1", items, is_tight(items) ? "List_20_Bullet_20_Tight" : "List_20_Bullet");
}

void write_odt_ordered_list(OdtContext& context, const ListAttributes& attributes, const std::vector<Blocks>& items) {
    // The predefined numbering style covers plain decimal numbers without parentheses. Other
    // formats need a list style of their own; the start number does not, since it goes on the
    // first item.
    const bool automatic =
        !(attributes.style == ListNumberStyle::Default || attributes.style == ListNumberStyle::Decimal) ||
        attributes.delimiter == ListNumberDelimiter::CloseParen ||
        attributes.delimiter == ListNumberDelimiter::EnclosingParens;
    std::string name = "Numbering_20_1";
    if (automatic) {
        // Each such list gets a new style, even if an earlier list had the same format.
        name = "L" + std::to_string(++context.list_style_count);
        // Stays "1" for decimal numbers that are here merely because of their parentheses.
        std::string_view format = "1";
        switch (attributes.style) {
            case ListNumberStyle::LowerRoman: format = "i"; break;
            case ListNumberStyle::UpperRoman: format = "I"; break;
            case ListNumberStyle::LowerAlpha: format = "a"; break;
            case ListNumberStyle::UpperAlpha: format = "A"; break;
            default: break;
        }
        // Lower alpha gives "(a)" with enclosing parentheses, "a)" with a closing one and "a."
        // otherwise.
        const bool parens = attributes.delimiter == ListNumberDelimiter::EnclosingParens;
        const bool close = parens || attributes.delimiter == ListNumberDelimiter::CloseParen;
        std::string& out = context.list_styles;
        out += "<text:list-style style:name=\"" + name + "\">";
        // ODF picks the level entry by how deep the list is nested, not by which style is named,
        // so the format is defined alike for ten levels.
        for (int v = 1; v <= 10; ++v) {
            out += "<text:list-level-style-number text:level=\"" + std::to_string(v) +
                   "\" text:style-name=\"Numbering_20_Symbols\" style:num-format=\"";
            out += format;
            out += '"';
            if (parens) out += " style:num-prefix=\"(\"";
            out += " style:num-suffix=\"";
            out += close ? ")" : ".";
            // The indent grows by 0.1972 inches a level: 0.0000in, 0.1972in, 0.3944in and so on up
            // to 1.7748in.
            out += "\"><style:list-level-properties text:space-before=\"" + format_inches4((v - 1) * 0.1972) +
                   "\" text:min-label-width=\"0.1965in\" text:min-label-distance=\"0.1in\" />"
                   "</text:list-level-style-number>";
        }
        out += "</text:list-style>";
    }
    context.body += "<text:list text:style-name=\"";
    escape_xml_attribute(name, context.body);
    context.body += "\">";
    // The name is moved away here, so it has to be written to the body first.
    write_list_items(context, std::move(name), items, is_tight(items) ? "List_20_Number_20_Tight" : "List_20_Number",
                     attributes.start);
}

// The caption comes first, then the grid is measured, then the styles go to table_styles and the
// rows to the body. The width of the grid must be known before the columns are written, as they
// stand ahead of the rows.
void write_odt_table(OdtContext& context, const Table& table) {
    if (!table.caption.blocks.empty()) write_odt_caption(context, "TableCaption", table.caption.blocks);
    const std::uint64_t n = ++context.table_count;
    const std::string name = "Table" + std::to_string(n);
    // Rows wider than the column specifications widen the grid rather than lose cells.
    const std::size_t base = base_columns(table);
    // Shared by the measuring pass in grid_columns and the writing pass below, so it has to
    // outlive both.
    TablePadding padding(context.table_padding, table_cell_count(table));
    const std::size_t columns = grid_columns(table, base, padding);

    // Column widths as fractions of the text width. Columns of default width share what the
    // relative ones leave over (or, when nothing is left, take their average), so that no
    // column collapses to nothing.
    std::vector<double> widths(columns, 0.0);
    std::size_t relative_count = 0;
    double relative_sum = 0;
    // The index fits `widths`, because the grid has at least as many columns as there are
    // specifications.
    for (std::size_t i = 0; i < table.column_specs.size(); ++i) {
        const ColumnWidth& w = table.column_specs[i].width;
        if (!w.is_relative()) continue;
        // A fraction that is negative, infinite or NaN becomes 0, yet the column still counts as
        // relative and gets no share of the rest.
        const double f = std::isfinite(w.fraction) && w.fraction > 0 ? w.fraction : 0.0;
        widths[i] = f;
        relative_sum += f;
        ++relative_count;
    }
    const bool relative = relative_count > 0;
    // With four columns, two of them at 0.5 and 0.3, the other two share the remaining 0.2 and get
    // 0.1 each. If the two were 0.7 and 0.5, nothing would be left and the others would get the
    // average, 0.6. The divisors cannot be zero under this condition.
    if (relative && relative_count < columns) {
        const std::size_t default_count = columns - relative_count;
        const double share = relative_sum < 1.0 ? (1.0 - relative_sum) / static_cast<double>(default_count)
                                                : relative_sum / static_cast<double>(relative_count);
        for (std::size_t i = 0; i < columns; ++i) {
            // Columns beyond the specifications count as default ones, in line with default_count.
            const bool spec_relative = i < table.column_specs.size() && table.column_specs[i].width.is_relative();
            if (!spec_relative) widths[i] = share;
        }
    }
    double total = 0;
    for (double w : widths) total += w;

    std::string& styles = context.table_styles;
    styles += "<style:style style:name=\"" + name + "\" style:family=\"table\"><style:table-properties table:align=\"center\"";
    // When the widths add up to nothing, the attribute is left out instead of asking for 0%. A
    // table whose single column has 0.6 gets 60%.
    if (relative && total > 0) {
        // Capped before the cast, since converting a double that is out of range to an integer is
        // undefined.
        const double percent = std::round(total * 100.0);
        styles += " style:rel-width=\"" + std::to_string(static_cast<std::uint64_t>(std::min(percent, 1e9))) + "%\"";
    }
    styles += " /></style:style>";
    // Kept for the column elements in the body, which must name exactly the styles defined here.
    std::vector<std::string> letters;
    letters.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        letters.push_back(column_letters(i));
        styles += "<style:style style:name=\"" + name + "." + letters.back() + "\" style:family=\"table-column\"";
        if (relative) {
            // Relative widths are whole numbers with a star: 0.25 gives 16383*, cut from 16383.75.
            // The result is held between 1 and the largest 32-bit value, so a column of width 0
            // keeps a sliver.
            const double scaled = std::min(std::trunc(widths[i] * 65535.0), 4294967295.0);
            const auto w = std::max<std::uint64_t>(static_cast<std::uint64_t>(scaled), 1);
            styles += "><style:table-column-properties style:rel-column-width=\"" + std::to_string(w) +
                      "*\" /></style:style>";
        } else {
            styles += " />";
        }
    }

    context.body += "<table:table table:name=\"" + name + "\" table:style-name=\"" + name + "\">";
    for (std::size_t i = 0; i < columns; ++i) {
        context.body += "<table:table-column table:style-name=\"" + name + "." + letters[i] + "\" />";
    }
    const TableGrid grid{base, columns, table.column_specs};
    // One tracker serves the groups from head to foot, so the rows must be written in table order.
    // It starts afresh, independent of the one used for measuring.
    CoveredRows covered(padding, table_row_count(table));
    if (!table.head.rows.empty()) {
        context.body += "<table:table-header-rows>";
        write_odt_table_rows(context, table.head.rows, {true, columns}, grid, covered);
        context.body += "</table:table-header-rows>";
    }
    for (const TableBody& body : table.bodies) {
        write_odt_table_rows(context, body.head_rows, {false, columns}, grid, covered);
        // A negative count would turn into a huge unsigned number and make the whole row a
        // heading.
        const auto heading = static_cast<std::size_t>(std::max(body.row_head_columns, 0));
        write_odt_table_rows(context, body.body_rows, {false, heading}, grid, covered);
    }
    // The foot gets no wrapper element: its rows are written like ordinary ones without heading
    // columns.
    write_odt_table_rows(context, table.foot.rows, {false, 0}, grid, covered);
    context.body += "</table:table>";
}

}  // namespace varne
