// DOCX tables, figures and numbered captions.
#include <algorithm>
#include <cmath>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// Turns table and figure blocks into WordprocessingML elements and appends them to a parent
// element. Both entry functions open a bookmark, write their content and caption, and close the
// bookmark last; a table's caption comes before it, a figure's after. A table is first placed as
// rows of slots on a column grid, then gets its properties and widths, and only then are its cells
// rendered. DocxContext carries the caption counters, bookmark ids and the after_paragraph flag
// from call to call, so blocks must be rendered in document order.
constexpr double kTableWidth = 7920.0;

enum class CaptionKind { Table, Figure };

// Rounds to the nearest integer without ever casting a value that does not fit, since such a cast
// is undefined. NaN becomes 0, and the infinities end at the two limits. The bound 9.2e18 lies a
// little below 2^63, about 9.223e18, so whatever passes both tests fits.
std::int64_t nearest(double v) {
    if (std::isnan(v)) return 0;
    const double rounded = std::round(v);
    if (rounded >= 9.2e18) return INT64_MAX;
    if (rounded <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(rounded);
}

// Default gives no value rather than "left", so the paragraph carries no justification of its own
// and its style decides.
std::optional<std::string_view> justification_of(Alignment alignment) {
    switch (alignment) {
        case Alignment::Left: return "left";
        case Alignment::Right: return "right";
        case Alignment::Center: return "center";
        case Alignment::Default: return std::nullopt;
    }
    return std::nullopt;
}

// Column widths where the document gives none: in proportion to the longest text of the
// column's one-column cells, counted in characters from 6 to 40, so that a short column stays
// narrow but holds a word, and a long one does not squeeze the others to nothing.
std::vector<double> text_column_widths(const std::vector<std::vector<RowSlot>>& rows, std::size_t columns) {
    constexpr std::size_t kNarrowest = 6;
    constexpr std::size_t kWidest = 40;
    // A column that has no one-column cell keeps 0 here and is raised to kNarrowest below.
    std::vector<std::size_t> longest(columns, 0);
    for (const std::vector<RowSlot>& row : rows) {
        for (const RowSlot& slot : row) {
            // An empty slot has no cell to read, so it is tested before the cell is used. A
            // spanning cell is left out because its text cannot be credited to one column.
            if (slot.empty() || slot.span != 1) continue;
            std::size_t length = 0;
            // Counts the bytes that do not have the form 10xxxxxx, which is one per UTF-8
            // character: "é" takes two bytes and counts as 1.
            for (const char c : blocks_plain_text(slot.cell->blocks)) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            longest[slot.column] = std::max(longest[slot.column], length);
        }
    }
    double total = 0;
    for (std::size_t& length : longest) {
        // The lower bound also keeps the total above zero whenever there is a column, so the
        // division below is defined.
        length = std::clamp(length, kNarrowest, kWidest);
        total += static_cast<double>(length);
    }
    std::vector<double> widths;
    widths.reserve(columns);
    // The shares add up to kTableWidth before rounding. Longest texts of 3 and 60 characters are
    // clamped to 6 and 40, total 46, which gives widths of about 1033 and 6887.
    for (std::size_t length : longest) widths.push_back(kTableWidth * static_cast<double>(length) / total);
    return widths;
}

// Builds one numbered caption paragraph: a bookmark around the label and number, then a colon and
// the caption's inlines. Tables and figures count separately, while bookmark ids come from one
// shared sequence. When the figure counter reaches 2, the bookmark is ref_fig2 and the paragraph
// reads "Figure 2: ...".
XmlElement render_caption(std::string_view style, CaptionKind kind, const Inlines& inlines, DocxContext& context) {
    const bool figure = kind == CaptionKind::Figure;
    std::uint32_t& counter = figure ? context.figure_count : context.table_count;
    saturating_next(counter);
    const std::uint32_t number = counter;
    const std::uint32_t bookmark = context.next_bookmark_id++;
    const std::string name = (figure ? "ref_fig" : "table") + u32_text(number);
    XmlElement paragraph = xml_el("w:p");
    xml_add(paragraph, paragraph_properties(style, std::nullopt, std::nullopt));
    xml_add(paragraph, xml_el("w:bookmarkStart", {{"w:id", u32_text(bookmark)}, {"w:name", name}}));
    // The two bytes are a UTF-8 no-break space, which keeps the label and its number on one line.
    append_text_run(paragraph, RunStyle{}, std::string(figure ? "Figure" : "Table") + "\xC2\xA0");
    // The SEQ field lets Word renumber captions when fields are updated. The run inside it holds
    // the number computed here, which is what shows until then.
    XmlElement& field = xml_add(paragraph, xml_el("w:fldSimple", {{"w:instr", figure ? "SEQ Figure \\* ARABIC" : "SEQ Table \\* ARABIC"}}));
    XmlElement& run = xml_add(field, xml_el("w:r"));
    XmlElement& text = xml_add(run, xml_el("w:t"));
    xml_add_text(text, u32_text(number));
    // The bookmark closes before the caption text, so that a reference to it yields only the label
    // and number.
    xml_add(paragraph, xml_el("w:bookmarkEnd", {{"w:id", u32_text(bookmark)}}));
    Inlines rest;
    rest.push_back(Inline::Text{": "});
    for (const Inline& inline_ : inlines) rest.push_back(inline_);
    render_docx_inlines(rest, RunStyle{}, context, paragraph);
    return paragraph;
}

// With native numbering on, a first block that is a non-empty plain or paragraph becomes the
// numbered caption; the blocks after it, or all of them otherwise, are written unnumbered in the
// same style. An empty caption writes nothing and uses up no number.
void write_caption(const Caption& caption, std::string_view style, CaptionKind kind, XmlElement& parent, DocxContext& context) {
    std::size_t first = 0;
    if (!caption.blocks.empty() && context.native_numbering) {
        const Block& block = caption.blocks[0];
        const Inlines* content = plain_or_paragraph_content(block);
        if (content != nullptr && !content->empty()) {
            xml_add(parent, render_caption(style, kind, *content, context));
            first = 1;
        }
    }
    for (std::size_t i = first; i < caption.blocks.size(); ++i) write_caption_block(caption.blocks[i], parent, context, style);
}

// Writes a cell's blocks into tc, which must already hold its w:tcPr, and makes sure the cell ends
// in a form Word accepts. The after_paragraph flag lives in the context, so it carries over from
// one cell to the next: once a paragraph has been written, later ones get BodyText instead of
// FirstParagraph.
void write_cell_blocks(const Cell& cell, std::optional<std::string_view> justification, XmlElement& tc, DocxContext& context) {
    if (cell.blocks.empty()) {
        XmlElement paragraph = xml_el("w:p");
        xml_add(paragraph, paragraph_properties("Compact", std::nullopt, std::nullopt));
        xml_add(tc, std::move(paragraph));
        return;
    }
    const DocxStyleSet cell_set{"BodyText", "Compact", std::nullopt};
    bool wrote = false;
    for (std::size_t i = 0; i < cell.blocks.size(); ++i) {
        const Block& block = cell.blocks[i];
        // Word joins two tables that directly follow each other, so an empty paragraph is put
        // between them.
        if (i > 0 && block.is<Block::Table>() && cell.blocks[i - 1].is<Block::Table>()) xml_add(tc, empty_paragraph());
        if (const auto* plain = block.get_if<Block::Plain>()) {
            // Skipping leaves wrote false, so a cell made only of empty blocks still gets its
            // paragraph from the check at the end.
            if (plain->content.empty() && !context.empty_paragraphs) continue;
            xml_add(tc, styled_paragraph("Compact", std::nullopt, justification, plain->content, context));
            context.after_paragraph = true;
            wrote = true;
        } else if (const auto* para = block.get_if<Block::Paragraph>()) {
            if (para->content.empty() && !context.empty_paragraphs) continue;
            const std::string style = context.after_paragraph ? "BodyText" : "FirstParagraph";
            // Display math may need more than one element, so that function writes into tc itself
            // instead of returning a single paragraph.
            if (has_convertible_display_math(para->content)) {
                write_paragraph_with_display_math(style, justification, para->content, context, tc);
            } else {
                xml_add(tc, styled_paragraph(style, std::nullopt, justification, para->content, context));
            }
            context.after_paragraph = true;
            wrote = true;
        } else if (const auto* code = block.get_if<Block::CodeBlock>()) {
            xml_add(tc, render_docx_code_block(code->attr->classes, code->text, std::nullopt, context.highlighter.get()));
            wrote = true;
        } else {
            // A nested block may produce nothing, so only a grown child count tells that something
            // was written.
            const std::size_t before = tc.children.size();
            render_docx_nested_block(block, tc, context, cell_set);
            wrote = wrote || tc.children.size() > before;
        }
    }
    // A cell must hold a paragraph and must not end with a table.
    const std::optional<std::string_view> last = last_xml_child_name(tc);
    // A last child of w:tcPr means that nothing follows the properties the caller put there.
    if (!wrote || !last || *last == "w:tbl" || *last == "w:tcPr") xml_add(tc, empty_paragraph());
}

// One row: each cell over the columns it spans, starting a vertical merge when it spans rows, and
// each run of columns that a cell above covers as one cell continuing that merge.
XmlElement render_table_row(std::span<const RowSlot> slots, const std::vector<ColumnSpec>& columns, bool header,
                            DocxContext& context) {
    XmlElement tr = xml_el("w:tr");
    // Word repeats rows marked w:tblHeader at the top of each page the table runs onto.
    if (header) {
        XmlElement& properties = xml_add(tr, xml_el("w:trPr"));
        xml_add(properties, xml_val("w:tblHeader", "on"));
    }
    for (const RowSlot& slot : slots) {
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(slot.span, UINT32_MAX));
        XmlElement tc = xml_el("w:tc");
        // The schema wants w:tcPr as the first child of the cell, so it is added before any
        // content.
        XmlElement& properties = xml_add(tc, xml_el("w:tcPr"));
        // The slot stands for columns taken by a cell above. It must still be written, with the
        // same width in columns, or the cells after it would shift left; its empty paragraph is
        // there because a cell needs one.
        if (slot.empty()) {
            xml_add(properties, xml_val("w:gridSpan", u32_text(k)));
            xml_add(properties, xml_val("w:vMerge", "continue"));
            XmlElement paragraph = xml_el("w:p");
            xml_add(paragraph, xml_el("w:pPr"));
            xml_add(tc, std::move(paragraph));
            xml_add(tr, std::move(tc));
            continue;
        }
        const Cell& cell = *slot.cell;
        // The cell's own alignment wins, and Default falls back to the column's. The index is in
        // range because render_docx_table has widened columns to the furthest slot of any row.
        const Alignment alignment = cell.alignment == Alignment::Default ? columns[slot.column].alignment : cell.alignment;
        if (k > 1) xml_add(properties, xml_val("w:gridSpan", u32_text(k)));
        // Opens the merge that the "continue" cells in the rows below extend.
        if (slot.row_span > 1) xml_add(properties, xml_val("w:vMerge", "restart"));
        write_cell_blocks(cell, justification_of(alignment), tc, context);
        xml_add(tr, std::move(tc));
    }
    return tr;
}

}  // namespace

// Writes the bookmark, the caption and then the table. Indent and level shift the table to the
// right, one step more than the level. A table nested in a cell is given the same context, so it
// shares the counters and the padding allowance.
void render_docx_table(const Table& table, XmlElement& parent, DocxContext& context, bool indent, std::int32_t level) {
    const auto bookmark = start_bookmark(table.attr.identifier, parent, context);
    // Starts afresh, so the first paragraph in the cells gets FirstParagraph, unless the caption
    // has text and sets the flag again below.
    context.after_paragraph = false;
    write_caption(table.caption, "TableCaption", CaptionKind::Table, parent, context);
    const std::string caption_text = blocks_plain_text(table.caption.blocks);
    if (!caption_text.empty()) context.after_paragraph = true;

    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance). A row whose cells are pushed past the column specifications by the cells
    // spanning down from the rows above widens the grid, so that none is lost.
    std::vector<ColumnSpec> columns = table.column_specs;
    const std::size_t base = columns.size();
    TablePadding padding(context.table_padding, table_cell_count(table));
    // One CoveredRows serves all rows, because a cell spanning down affects where the cells of
    // later rows go. Rows must therefore be placed strictly in order.
    CoveredRows covered(padding, table_row_count(table));
    std::vector<std::vector<RowSlot>> placed;
    std::size_t needed = base;
    for_each_row_list(table, [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            placed.push_back(place_row_cells(covered, row.cells, base));
            needed = std::max(needed, slots_end(placed.back()));
        }
    });
    // Columns beyond the specifications get the default width and alignment. With 3 specifications
    // and a row reaching column 5, two are added.
    if (needed > columns.size()) columns.resize(needed, ColumnSpec{ColumnWidth::default_width(), Alignment::Default});

    XmlElement tbl = xml_el("w:tbl");
    XmlElement& properties = xml_add(tbl, xml_el("w:tblPr"));
    xml_add(properties, xml_val("w:tblStyle", "Table"));
    double relative = 0;
    for (const ColumnSpec& column : columns) {
        if (column.width.is_relative()) relative += column.width.fraction;
    }
    if (relative > 0) {
        // The pct type counts in fiftieths of a percent, so 5000 is the full width: fractions
        // adding up to 0.5 give 2500.
        xml_add(properties, xml_el("w:tblW", {{"w:type", "pct"}, {"w:w", i64_text(nearest(relative * 5000))}}));
        // With a fixed layout Word keeps the grid's widths instead of fitting them to the content.
        xml_add(properties, xml_el("w:tblLayout", {{"w:type", "fixed"}}));
    } else {
        xml_add(properties, xml_el("w:tblW", {{"w:type", "auto"}, {"w:w", "0"}}));
    }
    if (indent) {
        xml_add(properties, xml_val("w:jc", "left"));
        // The step is 720 twentieths of a point, half an inch: level 0 gives 720 and level 2 gives
        // 2160. The level is widened to 64 bits before the sum, so a large one cannot overflow.
        xml_add(properties, xml_el("w:tblInd", {{"w:w", i64_text((static_cast<std::int64_t>(level) + 1) * 720)}, {"w:type", "dxa"}}));
    }
    const bool head_rows = !table.head.rows.empty();
    // These flags tell the table style which special formatting to apply; the first-row and
    // last-row ones follow from whether the table has head and foot rows.
    xml_add(properties, xml_el("w:tblLook", {{"w:firstRow", head_rows ? "1" : "0"},
                                             {"w:lastRow", table.foot.rows.empty() ? "0" : "1"},
                                             {"w:firstColumn", "0"},
                                             {"w:lastColumn", "0"},
                                             {"w:noHBand", "0"},
                                             {"w:noVBand", "0"},
                                             {"w:val", head_rows ? "0020" : "0000"}}));
    if (!caption_text.empty()) xml_add(properties, xml_val("w:tblCaption", caption_text));
    XmlElement grid = xml_el("w:tblGrid");
    // Text is measured only when no column has a relative width; an empty vector tells the loop
    // below that some do.
    const std::vector<double> text_widths =
        relative > 0 ? std::vector<double>() : text_column_widths(placed, columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnSpec& column = columns[c];
        // Three cases: a relative column takes its fraction, so 0.25 gives 1980; a default column
        // beside relative ones takes an equal share, 1980 with four columns; with no relative
        // widths the measured ones are used.
        const double width = column.width.is_relative() ? column.width.fraction * kTableWidth
                             : text_widths.empty()      ? kTableWidth / static_cast<double>(columns.size())
                                                        : text_widths[c];
        xml_add(grid, xml_el("w:gridCol", {{"w:w", i64_text(nearest(width))}}));
    }
    xml_add(tbl, std::move(grid));

    // Rows count as header rows by their index, so this relies on the head's rows having been
    // placed first.
    for (std::size_t i = 0; i < placed.size(); ++i)
        xml_add(tbl, render_table_row(placed[i], columns, i < table.head.rows.size(), context));
    xml_add(parent, std::move(tbl));
    end_bookmark(bookmark, parent);
}

// A figure holding just one image becomes a single CaptionedFigure paragraph. Anything else goes
// into a centred one-cell table, which keeps the mixed content together. The caption follows in
// both cases, inside the figure's bookmark.
void render_docx_figure(std::string_view identifier, const Caption& caption, const Blocks& blocks, XmlElement& parent,
                        DocxContext& context) {
    const auto bookmark = start_bookmark(identifier, parent, context);
    bool single_image = false;
    if (blocks.size() == 1) {
        const Inlines* content = plain_or_paragraph_content(blocks[0]);
        if (content != nullptr && content->size() == 1) {
            if (const auto* image = (*content)[0].get_if<Inline::Image>()) {
                // No drawing may come back for the image. Then single_image stays false and the
                // block is written through the table below.
                if (std::optional<XmlElement> drawing =
                        render_docx_image(image->attr->attributes, *image->target, image->content, context)) {
                    XmlElement paragraph = xml_el("w:p");
                    xml_add(paragraph, paragraph_properties("CaptionedFigure", std::nullopt, std::nullopt));
                    XmlElement& run = xml_add(paragraph, xml_el("w:r"));
                    xml_add(run, std::move(*drawing));
                    xml_add(parent, std::move(paragraph));
                    single_image = true;
                }
            }
        }
    }
    if (!single_image) {
        XmlElement tbl = xml_el("w:tbl");
        XmlElement& properties = xml_add(tbl, xml_el("w:tblPr"));
        xml_add(properties, xml_val("w:tblStyle", "FigureTable"));
        xml_add(properties, xml_el("w:tblW", {{"w:type", "auto"}, {"w:w", "0"}}));
        xml_add(properties, xml_val("w:jc", "center"));
        xml_add(properties, xml_el("w:tblLook", {{"w:firstRow", "0"}, {"w:lastRow", "0"}, {"w:firstColumn", "0"}, {"w:lastColumn", "0"}}));
        XmlElement& grid = xml_add(tbl, xml_el("w:tblGrid"));
        // The same width as kTableWidth, so the single column takes the full text width.
        xml_add(grid, xml_el("w:gridCol", {{"w:w", "7920"}}));
        XmlElement tc = xml_el("w:tc");
        xml_add(tc, xml_el("w:tcPr"));
        const DocxStyleSet compact_set{"Compact", "Compact", std::nullopt};
        bool wrote_paragraph = false;
        bool other = false;
        for (const Block& block : blocks) {
            if (const Inlines* content = plain_or_paragraph_content(block)) {
                // Skipped blocks set neither flag, so a figure of only empty paragraphs still gets
                // one from the check below.
                if (content->empty() && !context.empty_paragraphs) continue;
                xml_add(tc, styled_paragraph("Compact", std::nullopt, "center", *content, context));
                wrote_paragraph = true;
            } else {
                render_docx_nested_block(block, tc, context, compact_set);
                other = true;
            }
        }
        // A cell must hold a paragraph and must not end with a table.
        const std::optional<std::string_view> last = last_xml_child_name(tc);
        // The test on the last child also catches nested blocks that set other but wrote nothing:
        // the cell then still ends with its w:tcPr.
        if ((!wrote_paragraph && !other) || !last || *last == "w:tbl" || *last == "w:tcPr") {
            XmlElement paragraph = xml_el("w:p");
            xml_add(paragraph, xml_el("w:pPr"));
            xml_add(tc, std::move(paragraph));
        }
        XmlElement tr = xml_el("w:tr");
        xml_add(tr, std::move(tc));
        xml_add(tbl, std::move(tr));
        xml_add(parent, std::move(tbl));
    }
    // Comes after the content, so captions inside the figure take their numbers before the figure
    // itself does.
    write_caption(caption, "ImageCaption", CaptionKind::Figure, parent, context);
    end_bookmark(bookmark, parent);
}

}  // namespace varne
