// The man reader: input lines, the request dispatcher that turns roff requests into blocks, and
// the requests that read lines of their own (title, code blocks, links, option synopsis).
#include <string>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/man/man_reader.h"
#include "varne-readers/readers.h"

namespace varne {

namespace man {

namespace {

// Logical input lines: split at line feeds (one carriage return before each dropped), and a
// line that ends in an odd number of backslashes joined with the next one.
std::vector<std::string> input_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string buffer;
    std::size_t trailing_backslashes = 0;  // of `buffer`, kept as pieces are added
    bool open = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', from);
        std::string_view piece = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        std::size_t piece_run = 0;
        while (piece_run < piece.size() && piece[piece.size() - 1 - piece_run] == '\\') ++piece_run;
        trailing_backslashes = piece_run == piece.size() ? trailing_backslashes + piece_run : piece_run;
        buffer += piece;
        open = true;
        if (trailing_backslashes % 2 == 1) {
            buffer.pop_back();
            --trailing_backslashes;
        } else {
            lines.push_back(std::move(buffer));
            buffer.clear();
            trailing_backslashes = 0;
            open = false;
        }
        if (lf == std::string_view::npos) break;
        from = lf + 1;
    }
    if (open) lines.push_back(std::move(buffer));
    return lines;
}

void flush_man_paragraph(Inlines& inlines, Blocks& blocks, bool& started) {
    Inlines kept = trim_inline_spaces(std::move(inlines));
    inlines = Inlines{};
    // A long paragraph, done growing, gives back the room it grew into: the heap shrinks its
    // block where it stands.
    if ((kept.capacity() - kept.size()) * sizeof(Inline) >= (std::size_t{1} << 20)) kept.shrink_to_fit();
    if (!kept.empty() || started) blocks.push_back(Block::Paragraph{std::move(kept)});
    started = false;
}

// The text argument of a request: its arguments joined with single spaces, or the next line
// when it has none.
std::string text_argument(ManState& state, std::string_view arguments) {
    if (arguments.empty()) return state.take_next_line().value_or(std::string());
    return joined_arguments(arguments);
}

// The words a font request sets: its arguments, or the next line when it has none, unless that
// line is a request, which is read as a request (".B" alone above ".IP KEY" leaves the tag a
// tag): then none, and the font request adds nothing.
std::optional<std::string> font_argument(ManState& state, std::string_view arguments, bool joined) {
    if (!arguments.empty()) return joined ? joined_arguments(arguments) : std::string(arguments);
    if (!state.exhausted() && parse_control_line(state.current())) return std::nullopt;
    return state.take_next_line().value_or(std::string());
}

SmallString header_identifier(ManState& state, const Inlines& title) {
    if (state.identifier_style == IdentifierStyle::None) return {};
    const SmallString text = stringify_inlines(title);
    const bool gfm = state.identifier_style == IdentifierStyle::Gfm;
    SmallString base = gfm ? make_gfm_identifier(text) : make_auto_identifier(text);
    if (state.ascii_identifiers) {
        base = fold_to_ascii(base);
        if (!gfm) {
            std::size_t first = 0;
            while (first < base.size() && !((base[first] >= 'a' && base[first] <= 'z') ||
                                            (base[first] >= 'A' && base[first] <= 'Z'))) {
                ++first;
            }
            base = SmallString(base.view().substr(first));
        }
    }
    return unique_identifier(state.identifiers, base, '-');
}

bool is_font_request(std::string_view name) {
    return name == "B" || name == "I" || alternating_font_pair(name).has_value();
}

}  // namespace

// --- Lines and state ---

bool is_comment_line(std::string_view line) {
    return line.size() >= 3 && (line[0] == '.' || line[0] == '\'') && line[1] == '\\' &&
           (line[2] == '"' || line[2] == '#');
}

std::optional<ControlLine> parse_control_line(std::string_view line) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) return std::nullopt;
    std::size_t i = 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t name_start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    ControlLine control{line.substr(name_start, i - name_start), {}};
    while (i < line.size() && is_blank(line[i])) ++i;
    control.arguments = line.substr(i);
    return control;
}

ManState::ManState(std::vector<std::string> input_lines, std::uint64_t input_bytes) : lines(std::move(input_lines)) {
    strings.expansion_budget = man_expansion_budget(input_bytes);
    table_padding = TablePaddingAllowance(input_bytes);
}

std::string_view ManState::current() const noexcept {
    const std::string& line = pending_lines.empty() ? lines[position] : pending_lines.back();
    return std::string_view(line).substr(line_offset);
}

void ManState::consume() noexcept {
    line_offset = 0;
    if (!pending_lines.empty()) {
        pending_lines.pop_back();
    } else if (position < lines.size()) {
        ++position;
    }
}

std::optional<std::string> ManState::take_next_line() {
    if (exhausted()) return std::nullopt;
    std::string line(current());
    consume();
    return line;
}

void ManState::replace_current_line(std::string_view rest) noexcept {
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    if (i == rest.size()) {
        consume();
        return;
    }
    line_offset += current().size() - (rest.size() - i);
}

std::optional<FontPair> alternating_font_pair(std::string_view name) {
    if (name.size() != 2) return std::nullopt;
    auto font = [](char c) -> std::optional<ManFont> {
        if (c == 'B') return ManFont::Bold;
        if (c == 'I') return ManFont::Italic;
        if (c == 'R') return ManFont::Roman;
        return std::nullopt;
    };
    const auto even = font(name[0]);
    const auto odd = font(name[1]);
    if (!even || !odd || name[0] == name[1]) return std::nullopt;
    return FontPair{*even, *odd};
}

void append_with_space(Inlines& inlines, Inlines more) {
    if (more.empty()) return;
    if (!inlines.empty() && !inlines.back().is<Inline::LineBreak>()) inlines.push_back(Inline::Space{});
    for (Inline& in : more) inlines.push_back(std::move(in));
}

// --- The dispatcher ---

Blocks parse_man_requests(ManState& state, bool stop_at_re, bool in_list_item) {
    Blocks blocks;
    Inlines inlines;
    bool started = false;
    int flat_rs = 0;  // ".RS" read flat at the nesting cap, each waiting for its ".RE"
    // The text before ended with "\c" right after a word: what comes next joins that word.
    bool glued = false;
    // The font a text line leaves open goes on in the text lines after it, as roff sets them;
    // a request ends it.
    RoffFonts fonts;
    auto flush = [&] {
        flush_man_paragraph(inlines, blocks, started);
        glued = false;
        fonts = RoffFonts{};
    };
    // `leading_blank`: the new text begins with a blank of its own, which a "\c" does not take.
    auto append = [&](Inlines more, bool leading_blank = false) {
        if (glued && !leading_blank) {
            for (Inline& in : more) inlines.push_back(std::move(in));
        } else {
            append_with_space(inlines, std::move(more));
        }
        started = true;
    };
    // Request arguments that end with "\c" glue what follows to their last word.
    auto glue_after = [&](std::string_view text) { glued = ends_with_continuation(text); };
    auto append_blocks = [&](Blocks more) {
        for (Block& b : more) blocks.push_back(std::move(b));
    };

    for (;;) {
        count_work(1);
        if (state.exhausted()) {
            flush();
            return blocks;
        }
        const std::string_view view = state.current();
        if (view.empty()) {
            flush();
            state.consume();
            continue;
        }
        if (is_comment_line(view)) {
            state.consume();
            continue;
        }
        const auto peeked = parse_control_line(view);
        if (!peeked) {
            const ManFont open_font = fonts.run_open ? fonts.current : ManFont::Roman;
            RoffText parsed = parse_roff_text_with_edges(view, state.strings, &fonts);
            const bool continues = ends_with_continuation(view) && !parsed.trailing_blank;
            state.consume();
            // A run in the font the line before left open is one run with that line's last.
            if (!inlines.empty() && !parsed.inlines.empty() &&
                join_font_runs(inlines.back(), parsed.inlines.front(), open_font, !glued || parsed.leading_blank)) {
                for (std::size_t i = 1; i < parsed.inlines.size(); ++i) inlines.push_back(std::move(parsed.inlines[i]));
                started = true;
            } else {
                append(std::move(parsed.inlines), parsed.leading_blank);
            }
            glued = continues;
            continue;
        }
        // A line break keeps the font, and link text is set in the font around it.
        if (peeked->name != "br" && peeked->name != "UR" && peeked->name != "MT") fonts = RoffFonts{};
        // These read the request line in place (a conditional may cut it and read it again).
        if (peeked->name == "if" || peeked->name == "ie" || peeked->name == "el") {
            apply_conditional(state, peeked->name, peeked->arguments);
            continue;
        }
        if (peeked->name.substr(0, 4) == "el\\{") {
            // ".el\{" opens its block without a blank after the name.
            const std::string_view block = view.substr(static_cast<std::size_t>(peeked->name.data() + 2 - view.data()));
            apply_conditional(state, "el", block);
            continue;
        }
        if (peeked->name == "de" || peeked->name == "de1") {
            define_man_macro(state, peeked->arguments);
            continue;
        }
        if (peeked->name == "ig") {
            skip_ignored_block(state, peeked->arguments);
            continue;
        }

        const std::string line(view);
        const ControlLine request = *parse_control_line(line);
        const std::string_view name = request.name;
        const std::string_view args = request.arguments;

        if (name == "B" || name == "I" || name == "SB") {
            state.consume();
            if (const auto text = font_argument(state, args, true)) {
                append(parse_text_in_font(name == "I" ? ManFont::Italic : ManFont::Bold, *text, state.strings));
                glue_after(*text);
            }
        } else if (name == "SM") {
            state.consume();
            if (const auto text = font_argument(state, args, true)) {
                append(parse_roff_text(*text, state.strings));
                glue_after(*text);
            }
        } else if (name == "P" || name == "PP" || name == "LP" || name == "HP") {
            flush();
            if (in_list_item) return blocks;
            state.consume();
        } else if (name == "SH" || name == "SS") {
            flush();
            if (stop_at_re || in_list_item) return blocks;
            state.consume();
            Inlines title = parse_roff_text(text_argument(state, args), state.strings);
            SmallString identifier = header_identifier(state, title);
            blocks.push_back(Block::Header{name == "SH" ? 1 : 2, Attr{std::move(identifier), {}, {}}, std::move(title)});
        } else if (name == "TP" || name == "IP") {
            flush();
            if (in_list_item) return blocks;
            if (state.can_nest()) {
                append_blocks(parse_man_list_items(state));
            } else {
                append_blocks(read_flat_list_item(state));
            }
        } else if (name == "TQ") {
            flush();
            if (in_list_item) return blocks;
            state.consume();
        } else if (name == "RS") {
            flush();
            state.consume();
            if (!state.can_nest()) {
                ++flat_rs;
                continue;
            }
            Blocks nested;
            {
                NestingLevel level(state);
                ++state.open_rs;
                nested = parse_man_requests(state, true, false);
                --state.open_rs;
            }
            if (in_list_item) {
                append_blocks(std::move(nested));
            } else {
                blocks.push_back(Block::BlockQuote{std::move(nested)});
            }
        } else if (name == "RE") {
            flush();
            if (flat_rs == 0 && !stop_at_re && in_list_item && state.open_rs > 0) {
                // It closes an ".RS" opened before this item, and so ends the item.
                return blocks;
            }
            state.consume();
            if (flat_rs > 0) {
                --flat_rs;
            } else if (stop_at_re) {
                return blocks;
            }
        } else if (name == "nf" || name == "EX") {
            flush();
            state.consume();
            blocks.push_back(read_man_code_block(state));
        } else if (name == "fi" || name == "EE" || name == "UE" || name == "ME" || name == "sp") {
            flush();
            state.consume();
        } else if (name == "TS") {
            flush();
            state.consume();
            append_blocks(parse_tbl_table(state));
        } else if (name == "ds") {
            state.consume();
            define_man_string(state, args);
        } else if (name == "br") {
            state.consume();
            inlines.push_back(Inline::LineBreak{});
        } else if (name == "TH") {
            state.consume();
            read_man_title(state, args);
        } else if (const auto pair = alternating_font_pair(name)) {
            state.consume();
            if (const auto text = font_argument(state, args, false)) {
                append(parse_alternating_fonts(*text, pair->even, pair->odd, state.strings));
                glue_after(*text);
            }
        } else if (name == "SY") {
            state.consume();
            append(parse_text_in_font(ManFont::Bold, text_argument(state, args), state.strings));
        } else if (name == "OP") {
            state.consume();
            append(build_option_synopsis(args, state.strings));
        } else if (name == "YS") {
            state.consume();
        } else if (name == "UR" || name == "MT") {
            state.consume();
            const std::vector<std::string> parts = split_macro_arguments(args);
            std::string url = parts.empty() ? std::string() : parts[0];
            if (name == "MT") url.insert(0, "mailto:");
            if (next_request_ends_link(state)) {
                glued = read_man_link(state, std::move(url), inlines, glued, fonts);
                started = true;
            } else {
                flush();
                append_blocks(read_unclosed_link_text(state));
            }
        } else if (name.substr(0, 2) == "\\}") {
            // The end of a conditional block that was taken: nothing to read.
            state.consume();
        } else if (name == "als") {
            state.consume();
            define_man_alias(state, args);
        } else if (call_man_request(state, name, args)) {
            // A macro's lines, or a request under another name, come next.
        } else {
            if (name.find_first_not_of(".'") != std::string_view::npos) flush();
            state.consume();
        }
    }
}

// --- Request bodies ---

void read_man_title(ManState& state, std::string_view arguments) {
    static constexpr std::string_view kKeys[] = {"title", "section", "date", "footer", "header"};
    const std::vector<std::string> parts = split_macro_arguments(arguments);
    for (std::size_t i = 0; i < parts.size() && i < std::size(kKeys); ++i) {
        if (parts[i].empty()) continue;
        state.metadata.insert_or_assign(SmallString(kKeys[i]),
                                        MetaValue(MetaValue::Inlines{parse_roff_text(parts[i], state.strings)}));
    }
}

Block read_man_code_block(ManState& state) {
    std::string text;
    bool first = true;
    auto add_line = [&](std::string_view line) {
        if (!first) text.push_back('\n');
        text += line;
        first = false;
    };
    while (!state.exhausted()) {
        const std::string_view line = state.current();
        if (is_comment_line(line)) {
            state.consume();
            continue;
        }
        if (const auto control = parse_control_line(line)) {
            if (control->name == "fi" || control->name == "EE") {
                state.consume();
                break;
            }
            if (control->name == "SH" || control->name == "SS") break;
            if (is_font_request(control->name)) {
                add_line(roff_text_to_plain(joined_arguments(control->arguments), state.strings));
                state.consume();
            } else if (control->name == "IP") {
                // The tag of an indented paragraph is set on a line of its own, as in running text.
                const std::vector<std::string> arguments = split_macro_arguments(control->arguments);
                if (!arguments.empty() && !arguments[0].empty()) add_line(roff_text_to_plain(arguments[0], state.strings));
                state.consume();
            } else if (control->name == "ig") {
                skip_ignored_block(state, control->arguments);
            } else if (!call_man_request(state, control->name, control->arguments)) {
                // The page's own macros are read as they are called: one that ends the block
                // (pod2man's ".Ve" holds ".fi") ends it here.
                state.consume();
            }
            continue;
        }
        add_line(roff_text_to_plain(line, state.strings));
        state.consume();
    }
    return Block::CodeBlock{{}, SmallString(text)};
}

bool next_request_ends_link(const ManState& state) {
    auto decides = [](std::string_view line, bool& result) {
        if (is_comment_line(line)) return false;
        const auto control = parse_control_line(line);
        if (!control) return false;
        result = control->name == "UE" || control->name == "ME";
        return true;
    };
    bool result = false;
    bool first = true;
    for (auto it = state.pending_lines.rbegin(); it != state.pending_lines.rend(); ++it) {
        const std::string& line = *it;
        const std::string_view view = first ? state.current() : std::string_view(line);
        first = false;
        if (decides(view, result)) return result;
    }
    for (std::size_t i = state.position; i < state.lines.size(); ++i) {
        count_work(1);
        const std::string_view view = first ? state.current() : std::string_view(state.lines[i]);
        first = false;
        if (decides(view, result)) return result;
    }
    return false;
}

bool read_man_link(ManState& state, std::string url, Inlines& inlines, bool glued, RoffFonts& fonts) {
    std::string text;
    std::string trailing;
    while (!state.exhausted()) {
        const std::string_view line = state.current();
        if (is_comment_line(line)) {
            state.consume();
            continue;
        }
        if (const auto control = parse_control_line(line)) {
            if (control->name == "UE" || control->name == "ME") trailing = joined_arguments(control->arguments);
            state.consume();
            break;
        }
        // Lines of a link text are words apart.
        if (!text.empty()) text.push_back(' ');
        text += line;
        state.consume();
    }
    const ManFont outer = fonts.current;
    const bool run_open = fonts.run_open;
    Inlines content = parse_roff_text_with_edges(text, state.strings, &fonts).inlines;
    // A link without text shows its address.
    auto shown_address = [&] {
        Inlines shown;
        std::string_view address = url;
        if (address.starts_with("mailto:")) address.remove_prefix(7);
        if (!address.empty()) shown.push_back(Inline::Text{SmallString(address)});
        return shown;
    };
    const bool space = !glued && !inlines.empty() && !inlines.back().is<Inline::LineBreak>();
    // A link set wholly in the font of the text around it goes inside that font's wrappers, so
    // that the run before it, the link and the run after it are one run (bold text holding a link).
    std::optional<Inlines> bare = unwrap_font_run(content, outer);
    const bool in_outer_run = bare.has_value();
    if (bare) {
        if (bare->empty()) *bare = shown_address();
        Inlines one;
        one.push_back(Inline::Link{{}, std::move(*bare), Target{SmallString(url), {}}});
        Inlines wrapped = apply_man_font(std::move(one), outer);
        if (!run_open || inlines.empty() || !join_font_runs(inlines.back(), wrapped.front(), outer, space)) {
            if (space) inlines.push_back(Inline::Space{});
            inlines.push_back(std::move(wrapped.front()));
        }
    } else {
        if (space) inlines.push_back(Inline::Space{});
        if (content.empty()) content = shown_address();
        inlines.push_back(Inline::Link{{}, std::move(content), Target{SmallString(url), {}}});
    }
    RoffText after = parse_roff_text_with_edges(trailing, state.strings, &fonts);
    // With nothing after it, a link in the run of the text's font leaves that run open.
    if (in_outer_run && after.inlines.empty() && !after.trailing_blank && fonts.current == outer) fonts.run_open = true;
    if (after.leading_blank && !after.inlines.empty()) inlines.push_back(Inline::Space{});
    for (Inline& in : after.inlines) inlines.push_back(std::move(in));
    return ends_with_continuation(trailing) && !after.trailing_blank;
}

Blocks read_unclosed_link_text(ManState& state) {
    Inlines inlines;
    while (!state.exhausted()) {
        const std::string_view line = state.current();
        if (is_comment_line(line)) {
            state.consume();
            continue;
        }
        const auto control = parse_control_line(line);
        if (!control) {
            Inlines parsed = parse_roff_text(line, state.strings);
            state.consume();
            append_with_space(inlines, std::move(parsed));
            continue;
        }
        const std::string name(control->name);
        const std::string args(control->arguments);
        if (name == "B" || name == "I") {
            state.consume();
            append_with_space(inlines, parse_text_in_font(name == "B" ? ManFont::Bold : ManFont::Italic,
                                                          text_argument(state, args), state.strings));
        } else if (const auto pair = alternating_font_pair(name)) {
            state.consume();
            const std::string text = args.empty() ? state.take_next_line().value_or(std::string()) : args;
            append_with_space(inlines, parse_alternating_fonts(text, pair->even, pair->odd, state.strings));
        } else if (name == "br") {
            state.consume();
            inlines.push_back(Inline::LineBreak{});
        } else if (name == "UE" || name == "ME") {
            state.consume();
            break;
        } else {
            break;
        }
    }
    Inlines kept = trim_inline_spaces(std::move(inlines));
    Blocks blocks;
    if (!kept.empty()) blocks.push_back(Block::Paragraph{std::move(kept)});
    return blocks;
}

Inlines build_option_synopsis(std::string_view arguments, RoffStrings& strings) {
    const std::vector<std::string> parts = split_macro_arguments(arguments);
    Inlines out;
    out.push_back(Inline::Text{"["});
    if (!parts.empty()) {
        out.push_back(Inline::Space{});
        if (!parts[0].empty()) out.push_back(Inline::Strong{parse_roff_text(parts[0], strings)});
        std::string rest;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (i > 1) rest.push_back(' ');
            rest += parts[i];
        }
        Inlines more = parse_roff_text(rest, strings);
        if (!more.empty()) {
            out.push_back(Inline::Space{});
            for (Inline& in : more) out.push_back(std::move(in));
        }
    }
    out.push_back(Inline::Space{});
    out.push_back(Inline::Text{"]"});
    return out;
}

}  // namespace man

Result<Document> read_man(std::string_view text, const ReaderOptions& options) {
    using namespace man;
    // A byte order mark is no text of the page.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    ManState state(input_lines(text), text.size());
    const Extensions& ext = options.extensions;
    state.identifier_style = ext.has(Extension::gfm_auto_identifiers) ? IdentifierStyle::Gfm
                             : ext.has(Extension::auto_identifiers)   ? IdentifierStyle::Plain
                                                                      : IdentifierStyle::None;
    state.ascii_identifiers = ext.has(Extension::ascii_identifiers);
    Document doc;
    doc.blocks = parse_man_requests(state, false, false);
    doc.meta = std::move(state.metadata);
    return doc;
}

}  // namespace varne
