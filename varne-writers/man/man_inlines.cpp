// man inlines: pieces of running text, escaping, fonts, link macros, and the line filler.
#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/man/man_writer.h"
#include "varne-math/inlines.h"

namespace varne {

namespace {

// Empty text is dropped here because join_man_inlines reads the first character of a Word without
// checking for one. Words with no Space between them form one group that the filler never breaks,
// so a word, its punctuation and its font escapes stay together.
void push_word(ManPieces& pieces, std::string text) {
    if (text.empty()) return;
    ManPiece p;
    p.kind = ManPiece::Kind::Word;
    p.text = text;
    pieces.push_back(std::move(p));
}

// Relies on a default-constructed piece being of kind Space; a different default would turn word
// gaps into something else.
void push_space(ManPieces& pieces) { pieces.push_back(ManPiece{}); }

void push_block(ManPieces& pieces, ManPiece::Kind kind, std::string text) {
    ManPiece p;
    p.kind = kind;
    p.text = text;
    pieces.push_back(std::move(p));
}

// Spells the font by its full name, as in "\f[CB]" for bold code, so a change never depends on
// which font roff had before.
std::string font_change(ManFontFlags flags) {
    std::string s = "\\f[";
    s += man_font_name(flags);
    s += ']';
    return s;
}

// The way back names the outer font explicitly, which keeps nesting right: emphasis inside strong
// text writes "\f[BI]" and then "\f[B]". Both escapes are Words, so they attach to the text they
// wrap and open no place to break a line.
void render_styled(ManState& state, const Inlines& content, ManFontFlags outer, ManFontFlags inner,
                   ManPieces& pieces) {
    push_word(pieces, font_change(inner));
    render_man_inline_list(state, content, inner, pieces);
    push_word(pieces, font_change(outer));
}

// The marks are Words and the content keeps the surrounding font, so the opening mark cannot be
// parted from the first word nor the closing mark from the last. The marks go out as given,
// without escaping.
void render_enclosed(ManState& state, const Inlines& content, ManFontFlags flags, std::string_view open,
                     std::string_view close, ManPieces& pieces) {
    push_word(pieces, std::string(open));
    render_man_inline_list(state, content, flags, pieces);
    push_word(pieces, std::string(close));
}

// Chooses among three forms: the bare text, text with the address in angle brackets, or a macro
// pair on lines of its own. The choice depends on the URL's scheme and on the counters in the
// state that tell where the link stands.
void render_man_link(ManState& state, const Inlines& content, std::string_view url, ManFontFlags flags,
                     ManPieces& pieces) {
    std::optional<ManLinkMacros> macros = man_link_macros(url);
    // A link inside another link's text gives up its own address, since a macro pair cannot open
    // within the text of another.
    if (!macros || state.link_text > 0) {
        render_man_inline_list(state, content, flags, pieces);
        return;
    }
    const SmallString shown = stringify_inlines(content);
    // The macro target is compared as well as the URL because a mailto target has lost its scheme:
    // text that shows the bare mail address still counts as repeating it.
    const bool shows_address = shown.empty() || text_matches_url(shown.view(), url) || shown.view() == macros->target;
    if (state.table_cells > 0 || state.line_scope > 0) {
        // Not every formatter takes macros inside a table, and a macro ends a line's text: the
        // text, then the address in angle brackets as the link macros show it (the address alone
        // when the text only repeats it). In a table the address has break points, so that it
        // cannot widen its column past the line.
        std::string target = escape_man_text(macros->target, ManEscape::Code);
        // Break points go in after escaping, since with_cell_break_points steps over whole
        // escapes, and before the angle brackets are added, so no break falls between a bracket
        // and the address.
        if (state.table_cells > 0) target = with_cell_break_points(std::move(target), state.cell_run);
        if (shows_address) {
            push_word(pieces, std::move(target));
            return;
        }
        ++state.link_text;
        render_man_inline_list(state, content, flags, pieces);
        --state.link_text;
        push_space(pieces);
        push_word(pieces, "\\(la" + target + "\\(ra");
        return;
    }
    // The leading "\c" sits on the line of the text before the link and the one after the closing
    // macro joins the text that follows, so the macro lines add no space of their own.
    // ManFiller::take and join_man_inlines recognise such a piece by these two marks; changing
    // either means changing them too.
    std::string text = "\\c\n.";
    text += macros->open;
    text += ' ';
    text += man_link_target(macros->target);
    text += '\n';
    // The text between the macros. When the text only repeats the address, the macros show it
    // on their own; a "\c" line stands for the text then, since a macro pair without any is an
    // empty block to roff checkers.
    // The text is set in the font around the link: code in a bold link text is bold code, and
    // returns to bold.
    std::string filled;
    if (!shows_address) {
        // Raised while the text is rendered so that links within it write just their text; it must
        // come down again on the same path.
        ++state.link_text;
        ManPieces text_pieces;
        render_man_inline_list(state, content, flags, text_pieces);
        // The text begins on a line of its own after the opening macro, so it is filled by a
        // separate filler starting at column 0. That filler views the strings in text_pieces,
        // which live until it has finished.
        filled = fill_man_pieces(text_pieces, state.columns, true, state.wrap);
        --state.link_text;
    }
    if (filled.empty()) filled = "\\c";
    text += filled;
    text += '\n';
    text += '.';
    text += macros->close;
    text += " \\c";
    push_block(pieces, ManPiece::Kind::RequestLines, std::move(text));
}

void render_man_math(ManState& state, const Inline::Math& math, ManFontFlags flags, ManPieces& pieces) {
    ManPieces q;
    // Math that converts to inlines is set as ordinary text in the current font; otherwise its TeX
    // source is shown between dollar signs. Blank math writes nothing rather than a bare pair of
    // delimiters.
    if (std::optional<Inlines> inlines = render_math_as_inlines(math.text.view())) {
        render_man_inline_list(state, *inlines, flags, q);
    } else if (!unicode::trim_white_space(math.text.view()).empty()) {
        const std::string_view delimiter = math.kind == MathKind::Inline ? "$" : "$$";
        std::string tex(delimiter);
        tex += math.text.view();
        tex += delimiter;
        push_word(q, escape_man_text(tex, ManEscape::Code));
    }
    // Display math inside a macro's line is written as running text, because the ".RS" block it
    // would otherwise get needs input lines of its own.
    if (math.kind == MathKind::Inline || state.line_scope > 0) {
        for (ManPiece& p : q) pieces.push_back(std::move(p));
        return;
    }
    // Without this, display math that renders to nothing would leave an empty indented block.
    if (q.empty()) return;
    std::string joined;
    // Pieces are joined with single spaces and are not filled, so an indented formula stays
    // unwrapped whatever the column setting.
    for (const ManPiece& p : q) joined += p.kind == ManPiece::Kind::Space ? std::string_view(" ") : std::string_view(p.text);
    push_block(pieces, ManPiece::Kind::IndentedBlock, std::move(joined));
}

bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// Whether the word group ends a sentence: its visible text (escapes reduced to what they print)
// ends in ".", "!" or "?", unless it is an initial such as "J.".
bool ends_sentence(std::span<const std::string_view> texts) {
    std::u32string visible;
    std::string all;
    // The group is judged as a whole because its end may lie in a later piece: in "\f[B]Stop."
    // followed by "\f[R]" the last piece prints nothing, and the visible text is still "Stop.".
    for (std::string_view t : texts) all += t;
    std::size_t i = 0;
    const std::size_t n = all.size();
    while (i < n) {
        const char c = all[i];
        if (c != '\\') {
            const unicode::Decoded d = unicode::decode_utf8(all, i);
            visible.push_back(d.code_point);
            i += d.length;
            continue;
        }
        if (i + 1 >= n) break;  // a final lone backslash
        const char e = all[i + 1];
        // A font change prints nothing, so it is skipped with its name and the character before it
        // stays the last visible one.
        if (e == 'f') {
            if (i + 2 < n && all[i + 2] == '[') {
                const std::size_t close = all.find(']', i + 3);
                i = close == std::string::npos ? n : close + 1;
            } else {
                i = std::min(n, i + 3);
            }
        } else if (e == '&') {
            // An ellipsis ("\&...") ends no sentence, as the one glyph it stands for did not.
            if (all.compare(i, 5, "\\&...") == 0) {
                visible.push_back(U'\u2026');
                i += 5;
            } else {
                i += 2;
            }
        } else if (e == ' ') {
            visible.push_back(U' ');
            i += 2;
        } else if (e == '(') {
            visible.push_back(U'\uFFFF');  // a glyph that never ends a sentence
            i = std::min(n, i + 4);
        } else if (e == '[') {
            visible.push_back(U'\uFFFF');
            const std::size_t close = all.find(']', i + 2);
            i = close == std::string::npos ? n : close + 1;
        } else {
            // Other escapes count as the character after the backslash, so "\-" is seen as "-".
            visible.push_back(static_cast<unsigned char>(e));
            i += 2;
        }
    }
    if (visible.empty()) return false;
    const char32_t last = visible.back();
    // Only the very last visible character is looked at: "done.)" does not count as a sentence
    // end, nor does "done." followed by a closing "\(rq".
    if (last != U'.' && last != U'!' && last != U'?') return false;
    // "J." has two visible characters and starts with a capital, so it is an initial; "No." has
    // three and does end a sentence.
    return !(visible.size() == 2 && is_ascii_upper(visible.front()));
}

// Turns pieces into roff source lines. Words gather in `pending` until a Space, a block or the end
// closes the group; the gap before a group is remembered in `pending_space` and written only when
// the next group arrives, since just then is it known whether a space or a line feed fits.
struct ManFiller {
    // In modes other than Auto the width is unlimited, so long lines are not broken, though
    // sentence ends and requests still start new lines.
    ManFiller(std::uint64_t columns, WrapMode wrap) : width(wrap == WrapMode::Auto ? columns : kUnlimitedWidth) {}

    std::string out;
    // Views into the pieces passed to take, not copies: a piece must stay alive and in place until
    // the flush that writes its group.
    std::vector<std::string_view> pending;
    std::uint64_t pending_width = 0;
    std::uint64_t column = 0;
    std::uint64_t width = kUnlimitedWidth;
    bool at_line_start = true;
    bool pending_space = false;
    bool sentence_end = false;
    // Set when the last thing written was a request ending in "\c", whose following text is to
    // join on without a gap.
    bool after_continuation = false;

    void line_feed() {
        out += '\n';
        column = 0;
    }

    // Writes the waiting group after deciding what separates it from the text before. The order of
    // the cases matters: a continuation comes before the plain line start, because at_line_start
    // holds for both.
    void flush() {
        if (pending.empty()) return;
        bool starts_line = false;
        if (pending_space && after_continuation) {
            // The "\c" has cancelled the space that the line end would give, so the gap must be
            // written. A plain space at the start of an input line would make roff break the
            // output line, hence the unbreakable one.
            out += "\\ ";
            column = 2;
            at_line_start = false;
            starts_line = true;
        } else if (at_line_start) {
            // A space owed at this point is dropped, because the line end before it already gives
            // the word gap.
            at_line_start = false;
            starts_line = true;
        } else if (sentence_end) {
            // A finished sentence ends its source line even when there is room, which lets roff
            // recognise the sentence end and apply its own spacing.
            line_feed();
            starts_line = true;
        } else if (pending_space) {
            // With a width of 80 and the column at 74, a group 5 wide reaches 80 and stays, while
            // one 6 wide reaches 81 and moves down. The second test catches a sum that wraps round
            // when pending_width is saturated. A group wider than the line is not split; it gets a
            // line to itself.
            if (column + 1 + pending_width > width || column + 1 + pending_width < column) {
                line_feed();
                starts_line = true;
            } else {
                out += ' ';
                ++column;
            }
        }
        const std::string_view first = pending.front();
        // A "." or "'" in first position would make roff read the line as a request. "\&" prints
        // nothing and takes away that position.
        if (starts_line && !first.empty() && (first.front() == '.' || first.front() == '\'')) out += "\\&";
        for (std::string_view t : pending) out += t;
        // Saturates instead of wrapping, so an enormous group cannot make the line look almost
        // empty.
        column = column + pending_width < column ? kUnlimitedWidth : column + pending_width;
        pending.clear();
        pending_width = 0;
        pending_space = false;
        sentence_end = false;
        after_continuation = false;
    }

    bool ends_line() const { return out.empty() || out.back() == '\n'; }

    // Places the piece; a word waits, in `pending`, for the piece that ends its group.
    void take(const ManPiece& p, bool sentence_ends) {
        switch (p.kind) {
            case ManPiece::Kind::Word: {
                pending.push_back(p.text);
                const std::uint64_t word_width = display_width(p.text);
                pending_width =
                    pending_width + word_width < pending_width ? kUnlimitedWidth : pending_width + word_width;
                break;
            }
            case ManPiece::Kind::Space: {
                // Must be worked out before flush, which empties `pending`.
                const bool s = sentence_ends && !pending.empty() && ends_sentence(pending);
                // Two spaces in a row, as when an inline between them writes nothing: the earlier
                // one is written now and the later one stays owed, so "a", Space, Space, "b" keeps
                // both. At a line start nothing is written, since leading blanks would break the
                // line.
                if (pending.empty() && pending_space && !at_line_start) {
                    out += ' ';
                    ++column;
                }
                flush();
                pending_space = true;
                sentence_end = s;
                break;
            }
            case ManPiece::Kind::RequestLines: {
                // Read before flush clears both fields. False means that just a space is waiting,
                // which flush does not write because it has no group to put after it.
                const bool group = !pending.empty() || !pending_space;
                flush();
                if (!ends_line()) {
                    if (p.text.starts_with("\\c")) {
                        // Text starting with "\c" stays on the current line, so the owed space is
                        // written by hand: "see", Space and a link give "see \c", while "(" and a
                        // link give "(\c". The check of the last character avoids doubling a space
                        // already there.
                        if (!group && out.back() != ' ') out += ' ';
                    } else {
                        out += '\n';
                    }
                }
                out += p.text;
                out += '\n';
                column = 0;
                at_line_start = true;
                pending_space = false;
                sentence_end = false;
                after_continuation = p.text.ends_with("\\c");
                break;
            }
            case ManPiece::Kind::IndentedBlock:
                flush();
                if (!ends_line()) out += '\n';
                out += ".RS\n";
                if (!p.text.empty()) {
                    // The text is a single unfilled line, so protecting its start is enough to
                    // keep it from being read as a request.
                    out += protect_man_line_start(p.text);
                    out += '\n';
                }
                // ".RE" takes an argument, so what follows starts a line of its own.
                out += ".RE\n";
                column = 0;
                at_line_start = true;
                pending_space = false;
                sentence_end = false;
                after_continuation = false;
                break;
        }
    }

    // The text, without trailing line feeds.
    std::string finish() {
        flush();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // `out` is a member and would be copied without the move; the filler is spent afterwards.
        return std::move(out);
    }
};

}  // namespace

// Code wins over the other flags and bold wins over italic within it, so bold italic code is set
// as "CB" and loses its slant.
std::string_view man_font_name(ManFontFlags f) {
    if (f.code) {
        if (f.bold) return "CB";
        if (f.italic) return "CI";
        return "CR";
    }
    if (f.bold && f.italic) return "BI";
    if (f.bold) return "B";
    if (f.italic) return "I";
    return "R";
}

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
// cannot match the ASCII cases and are copied through unless handled below. The result may still
// start with "." and needs line-start protection from the caller.
std::string escape_man_text(std::string_view text, ManEscape mode) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '"': out += "\\(dq"; continue;
            case '\'': out += "\\(aq"; continue;
            // A bare "-" is a hyphen to roff and may be set as a different character; "\-" keeps
            // option names such as "-v" copyable.
            case '-': out += "\\-"; continue;
            case '@': out += "\\(at"; continue;
            case '\\': out += "\\(rs"; continue;
            case '^': out += "\\(ha"; continue;
            case '`': out += "\\(ga"; continue;
            case '~': out += "\\(ti"; continue;
            // A line feed inside text would start a new input line, on which a following "." could
            // turn into a request.
            case '\n': out += ' '; continue;
            case '\t': out += c; continue;
            default: break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        // The two bytes of a no-break space become roff's unbreakable space; the extra step skips
        // the second byte.
        if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            out += "\\ ";
            ++i;
            continue;
        }
        // The dashes, curly quotes and the ellipsis share these first two bytes and differ in the
        // third. Characters with another third byte fall through and are copied as they are.
        if (u == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const char* escape = nullptr;
            switch (static_cast<unsigned char>(text[i + 2])) {
                case 0x93: escape = "\\(en"; break;
                case 0x94: escape = "\\(em"; break;
                case 0x98: escape = "\\(oq"; break;
                case 0x99: escape = "\\(cq"; break;
                case 0x9C: escape = "\\(lq"; break;
                case 0x9D: escape = "\\(rq"; break;
                // The ellipsis as three full stops, which a formatter reading the page as Latin-1
                // (groff without preconv) still sets right; "\&" keeps them off a line's start.
                // Code keeps its characters: there it is the character by its code point.
                case 0xA6: escape = mode == ManEscape::Code ? "\\[u2026]" : "\\&..."; break;
                default: break;
            }
            if (escape) {
                out += escape;
                // Two steps here and one from the loop pass the three bytes of the character.
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// For text placed between double quotes on a macro's line: a quote would end the argument and a
// line feed would end the macro, so the first is escaped and control characters become spaces.
// Other characters, "-" included, stay as they are, unlike in escape_man_text.
std::string man_quoted_argument(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\(rs";
        else if (c == '"') out += "\\(dq";
        else if (u < 0x20 || u == 0x7F) out += ' ';
        else out += c;
    }
    return out;
}

std::uint64_t cell_break_run(std::size_t columns) noexcept {
    // Takes an even share of 78 over columns + 1 and leaves two off: 3 columns give 78 / 4 = 19,
    // so 17; 20 columns give 3, which ends at the minimum of 4. Capping the count at 77 keeps the
    // share at 1 or more, and the test against 2 keeps the subtraction from wrapping.
    const std::uint64_t share = 78 / (static_cast<std::uint64_t>(std::min<std::size_t>(columns, 77)) + 1);
    return std::max<std::uint64_t>(4, share > 2 ? share - 2 : 0);
}

// Expects text already passed through escape_man_text and free of font changes, which it does not
// recognise as units. Text that fits the limit comes back unchanged; otherwise "\:" goes in, which
// prints nothing but lets roff break there.
std::string with_cell_break_points(std::string escaped, std::uint64_t run_limit) {
    if (man_text_width(escaped) <= run_limit) return escaped;
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 4);
    std::uint64_t run = 0;
    std::size_t i = 0;
    while (i < escaped.size()) {
        // One unit: an escape ("\-", "\(ti", "\&...") or one UTF-8 character.
        std::size_t end = i + 1;
        bool punctuation = false;
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char e = escaped[i + 1];
            // A unit must take in the whole escape, as a "\:" inside "\(ti" would destroy it.
            end = e == '(' ? std::min(escaped.size(), i + 4) : i + 2;
            if (escaped.compare(i, 5, "\\&...") == 0) end = i + 5;
            if (e == '[') {
                const std::size_t close = escaped.find(']', i + 2);
                end = close == std::string::npos ? escaped.size() : close + 1;
            }
            punctuation = e == '-' || (e == '(' && escaped.compare(i, 4, "\\(ti") == 0);
        } else {
            end = i + unicode::decode_utf8(escaped, i).length;
            punctuation = std::string_view("/.+_,;:=)").find(escaped[i]) != std::string_view::npos;
        }
        const std::string_view unit(escaped.data() + i, end - i);
        out += unit;
        run += man_text_width(unit);
        i = end;
        // Breaks after punctuation once 4 columns have passed, or anywhere at the limit. In a long
        // path starting "a/bcd/", the first slash comes at run 2 and gets nothing, the second at
        // run 6 and gets a break. None is added at the very end, where it would serve no purpose.
        if (i < escaped.size() && ((punctuation && run >= 4) || run >= run_limit)) {
            out += "\\:";
            run = 0;
        }
    }
    return out;
}

std::string protect_man_line_start(std::string_view text) {
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out = "\\&";
    out += text;
    return out;
}

// Measures escaped text as printed: "a\-b\(ti" is 4 wide and "\&..." is 3. It does not know font
// changes; lines that may hold them go to man_printed_width.
std::uint64_t man_text_width(std::string_view text) {
    std::uint64_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            width += display_width_of(d.code_point);
            i += d.length;
            continue;
        }
        if (i + 1 >= text.size()) {
            ++width;
            break;
        }
        const char e = text[i + 1];
        // The zero-width escapes add nothing, so text measures the same before and after break
        // points are put in.
        if (e == '&' || e == ':') {
            i += 2;
        } else if (e == '(') {
            ++width;
            i = std::min(text.size(), i + 4);
        } else if (e == '[') {
            ++width;
            const std::size_t close = text.find(']', i + 2);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            ++width;
            i += 2;
        }
    }
    return width;
}

// Measures rendered lines, in which font changes and "\c" may occur and count as nothing:
// "\f[CR]ab\-c\f[R]" is 4 wide.
std::uint64_t man_printed_width(std::string_view line) {
    std::uint64_t width = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '\\') {
            const unicode::Decoded d = unicode::decode_utf8(line, i);
            width += display_width_of(d.code_point);
            i += d.length;
            continue;
        }
        if (i + 1 >= line.size()) {
            ++width;
            break;
        }
        const char e = line[i + 1];
        if (e == 'f') {
            if (i + 2 < line.size() && line[i + 2] == '[') {
                const std::size_t close = line.find(']', i + 3);
                i = close == std::string_view::npos ? line.size() : close + 1;
            } else {
                i = std::min(line.size(), i + 3);
            }
        } else if (e == '&' || e == ':' || e == 'c') {
            i += 2;
        } else if (e == '(') {
            ++width;
            i = std::min(line.size(), i + 4);
        } else {
            ++width;
            i += 2;
        }
    }
    return width;
}

// Gives no macros for a URL without a colon, such as a relative one, or with an unknown scheme;
// callers then write the text alone. A mailto URL gets the mail macros and loses its scheme, while
// others keep the whole URL under "UR".
std::optional<ManLinkMacros> man_link_macros(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (!is_known_output_uri_scheme(scheme)) return std::nullopt;
    if (equals_ignoring_ascii_case(scheme, "mailto")) return ManLinkMacros{"MT", "ME", std::string(url.substr(colon + 1))};
    return ManLinkMacros{"UR", "UE", std::string(url)};
}

std::string man_link_target(std::string_view target) {
    std::string out;
    // Blanks, control characters and quotes are percent-encoded so that the target stays a single
    // macro argument on one line: "a b" becomes "a%20b". A backslash is escaped instead, or roff
    // would read it as the start of an escape.
    for (const char c : percent_encode(target, [](unsigned char u) { return u <= 0x20 || u == 0x7F || u == '"'; })) {
        if (c == '\\') out += "\\(rs";
        else out += c;
    }
    return out;
}

void render_man_inline_list(ManState& state, const Inlines& inlines, ManFontFlags flags, ManPieces& pieces) {
    // Inlines nest as deep as the input has them: each level runs on a stack with room left.
    with_stack_guard([&] {
        for (const Inline& i : inlines) render_man_inline(state, i, flags, pieces);
    });
}

// `f` is the font in force when the inline begins, and a case that changes it must set it back
// before returning, because the siblings that follow write no font of their own.
void render_man_inline(ManState& state, const Inline& inline_, ManFontFlags f, ManPieces& pieces) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
            if (state.table_cells > 0) {
                push_word(pieces, with_cell_break_points(escape_man_text(inline_.as<Inline::Text>().text.view()), state.cell_run));
                return;
            }
            push_word(pieces, escape_man_text(inline_.as<Inline::Text>().text.view()));
            return;
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline: {
            ManFontFlags n = f;
            // Toggles rather than sets, so emphasis inside emphasis stands out upright: it writes
            // "\f[R]" and then returns to "\f[I]".
            n.italic = !n.italic;
            render_styled(state, *inline_.content(), f, n, pieces);
            return;
        }
        case Inline::Kind::Strong: {
            ManFontFlags n = f;
            n.bold = !n.bold;
            render_styled(state, inline_.as<Inline::Strong>().content, f, n, pieces);
            return;
        }
        case Inline::Kind::Strikeout:
            render_enclosed(state, inline_.as<Inline::Strikeout>().content, f, "[STRIKEOUT:", "]", pieces);
            return;
        case Inline::Kind::Superscript:
            render_enclosed(state, inline_.as<Inline::Superscript>().content, f, "^", "^", pieces);
            return;
        case Inline::Kind::Subscript:
            render_enclosed(state, inline_.as<Inline::Subscript>().content, f, "~", "~", pieces);
            return;
        case Inline::Kind::SmallCaps:
        case Inline::Kind::Span:
        case Inline::Kind::Citations:
            render_man_inline_list(state, *inline_.content(), f, pieces);
            return;
        case Inline::Kind::Quoted: {
            const auto& q = inline_.as<Inline::Quoted>();
            if (q.kind == QuoteKind::Double) {
                render_enclosed(state, q.content, f, "\\(lq", "\\(rq", pieces);
            } else {
                // Written bare on purpose of form: escape_man_text would turn them into "\(ga" and
                // "\(aq", the literal grave accent and straight quote.
                render_enclosed(state, q.content, f, "`", "'", pieces);
            }
            return;
        }
        case Inline::Kind::Code: {
            ManFontFlags code = f;
            code.code = true;
            push_word(pieces, font_change(code));
            std::string escaped = escape_man_text(inline_.as<Inline::Code>().text.view(), ManEscape::Code);
            // Break points are added after escaping and before the font changes, which stay
            // separate Words because the break routine does not understand them.
            push_word(pieces, state.table_cells > 0 ? with_cell_break_points(std::move(escaped), state.cell_run) : std::move(escaped));
            push_word(pieces, font_change(f));
            return;
        }
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
            push_space(pieces);
            return;
        case Inline::Kind::LineBreak:
            // A ".br" would cut the macro's line in two and leave the rest of a heading or a tag
            // outside it, so the break becomes a space.
            if (state.line_scope > 0) push_space(pieces);
            else push_block(pieces, ManPiece::Kind::RequestLines, ".br");
            return;
        case Inline::Kind::Math:
            render_man_math(state, inline_.as<Inline::Math>(), f, pieces);
            return;
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            // Raw roff goes in unescaped; raw content for other formats leaves no piece at all.
            if (raw.format.view() == "man") push_word(pieces, std::string(raw.text.view()));
            return;
        }
        case Inline::Kind::Link: {
            const auto& link = inline_.as<Inline::Link>();
            render_man_link(state, link.content, link.target->url.view(), f, pieces);
            return;
        }
        case Inline::Kind::Image: {
            const auto& image = inline_.as<Inline::Image>();
            push_word(pieces, "[IMAGE: ");
            // Declared outside the branch because `alt` may point to it until the image is
            // rendered.
            Inlines fallback;
            const Inlines* alt = &image.content;
            if (image.content.empty()) {
                fallback.emplace_back(Inline::Text{SmallString("image")});
                alt = &fallback;
            }
            if (man_link_macros(image.target->url.view())) {
                render_man_link(state, *alt, image.target->url.view(), f, pieces);
            } else {
                render_man_inline_list(state, *alt, f, pieces);
            }
            push_word(pieces, "]");
            return;
        }
        case Inline::Kind::Note: {
            // The slot is taken before the body is rendered, so the number follows the order of
            // the references: a note inside note 1 becomes note 2 and cannot take its parent's
            // place.
            state.notes.emplace_back();
            const std::size_t number = state.notes.size();
            // The note is written in the notes section, at the left margin and outside any table.
            const std::uint64_t indent = std::exchange(state.indent, 0);
            const std::uint32_t cells = std::exchange(state.table_cells, 0);
            const std::uint32_t line_scope = std::exchange(state.line_scope, 0);
            const std::uint32_t link_text = std::exchange(state.link_text, 0);
            const std::uint64_t run = std::exchange(state.cell_run, kUnbrokenCellRun);
            // Passing true drops the leading ".PP" of the note's first paragraph. The fields
            // cleared above must be restored afterwards, since the rest of the enclosing cell,
            // list item or link still depends on them.
            std::string body = render_man_blocks(state, inline_.as<Inline::Note>().blocks.get(), true);
            state.indent = indent;
            state.table_cells = cells;
            state.line_scope = line_scope;
            state.link_text = link_text;
            state.cell_run = run;
            // Stored by index, not through a reference kept from before: nested notes add to the
            // vector and may move its elements.
            state.notes[number - 1] = std::move(body);
            std::string label = "[";
            append_decimal(label, number);
            label += ']';
            push_word(pieces, std::move(label));
            return;
        }
    }
}

// Joins pieces without filling: spaces are written as they come, and neither the width nor
// sentence ends start a new line. This suits macro lines, which must not be split, and the lines
// of a line block.
std::string join_man_inlines(ManState& state, const Inlines& inlines) {
    ManPieces pieces;
    render_man_inline_list(state, inlines, ManFontFlags{}, pieces);
    std::string t;
    bool line_start = true;  // the next word begins an output line
    for (const ManPiece& p : pieces) {
        switch (p.kind) {
            case ManPiece::Kind::Word:
                // Every line a word begins is protected, not only the first: a word after a line
                // break must not become a request.
                if (line_start && (p.text.front() == '.' || p.text.front() == '\'')) t += "\\&";
                t += p.text;
                line_start = false;
                break;
            case ManPiece::Kind::Space:
                t += ' ';
                // After a space a "." is no longer in first position, so the next word needs no
                // protection.
                line_start = false;
                break;
            case ManPiece::Kind::RequestLines: {
                const bool continuation = p.text.starts_with("\\c");
                // Text that begins with "\c" must follow on the same line, as the escape acts on
                // the line it ends.
                if (!t.empty() && t.back() != '\n' && !continuation) t += '\n';
                t += p.text;
                const bool joins = p.text.ends_with("\\c");
                if (!joins) t += '\n';
                line_start = true;
                break;
            }
            case ManPiece::Kind::IndentedBlock:
                if (!t.empty() && t.back() != '\n') t += '\n';
                t += ".RS\n";
                if (!p.text.empty()) {
                    t += protect_man_line_start(p.text);
                    t += '\n';
                }
                t += ".RE\n";
                line_start = true;
                break;
        }
    }
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

std::string fill_man_inlines(ManState& state, const Inlines& inlines) {
    // A long paragraph is rendered and placed a few inlines at a time, so that its pieces are
    // never all held: a space places the words before it, after which their pieces may go.
    constexpr std::size_t kHeldPieces = 4096;
    ManFiller filler(state.columns, state.wrap);
    ManPieces pieces;
    // Inlines nest as deep as the input has them: each level runs on a stack with room left.
    with_stack_guard([&] {
        for (const Inline& i : inlines) {
            render_man_inline(state, i, ManFontFlags{}, pieces);
            // Dropping pieces is allowed only after a Space: taking one flushes the filler, so no
            // view into them is left. With a Word last, its view would dangle after the clear. The
            // test runs between top-level inlines, so one large inline can exceed the limit.
            if (pieces.size() >= kHeldPieces && pieces.back().kind == ManPiece::Kind::Space) {
                for (const ManPiece& p : pieces) filler.take(p, true);
                pieces.clear();
            }
        }
    });
    for (const ManPiece& p : pieces) filler.take(p, true);
    return filler.finish();
}

// For pieces already collected, such as link text. With sentence_ends false, as table captions use
// it, a full stop does not start a new source line.
std::string fill_man_pieces(const ManPieces& pieces, std::uint64_t columns, bool sentence_ends, WrapMode wrap) {
    ManFiller filler(columns, wrap);
    for (const ManPiece& p : pieces) filler.take(p, sentence_ends);
    return filler.finish();
}

}  // namespace varne
