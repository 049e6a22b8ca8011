// Inline content of the CommonMark writer as fill pieces, and the escaping of text.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/notes.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/commonmark/commonmark_writer.h"
#include "varne-math/inlines.h"

namespace varne {
namespace {

using unicode::Decoded;
using unicode::decode_utf8;
using unicode::is_alphabetic;
using unicode::is_numeric;
using unicode::is_white_space;

bool is_ascii_alnum(char32_t c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alphanumeric(char32_t c) noexcept { return is_ascii_alnum(c) || is_alphabetic(c) || is_numeric(c); }
bool is_hex_digit(char c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_white_space_at(std::string_view text, std::size_t offset) noexcept {
    return offset < text.size() && is_white_space(decode_utf8(text, offset).code_point);
}

// Whether the "&" at the start of `text` begins a character reference a reader would decode.
bool begins_character_reference(std::string_view text) noexcept {
    if (text.size() < 3) return false;
    if (text[1] == '#') {
        std::size_t i = 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const std::size_t digits_start = i;
        while (i < text.size() && (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i]))) ++i;
        return i > digits_start && i < text.size() && text[i] == ';';
    }
    if (!is_ascii_letter(text[1])) return false;
    std::size_t i = 2;
    while (i < text.size() && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]))) ++i;
    return i < text.size() && text[i] == ';' && lookup_html_entity(text.substr(1, i - 1)).has_value();
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The offset of the character that would make the start of a line a block marker: "#", a "+"
// or "-" bullet, the "." or ")" of an ordered-list number. kNone when there is none.
std::size_t line_start_marker(std::string_view text) noexcept {
    if (text.empty()) return kNone;
    const char first = text[0];
    if (first == '#') return 0;
    if (first == '+' || first == '-') {
        if (text.size() == 1 || is_white_space_at(text, 1)) return 0;
        // A line of hyphens alone is a thematic break or a setext underline.
        if (first == '-' && text.find_first_not_of('-') == std::string_view::npos) return 0;
        return kNone;
    }
    if (first == '~' && text.starts_with("~~~")) return 0;  // a code fence
    // Below a line of the paragraph (after a hard break), a setext underline.
    if (first == '=' && text.find_first_not_of('=') == std::string_view::npos) return 0;
    if (!is_ascii_digit(first)) return kNone;
    std::size_t i = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i > 9 || i >= text.size() || (text[i] != '.' && text[i] != ')')) return kNone;
    if (i + 1 == text.size() || is_white_space_at(text, i + 1)) return i;
    return kNone;
}

// The ")" of a "(digits)" prefix followed by white space or the end of the text; kNone else.
std::size_t parenthesised_number_end(std::string_view text) noexcept {
    if (text.size() < 3 || text[0] != '(') return kNone;
    std::size_t i = 1;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i == 1 || i > 9 || i >= text.size() || text[i] != ')') return kNone;
    if (i + 1 == text.size() || is_white_space_at(text, i + 1)) return i;
    return kNone;
}

// A word that must not begin a line inside a paragraph: there it would start a list or a code
// fence, or (alone on the last line) turn the lines above into a setext heading. The space in
// front of it is made unbreakable instead.
bool must_not_start_line(std::string_view text) noexcept {
    if (text.empty()) return false;
    if (text.find_first_not_of('-') == std::string_view::npos) return true;
    if (text.find_first_not_of('=') == std::string_view::npos) return true;
    if (text == "+" || text.starts_with("~~~")) return true;
    // Only an ordered list numbered 1 may interrupt a paragraph.
    std::size_t i = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i == 0 || i > 9 || i + 1 != text.size() || (text[i] != '.' && text[i] != ')')) return false;
    return text.substr(0, i).find_first_not_of('0') == i - 1 && text[i - 1] == '1';
}

// Whether an inline would start a block at the start of a line inside a paragraph.
bool must_not_start_line(const Inline& inline_) noexcept {
    if (const auto* text = inline_.get_if<Inline::Text>()) return must_not_start_line(std::string_view(text->text));
    if (const auto* raw = inline_.get_if<Inline::Raw>()) {
        return is_html_raw_format(raw->format) && starts_html_block(raw->text);
    }
    return false;
}

// The Attr of a link that may still be written as an autolink: nothing but an optional class
// "uri" or "email".
bool autolink_attr(const Attr& attr) noexcept {
    if (!attr.identifier.empty() || !attr.attributes.empty()) return false;
    return attr.classes.empty() ||
           (attr.classes.size() == 1 && (attr.classes[0] == "uri" || attr.classes[0] == "email"));
}

void push_link(CommonMarkState& state, const Inline::Link& link, FillPieces& pieces) {
    const Attr& attr = *link.attr;
    if (state.in_html_link) {
        push_html_tag_pieces(pieces, "<span" + render_html_attributes(attr, escape_html_with_apostrophe) + ">", true);
        commonmark_inlines_to_pieces(state, link.content, pieces, false);
        pieces.push_back(FillPiece::fixed_word("</span>"));
        return;
    }
    if (autolink_attr(attr)) {
        if (std::optional<std::string> autolink = autolink_text(link.content, *link.target)) {
            pieces.push_back(FillPiece::word(std::move(*autolink)));
            return;
        }
    }
    if (attr.empty()) {
        pieces.push_back(FillPiece::fixed_word("["));
        commonmark_inlines_to_pieces(state, link.content, pieces, false);
        pieces.push_back(FillPiece::word("](" + markdown_link_destination(*link.target) + ")"));
        return;
    }
    const std::size_t span_start = pieces.size();
    std::string tag = "<a href=\"";
    tag += escape_html_with_apostrophe(link.target->url);
    tag += '"';
    tag += render_html_attributes(attr, escape_html_with_apostrophe);
    tag += html_title_attribute(link.target->title);
    tag += '>';
    push_html_tag_pieces(pieces, tag, true);
    state.in_html_link = true;
    commonmark_inlines_to_pieces(state, link.content, pieces, false);
    state.in_html_link = false;
    pieces.push_back(FillPiece::fixed_word("</a>"));
    state.spans.push_back(UnbreakableSpan{span_start, pieces.size()});
}

void push_image(CommonMarkState& state, const Inline::Image& image, FillPieces& pieces) {
    const Attr& attr = *image.attr;
    if (attr.empty()) {
        pieces.push_back(FillPiece::fixed_word("!["));
        commonmark_inlines_to_pieces(state, image.content, pieces, false);
        pieces.push_back(FillPiece::word("](" + markdown_link_destination(*image.target) + ")"));
        return;
    }
    const std::size_t span_start = pieces.size();
    std::string tag = "<img src=\"";
    tag += escape_html_with_apostrophe(image.target->url);
    tag += '"';
    tag += html_title_attribute(image.target->title);
    tag += render_html_attributes(dimension_attributes(attr), escape_html_with_apostrophe);
    if (!image.content.empty()) {
        tag += " alt=\"";
        tag += escape_html_with_apostrophe(stringify_inlines(image.content));
        tag += '"';
    }
    tag += " />";
    push_html_tag_pieces(pieces, tag, true);
    if (!state.in_html_link) state.spans.push_back(UnbreakableSpan{span_start, pieces.size()});
}

}  // namespace

std::string escape_commonmark_text(std::string_view text, bool line_start) {
    std::size_t marker = kNone;
    std::size_t paren_end = kNone;
    if (line_start && !text.empty()) {
        marker = line_start_marker(text);
        paren_end = parenthesised_number_end(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    char32_t previous = 0;
    bool has_previous = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_utf8(text, i);
        const std::size_t next_offset = i + d.length;
        const bool has_next = next_offset < text.size();
        const char32_t next = has_next ? decode_utf8(text, next_offset).code_point : 0;
        const char32_t c = d.code_point;
        const std::string_view bytes = text.substr(i, d.length);
        // A line end inside a text would end the line (or, doubled, the paragraph); white space
        // at a line start would be stripped or, four spaces, start a code block. A tab anywhere
        // would read back as white space between words.
        // Other control characters are neither white space nor punctuation for the delimiters
        // beside them: written raw, they would change what those open and close.
        if (c < 0x80 && is_control_character(static_cast<char>(c))) {
            append_control_reference(out, static_cast<char>(c));
            previous = c;
            has_previous = true;
            i = next_offset;
            continue;
        }
        if (c == ' ' && i == 0 && line_start) {
            out += "&#32;";
            previous = c;
            has_previous = true;
            i = next_offset;
            continue;
        }
        bool escape = false;
        if (i == marker) {
            escape = true;
        } else {
            switch (c) {
                case '*': case '<': case '>': case '[': case ']': case '`': escape = true; break;
                case '!': escape = has_next && next == '['; break;
                case '#': escape = i == 0; break;
                case '(': escape = paren_end != kNone && i == 0; break;
                case ')': escape = paren_end != kNone && i == paren_end; break;
                case '\\': escape = !(has_next && is_alphanumeric(next)); break;
                case '_': escape = !(has_previous && is_alphanumeric(previous) && has_next && is_alphanumeric(next)); break;
                case '&': escape = begins_character_reference(text.substr(i)); break;
                default: break;
            }
        }
        if (escape) out.push_back('\\');
        out.append(bytes);
        previous = c;
        has_previous = true;
        i = next_offset;
    }
    return out;
}

void commonmark_inlines_to_pieces(CommonMarkState& state, const Inlines& inlines, FillPieces& pieces,
                                  bool line_start) {
    // The call that begins a piece list settles its delimiter pairs once the list is complete.
    if (state.emphasis.pieces != &pieces) {
        EmphasisPairs enclosing = std::exchange(state.emphasis, EmphasisPairs{&pieces, {}});
        commonmark_inlines_to_pieces(state, inlines, pieces, line_start);
        settle_emphasis(pieces, state.emphasis.pairs, EmphasisRules{});
        state.emphasis = std::move(enclosing);
        return;
    }
    with_stack_guard([&] {
        const std::size_t pieces_at_start = pieces.size();
        bool starts_line = line_start;
        bool word_written = false;
        bool after_note = false;
        bool after_lone_tag = false;
        bool previous_underscored = false;
        std::size_t previous_start = pieces.size();
        std::size_t start = pieces.size();
        for (std::size_t i = 0; i < inlines.size(); ++i) {
            // Delimiters of emphasis beside text still open and close (the previous inline's
            // pieces are complete once this one's begin).
            if (i > 1 && start > previous_start && pieces.size() > start) {
                mend_emphasis_boundary(inlines, i - 1, pieces, start);
            }
            previous_start = start;
            start = pieces.size();
            const Inline& current = inlines[i];
            const Inline* next = i + 1 < inlines.size() ? &inlines[i + 1] : nullptr;
            const bool at_start = starts_line;
            starts_line = false;
            const bool was_after_note = after_note;
            after_note = false;
            // A block whose first line is one HTML tag alone is an HTML block: the tag keeps the
            // next word on its line.
            const bool was_after_lone_tag = std::exchange(after_lone_tag, false);
            const bool underscored = std::exchange(previous_underscored, false);
            if (takes_underscore_delimiters(inlines, i, state.emphasis_delimiter, underscored)) {
                push_delimited_inline(state, current.is<Inline::Strong>() ? "__" : "_", *current.content(), pieces);
                previous_underscored = true;
                word_written = true;
                continue;
            }

            if (current.is<Inline::Space>() || current.is<Inline::SoftBreak>()) {
                // A space before anything is dropped where the line starts, so the next word
                // still begins that line.
                if (at_start && !word_written) {
                    commonmark_inline_to_pieces(state, current, pieces, false);
                    starts_line = true;
                    continue;
                }
                if (was_after_lone_tag || (next != nullptr && must_not_start_line(*next))) {
                    pieces.push_back(FillPiece::fixed_word(" "));
                    continue;
                }
            }
            if (const auto* text = current.get_if<Inline::Text>()) {
                std::string_view t = text->text;
                // "[n]" followed by "(" would read as a link, at a line start "[n]:" as a
                // reference definition.
                const bool guard_first = was_after_note && !t.empty() && (t[0] == '(' || t[0] == ':');
                std::string word;
                if (guard_first) word.push_back('\\');
                if (next != nullptr && next->is<Inline::Link>() && t.ends_with('!')) {
                    // "!" before "[" would turn the link into an image.
                    word += escape_commonmark_text(t.substr(0, t.size() - 1), at_start && !guard_first);
                    word += "\\!";
                } else {
                    word += escape_commonmark_text(t, at_start && !guard_first);
                }
                pieces.push_back(FillPiece::word(std::move(word)));
                word_written = true;
                continue;
            }
            const std::size_t before = pieces.size();
            // Indented by four columns, the line after a hard break continues the paragraph
            // where HTML at its start would open a block.
            if (before > pieces_at_start && pieces.back().is_line_break() && must_not_start_line(current)) {
                pieces.push_back(FillPiece::fixed_word("    "));
            }
            commonmark_inline_to_pieces(state, current, pieces, at_start);
            if (pieces.size() != before) {
                word_written = true;
            } else if (at_start) {
                starts_line = true;  // nothing written: the next inline still begins the line
            }
            if (current.is<Inline::Note>()) after_note = true;
            if (const auto* raw = current.get_if<Inline::Raw>(); raw != nullptr && at_start && pieces.size() == before + 1) {
                after_lone_tag = is_html_raw_format(raw->format) && may_be_lone_html_tag(raw->text);
            }
            // What follows a hard break begins a line of its own.
            if (pieces.size() > pieces_at_start && pieces.back().is_line_break()) starts_line = true;
        }
        if (inlines.size() > 1 && start > previous_start && pieces.size() > start) {
            mend_emphasis_boundary(inlines, inlines.size() - 1, pieces, start);
        }
    });
}

void commonmark_inline_to_pieces(CommonMarkState& state, const Inline& inline_, FillPieces& pieces,
                                 bool line_start) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
            pieces.push_back(FillPiece::word(escape_commonmark_text(inline_.as<Inline::Text>().text, line_start)));
            break;
        case Inline::Kind::Emphasis:
            push_delimited_inline(state, "*", inline_.as<Inline::Emphasis>().content, pieces);
            break;
        case Inline::Kind::Strong:
            push_delimited_inline(state, "**", inline_.as<Inline::Strong>().content, pieces);
            break;
        case Inline::Kind::Underline:
            push_html_tag_inline(state, "u", inline_.as<Inline::Underline>().content, pieces);
            break;
        case Inline::Kind::Strikeout:
            push_html_tag_inline(state, "s", inline_.as<Inline::Strikeout>().content, pieces);
            break;
        case Inline::Kind::Superscript:
            push_html_tag_inline(state, "sup", inline_.as<Inline::Superscript>().content, pieces);
            break;
        case Inline::Kind::Subscript:
            push_html_tag_inline(state, "sub", inline_.as<Inline::Subscript>().content, pieces);
            break;
        case Inline::Kind::SmallCaps:
            push_html_tag_pieces(pieces, "<span class=\"smallcaps\">", state.in_html_link);
            commonmark_inlines_to_pieces(state, inline_.as<Inline::SmallCaps>().content, pieces, false);
            pieces.push_back(FillPiece::fixed_word("</span>"));
            break;
        case Inline::Kind::Quoted: {
            const auto& quoted = inline_.as<Inline::Quoted>();
            const bool single = quoted.kind == QuoteKind::Single;
            pieces.push_back(FillPiece::fixed_word(single ? "\u2018" : "\u201C"));
            commonmark_inlines_to_pieces(state, quoted.content, pieces, false);
            pieces.push_back(FillPiece::fixed_word(single ? "\u2019" : "\u201D"));
            break;
        }
        case Inline::Kind::Citations:
            commonmark_inlines_to_pieces(state, inline_.as<Inline::Citations>().content, pieces, line_start);
            break;
        case Inline::Kind::Code:
            pieces.push_back(FillPiece::word(code_span(inline_.as<Inline::Code>().text)));
            break;
        case Inline::Kind::Space:
            pieces.push_back(FillPiece::space());
            break;
        case Inline::Kind::SoftBreak:
            pieces.push_back(FillPiece::soft_break());
            break;
        case Inline::Kind::LineBreak:
            pieces.push_back(FillPiece::fixed_word("\\"));
            pieces.push_back(FillPiece::line_break());
            break;
        case Inline::Kind::Math: {
            const auto& math = inline_.as<Inline::Math>();
            if (math.kind == MathKind::Display) {
                // CommonMark has no display math: the formula is text of the paragraph, set off
                // by breaks a reader reads as soft ones, so writing what it read gives this again.
                pieces.push_back(FillPiece::soft_break());
                push_commonmark_math(state, true, math.text, pieces);
                pieces.push_back(FillPiece::soft_break());
            } else {
                push_commonmark_math(state, false, math.text, pieces);
            }
            break;
        }
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            if (!is_html_raw_format(raw.format)) break;
            if (raw.text.view().find('\n') != std::string_view::npos) {
                // Lines after a line end, where the reader drops the indentation again.
                push_html_tag_pieces(pieces, indent_line_starts(raw.text), state.in_html_link);
            } else {
                push_html_tag_pieces(pieces, raw.text, state.in_html_link);
            }
            break;
        }
        case Inline::Kind::Link:
            push_link(state, inline_.as<Inline::Link>(), pieces);
            break;
        case Inline::Kind::Image:
            push_image(state, inline_.as<Inline::Image>(), pieces);
            break;
        case Inline::Kind::Note:
            pieces.push_back(FillPiece::word(render_commonmark_note(state, inline_.as<Inline::Note>().blocks)));
            break;
        case Inline::Kind::Span: {
            const auto& span = inline_.as<Inline::Span>();
            std::optional<std::string> shortcode;
            if (state.emoji) shortcode = emoji_shortcode(*span.attr, span.content);
            if (shortcode) {
                pieces.push_back(FillPiece::word(std::move(*shortcode)));
            } else if (span.attr->empty()) {
                commonmark_inlines_to_pieces(state, span.content, pieces, line_start);
            } else {
                push_html_tag_pieces(pieces, "<span" + render_html_attributes(*span.attr, escape_html) + ">", state.in_html_link);
                commonmark_inlines_to_pieces(state, span.content, pieces, false);
                pieces.push_back(FillPiece::fixed_word("</span>"));
            }
            break;
        }
    }
}

void push_delimited_inline(CommonMarkState& state, std::string_view delimiter, const Inlines& content,
                           FillPieces& pieces) {
    if (content.empty()) return;
    const std::size_t before = pieces.size();
    pieces.push_back(FillPiece::fixed_word(delimiter));
    std::vector<DelimiterPair>& pairs = state.emphasis.pairs;
    const bool recorded = state.emphasis.pieces == &pieces;
    const std::size_t slot = pairs.size();
    if (recorded) pairs.push_back(DelimiterPair{before, before});
    const char enclosing = std::exchange(state.emphasis_delimiter, delimiter.front());
    commonmark_inlines_to_pieces(state, content, pieces, false);
    state.emphasis_delimiter = enclosing;
    if (pieces.size() > before + 1) mend_emphasis_inside(content, pieces, before + 1, pieces.size() - 1);
    if (recorded) pairs[slot].close = pieces.size();
    pieces.push_back(FillPiece::fixed_word(delimiter));
}

void push_html_tag_inline(CommonMarkState& state, std::string_view tag, const Inlines& content,
                          FillPieces& pieces) {
    if (content.empty()) return;
    std::string open;
    open.reserve(tag.size() + 2);
    open += '<';
    open += tag;
    open += '>';
    pieces.push_back(FillPiece::word(std::move(open)));
    commonmark_inlines_to_pieces(state, content, pieces, false);
    std::string close = "</";
    close += tag;
    close += '>';
    pieces.push_back(FillPiece::word(std::move(close)));
}

void push_commonmark_math(CommonMarkState& state, bool display, std::string_view tex, FillPieces& pieces) {
    if (const std::optional<Inlines> inlines = render_math_as_inlines(tex)) {
        commonmark_inlines_to_pieces(state, *inlines, pieces, false);
        return;
    }
    // TeX the math engine cannot read: the source between dollar signs, escaped as text.
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    const std::size_t first = tex.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return;
    const std::size_t last = tex.find_last_not_of(kBlank);
    std::string text;
    if (display) {
        text.reserve(tex.size() + 4);
        text += "$$";
        text += tex;
        text += "$$";
    } else {
        text.reserve(last - first + 3);
        text += '$';
        text += tex.substr(first, last - first + 1);
        text += '$';
    }
    commonmark_inline_to_pieces(state, Inline(Inline::Text{SmallString(text)}), pieces, false);
}

std::string render_commonmark_inlines_flat(CommonMarkState& state, const Inlines& inlines, bool line_start) {
    std::vector<UnbreakableSpan> saved = std::move(state.spans);
    state.spans.clear();
    FillPieces pieces;
    commonmark_inlines_to_pieces(state, inlines, pieces, line_start);
    state.spans = std::move(saved);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const FillPiece& piece = pieces[i];
        if (piece.is_word()) {
            // A hard break cannot be written on one line: it becomes a plain space, without the
            // backslash that would then stand for itself.
            if (piece.text() == "\\" && i + 1 < pieces.size() && pieces[i + 1].is_line_break()) continue;
            out += piece.text();
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

}  // namespace varne
