// The tabular environments: the body is cut into rows and cells as text, and every cell is
// parsed on its own.
#include <limits>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/latex/latex_internal.h"

namespace varne::latex {

namespace {

// Passes over spaces and one braced group (nested braces counted) from `i`.
std::size_t skip_group(std::u32string_view text, std::size_t i) {
    while (i < text.size() && text[i] == U' ') ++i;
    if (i >= text.size() || text[i] != U'{') return i;
    int depth = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == U'{') ++depth;
        else if (text[i] == U'}' && --depth == 0) return i + 1;
    }
    return i;
}

// The rule command at `i`: the position after it and its groups, and whether it can mark a head.
std::optional<std::pair<std::size_t, bool>> skip_table_rule(std::u32string_view chars, std::size_t i) {
    if (i >= chars.size() || chars[i] != U'\\') return std::nullopt;
    std::size_t j = i + 1;
    std::string name;
    while (j < chars.size() && is_ascii_letter(chars[j]) && name.size() < 16) name.push_back(static_cast<char>(chars[j++]));
    bool kind;
    if (name == "hline" || name == "cline" || name == "toprule" || name == "midrule" || name == "cmidrule" ||
        name == "bottomrule") {
        kind = true;
    } else if (name == "hdashline" || name == "specialrule") {
        kind = false;
    } else {
        return std::nullopt;
    }
    if (j < chars.size() && is_ascii_letter(chars[j])) return std::nullopt;
    while (j < chars.size() && (chars[j] == U'(' || chars[j] == U'[' || chars[j] == U'{')) {
        const char32_t closer = chars[j] == U'(' ? U')' : chars[j] == U'[' ? U']' : U'}';
        const std::size_t close = chars.find(closer, j + 1);
        j = close == std::u32string_view::npos ? chars.size() : close + 1;
    }
    return std::pair{j, kind};
}

std::optional<std::pair<std::u32string, std::size_t>> read_group_at(std::u32string_view chars, std::size_t i) {
    while (i < chars.size() && chars[i] == U' ') ++i;
    if (i >= chars.size() || chars[i] != U'{') return std::nullopt;
    int depth = 0;
    for (std::size_t j = i; j < chars.size(); ++j) {
        if (chars[j] == U'{') ++depth;
        else if (chars[j] == U'}' && --depth == 0) return std::pair{std::u32string(chars.substr(i + 1, j - i - 1)), j + 1};
    }
    return std::nullopt;
}

std::optional<std::int32_t> parse_span(std::u32string_view text) {
    text = trim_u32(text);
    if (!text.empty() && text.front() == U'+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char32_t c : text) {
        if (c < U'0' || c > U'9') return std::nullopt;
        n = n * 10 + (c - U'0');
        if (n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    if (n <= 0) return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// The body without its comments: an unescaped "%" hides the rest of its line, line feed kept.
std::u32string strip_comments(std::u32string_view body) {
    std::u32string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char32_t c = body[i];
        if (c == U'\\' && i + 1 < body.size()) {
            out.push_back(c);
            out.push_back(body[++i]);
            continue;
        }
        if (c == U'%') {
            while (i + 1 < body.size() && body[i + 1] != U'\n') ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void append_ascii(std::u32string& out, std::string_view text) {
    for (char ch : text) out.push_back(static_cast<char32_t>(static_cast<unsigned char>(ch)));
}

bool defines_macros(const MacroScope* scope) {
    for (; scope != nullptr; scope = scope->parent.get())
        if (!scope->table.empty()) return true;
    return false;
}

// The body with the user macros that stand outside braces expanded, as TeX expands them while it
// looks for the "&" and "\\" that end cells and rows, so that a macro can give whole cells or
// rows. Macros inside braces are left to the cell that holds them, and comments as they are.
std::u32string expand_body_macros(LatexParserState& state, std::u32string body) {
    if (!state.has(Extension::latex_macros) || !defines_macros(state.macros.get())) return body;
    LatexParserState sub = make_sub_parser(state, std::move(body), state.expansion_depth);
    std::u32string out;
    int depth = 0;
    for (;;) {
        const char32_t c = current(sub);
        if (c == kNoChar) break;
        if (c == U'%') {
            while (current(sub) != kNoChar && current(sub) != U'\n') {
                out.push_back(current(sub));
                advance_input(sub);
            }
            continue;
        }
        if (c == U'\\') {
            if (depth == 0 && expand_latex_macro(sub)) continue;
            if (const auto name = peek_control_word(sub)) {
                out.push_back(c);
                append_ascii(out, *name);
                for (std::size_t i = 0; i <= name->size(); ++i) advance_input(sub);
                // A name that ends a macro's text does not run on into the letters after it.
                if (is_ascii_letter(current(sub))) out.push_back(U' ');
                continue;
            }
            out.push_back(c);
            advance_input(sub);
            if (current(sub) == kNoChar) break;
            out.push_back(current(sub));
            advance_input(sub);
            continue;
        }
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        out.push_back(c);
        advance_input(sub);
    }
    return out;
}

// The row candidates: the text split at every "\\" outside braces.
std::vector<std::u32string> split_rows(std::u32string_view text) {
    std::vector<std::u32string> rows(1);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\\' && i + 1 < text.size()) {
            if (text[i + 1] == U'\\' && depth == 0) {
                rows.emplace_back();
            } else {
                rows.back().push_back(c);
                rows.back().push_back(text[i + 1]);
            }
            ++i;
            continue;
        }
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        rows.back().push_back(c);
    }
    return rows;
}

bool is_minipage(const Block& block) {
    const auto* div = block.get_if<Block::Div>();
    return div != nullptr && div->attr->classes.size() == 1 && div->attr->classes.front() == "minipage";
}

// A cell's text read as blocks: a cell of one paragraph holds it as one Plain; a minipage that
// fills the cell only lays its content out.
Blocks read_cell_blocks(LatexParserState& state, std::u32string text) {
    LatexParserState sub = make_sub_parser(state, std::move(text), state.expansion_depth);
    Blocks blocks = parse_latex_blocks(sub, BlockStop{BlockStopKind::EndOfInput, {}});
    while (blocks.size() == 1 && is_minipage(blocks.front())) {
        Blocks inner = std::move(blocks.front().as<Block::Div>().blocks);
        blocks = std::move(inner);
    }
    if (blocks.size() == 1) {
        if (auto* p = blocks.front().get_if<Block::Paragraph>()) {
            Inlines inlines = std::move(p->content);
            blocks.front() = Block::Plain{std::move(inlines)};
        }
    }
    return blocks;
}

// A cell read from its text, which it takes over: the text of a cell nested in another is the
// only copy kept while the inner table is read.
Cell read_cell(LatexParserState& state, std::u32string text) {
    Cell cell;
    const std::u32string_view trimmed = trim_u32(text);
    if (trimmed.size() >= 12 && trimmed.substr(0, 12) == U"\\multicolumn") {
        auto count = read_group_at(trimmed, 12);
        auto spec = count ? read_group_at(trimmed, count->second) : std::nullopt;
        auto inner = spec ? read_group_at(trimmed, spec->second) : std::nullopt;
        if (inner) {
            if (const auto span = parse_span(count->first)) {
                cell.column_span = *span;
                const std::vector<Alignment> aligns = parse_column_spec(spec->first);
                cell.alignment = aligns.empty() ? Alignment::Default : aligns.front();
                std::u32string().swap(text);
                cell.blocks = read_cell_blocks(state, std::move(inner->first));
                return cell;
            }
        }
    }
    const std::size_t from = static_cast<std::size_t>(trimmed.data() - text.data());
    text.erase(from + trimmed.size());
    text.erase(0, from);
    cell.blocks = read_cell_blocks(state, std::move(text));
    return cell;
}

}  // namespace

std::vector<Alignment> parse_column_spec(std::u32string_view text) {
    std::vector<Alignment> out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = text[i++];
        switch (c) {
            case U'l': out.push_back(Alignment::Left); break;
            case U'r': out.push_back(Alignment::Right); break;
            case U'c': out.push_back(Alignment::Center); break;
            case U'p':
            case U'm':
            case U'b':
            case U'X':
                out.push_back(Alignment::Left);
                i = skip_group(text, i);
                break;
            case U'!':
            case U'<':
            case U'>':
            case U'@': i = skip_group(text, i); break;
            case U'*':
                i = skip_group(text, i);
                i = skip_group(text, i);
                break;
            default: break;
        }
    }
    return out;
}

Block read_latex_tabular(LatexParserState& state, const std::string& name) {
    if (name == "tabular*" || name == "tabularx" || name == "tabulary") read_braced_argument(state);
    read_optional_argument(state);
    const std::u32string spec = read_braced_argument(state).value_or(std::u32string());
    Table table;
    for (Alignment a : parse_column_spec(spec)) table.column_specs.push_back(ColumnSpec{ColumnWidth::default_width(), a});
    const std::int64_t ncols = static_cast<std::int64_t>(
        std::min<std::size_t>(table.column_specs.size(), std::numeric_limits<std::int32_t>::max()));

    // User macros outside braces are expanded first; then comments go, so that a commented-out
    // "&" or "\\" splits nothing; then line ends outside braces become spaces, and rows are cut
    // at "\\" outside braces. Each step frees the text of the step before it, and each row and
    // cell its own text once read, so that only one copy of a table's text is held while the
    // tables nested in it are read.
    std::vector<std::u32string> candidates;
    {
        std::u32string text = expand_body_macros(state, read_environment_body(state, name));
        skip_begin_end_marker(state, "\\end");
        state.shared->table_text_left -= std::min<std::uint64_t>(state.shared->table_text_left, text.size());
        text = strip_comments(text);
        std::u32string joined;
        {
            const std::vector<std::u32string> lines = split_top_level(text, U'\n');
            std::u32string().swap(text);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) joined.push_back(U' ');
                joined += lines[i];
            }
        }
        candidates = split_rows(joined);
    }

    std::vector<Row> rows;
    bool pending = false;
    bool head = false;
    for (std::u32string& candidate : candidates) {
        std::u32string_view text = candidate;
        std::size_t i = 0;
        bool seen = false;
        for (;;) {
            while (i < text.size() && unicode::is_white_space(text[i])) ++i;
            const auto rule = skip_table_rule(text, i);
            if (!rule) break;
            i = rule->first;
            seen = seen || rule->second;
        }
        const std::u32string_view rest = trim_u32(text.substr(i));
        if (rest.empty()) {
            pending = pending || seen;
            continue;
        }
        if ((pending || seen) && rows.size() == 1) head = true;
        std::u32string cleaned;
        for (std::size_t j = 0; j < rest.size();) {
            if (const auto rule = skip_table_rule(rest, j)) {
                j = rule->first;
                continue;
            }
            cleaned.push_back(rest[j++]);
        }
        std::u32string().swap(candidate);
        std::vector<std::u32string> cell_texts = split_top_level(cleaned, U'&');
        std::u32string().swap(cleaned);
        Row row;
        for (std::u32string& cell_text : cell_texts) row.cells.push_back(read_cell(state, std::move(cell_text)));
        rows.push_back(std::move(row));
        pending = false;
    }

    // A span reaches at most to the last column of the column spec; short rows are filled to
    // the column count, within the padding allowance.
    std::uint64_t own_cells = 0;
    for (Row& row : rows) {
        own_cells += row.cells.size();
        std::int64_t at = 0;
        for (Cell& cell : row.cells) {
            if (ncols > 0 && at < ncols && cell.column_span > ncols - at)
                cell.column_span = static_cast<std::int32_t>(ncols - at);
            at += cell.column_span;
        }
    }
    TablePadding padding(state.shared->table_padding, own_cells);
    for (Row& row : rows) {
        std::int64_t sum = 0;
        for (const Cell& cell : row.cells) sum += cell.column_span;
        if (sum < ncols) row.cells.resize(row.cells.size() + padding.take(static_cast<std::uint64_t>(ncols - sum)));
    }

    TableBody tbody;
    if (head || (rows.size() == 1 && pending)) {
        table.head.rows.push_back(std::move(rows.front()));
        for (std::size_t r = 1; r < rows.size(); ++r) tbody.body_rows.push_back(std::move(rows[r]));
    } else {
        tbody.body_rows = std::move(rows);
    }
    table.bodies.push_back(std::move(tbody));
    return Block::Table{std::move(table)};
}

void attach_table_caption(Blocks& blocks, const Blocks& caption, const std::optional<std::string>& label) {
    for (Block& b : blocks) {
        if (auto* t = b.get_if<Block::Table>()) {
            t->table->caption = Caption{std::nullopt, caption};
            if (label) t->table->attr.identifier = SmallString(*label);
            return;
        }
    }
}

}  // namespace varne::latex
