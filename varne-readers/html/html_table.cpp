// HTML tables: caption, column groups, head, body and foot rows, cells with spans and
// alignments, column widths and the row-header columns of the body.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/html/html_limits.h"

namespace varne {

namespace {



// An unknown word such as "justify" gives nullopt rather than Default, so that convert_cell can
// tell "not understood" from a real answer and go on to the style.
std::optional<Alignment> html_alignment(std::string_view text) {
    text = unicode::trim_white_space(text);
    if (equals_ignoring_ascii_case(text, "left")) return Alignment::Left;
    if (equals_ignoring_ascii_case(text, "right")) return Alignment::Right;
    if (equals_ignoring_ascii_case(text, "center")) return Alignment::Center;
    return std::nullopt;
}

// The result is at least 1: a missing, unparsable, zero or negative value counts as 1, so
// rowspan="0" spans one row. Names other than "rowspan", including the "span" of a col, take the
// column cap.
std::int32_t html_span_attribute(const HtmlAttributes& attributes, std::string_view name) {
    const SmallString* value = find_html_attribute(attributes, name);
    if (value == nullptr) return 1;
    const std::optional<std::int32_t> n = parse_html_int32(value->view());
    if (!n || *n < 1) return 1;
    return std::min(*n, name == "rowspan" ? kHtmlMaxRowSpan : kHtmlMaxColumnSpan);
}

// The declarations of a style text without "text-align", each as "name: value".
SmallString css_without_text_align(std::string_view declarations) {
    SmallString out;
    std::size_t start = 0;
    // The bound is <= because a last piece without a semicolon sets start to size + 1, which ends
    // the loop. "color:red; text-align:center" is cut into two pieces and gives "color: red".
    while (start <= declarations.size()) {
        std::size_t semi = declarations.find(';', start);
        if (semi == std::string_view::npos) semi = declarations.size();
        const std::string_view piece = declarations.substr(start, semi - start);
        start = semi + 1;
        const std::size_t colon = piece.find(':');
        // A piece without a colon, such as the empty one after a trailing semicolon, is no
        // declaration and is dropped.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = unicode::trim_white_space(piece.substr(0, colon));
        if (name.empty() || equals_ignoring_ascii_case(name, "text-align")) continue;
        if (!out.empty()) out.append("; ");
        out.append(name);
        out.append(": ");
        // Only the first colon separates name from value, so later colons stay part of the value.
        out.append(unicode::trim_white_space(piece.substr(colon + 1)));
    }
    return out;
}

// A width "N%" as a fraction: only a finite, positive number counts.
std::optional<double> percent_fraction(std::string_view text) {
    text = unicode::trim_white_space(text);
    if (!text.ends_with('%')) return std::nullopt;
    std::string_view number = unicode::trim_white_space(text.substr(0, text.size() - 1));
    // std::from_chars takes no leading plus sign, so it is removed by hand. A second sign behind
    // it is refused here, or "+-5" would go on to be read as -5.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) return std::nullopt;
    }
    if (number.empty()) return std::nullopt;
    double x = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), x);
    // The whole text must be consumed: "50px%" stops at the "p" and is refused, while "50 %"
    // passes because the number was trimmed after the percent sign came off.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return std::nullopt;
    const double fraction = x / 100.0;
    // std::from_chars also accepts "inf" and "nan", which the finite test turns away. "25%" comes
    // out as 0.25.
    if (!std::isfinite(fraction) || fraction <= 0) return std::nullopt;
    return fraction;
}

// The width wish of one column. A Star shares what the fractions leave over, worked out in
// convert_html_table once all entries are known; an Unspecified column gets no width set.
struct WidthEntry {
    enum class Kind : std::uint8_t { Fraction, Star, Unspecified };
    Kind kind = Kind::Unspecified;
    double fraction = 0;
};

// Gives one entry per column, not per col element: a col with span="3" adds three equal entries. A
// group without col children gives an empty list and so asks for no columns.
std::vector<WidthEntry> column_group_widths(const HtmlElement& group) {
    std::vector<WidthEntry> entries;
    for (const HtmlNode& node : group.children) {
        const HtmlElement* col = node.element();
        if (col == nullptr || col->name != "col") continue;
        const std::int32_t span = html_span_attribute(col->attributes, "span");
        WidthEntry entry;
        bool known = false;
        if (const SmallString* width = find_html_attribute(col->attributes, "width")) {
            if (unicode::trim_white_space(width->view()) == "*") {
                entry.kind = WidthEntry::Kind::Star;
                known = true;
            } else if (const std::optional<double> f = percent_fraction(width->view())) {
                entry = {WidthEntry::Kind::Fraction, *f};
                known = true;
            }
        }
        // The style is consulted only if the width attribute was neither "*" nor a usable
        // percentage, so width="100px" with style "width: 20%" ends as 0.2.
        if (!known) {
            if (const SmallString* style = find_html_attribute(col->attributes, "style")) {
                if (const std::optional<std::string_view> w = css_property_value(style->view(), "width")) {
                    if (const std::optional<double> f = percent_fraction(*w)) entry = {WidthEntry::Kind::Fraction, *f};
                }
            }
        }
        // The size test bounds the list over all col elements together, so many large spans in a
        // row cannot push it past kHtmlMaxTableColumns.
        for (std::int32_t i = 0; i < span && entries.size() < kHtmlMaxTableColumns; ++i) entries.push_back(entry);
    }
    return entries;
}

// The attributes named to html_attr are those that become fields of the cell further down. The
// text-align of the style moves to the alignment field in the same way and is cut out of the kept
// style.
Cell convert_cell(HtmlConvertState& state, const HtmlElement& e) {
    Cell cell;
    cell.attr = html_attr(e.attributes, {"align", "rowspan", "colspan"});
    for (auto it = cell.attr.attributes.begin(); it != cell.attr.attributes.end(); ++it) {
        if (it->first != "style") continue;
        SmallString rest = css_without_text_align(it->second.view());
        // A style that held nothing but text-align disappears altogether instead of staying as an
        // empty attribute. The erase invalidates the iterator, so the loop must be left right
        // after it.
        if (rest.empty()) {
            cell.attr.attributes.erase(it);
        } else {
            it->second = std::move(rest);
        }
        break;
    }
    // The align attribute comes first, and the style decides only when align is absent or not
    // understood. Both are read from the element, since the copy in cell.attr has already lost its
    // text-align.
    std::optional<Alignment> alignment;
    if (const SmallString* align = find_html_attribute(e.attributes, "align")) alignment = html_alignment(align->view());
    if (!alignment) {
        if (const SmallString* style = find_html_attribute(e.attributes, "style")) {
            if (const std::optional<std::string_view> v = css_property_value(style->view(), "text-align")) {
                alignment = html_alignment(*v);
            }
        }
    }
    cell.alignment = alignment.value_or(Alignment::Default);
    cell.row_span = html_span_attribute(e.attributes, "rowspan");
    cell.column_span = html_span_attribute(e.attributes, "colspan");
    cell.blocks = convert_html_children(state, e.children, HtmlContainer::Division);
    return cell;
}

// Takes only the direct td and th children. Other content in the row is passed over here and is
// what html_table_misplaced_content reports.
Row convert_row(HtmlConvertState& state, const HtmlElement& tr) {
    Row row;
    for (const HtmlNode& node : tr.children) {
        const HtmlElement* e = node.element();
        if (e != nullptr && (e->name == "td" || e->name == "th")) row.cells.push_back(convert_cell(state, *e));
    }
    return row;
}

// When `elements` is given, it receives one entry for each row added, so the two lists keep
// matching indexes if they matched before the call.
void convert_rows(HtmlConvertState& state, const HtmlElement& section, std::vector<Row>& rows,
                  std::vector<const HtmlElement*>* elements) {
    for (const HtmlNode& node : section.children) {
        const HtmlElement* e = node.element();
        if (e == nullptr || e->name != "tr") continue;
        rows.push_back(convert_row(state, *e));
        if (elements != nullptr) elements->push_back(e);
    }
}

// The sum is 64 bits wide because many cells with large spans could overflow the 32-bit span type.
std::uint64_t row_width(const Row& row) {
    std::uint64_t width = 0;
    for (const Cell& c : row.cells) width += static_cast<std::uint64_t>(std::max(c.column_span, 1));
    return width;
}

// Narrows the spans of a row wider than `limit` so that every cell keeps at least one column.
void narrow_row(Row& row, std::uint64_t limit) {
    // Works from left to right, giving each cell what is left after one column is set aside for
    // every cell behind it. Spans 5, 1, 1 with limit 4: the first has room 4 - 0 - 2 = 2, the
    // others 1 each, in total 4.
    if (row_width(row) <= limit) return;
    std::uint64_t used = 0;
    const std::size_t n = row.cells.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t after = n - 1 - i;
        // The comparison comes before the subtraction because the values are unsigned and would
        // wrap around. The total stays within the limit only if the limit is at least the number
        // of cells, which convert_html_table ensures.
        const std::uint64_t room = limit > used + after ? limit - used - after : 1;
        Cell& c = row.cells[i];
        const std::uint64_t span = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(c.column_span, 1)), room);
        c.column_span = static_cast<std::int32_t>(std::max<std::uint64_t>(span, 1));
        used += static_cast<std::uint64_t>(c.column_span);
    }
}

// True only with at least one th and no td; a row without cells is not a header row.
bool is_header_row(const HtmlElement& tr) {
    bool th = false;
    for (const HtmlNode& node : tr.children) {
        const HtmlElement* e = node.element();
        if (e == nullptr) continue;
        if (e->name == "td") return false;
        th = th || e->name == "th";
    }
    return th;
}

// The number of leading header columns shared by every body row, or 0.
std::int32_t row_head_columns(const std::vector<const HtmlElement*>& rows, std::uint64_t cell_count) {
    // Walks the source elements because a Row no longer tells th from td. Each row's count
    // includes columns covered by a rowspan from above: after a first row of th rowspan="2" and
    // td, a second row with a lone td still counts one header column, so the result is 1.
    if (rows.empty()) return 0;
    // The budget ties the scan to the number of cells, since wide cells with row spans could
    // otherwise cost far more steps than there are cells. Running out gives 0, meaning no header
    // columns.
    std::uint64_t budget = kHtmlRowHeadScanBaseSteps + kHtmlRowHeadScanStepsPerCell * cell_count;
    // What a column still owes to a cell from an earlier row: the number of further rows covered,
    // and whether that cell was a th.
    struct Cover {
        std::int32_t remaining = 0;
        bool header = false;
    };
    std::vector<Cover> tracker;
    std::optional<std::uint64_t> common;
    for (const HtmlElement* tr : rows) {
        std::uint64_t c = 0;
        std::uint64_t count = 0;
        bool leading = true;
        for (const HtmlNode& node : tr->children) {
            // Columns still covered from above are passed before the next cell is placed, so that
            // c is the cell's real column. Each pass uses up one covered row.
            while (c < tracker.size() && tracker[c].remaining > 0) {
                if (budget-- == 0) return 0;
                --tracker[c].remaining;
                // A covered column extends the header run only if a th covers it and everything to
                // its left was header too; the first other column ends the run for this row.
                if (leading && tracker[c].header) {
                    ++count;
                } else {
                    leading = false;
                }
                ++c;
            }
            const HtmlElement* e = node.element();
            if (e == nullptr || (e->name != "td" && e->name != "th")) continue;
            if (budget-- == 0) return 0;
            const std::uint64_t s = static_cast<std::uint64_t>(html_span_attribute(e->attributes, "colspan"));
            const std::int32_t r = html_span_attribute(e->attributes, "rowspan");
            const bool h = e->name == "th";
            if (h && leading) {
                count += s;
            } else {
                leading = false;
            }
            if (r >= 2) {
                // The tracker never grows past kHtmlMaxTableColumns. For a cell that starts beyond
                // the cap, end lies at or before c and nothing is marked.
                const std::uint64_t end = std::min<std::uint64_t>(c + s, kHtmlMaxTableColumns);
                if (end > tracker.size()) tracker.resize(end);
                for (std::uint64_t k = c; k < end; ++k) {
                    if (budget-- == 0) return 0;
                    // The current row is already served by the cell itself, so only r - 1 rows
                    // remain to be covered.
                    tracker[k] = {r - 1, h};
                }
            }
            c += s;
        }
        count_work(tr->children.size());
        // The rows must agree exactly; one row with a different count means that the table has no
        // header columns.
        if (common && *common != count) return 0;
        common = count;
    }
    // The bound keeps the cast to a signed 32-bit number in range; a larger count gives 0.
    return (common && *common < (std::uint64_t{1} << 31)) ? static_cast<std::int32_t>(*common) : 0;
}

bool is_blank_html_text(const HtmlNode& node) {
    const HtmlNode::Text* t = node.text();
    return t != nullptr && unicode::trim_white_space(t->text.view()).empty();
}

// Whether a node standing among a table's rows (directly in the table, one of its sections or a
// row) belongs there: the table's own parts, blank text and comments, and scripts and styles,
// which show nothing wherever they stand.
bool belongs_in_table(const HtmlNode& node, std::initializer_list<std::string_view> parts) {
    if (node.comment() != nullptr || is_blank_html_text(node)) return true;
    const HtmlElement* e = node.element();
    // What remains without being an element is text that is not blank, and that has no place
    // between table parts.
    if (e == nullptr) return false;
    const std::string_view name = e->name.view();
    if (name == "script" || name == "style" || name == "template") return true;
    return std::find(parts.begin(), parts.end(), name) != parts.end();
}

}  // namespace

// Returns pointers into the given table, in document order, so they hold only while its nodes stay
// in place. A misplaced node is reported whole and not searched further.
std::vector<const HtmlNode*> html_table_misplaced_content(const HtmlElement& table) {
    std::vector<const HtmlNode*> out;
    for (const HtmlNode& node : table.children) {
        if (!belongs_in_table(node, {"caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr"})) {
            out.push_back(&node);
            continue;
        }
        const HtmlElement* section = node.element();
        if (section == nullptr) continue;
        const std::string_view name = section->name.view();
        // Captions and column groups are not looked into; only rows and row sections have children
        // that are checked here.
        if (name != "thead" && name != "tbody" && name != "tfoot" && name != "tr") continue;
        for (const HtmlNode& child : section->children) {
            if (name == "tr") {
                if (!belongs_in_table(child, {"td", "th"})) out.push_back(&child);
                continue;
            }
            if (!belongs_in_table(child, {"tr"})) {
                out.push_back(&child);
                continue;
            }
            const HtmlElement* row = child.element();
            // Blank text, comments and scripts also belong among the rows but have no cells to
            // check.
            if (row == nullptr || row->name != "tr") continue;
            for (const HtmlNode& cell : row->children) {
                if (!belongs_in_table(cell, {"td", "th"})) out.push_back(&cell);
            }
        }
    }
    return out;
}

Table convert_html_table(HtmlConvertState& state, const HtmlElement& table) {
    Table out;
    out.attr = html_attr(table.attributes);
    std::vector<Row> head;
    std::vector<Row> body;
    std::vector<Row> foot;
    std::vector<const HtmlElement*> body_elements;
    std::vector<WidthEntry> widths;
    for (const HtmlNode& node : table.children) {
        const HtmlElement* e = node.element();
        if (e == nullptr) continue;
        const std::string_view name = e->name.view();
        if (name == "tr") {
            // body and body_elements must grow together, since the header-row step below removes
            // the front of both.
            body.push_back(convert_row(state, *e));
            body_elements.push_back(e);
        } else if (name == "thead") {
            convert_rows(state, *e, head, nullptr);
        } else if (name == "tbody") {
            convert_rows(state, *e, body, &body_elements);
        } else if (name == "tfoot") {
            convert_rows(state, *e, foot, nullptr);
        } else if (name == "caption") {
            out.caption = Caption{std::nullopt, convert_html_children(state, e->children, HtmlContainer::Division)};
        } else if (name == "colgroup") {
            widths = column_group_widths(*e);
        }
    }

    // Without head rows, a first body row made of th cells becomes the head. Its element goes too,
    // or its th cells would be counted by row_head_columns as if it were still a body row.
    if (head.empty() && !body_elements.empty() && is_header_row(*body_elements.front())) {
        body_elements.erase(body_elements.begin());
        head.push_back(std::move(body.front()));
        body.erase(body.begin());
    }

    // Columns: the widest row or the column group, within the cap.
    std::uint64_t cell_count = 0;
    std::uint64_t most_cells = 0;
    for (const auto* rows : {&head, &body, &foot}) {
        for (const Row& r : *rows) {
            cell_count += r.cells.size();
            most_cells = std::max<std::uint64_t>(most_cells, r.cells.size());
        }
    }
    // The limit rises above the cap when some row has more cells than that, because each cell
    // keeps at least one column. This is what narrow_row relies on.
    const std::uint64_t limit = std::max<std::uint64_t>(kHtmlMaxTableColumns, most_cells);
    std::uint64_t columns = widths.size();
    for (auto* rows : {&head, &body, &foot}) {
        for (Row& r : *rows) {
            narrow_row(r, limit);
            // Measured after narrowing, so columns stays within the limit. A column group longer
            // than the widest row adds columns of its own.
            columns = std::max(columns, row_width(r));
        }
    }

    std::vector<Alignment> alignments(columns, Alignment::Default);
    // The first body row sets the column alignments, or the first head row if the body is empty;
    // foot rows have no say.
    const Row* reference = !body.empty() ? &body.front() : (!head.empty() ? &head.front() : nullptr);
    if (reference != nullptr) {
        std::uint64_t at = 0;
        for (const Cell& c : reference->cells) {
            // A cell passes its alignment to every column it spans: colspan 2 right followed by a
            // left cell gives Right, Right, Left. Columns beyond the row keep Default.
            for (std::int32_t k = 0; k < std::max(c.column_span, 1) && at < columns; ++k) alignments[at++] = c.alignment;
        }
    }

    double fixed = 0;
    std::uint64_t stars = 0;
    for (const WidthEntry& w : widths) {
        if (w.kind == WidthEntry::Kind::Fraction) fixed += w.fraction;
        if (w.kind == WidthEntry::Kind::Star) ++stars;
    }
    // The stars split evenly what the fractions leave: for "50%", "*", "*" each star gets (1 -
    // 0.5) / 2 = 0.25.
    double star_width = stars > 0 ? (1.0 - fixed) / static_cast<double>(stars) : 0.0;
    // Fractions adding up to more than 1 would make the share negative, and a sum can overflow to
    // infinity; in both cases the stars get 0.
    if (!std::isfinite(star_width) || star_width < 0) star_width = 0;
    out.column_specs.reserve(columns);
    for (std::uint64_t j = 0; j < columns; ++j) {
        ColumnSpec spec;
        spec.alignment = alignments[j];
        // Columns past the end of the group, like the unspecified ones, keep the default width of
        // ColumnSpec.
        if (j < widths.size()) {
            if (widths[j].kind == WidthEntry::Kind::Fraction) spec.width = ColumnWidth::relative(widths[j].fraction);
            if (widths[j].kind == WidthEntry::Kind::Star) spec.width = ColumnWidth::relative(star_width);
        }
        out.column_specs.push_back(spec);
    }
    count_work(columns + cell_count);

    TableBody tbody;
    tbody.row_head_columns = row_head_columns(body_elements, cell_count);
    // The rows are moved out only now, because `reference` pointed into body or head while the
    // alignments were read.
    tbody.body_rows = std::move(body);
    out.head.rows = std::move(head);
    // One body is added even when it has no rows, and the rows of all tbody elements stand
    // together in it.
    out.bodies.push_back(std::move(tbody));
    out.foot.rows = std::move(foot);
    return out;
}

}  // namespace varne
