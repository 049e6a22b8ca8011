// The Org writer: entry, the block list with its separators, and every block kind.
#include "varne-writers/org/org_writer.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "varne-core/extensions.h"
#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/markup_writers.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

// Turns a tree of document blocks into Org text. render_block picks a renderer by block kind, and
// containers such as quotes, lists, divs and table cells come back through render_org_block_list,
// where an OrgBlockJoiner puts the right line feeds between the rendered pieces. One OrgState
// travels through the calls by reference and carries the writer's settings, the identifiers known
// so far, the collected notes and the shared allowance for table padding. Identifiers have to be
// collected with collect_org_ids before the blocks that link to them are rendered. write_org does
// this for a whole document at once, while write_org_streamed does it batch by batch and holds
// blocks back while a link is unresolved.
constexpr std::uint64_t kCellWidth = 1000000;

// Changes the letters A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Drops trailing line feeds so that callers can add their own one before a closing line. Text made
// of nothing but line feeds becomes empty, which callers test for.
std::string strip_line_feeds(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::string(text);
}

// A drawer needs the class "drawer" and a second, different class to serve as its name: {"drawer",
// "log"} qualifies, {"drawer"} alone does not. render_div relies on this when it looks for the
// name.
bool is_drawer_attr(const Attr& a) noexcept {
    const bool drawer = std::any_of(a.classes.begin(), a.classes.end(), [](const SmallString& c) { return c.view() == "drawer"; });
    const bool other = std::any_of(a.classes.begin(), a.classes.end(), [](const SmallString& c) { return c.view() != "drawer"; });
    return drawer && other;
}

bool is_named_drawer(const Block& b) noexcept { return b.is<Block::Div>() && is_drawer_attr(*b.as<Block::Div>().attr); }

// What the separator before a block needs of the block written before it, which the writer
// may have let go by then.
struct PreviousBlock {
    Block::Kind kind;
    // Set for raw blocks of the format "org" in any letter case. Raw LaTeX is also written as it
    // stands but does not set this flag.
    bool raw_org;

    // Takes copies and keeps no reference to the block, because the streamed writer destroys a
    // block right after it has been added.
    explicit PreviousBlock(const Block& block)
        : kind(block.kind()),
          raw_org(block.is<Block::Raw>() && lower_ascii(block.as<Block::Raw>().format.view()) == "org") {}
};

bool is_list_kind(Block::Kind kind) noexcept {
    return kind == Block::Kind::BulletList || kind == Block::Kind::OrderedList || kind == Block::Kind::DefinitionList;
}

// Gives the line feeds between two blocks: "\n" puts the second on the next line, "\n\n" leaves a
// blank line. The blank line is the general case; only a predecessor that is a Plain, a heading or
// raw Org can get the closer form.
std::string separator(const PreviousBlock& p, const Block& c) {
    // A named drawer sits directly under its heading. This test has to come before the switch,
    // which would give a Div a blank line.
    if (p.kind == Block::Kind::Header && is_named_drawer(c)) return "\n";
    if (p.kind == Block::Kind::Plain || p.kind == Block::Kind::Header || p.raw_org) {
        switch (c.kind()) {
            // Under a line of text a paragraph would continue it; under a heading it starts anew.
            case Block::Kind::Paragraph: return p.kind == Block::Kind::Plain ? "\n\n" : "\n";
            case Block::Kind::LineBlock:
            case Block::Kind::BlockQuote:
            case Block::Kind::HorizontalRule:
            case Block::Kind::Table:
            case Block::Kind::Div: return "\n\n";
            case Block::Kind::Raw:
                // Raw HTML is written as an export block and is set apart like the other marked
                // blocks; raw text of other formats follows on the next line.
                return lower_ascii(c.as<Block::Raw>().format.view()) == "html" ? "\n\n" : "\n";
            // Lists, code blocks and headings end up here, so a list nested under an item's Plain
            // text follows it without a blank line.
            default: return "\n";
        }
    }
    return "\n\n";
}

std::string fill_org_pieces(const OrgState& state, const FillPieces& pieces, std::uint64_t width, bool continues) {
    // Only the Auto mode fills to a width. In the other modes the width is unlimited, and Preserve
    // is passed on separately as a flag.
    const bool unlimited = state.wrap != WrapMode::Auto;
    std::string out;
    LineSink sink(out);
    // A width of 0, which deep nesting can leave, is raised to 1 so that filling has at least one
    // column to work with.
    fill_pieces(sink, pieces, unlimited ? kUnlimitedWidth : std::max<std::uint64_t>(width, 1), 0,
                state.wrap == WrapMode::Preserve, continues, {});
    return out;
}

// Serves both Plain and Paragraph; the difference between them lies in the separators and in list
// looseness. With first_in_item the text continues a marker's line, so its start is not a line
// start and needs no protection there.
std::string render_paragraph(OrgState& state, const Inlines& inlines, std::uint64_t width, bool first_in_item) {
    FillPieces pieces;
    render_org_inlines(state, inlines, pieces);
    std::string text = fill_org_pieces(state, pieces, width, first_in_item);
    // Only a leading Text inline is checked: there the character is literal, while a '*' that
    // comes from emphasis is markup and has to stay effective. Literal "# a" gets a zero-width
    // space in front and no longer reads as Org syntax.
    if (!first_in_item && !inlines.empty() && inlines.front().is<Inline::Text>() &&
        !inlines.front().as<Inline::Text>().text.empty() && !text.empty() &&
        (text[0] == '#' || text[0] == '*' || text[0] == '|')) {
        text.insert(0, "\u200B");
    }
    // Every line that would read as a heading, keyword, list item, table row or drawer is
    // protected, not only the first: filling can bring any word to a line start.
    return protect_org_lines(std::move(text), !first_in_item);
}

std::string render_header(OrgState& state, const Block::Header& h) {
    // Levels below 1 become 1 and levels beyond the maximum become the maximum, so the star count
    // is positive and the cast to size_t cannot wrap.
    const std::int32_t level = std::clamp(h.level, 1, kMaxOrgHeadingLevel);
    std::string out(static_cast<std::size_t>(level), '*');
    out.push_back(' ');
    // A heading is a single line in Org, so the rendered content is reduced to one line value
    // before the properties are added.
    out += org_line_value(render_org_inline_line(state, h.content));
    const Attr& a = *h.attr;
    if (a.empty()) return out;
    // Org recognises a property drawer only right under its heading, so there is no blank line
    // here. A heading without attributes has returned already and gets no drawer.
    out += "\n:PROPERTIES:";
    if (!a.identifier.empty()) out += "\n:CUSTOM_ID: " + org_line_value(a.identifier.view());
    if (!a.classes.empty()) {
        // The classes share one property: "a" and "b" give ":CLASS: a b".
        out += "\n:CLASS:";
        for (const SmallString& c : a.classes) out += " " + org_line_value(c.view());
    }
    for (const auto& [k, v] : a.attributes) out += "\n:" + org_line_value(k.view()) + ": " + org_line_value(v.view());
    out += "\n:END:";
    return out;
}

// A code line that Org would read as a heading or keyword, or whose leading comma Org would take
// away, gets a comma in front.
std::string escape_code_lines(std::string_view code) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        // Splits by hand so that the line feeds are kept exactly: text with n line feeds has n + 1
        // lines, the last of them possibly empty, and empty input gives empty output.
        std::size_t nl = code.find('\n', start);
        const std::string_view line = code.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
        // Commas already present are skipped for the test only. A line ",* x" therefore counts as
        // needing protection and becomes ",,* x", from which Org takes one comma away again.
        std::size_t commas = indent;
        while (commas < line.size() && line[commas] == ',') ++commas;
        const std::string_view rest = line.substr(commas);
        out.append(line.substr(0, indent));
        // The comma goes after the indentation and before existing commas: "  * x" becomes "  ,*
        // x", and "#+end_src" becomes ",#+end_src", which would otherwise close the block early. A
        // line ",x" stays as it is.
        if (!rest.empty() && (rest[0] == '*' || rest.substr(0, 2) == "#+")) out.push_back(',');
        out.append(line.substr(indent));
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        start = nl + 1;
    }
    return out;
}

std::string render_code(const Block::CodeBlock& cb) {
    // Trailing line feeds go first, because one line feed is added before the closing line below;
    // left in, they would show as blank lines in the block.
    const std::string code = escape_code_lines(strip_line_feeds(cb.text.view()));
    const Attr& a = *cb.attr;
    std::string out;
    if (!a.identifier.empty()) out += "#+name: " + org_line_value(a.identifier.view()) + "\n";
    // Without a class there is no language to name, so the code becomes an example block. The
    // identifier, if present, has been written as a #+name line in either case.
    if (a.classes.empty()) {
        out += "#+begin_example\n";
        if (!code.empty()) out += code + "\n";
        out += "#+end_example";
        return out;
    }
    std::string lang(a.classes[0].view());
    // Org has its own names for these languages. The comparison is exact, and other names pass
    // through unchanged.
    if (lang == "c") lang = "C";
    else if (lang == "r") lang = "R";
    else if (lang == "bash") lang = "sh";
    else if (lang == "commonlisp") lang = "lisp";
    out += "#+begin_src " + org_line_value(lang);
    const bool numbered = std::any_of(a.classes.begin(), a.classes.end(), [](const SmallString& c) {
        return c.view() == "number-lines" || c.view() == "numberLines" || c.view() == "numberlines";
    });
    // Numbering is asked for by a class, in three accepted spellings. The first startFrom
    // attribute gives the first number, as in "#+begin_src C -n 10"; without such a class
    // startFrom is not written.
    if (numbered) {
        out += " -n";
        for (const auto& [k, v] : a.attributes) {
            if (k.view() == "startFrom") {
                out += " " + org_line_value(v.view());
                break;
            }
        }
    }
    out += "\n";
    // Empty code adds nothing, so the opening and closing lines follow each other directly instead
    // of enclosing a blank line.
    if (!code.empty()) out += code + "\n";
    out += "#+end_src";
    return out;
}

// A list is loose when an item holds a paragraph of its own: blank lines then part its items.
// A loose list inside an item leaves the items around it as they are (Org, like Markdown, takes
// its blank lines for its own).
bool is_loose(const std::vector<Blocks>& items) {
    // Looks at the items' direct blocks, not into nested containers. A list without items counts
    // as tight.
    return std::any_of(items.begin(), items.end(), [](const Blocks& item) {
        return std::any_of(item.begin(), item.end(), [](const Block& b) { return b.is<Block::Paragraph>(); });
    });
}

std::string join_nonempty(const std::vector<std::string>& texts, std::string_view sep) {
    std::string out;
    for (const std::string& t : texts) {
        // Skipping empty texts keeps separators from doubling: "a", "" and "b" joined with a line
        // feed give two lines, not three.
        if (t.empty()) continue;
        if (!out.empty()) out += sep;
        out += t;
    }
    return out;
}

// An item's text that starts like a check box or a counter cookie ("[ ]", "[X]", "[-]", "[@")
// gets a zero-width space after its bracket: Org would take it for one.
std::string protect_item_text(std::string text) {
    // This view points into the string that is changed below, so it must not be read after the
    // insert.
    const std::string_view t = text;
    // The bracket counts as a box only when a space, a line feed or the end follows: "[X] done" is
    // protected, "[X]y" is not.
    const bool box = t.size() >= 3 && t[0] == '[' && (t[1] == ' ' || t[1] == 'X' || t[1] == '-') && t[2] == ']' &&
                     (t.size() == 3 || t[3] == ' ' || t[3] == '\n');
    if (box || t.starts_with("[@")) text.insert(1, "\u200B");
    return text;
}

// An item's text under its marker; a marker whose item starts on the next line has no trailing
// space.
std::string indent_item(const std::string& text, std::string_view first, std::string_view following) {
    // The joiner starts the text with a line feed when the first block cannot stand on the
    // marker's line. The marker then loses its trailing spaces, so "- " becomes "-".
    if (!text.empty() && text.front() == '\n') {
        while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    }
    return indent_lines(text, first, following);
}

std::string render_ordered(OrgState& state, const Block::OrderedList& list, std::uint64_t width) {
    const ListAttributes& a = list.list_attributes;
    // Org knows two endings for a number, so both parenthesis styles become ")" and the remaining
    // styles become ".".
    const char* delim = a.delimiter == ListNumberDelimiter::CloseParen || a.delimiter == ListNumberDelimiter::EnclosingParens ? ")" : ".";
    const bool tight = !is_loose(list.items);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        // The sum is made in 64 bits and then capped at the largest 32-bit value, so a start near
        // that limit cannot overflow; items past the cap repeat the number.
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(a.start) + static_cast<std::int64_t>(i),
                                                      std::numeric_limits<std::int32_t>::max());
        const std::string marker = decimal_text(n) + delim;
        // Continuation lines align with the text after the marker, and each item has its own
        // indent: "9." gives 3, "10." gives 4. The same amount is taken from the width available
        // to the item.
        const std::size_t indent = marker.size() + 1;
        std::string first = marker + " ";
        // Org numbers a list from 1 unless a counter cookie says otherwise, so a list starting at
        // 5 begins "5. [@5] ". The cookie is part of the marker and not of the text, so
        // protect_item_text does not touch it.
        if (i == 0 && a.start != 1) first += "[@" + decimal_text(a.start) + "] ";
        const std::string text =
            protect_item_text(render_org_block_list(state, list.items[i], minus(width, indent), true, true, tight));
        items.push_back(indent_item(text, first, std::string(indent, ' ')));
    }
    return join_nonempty(items, tight ? "\n" : "\n\n");
}

std::string render_bullets(OrgState& state, const Block::BulletList& list, std::uint64_t width) {
    const bool tight = !is_loose(list.items);
    std::vector<std::string> items;
    for (const Blocks& item : list.items) {
        // Points at the item itself unless a ballot box has to be replaced; only then is the item
        // copied, and the document stays unchanged. Whether this pointer still names the original
        // later decides if the text needs protection.
        const Blocks* blocks = &item;
        Blocks copy;
        if (state.task_lists && !item.empty() && (item.front().is<Block::Plain>() || item.front().is<Block::Paragraph>())) {
            const Inlines& content = item.front().is<Block::Plain>() ? item.front().as<Block::Plain>().content
                                                                     : item.front().as<Block::Paragraph>().content;
            if (!content.empty() && content.front().is<Inline::Text>()) {
                const std::string_view t = content.front().as<Inline::Text>().text.view();
                // Each ballot box character takes three bytes in UTF-8, hence the length here and
                // in the substr below. An unchecked box in front of " buy" turns into "[ ] buy", a
                // crossed one into "[X] buy".
                const bool empty_box = t.substr(0, 3) == "\u2610";
                const bool checked = t.substr(0, 3) == "\u2612";
                if (empty_box || checked) {
                    copy = item;
                    Block& first = copy.front();
                    Inlines& c = first.is<Block::Plain>() ? first.as<Block::Plain>().content : first.as<Block::Paragraph>().content;
                    c.front() = Inline::Text{SmallString(std::string(empty_box ? "[ ]" : "[X]") + std::string(t.substr(3)))};
                    blocks = &copy;
                }
            }
        }
        // The marker "- " takes two columns from the width, and the same two are used to indent
        // the following lines.
        std::string text = render_org_block_list(state, *blocks, minus(width, 2), true, true, tight);
        // A box made of the item's ballot box is the item's own; one in its text is text.
        if (blocks == &item) text = protect_item_text(std::move(text));
        items.push_back(indent_item(text, "- ", "  "));
    }
    return join_nonempty(items, tight ? "\n" : "\n\n");
}

std::string render_definitions(OrgState& state, const Block::DefinitionList& list, std::uint64_t width) {
    bool loose = false;
    for (const DefinitionItem& item : list.items) {
        // Only the first block of each definition decides, unlike is_loose, which looks at every
        // block of an item.
        for (const Blocks& d : item.definitions) loose = loose || (!d.empty() && d.front().is<Block::Paragraph>());
    }
    std::vector<std::string> items;
    for (const DefinitionItem& item : list.items) {
        // The definitions of one term are run together into a single block list. It is a copy, so
        // the term can be put into it without changing the document.
        Blocks blocks;
        for (const Blocks& d : item.definitions) {
            for (const Block& b : d) blocks.push_back(b);
        }
        if (blocks.empty()) {
            // A term with no definition blocks keeps its "::", without which Org would read the
            // item as a plain bullet.
            items.push_back("- " + org_line_value(render_org_inline_line(state, item.term)) + " :: ");
            continue;
        }
        Block& first = blocks.front();
        // The term and "::" are put in front of the first paragraph's own inlines rather than of
        // its rendered text, so line filling counts them: term "A" with "b" gives "- A :: b".
        if (first.is<Block::Plain>() || first.is<Block::Paragraph>()) {
            Inlines& c = first.is<Block::Plain>() ? first.as<Block::Plain>().content : first.as<Block::Paragraph>().content;
            Inlines joined = item.term;
            joined.push_back(Inline::Space{});
            joined.push_back(Inline::Text{SmallString("::")});
            joined.push_back(Inline::Space{});
            for (const Inline& x : c) joined.push_back(x);
            c = std::move(joined);
        } else {
            Inlines term = item.term;
            term.push_back(Inline::Space{});
            term.push_back(Inline::Text{SmallString("::")});
            // A list, table or code block cannot share the line with the term, so the term becomes
            // a Plain of its own in front and the joiner separates the two as usual. The reference
            // to the first block is invalid after this insert.
            blocks.insert(blocks.begin(), Block::Plain{std::move(term)});
        }
        const std::string text = render_org_block_list(state, blocks, minus(width, 2), true);
        items.push_back(indent_item(text, "- ", "  "));
    }
    return join_nonempty(items, loose ? "\n\n" : "\n");
}

// Only Plain and Paragraph content reaches the caption; other kinds are passed over. Several
// paragraphs are parted by a line break that is reduced with the rest to one line. The result is
// empty when there is nothing to show, and callers then write no caption keyword.
std::string flatten_caption(OrgState& state, const Blocks& blocks) {
    Inlines all;
    for (const Block& b : blocks) {
        const Inlines* c = b.is<Block::Plain>()       ? &b.as<Block::Plain>().content
                           : b.is<Block::Paragraph>() ? &b.as<Block::Paragraph>().content
                                                      : nullptr;
        if (c == nullptr) continue;
        if (!all.empty()) all.push_back(Inline::LineBreak{});
        for (const Inline& x : *c) all.push_back(x);
    }
    // A caption keyword holds one line.
    return org_line_value(render_org_inline_line(state, all));
}

std::vector<std::string> cell_lines(OrgState& state, const Cell& cell) {
    // The very large width keeps filling from breaking a cell's text at ordinary line lengths,
    // since each line of a cell costs the table another row.
    std::string text = render_org_block_list(state, cell.blocks, kCellWidth, false);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Runs at least once, so an empty cell gives one empty line and not an empty vector.
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // A bar in a cell would start a cell of its own.
        std::string escaped;
        for (const char c : line) {
            if (c == '|') {
                // The replacement is made before widths are measured, so the padding counts the
                // longer text that is really written.
                escaped += "\\vert{}";
            } else {
                escaped.push_back(c);
            }
        }
        lines.push_back(std::move(escaped));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The lines of a table too large to pad: each row's cells on one line without padding (a cell of
// several lines joined by spaces), up to its last cell with text, and the rule of the shortest
// cells after the head.
std::string compact_table_lines(const std::vector<std::vector<std::vector<std::string>>>& rows, std::size_t ncols,
                                std::size_t head_count) {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out.push_back('\n');
        const std::vector<std::vector<std::string>>& cells = rows[r];
        std::size_t count = cells.size();
        // A cell counts as blank when its lines are all empty, which includes a cell without
        // lines. Trailing blank cells are cut, but the count stays at 1 or more where the row has
        // cells.
        auto blank = [](const std::vector<std::string>& lines) {
            return std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); });
        };
        while (count > 1 && blank(cells[count - 1])) --count;
        out.push_back('|');
        // A row without cells still writes one empty column, so it remains a table line and does
        // not break the table in two.
        for (std::size_t c = 0; c < std::max<std::size_t>(count, 1); ++c) {
            out.push_back(' ');
            bool written = false;
            for (const std::string& line : c < cells.size() ? cells[c] : std::vector<std::string>()) {
                // Empty lines are left out of the join, so "a", "" and "b" become "a b" with a
                // single space.
                if (line.empty()) continue;
                if (written) out.push_back(' ');
                out += line;
                written = true;
            }
            out += " |";
        }
        // The rule comes after the last head row and is left out when there is no head. Three
        // columns give "|---+---+---|".
        if (head_count != 0 && r + 1 == head_count) {
            out += "\n|";
            for (std::size_t c = 0; c < ncols; ++c) out += c > 0 ? "+---" : "---";
            out.push_back('|');
        }
    }
    return out;
}

// The rows' lines, each cell in the columns where `placed` puts it (one placement per slot of a
// row, covered runs included); Org tables have no spans, so the columns a cell spans or covers
// from above stay empty.
std::string table_lines(OrgState& state, const std::vector<const Row*>& rows,
                        const std::vector<std::vector<RowSlot>>& placed, std::size_t ncols, std::size_t head_count) {
    const std::size_t nrows = rows.size();
    // A first, low estimate of the table's content from its rows, columns and cells. The bytes of
    // the text are added later, and the check is then repeated with the real measures.
    std::uint64_t content = nrows + ncols;
    for (const Row* row : rows) content += row->cells.size();
    // Every row takes a line of three columns per column at least: rows of a few cells in a table
    // of many columns go to the compact form before any slot is made.
    if (!padded_layout_fits(nrows + 1, 3 * static_cast<std::uint64_t>(ncols) + 1, content)) {
        // Here the cells are taken straight from the rows without looking at their placement, so
        // no grid of rows times columns is allocated.
        std::vector<std::vector<std::vector<std::string>>> compact(nrows);
        for (std::size_t r = 0; r < nrows; ++r) {
            for (const Cell& cell : rows[r]->cells) compact[r].push_back(cell_lines(state, cell));
        }
        return compact_table_lines(compact, ncols, head_count);
    }
    // One flat grid in row order: the cell of row r and column c is at r * ncols + c. With three
    // columns, index 7 is row 2, column 1.
    std::vector<std::vector<std::string>> slots(nrows * ncols);
    // Tells a cell with no text from a position without a cell, which look alike in the grid. The
    // compact form below needs the difference.
    std::vector<char> has_cell(nrows * ncols, 0);
    for (std::size_t r = 0; r < nrows; ++r) {
        for (const RowSlot& slot : placed[r]) {
            if (slot.empty()) continue;
            // The text goes into the column where the cell begins; further columns of its span
            // keep their empty entries.
            slots[r * ncols + slot.column] = cell_lines(state, *slot.cell);
            has_cell[r * ncols + slot.column] = 1;
        }
    }
    std::vector<std::uint64_t> widths(ncols, 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        for (const std::string& line : slots[i]) {
            // The remainder finds the column of a flat index. It depends on ncols being at least
            // 1, which render_table ensures by returning early for a table without columns.
            widths[i % ncols] = std::max<std::uint64_t>(widths[i % ncols], display_width(line));
            content += line.size();
        }
    }
    // Heights start at 1 so that a row whose positions are all empty still takes a line.
    std::vector<std::size_t> heights(nrows, 1);
    std::uint64_t line_count = head_count != 0 ? 1 : 0;
    for (std::size_t r = 0; r < nrows; ++r) {
        for (std::size_t c = 0; c < ncols; ++c) heights[r] = std::max(heights[r], slots[r * ncols + c].size());
        line_count += heights[r];
    }
    // One for the opening bar, then per column its width plus two spaces and a bar: widths 3 and 5
    // give 1 + 6 + 8 = 15.
    std::uint64_t line_width = 1;
    for (std::uint64_t w : widths) line_width += w + 3;
    if (!padded_layout_fits(line_count, line_width, content)) {
        std::vector<std::vector<std::vector<std::string>>> compact(nrows);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // Only positions holding a cell are passed on, so the compact rows list their cells in
            // order as in the early exit above. The grid is emptied by the moves and is not used
            // again.
            if (has_cell[i]) compact[i / ncols].push_back(std::move(slots[i]));
        }
        return compact_table_lines(compact, ncols, head_count);
    }
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < nrows; ++r) {
        for (std::size_t k = 0; k < heights[r]; ++k) {
            std::string line = "|";
            for (std::size_t c = 0; c < ncols; ++c) {
                const std::vector<std::string>& cell = slots[r * ncols + c];
                // Binding a reference is sound here: the conditional yields a temporary string
                // whose life is extended to that of the reference. Cells with fewer lines than the
                // row is high give empty text.
                const std::string& text = k < cell.size() ? cell[k] : std::string();
                line += " " + text;
                // Padding goes by display width and not by bytes, so wide or accented characters
                // keep the bars aligned.
                const std::uint64_t w = display_width(text);
                if (w < widths[c]) line.append(widths[c] - w, ' ');
                line += " |";
            }
            lines.push_back(std::move(line));
        }
        if (head_count != 0 && r + 1 == head_count) {
            std::string rule = "|";
            for (std::size_t c = 0; c < ncols; ++c) {
                if (c > 0) rule.push_back('+');
                // The two extra dashes cover the spaces around the text. Widths 3 and 5 give
                // "|-----+-------|", 15 characters like the rows above it.
                rule.append(widths[c] + 2, '-');
            }
            rule.push_back('|');
            lines.push_back(std::move(rule));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

std::string render_table(OrgState& state, const Table& table) {
    const std::string caption = flatten_caption(state, table.caption.blocks);
    // Holds pointers into the table in the order head, bodies, foot. The head rows must come
    // first, because table_lines finds the place of the rule by counting them.
    std::vector<const Row*> rows;
    for (const Row& r : table.head.rows) rows.push_back(&r);
    for (const Row* r : collect_body_rows(table.bodies)) rows.push_back(r);
    for (const Row& r : table.foot.rows) rows.push_back(&r);
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance); the columns widen where cells spanning down push the cells of a row past them.
    TablePadding padding(state.table_padding, table_cell_count(table));
    // Carries cells that span down from one row to the next, so the rows have to be placed in
    // order and once each.
    CoveredRows covered(padding, rows.size());
    std::vector<std::vector<RowSlot>> placed;
    placed.reserve(rows.size());
    std::size_t ncols = table.column_specs.size();
    for (const Row* row : rows) {
        placed.push_back(place_row_cells(covered, row->cells, table.column_specs.size()));
        // A row can reach past the declared columns, and the table then grows to the widest one.
        // Placement itself goes on using the declared count.
        ncols = std::max(ncols, slots_end(placed.back()));
    }
    // Without columns there is no table to write, and the caption alone remains as text.
    if (ncols == 0) return caption;
    std::string out = table_lines(state, rows, placed, ncols, table.head.rows.size());
    if (!caption.empty()) out += "\n#+caption: " + caption;
    return out;
}

// Chooses one of four forms: a named drawer, a special block for a known class, a target line in
// front of the content when there is only an identifier, or the bare content.
std::string render_div(OrgState& state, const Block::Div& div, std::uint64_t width) {
    const std::string content = render_org_block_list(state, div.blocks, width, false);
    const Attr& a = *div.attr;
    if (is_drawer_attr(a)) {
        std::string name;
        for (const SmallString& c : a.classes) {
            // The first class other than "drawer" names the drawer; is_drawer_attr has made sure
            // that there is one.
            if (c.view() != "drawer") {
                name = org_line_value(c.view());
                break;
            }
        }
        std::string out = ":" + name + ":\n";
        if (!content.empty()) out += "\n" + content + "\n";
        out += "\n:END:";
        return out;
    }
    static constexpr std::string_view kSpecial[] = {"tip", "note", "quote", "center", "warning", "caution", "important"};
    for (std::size_t i = 0; i < a.classes.size(); ++i) {
        const std::string lower = lower_ascii(a.classes[i].view());
        // The first known class wins. Case is ignored for the comparison, but the class is written
        // as it was given, so "Note" opens "#+begin_Note".
        if (std::find(std::begin(kSpecial), std::end(kSpecial), lower) == std::end(kSpecial)) continue;
        const std::string name = org_line_value(a.classes[i].view());
        std::vector<std::string> lines;
        if (!a.identifier.empty()) lines.push_back("#+name: " + org_line_value(a.identifier.view()));
        // What the block's name does not express goes on one attribute line: classes "note" and
        // "wide" with the attribute k=1 give "#+attr_html: :class wide :k 1".
        if (a.classes.size() > 1 || !a.attributes.empty()) {
            std::string attr = "#+attr_html:";
            if (a.classes.size() > 1) {
                attr += " :class";
                for (std::size_t k = 0; k < a.classes.size(); ++k) {
                    if (k != i) attr += " " + org_line_value(a.classes[k].view());
                }
            }
            for (const auto& [k, v] : a.attributes) attr += " :" + org_line_value(k.view()) + " " + org_line_value(v.view());
            lines.push_back(std::move(attr));
        }
        lines.push_back("#+begin_" + name);
        if (!content.empty()) lines.push_back(content);
        lines.push_back("#+end_" + name);
        return join_nonempty(lines, "\n");
    }
    if (!a.identifier.empty()) {
        std::string out = "<<" + org_line_value(a.identifier.view()) + ">>";
        if (!content.empty()) out += "\n" + content;
        return out;
    }
    return content;
}

// An empty result means that there is nothing to write, and the joiner then leaves out the
// separator too.
std::string render_block(OrgState& state, const Block& block, std::uint64_t width, bool first_in_item) {
    switch (block.kind()) {
        case Block::Kind::Plain: return render_paragraph(state, block.as<Block::Plain>().content, width, first_in_item);
        case Block::Kind::Paragraph:
            return render_paragraph(state, block.as<Block::Paragraph>().content, width, first_in_item);
        case Block::Kind::LineBlock: {
            std::vector<std::string> lines;
            for (const Inlines& line : block.as<Block::LineBlock>().lines) {
                const std::string text = org_line_value(render_org_inline_line(state, line));
                // A line that reads as a keyword would end the verse block.
                lines.push_back(text.empty() ? text : "  " + protect_org_lines(text, true));
            }
            // Joined by hand and not with join_nonempty, because the empty lines of a verse belong
            // to it and must be kept.
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) joined.push_back('\n');
                joined += lines[i];
            }
            return joined.empty() ? "#+begin_verse\n#+end_verse" : "#+begin_verse\n" + joined + "\n#+end_verse";
        }
        case Block::Kind::CodeBlock: return render_code(block.as<Block::CodeBlock>());
        case Block::Kind::Raw: {
            const Block::Raw& raw = block.as<Block::Raw>();
            const std::string format = lower_ascii(raw.format.view());
            // These formats go out without escaping, since Org reads its own syntax and embedded
            // LaTeX directly. Format names are compared without regard to case.
            if (format == "org" || format == "latex" || format == "tex") return strip_line_feeds(raw.text.view());
            if (format == "html") {
                // The export block form: the older "#+begin_html" is deprecated syntax to Org.
                const std::string text = strip_line_feeds(raw.text.view());
                if (text.empty()) return "#+begin_export html\n#+end_export";
                // The escaping keeps a line such as "#+end_export" inside the HTML from closing
                // the block; the indentation comes on top of it.
                return "#+begin_export html\n" + indent_lines(escape_code_lines(text), "  ", "  ") + "\n#+end_export";
            }
            // Raw text for other formats has no use in Org and is dropped.
            return {};
        }
        case Block::Kind::BlockQuote: {
            const std::string content = render_org_block_list(state, block.as<Block::BlockQuote>().blocks, width, false);
            return content.empty() ? "#+begin_quote\n#+end_quote" : "#+begin_quote\n" + content + "\n#+end_quote";
        }
        case Block::Kind::OrderedList: return render_ordered(state, block.as<Block::OrderedList>(), width);
        case Block::Kind::BulletList: return render_bullets(state, block.as<Block::BulletList>(), width);
        case Block::Kind::DefinitionList: return render_definitions(state, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header: return render_header(state, block.as<Block::Header>());
        case Block::Kind::HorizontalRule: return "--------------";
        case Block::Kind::Table: return render_table(state, *block.as<Block::Table>().table);
        case Block::Kind::Figure: {
            const Block::Figure& f = block.as<Block::Figure>();
            std::string content = render_org_block_list(state, f.blocks, width, false);
            // Built from the inside out: the target goes in front of the content, then the caption
            // in front of both, so the caption line comes first.
            if (!f.attr->identifier.empty()) content = "<<" + org_line_value(f.attr->identifier.view()) + ">>\n" + content;
            const std::string caption = flatten_caption(state, f.caption->blocks);
            if (!caption.empty()) content = "#+caption: " + caption + "\n" + content;
            return content;
        }
        case Block::Kind::Div: return render_div(state, block.as<Block::Div>(), width);
    }
    return {};
}

// Renders blocks one at a time and writes each after the separator its predecessor asks for.
template <class Out>
class OrgBlockJoiner {
public:
    OrgBlockJoiner(OrgState& state, Out& out, std::uint64_t width, bool first_in_item, bool after_marker,
                   bool document_level = false, bool tight_item = false)
        : state_(state), out_(out), width_(width), first_(first_in_item), after_marker_(after_marker),
          document_level_(document_level), tight_item_(tight_item) {}

    void add(const Block& block) {
        const std::string text = render_block(state_, block, width_, first_);
        // Leaves previous_ and first_ as they were. If a dropped raw block stands between two
        // lists, the lists still count as neighbours and are kept apart, and a block after an
        // empty first one still counts as the first.
        if (text.empty()) return;
        if (previous_) {
            // In an item of a tight list a blank line would make the list loose: one line feed
            // parts the blocks, except two texts, which one line feed would run together.
            const auto is_text = [](Block::Kind k) { return k == Block::Kind::Plain || k == Block::Kind::Paragraph; };
            const bool keep = !tight_item_ || previous_->raw_org || block.is<Block::Raw>() ||
                              (is_text(previous_->kind) && is_text(block.kind()));
            // Blocks that do not keep their ordinary separator get the single line feed. Outside
            // tight items the ordinary one is used throughout.
            out_.append(keep ? separator(*previous_, block) : "\n");
            // Org carries a list on over one blank line, so a list right after another would
            // become part of it; two blank lines end it. They would also end a note or the list
            // around an item, so only the document's own lists are kept apart.
            if (document_level_ && is_list_kind(previous_->kind) && is_list_kind(block.kind())) out_.push_back('\n');
        }
        // Org reads blocks, tables, rules and nested lists only at a line start, never on an
        // item's marker line or a note's label line: such a first block starts on the next line.
        if (after_marker_ && !previous_ && !block.is<Block::Plain>() && !block.is<Block::Paragraph>() &&
            !block.is<Block::Header>()) {
            out_.push_back('\n');
        }
        out_.append(text);
        // Recorded after the separator was chosen, as the members read above must still describe
        // the block before this one.
        previous_.emplace(block);
        first_ = false;
    }

private:
    // This and the output are references, so both must outlive the joiner. Renderers change the
    // state while blocks are added.
    OrgState& state_;
    Out& out_;
    std::uint64_t width_;
    bool first_;
    bool after_marker_;
    bool document_level_;
    bool tight_item_;
    // Empty until a block with text has been written, which also marks the place where a first
    // block may have to leave the marker's line.
    std::optional<PreviousBlock> previous_;
};

// Both entry points start from here, so whole and streamed writing share the same settings. The
// padding allowance is set once and is then drawn on by the tables of the whole document.
OrgState top_level_state(const WriterOptions& options) {
    OrgState state;
    state.columns = options.columns_or_default();
    state.smart = options.extensions.has(Extension::smart);
    state.task_lists = options.extensions.has(Extension::task_lists);
    state.citations = options.extensions.has(Extension::citations);
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    return state;
}

}  // namespace

std::string render_org_block_list(OrgState& state, const Blocks& blocks, std::uint64_t width, bool first_in_item) {
    // Without a separate flag, being first in an item also means standing after its marker.
    return render_org_block_list(state, blocks, width, first_in_item, first_in_item);
}

std::string render_org_block_list(OrgState& state, const Blocks& blocks, std::uint64_t width, bool first_in_item,
                                  bool after_marker, bool tight_item) {
    std::string out;
    // Each nested list of blocks gets a joiner of its own, so separators never depend on blocks
    // outside the container. The document-level flag is false here, which keeps the second blank
    // line between lists out of items, quotes and notes.
    OrgBlockJoiner<std::string> joiner(state, out, width, first_in_item, after_marker, false, tight_item);
    for (const Block& block : blocks) joiner.add(block);
    return out;
}

std::string render_org_blocks(OrgState& state, const Blocks& blocks, std::uint32_t columns, bool nested) {
    return render_org_block_list(state, blocks, columns, nested);
}

// Adds to the state's identifiers and does not clear them, so the streamed writer can call it once
// per batch. It must run before the blocks are rendered.
void collect_org_ids(OrgState& state, const Blocks& blocks) {
    // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. It
    // holds pointers into the tree, which must not change during the walk. The last block pushed
    // is visited first, which is harmless as identifiers are only gathered.
    std::vector<const Block*> work;
    auto add = [&](const Blocks& list) {
        for (const Block& b : list) work.push_back(&b);
    };
    auto add_rows = [&](const std::vector<Row>& rows) {
        for (const Row& row : rows)
            for (const Cell& cell : row.cells) add(cell.blocks);
    };
    add(blocks);
    while (!work.empty()) {
        const Block& block = *work.back();
        work.pop_back();
        const auto target = [&](const Attr& a) {
            if (!a.identifier.empty()) state.target_ids.emplace(a.identifier.view());
        };
        switch (block.kind()) {
            case Block::Kind::Header: {
                const Attr& a = *block.as<Block::Header>().attr;
                // Heading identifiers are kept apart from the others because render_header writes
                // them as a CUSTOM_ID property, not as a target or name.
                if (!a.identifier.empty()) state.custom_ids.emplace(a.identifier.view());
                break;
            }
            case Block::Kind::CodeBlock: target(*block.as<Block::CodeBlock>().attr); break;
            case Block::Kind::Div: {
                const auto& div = block.as<Block::Div>();
                // render_div writes no identifier for a named drawer, so there would be nothing
                // for a link to reach. Its content is still searched.
                if (!is_drawer_attr(*div.attr)) target(*div.attr);
                add(div.blocks);
                break;
            }
            case Block::Kind::Figure: {
                const auto& figure = block.as<Block::Figure>();
                target(*figure.attr);
                add(figure.blocks);
                add(figure.caption->blocks);
                break;
            }
            case Block::Kind::BlockQuote: add(block.as<Block::BlockQuote>().blocks); break;
            case Block::Kind::OrderedList:
                for (const Blocks& item : block.as<Block::OrderedList>().items) add(item);
                break;
            case Block::Kind::BulletList:
                for (const Blocks& item : block.as<Block::BulletList>().items) add(item);
                break;
            case Block::Kind::DefinitionList:
                for (const DefinitionItem& item : block.as<Block::DefinitionList>().items)
                    for (const Blocks& definition : item.definitions) add(definition);
                break;
            case Block::Kind::Table: {
                const Table& table = *block.as<Block::Table>().table;
                add_rows(table.head.rows);
                for (const TableBody& body : table.bodies) {
                    add_rows(body.head_rows);
                    add_rows(body.body_rows);
                }
                add_rows(table.foot.rows);
                break;
            }
            default: break;
        }
    }
}

Result<std::string> write_org(const Document& document, const WriterOptions& options) {
    OrgState state = top_level_state(options);
    // Done for the whole document before the first block is rendered, so a link can find a heading
    // that comes later.
    collect_org_ids(state, document.blocks);
    std::string body;
    OrgBlockJoiner<std::string> joiner(state, body, state.columns, false, false, true);
    for (const Block& block : document.blocks) joiner.add(block);
    // The notes are read after the loop, once rendering has collected them. The joiner still
    // refers to the moved body and must not be used from here on.
    return join_rendered_blocks(std::move(body), state.notes);
}

namespace {

// An internal link is written by whether its identifier is a heading's, another block's or none
// in the whole document, later blocks included. A block whose internal links all name headings
// already met is written at once; any other block waits, with every block after it, until those
// headings turn up, or until the end: the tree is then held only from such a link on.
Result<OutputBuffer> write_org_streamed(BlockStream& stream, const WriterOptions& options) {
    OrgState state = top_level_state(options);
    OutputBuffer out = streamed_output_buffer(options);
    // A single joiner lasts for the whole stream, so separators come out right across the borders
    // of batches.
    OrgBlockJoiner<OutputBuffer> joiner(state, out, state.columns, false, false, true);
    FreedMemoryPacer pacer;
    // Writes the blocks in order and destroys each one as soon as it is written, so memory goes
    // down while the output grows. The joiner keeps only its small PreviousBlock.
    const auto write = [&](Blocks& blocks) {
        for (Block& block : blocks) {
            joiner.add(block);
            { const Block released = std::move(block); }
            pacer.output_at(out.size());
        }
        blocks.clear();
    };
    Blocks held;
    std::unordered_set<std::string> awaited;  // named by a held link, not a heading's identifier yet
    Blocks batch;
    while (stream.next(batch)) {
        // Comes before the links are looked at, so a link to a heading in the same batch is
        // resolved at once and does not hold the batch back.
        collect_org_ids(state, batch);
        // Removes what this batch's headings have resolved. A link to a block that is not a
        // heading, or to nothing, stays awaited and holds the blocks until the end.
        std::erase_if(awaited, [&](const std::string& id) { return state.custom_ids.contains(id); });
        for_each_link_target(batch, [&](Target& target) {
            const std::string_view url = target.url.view();
            // Only "#" followed by at least one character is an internal link; a bare "#" and
            // other addresses never cause waiting.
            if (url.size() < 2 || url.front() != '#') return;
            std::string id(url.substr(1));
            if (!state.custom_ids.contains(id)) awaited.insert(std::move(id));
        });
        // Both must be empty: with blocks still held, writing this batch now would put it before
        // them.
        if (held.empty() && awaited.empty()) {
            write(batch);
            continue;
        }
        batch.move_elements_to(held);
        // Once nothing is awaited, everything held goes out in order, this batch included, and the
        // next batch can be written directly again.
        if (awaited.empty()) write(held);
    }
    // The stream has ended, so the headings are all known, and identifiers still awaited belong to
    // none of them. Nothing happens here if no blocks are held.
    write(held);
    // Notes come last because rendering adds to them up to the final block. A blank line goes
    // before each one unless the output is still empty.
    for (const std::string& note : state.notes) {
        if (out.size() > 0) out.append("\n\n");
        out.append(note);
    }
    drop_trailing_line_feeds(out);
    return out;
}

constexpr Writer org_writer_table() {
    // Offers both ways of writing in one table: write_org for a complete document and
    // write_org_streamed for blocks that arrive in batches.
    return with_streamed_write<write_org_streamed>(
        make_text_writer<kOrgAnswers, write_org>());
}

}  // namespace

const Writer kOrgWriterTable = org_writer_table();

}  // namespace varne
