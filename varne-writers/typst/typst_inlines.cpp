// Typst inline pieces, their line filling, escaping, labels, lengths and images.
#include <algorithm>
#include <charconv>
#include <limits>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-math/math_renderers.h"
#include "varne-math/tex_math_parser.h"
#include "varne-writers/typst/typst_writer.h"

namespace varne {

namespace {

using Kind = TypstPiece::Kind;

// Ordinary text keeps its own kind because the filler passes a Text piece that opens a line
// through escape_typst_line_start, while Markup is written as it is. An empty text still yields a
// piece.
void push_text(TypstPieces& out, std::string text) { out.push_back(TypstPiece{Kind::Text, false, std::move(text)}); }

// An empty string adds no piece, so an inline that writes nothing does not count as the first word
// of its list.
void push_markup(TypstPieces& out, std::string text) {
    if (!text.empty()) out.push_back(TypstPiece{Kind::Markup, false, std::move(text)});
}

std::uint64_t piece_width(const TypstPiece& p) { return display_width(p.text); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Renders the content between `opening` and `closing`, both glued to it: the opening goes before
// the first word of the content (breaks before it stay in front) and the closing after the last.
// Content without any word gives the two as one piece, and its breaks are dropped.
void wrap_inlines(TypstPieces& out, const Inlines& content, std::string_view opening, std::string_view closing,
                  const TypstContext& context) {
    // `out` may already hold pieces of earlier inlines, so the search, the rotation and the
    // fallback below all work from this index on.
    const std::size_t start = out.size();
    out.push_back(TypstPiece{Kind::Markup, false, std::string(opening)});
    // Markup nests as deep as the input has it: each level runs on a stack with room left.
    with_stack_guard([&] { render_typst_inlines_into(out, content, context); });
    // Finds the first word of the content. For "#emph[" around a space and "a" the pieces are
    // "#emph[", space, "a"; the rotation makes them space, "#emph[", "a", so the space stays
    // outside the brackets and can still become a line break.
    std::size_t first = start + 1;
    while (first < out.size() && !out[first].is_word()) ++first;
    if (first == out.size()) {
        out.resize(start);
        push_markup(out, std::string(opening) + std::string(closing));
        return;
    }
    // Only the leading breaks move.
    std::rotate(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(start + 1),
                out.begin() + static_cast<std::ptrdiff_t>(first));
    const std::size_t open_at = first - 1;
    // Glue makes the filler measure and place the opening and this word as one group, so no line
    // break can come between them.
    out[first].glued = true;
    if (opening.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(open_at));
    // The scan backwards stops at `first` at the latest, since a word was found there. Breaks
    // after the last word stay behind the closing, so "a " in emphasis becomes "#emph[a] ".
    std::size_t last = out.size() - 1;
    while (!out[last].is_word()) --last;
    if (!closing.empty())
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(last + 1), TypstPiece{Kind::Markup, true, std::string(closing)});
}

// Writes each break as it comes: two spaces in a row stay two, unlike in TypstFiller, which merges
// them. A hard break becomes a backslash between spaces, which Typst reads as a line break without
// needing a new line.
std::string join_pieces_on_one_line(const TypstPieces& pieces) {
    std::string text;
    for (const TypstPiece& p : pieces) {
        switch (p.kind) {
        case Kind::Text:
        case Kind::Markup: text += p.text; break;
        case Kind::Space:
        case Kind::SoftBreak: text.push_back(' '); break;
        case Kind::LineBreak: text += " \\ "; break;
        }
    }
    return text;
}

// The label an internal link ("#id") jumps to, when the document has exactly one element with it.
std::optional<std::string> internal_link_label(std::string_view url, const TypstContext& context) {
    // A lone "#" names no element and is treated like an ordinary address.
    if (url.size() < 2 || url.front() != '#') return std::nullopt;
    // Set before the lookup, so the caller learns of an internal link even when its target cannot
    // be resolved.
    if (context.internal_link_seen != nullptr) *context.internal_link_seen = true;
    if (context.labels == nullptr) return std::nullopt;
    // The key must be built as typst_label builds it, with white space collapsed, or a link and
    // its target would get different labels.
    const std::string key = typst_label_key(percent_decoded_utf8(url.substr(1)));
    auto it = context.labels->find(key);
    // Typst rejects a link to a label that is missing or occurs twice, so anything but a count of
    // one falls back to a plain string link in link_markup.
    if (it == context.labels->end() || it->second != 1) return std::nullopt;
    return typst_label(key);
}

// "<x>" as a value in code: "<x>" itself, or the label call without its "#".
std::string label_value(const std::string& label) { return label.front() == '#' ? label.substr(1) : label; }

const MathNode* find_math_label_in(const MathList& nodes);

const MathNode* find_math_label_in_rows(const std::vector<MathNodeKind::Row>& rows) {
    for (const MathNodeKind::Row& row : rows)
        for (const MathList& cell : row)
            if (const MathNode* found = find_math_label_in(cell)) return found;
    return nullptr;
}

// Searches depth first in document order and returns the first label. Matrix and array cells are
// the only nested content entered. The pointer leads into `nodes` and is valid only as long as
// that list is.
const MathNode* find_math_label_in(const MathList& nodes) {
    for (const MathNode& node : nodes) {
        if (node.kind.is<MathNodeKind::Label>()) return &node;
        if (const auto* m = node.kind.get_if<MathNodeKind::Matrix>())
            if (const MathNode* found = find_math_label_in_rows(m->rows)) return found;
        if (const auto* a = node.kind.get_if<MathNodeKind::Array>())
            if (const MathNode* found = find_math_label_in_rows(a->rows)) return found;
    }
    return nullptr;
}

// Decides whether a label can be written as "<x>". The test is on bytes, so a non-ASCII letter, a
// space or an empty text gives false; the callers then use the #label call or write no label.
bool is_plain_label_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-' || c == '.' ||
              c == ':' || c == '_'))
            return false;
    return true;
}

std::string math_markup(MathKind kind, std::string_view tex, bool smart) {
    const bool display = kind == MathKind::Display;
    std::optional<MathList> nodes = parse_tex_math(tex);
    std::optional<std::string> math;
    if (nodes) {
        // A formula made of nothing but this operator, without argument, scripts or changed
        // limits, is not rendered and takes the fallback below, as does one that fails to parse or
        // render.
        const bool lone_bmod = nodes->size() == 1 && (*nodes)[0].kind.is<MathNodeKind::Mod>() &&
                               (*nodes)[0].kind.as<MathNodeKind::Mod>().form == 0 &&
                               !(*nodes)[0].kind.as<MathNodeKind::Mod>().argument && !(*nodes)[0].has_scripts() &&
                               (*nodes)[0].limits == MathLimits::Default;
        if (!lone_bmod) math = render_math_typst(display, *nodes, false);
    }
    if (!math) {
        const std::string_view dollars = display ? "$$" : "$";
        // The source is shown as text with its dollars escaped, so "$x$" becomes "\$x\$" and Typst
        // does not read it as a formula.
        return escape_typst_text(std::string(dollars) + std::string(tex) + std::string(dollars), false, true, smart);
    }
    std::string label;
    // Typst attaches a label to the element before it, so the label is written right after the
    // closing dollar. "eq:1" gives "<eq:1>", "eq 1" gives the #label call, and an empty label
    // gives nothing.
    if (const MathNode* node = find_math_label_in(*nodes)) {
        const std::string& text = node->kind.as<MathNodeKind::Label>().text;
        if (is_plain_label_text(text))
            label = "<" + text + ">";
        else if (!text.empty())
            label = "#label(\"" + escape_typst_string(text) + "\")";
    }
    // The spaces inside the dollars are what make Typst set the formula as a block; without them
    // it would be inline.
    return display ? "$ " + *math + " $" + label : "$" + *math + "$" + label;
}

// Writes a link in place of the picture, with the alternative text as its body. Without such text
// the call has no body, and Typst shows the address itself.
std::string remote_image_link(std::string_view url, const Inlines& alt, bool smart) {
    const std::string text = escape_typst_text(stringify_inlines(alt), false, true, smart);
    std::string out = "#link(\"" + escape_typst_string(url) + "\")";
    if (!text.empty()) out += "[" + text + "]";
    return out;
}

bool has_class(const Attr& attr, std::string_view name) {
    for (const SmallString& c : attr.classes)
        if (std::string_view(c) == name) return true;
    return false;
}

// The first match in this order wins: a span with both "mark" and "underline" is only highlighted.
// An empty result means no wrapper; otherwise the caller has to add the closing "]".
std::string_view span_wrapper(const Attr& attr) {
    if (has_class(attr, "mark")) return "#highlight[";
    if (has_class(attr, "underline")) return "#underline[";
    if (has_class(attr, "smallcaps")) return "#smallcaps[";
    return {};
}

std::string link_markup(const Inline::Link& link, const TypstContext& context) {
    const std::string_view url = link.target->url;
    const std::optional<std::string> label = internal_link_label(url, context);
    const std::string head =
        label ? "#link(" + label_value(*label) + ")" : "#link(\"" + escape_typst_string(url) + "\")";
    // Typst shows the address when a link has no body, so text equal to the address need not be
    // repeated. A link to a label has no such default and keeps its body.
    if (!label && std::string_view(stringify_inlines(link.content)) == url) return head;
    // The body is filled without a width limit, so new lines come only from soft breaks that are
    // preserved. Starting at column 0 makes a first word such as "1984." get its line-start
    // escape, as the text after "[" begins new content.
    const TypstPieces pieces = render_typst_inlines(link.content, context);
    return head + "[" +
           fill_typst_pieces(pieces, std::numeric_limits<std::uint64_t>::max(), 0, 0,
                             context.wrap == WrapMode::Preserve, 0) +
           "]";
}

}  // namespace

// Without automatic wrapping the width is unlimited. A column count of 0 is raised to 1, which
// puts each word that follows a space on a line of its own.
std::uint64_t typst_fill_width(const TypstContext& context) {
    if (context.wrap != WrapMode::Auto) return std::numeric_limits<std::uint64_t>::max();
    return std::max<std::uint64_t>(context.columns, 1);
}

namespace {

// render_typst_inlines_into, calling `after(out)` after each inline of the list.
template <class After>
void render_typst_inline_list(TypstPieces& out, const Inlines& inlines, const TypstContext& context, After&& after) {
    // Both flags start anew for each list, nested ones included. They tell escape_typst_text
    // whether a leading "(" could be taken as the arguments of a call just before it.
    bool after_space = true;
    bool first_inline = true;
    for (const Inline& inline_ : inlines) {
        // Taken again for each inline, because `after` may have emptied `out` in the meantime.
        const std::size_t before = out.size();
        switch (inline_.kind()) {
        case Inline::Kind::Text:
            push_text(out, escape_typst_text(inline_.as<Inline::Text>().text, after_space, first_inline, context.smart));
            break;
        case Inline::Kind::Emphasis: wrap_inlines(out, *inline_.content(), "#emph[", "]", context); break;
        case Inline::Kind::Underline: wrap_inlines(out, *inline_.content(), "#underline[", "]", context); break;
        case Inline::Kind::Strong: wrap_inlines(out, *inline_.content(), "#strong[", "]", context); break;
        case Inline::Kind::Strikeout: wrap_inlines(out, *inline_.content(), "#strike[", "]", context); break;
        case Inline::Kind::SmallCaps: wrap_inlines(out, *inline_.content(), "#smallcaps[", "]", context); break;
        case Inline::Kind::Quoted: {
            const auto& q = inline_.as<Inline::Quoted>();
            const bool dbl = q.kind == QuoteKind::Double;
            // Typst turns straight quotes into curly ones by itself. Quotes from the text are
            // escaped by escape_typst_text, so the bare ones written here stay distinct from them.
            // Without smart quotes the curly characters are written directly.
            if (context.smart)
                wrap_inlines(out, q.content, dbl ? "\"" : "'", dbl ? "\"" : "'", context);
            else
                wrap_inlines(out, q.content, dbl ? "\u201C" : "\u2018", dbl ? "\u201D" : "\u2019", context);
            break;
        }
        case Inline::Kind::Superscript:
            // The content is joined into a single piece, so the filler cannot break a line inside
            // it.
            push_markup(out, "#super[" + render_typst_inline_text(*inline_.content(), context) + "]");
            break;
        case Inline::Kind::Subscript:
            push_markup(out, "#sub[" + render_typst_inline_text(*inline_.content(), context) + "]");
            break;
        case Inline::Kind::Citations: {
            // Without citation keys the citation's own inlines are written as ordinary content.
            // With them the ids follow each other directly, as in "@a@b".
            if (!context.citation_keys) {
                render_typst_inlines_into(out, *inline_.content(), context);
                break;
            }
            std::string text;
            for (const Citation& c : inline_.as<Inline::Citations>().citations) text += "@" + std::string(c.id);
            push_markup(out, std::move(text));
            break;
        }
        case Inline::Kind::Code: {
            const std::string_view code = inline_.as<Inline::Code>().text;
            // A backtick in the code would end the short form early, so such code goes into a
            // string argument of #raw instead.
            if (code.find('`') == std::string_view::npos)
                push_markup(out, "`" + std::string(code) + "`");
            else
                push_markup(out, "#raw(\"" + escape_typst_string(code) + "\")");
            break;
        }
        case Inline::Kind::Space: out.push_back(TypstPiece{Kind::Space, false, {}}); break;
        case Inline::Kind::SoftBreak: out.push_back(TypstPiece{Kind::SoftBreak, false, {}}); break;
        case Inline::Kind::LineBreak: out.push_back(TypstPiece{Kind::LineBreak, false, {}}); break;
        case Inline::Kind::Math: {
            const auto& m = inline_.as<Inline::Math>();
            push_markup(out, math_markup(m.kind, m.text, context.smart));
            break;
        }
        case Inline::Kind::Raw: {
            const auto& r = inline_.as<Inline::Raw>();
            // Raw content for another format is dropped; it leaves no piece.
            if (r.format == "typst") push_markup(out, std::string(r.text));
            break;
        }
        case Inline::Kind::Link: push_markup(out, link_markup(inline_.as<Inline::Link>(), context)); break;
        case Inline::Kind::Image: {
            const auto& image = inline_.as<Inline::Image>();
            if (is_remote_typst_image(image.target->url))
                push_markup(out, remote_image_link(image.target->url, image.content, context.smart));
            else
                push_markup(out, "#box(" + render_typst_image(*image.attr, image.content, image.target->url) + ")");
            break;
        }
        case Inline::Kind::Note: {
            // The blocks may end in new lines; they are cut so that the closing bracket directly
            // follows the note's text.
            std::string body = render_typst_blocks(inline_.as<Inline::Note>().blocks, context);
            while (!body.empty() && body.back() == '\n') body.pop_back();
            push_markup(out, "#footnote[" + body + "]");
            break;
        }
        case Inline::Kind::Span: {
            const auto& span = inline_.as<Inline::Span>();
            const std::string_view wrapper = span_wrapper(*span.attr);
            const std::optional<std::string> label = typst_label(span.attr->identifier);
            if (!label) {
                // Without a label the content stays separate pieces and can be broken over lines.
                // With one, the text below becomes a single piece, so the label cannot be parted
                // from it.
                if (wrapper.empty())
                    render_typst_inlines_into(out, span.content, context);
                else
                    wrap_inlines(out, span.content, wrapper, "]", context);
                break;
            }
            std::string text = render_typst_inline_text(span.content, context);
            if (!wrapper.empty()) text = std::string(wrapper) + text + "]";
            // A label goes on what stands before it: an empty span gets an invisible character of
            // its own, or it would take over the label of the one before.
            const bool empty = text.empty();
            text += *label;
            // A labelled span with no word before it in its list gets the character too, even when
            // it has text of its own.
            if (first_inline || empty) text = "\u200B" + text;
            push_markup(out, std::move(text));
            break;
        }
        }
        bool produced_word = false;
        // Checked before `after` runs, since that may clear the pieces. Spaces and dropped raw
        // content leave `first_inline` true.
        for (std::size_t i = before; i < out.size() && !produced_word; ++i) produced_word = out[i].is_word();
        if (produced_word) first_inline = false;
        // Goes by the inline's kind, not by its output: a hard break counts as no space although
        // its markup ends in one, so a text like "(a)" after it is escaped.
        after_space = inline_.is<Inline::Space>() || inline_.is<Inline::SoftBreak>();
        after(out);
    }
}

// The state of a fill between parts of a piece list, each part ending with a piece that is not
// a word (or the list): no word group runs over two parts.
class TypstFiller {
public:
    // Starting at column 0 means a fresh line, so the first word gets its line-start escape. At
    // another column the text continues a line the caller has begun.
    TypstFiller(std::uint64_t width, std::uint64_t start_column, std::uint64_t continuation_column,
                bool preserve_soft_breaks) noexcept
        : width_(width),
          continuation_column_(continuation_column),
          column_(start_column),
          at_line_start_(start_column == 0),
          preserve_soft_breaks_(preserve_soft_breaks) {}

    // Places the pieces; `reserve` counts for the group that begins at `last_group` (pieces.size()
    // when the last group is not among them).
    void take(std::span<const TypstPiece> pieces, std::size_t last_group, std::uint64_t reserve);
    // Moves the text out, so it is called once, after the last take. A space still pending is
    // lost, which leaves no blank at the end.
    std::string finish() { return std::move(out_); }

private:
    std::string out_;
    std::uint64_t width_;
    // The column assumed after a line break. The filler writes no indentation itself; a caller
    // passing a value above 0 must indent the continuation lines to match.
    std::uint64_t continuation_column_;
    std::uint64_t column_;
    bool at_line_start_;
    // A space that was seen but not written. The next word turns it into a blank or a new line, so
    // runs of spaces merge into one.
    bool pending_space_ = false;
    bool preserve_soft_breaks_;
};

// Works through the pieces one word group at a time. Column, line start and pending space live in
// the object, so a later call carries on where this one stopped.
void TypstFiller::take(std::span<const TypstPiece> pieces, std::size_t last_group, std::uint64_t reserve) {
    auto append_group = [&](std::size_t from, std::size_t to, bool line_start) {
        for (std::size_t k = from; k < to; ++k) {
            if (k == from && line_start && pieces[k].kind == Kind::Text)
                out_ += escape_typst_line_start(pieces[k].text);
            else
                out_ += pieces[k].text;
        }
    };
    std::size_t i = 0;
    while (i < pieces.size()) {
        const TypstPiece& p = pieces[i];
        switch (p.kind) {
        case Kind::Text:
        case Kind::Markup: {
            // A group is a word with the glued pieces after it. Its whole width is known before
            // anything is written, so it moves to the next line as a unit.
            std::size_t end = i + 1;
            std::uint64_t w = piece_width(p);
            while (end < pieces.size() && pieces[end].glued) w += piece_width(pieces[end++]);
            // No width test here: a word at the start of a line has to go there, even if it is
            // longer than the line.
            if (at_line_start_) {
                append_group(i, end, true);
                column_ += w;
            } else if (pending_space_) {
                // Column 4, a word of 5 and no reserve need 10, which fits a width of 10; a word
                // of 6 needs 11 and goes to the next line.
                const std::uint64_t need = column_ + 1 + w + (i == last_group ? reserve : 0);
                // The second test catches a sum that wrapped around the 64-bit range, which would
                // look small and seem to fit.
                if (need <= width_ && need >= column_) {
                    out_.push_back(' ');
                    append_group(i, end, false);
                    column_ += 1 + w;
                } else {
                    out_.push_back('\n');
                    append_group(i, end, true);
                    column_ = continuation_column_ + w;
                }
            } else {
                // With no space before it the group must join what precedes it, even past the
                // width, since a new line would show as a space.
                append_group(i, end, false);
                column_ += w;
            }
            at_line_start_ = false;
            pending_space_ = false;
            i = end;
            continue;
        }
        case Kind::Space: pending_space_ = true; break;
        case Kind::SoftBreak:
            // A preserved soft break becomes a real new line at once, and a space waiting before
            // it is dropped. Otherwise it acts as an ordinary space.
            if (preserve_soft_breaks_) {
                out_.push_back('\n');
                column_ = continuation_column_;
                at_line_start_ = true;
                pending_space_ = false;
            } else {
                pending_space_ = true;
            }
            break;
        case Kind::LineBreak:
            // A space before the hard break is dropped, as the markup brings its own. Output stays
            // on the same line, so the next word needs no line-start escape.
            out_ += " \\ ";
            column_ += 3;
            pending_space_ = false;
            at_line_start_ = false;
            break;
        }
        ++i;
    }
}

}  // namespace

void render_typst_inlines_into(TypstPieces& out, const Inlines& inlines, const TypstContext& context) {
    render_typst_inline_list(out, inlines, context, [](TypstPieces&) {});
}

std::string fill_typst_inlines(const Inlines& inlines, const TypstContext& context) {
    // A long paragraph is placed a few inlines at a time, so that its pieces are never all held:
    // a part ends with a piece that is not a word. No reserve, so the last group needs no care.
    constexpr std::size_t kHeldPieces = 4096;
    TypstFiller filler(typst_fill_width(context), 0, 0, context.wrap == WrapMode::Preserve);
    TypstPieces pieces;
    // The callback runs only between inlines of this outer list. Nested lists go through
    // render_typst_inlines_into with an empty one, so the pieces are not cleared while
    // wrap_inlines still holds indexes into them.
    render_typst_inline_list(pieces, inlines, context, [&](TypstPieces& out) {
        // A part may grow past the limit until an inline ends in a space or break; cutting after a
        // word could split a group.
        if (out.size() < kHeldPieces || out.back().is_word()) return;
        filler.take(out, out.size(), 0);
        out.clear();
    });
    filler.take(pieces, pieces.size(), 0);
    return filler.finish();
}

TypstPieces render_typst_inlines(const Inlines& inlines, const TypstContext& context) {
    TypstPieces out;
    render_typst_inlines_into(out, inlines, context);
    return out;
}

// The result stands at the start of a bracketed body, where Typst reads list and heading marks as
// at a line start. The check sees the joined text, so a digit and a dot from different pieces are
// caught too.
std::string render_typst_inline_text(const Inlines& inlines, const TypstContext& context) {
    return escape_typst_line_start(join_pieces_on_one_line(render_typst_inlines(inlines, context)));
}

std::string fill_typst_pieces(const TypstPieces& pieces, std::uint64_t width, std::uint64_t start_column,
                              std::uint64_t continuation_column, bool preserve_soft_breaks,
                              std::uint64_t reserve) {
    // The first piece of the last word group: the reserve counts for it.
    std::size_t last_group = pieces.size();
    // Walks back from the last word over its glued pieces to the start of the group. For "a",
    // space, "#emph[", "b", "]" it ends at index 2, the piece at which the filler tests for the
    // reserve. Without any word the value stays at the size and no reserve is used.
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (!pieces[i].is_word()) continue;
        last_group = i;
        while (last_group > 0 && pieces[last_group].glued) --last_group;
        break;
    }
    TypstFiller filler(width, start_column, continuation_column, preserve_soft_breaks);
    filler.take(pieces, last_group, reserve);
    return filler.finish();
}

std::string escape_typst_text(std::string_view text, bool after_space, bool first_inline, bool smart) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    char32_t previous = 0;
    bool has_previous = false;
    while (i < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        const bool first = i == 0;
        const bool last = i + d.length >= text.size();
        const char32_t c = d.code_point;
        switch (c) {
        case '"': case '#': case '$': case '\'': case '*': case '<': case '>': case '@':
        case '[': case '\\': case ']': case '_': case '`': case '~':
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            break;
        // "(a)" after emphasis becomes "\(a)", but stays bare after a space unless it opens the
        // list. A lone "(" is escaped only when something other than a space comes directly before
        // it.
        case '(':
            // Directly after a call, an opening parenthesis would continue its arguments, even
            // when it stands alone.
            if (first && ((!last && (!after_space || first_inline)) || (!after_space && !first_inline)))
                out.push_back('\\');
            out.push_back('(');
            break;
        case '-':
        case '/':
            // A pair would form a dash or start a comment, so each repeat is escaped: "--" becomes
            // "-\-" and "//" becomes "/\/". The comparison uses the input character, so "---"
            // gives "-\-\-".
            if (has_previous && previous == c) out.push_back('\\');
            out.push_back(static_cast<char>(c));
            break;
        case '.':
        case ';':
            // After a call, a dot with a name would read as field access and a semicolon would end
            // the expression. A text that is just "." or ";" stays bare.
            if (first && !last) out.push_back('\\');
            out.push_back(static_cast<char>(c));
            break;
        // Typst writes a no-break space as "~", which is why a "~" in the text itself is escaped
        // above.
        case 0xA0: out.push_back('~'); break;
        // With smart typography Typst builds dashes and curly quotes from these ASCII forms. They
        // stay unescaped here, while the same characters typed in the text get a backslash.
        case 0x2013: out += smart ? "--" : "\u2013"; break;
        case 0x2014: out += smart ? "---" : "\u2014"; break;
        case 0x2018: out += smart ? "'" : "\u2018"; break;
        case 0x2019: out += smart ? "'" : "\u2019"; break;
        case 0x201C: out += smart ? "\"" : "\u201C"; break;
        case 0x201D: out += smart ? "\"" : "\u201D"; break;
        // Copies the original bytes instead of encoding the code point again, so even malformed
        // input comes through unchanged.
        default: out.append(text.substr(i, d.length));
        }
        previous = c;
        has_previous = true;
        i += d.length;
    }
    return out;
}

// Expects text already escaped by escape_typst_text and adds only what matters at a line start,
// where these signs open lists, terms or headings. The sign is escaped whether or not a space
// follows: "+1" becomes "\+1".
std::string escape_typst_line_start(std::string_view text) {
    if (text.empty()) return std::string(text);
    const char c = text.front();
    if (c == '+' || c == '-' || c == '/' || c == '=') return "\\" + std::string(text);
    // "1984." would begin a numbered item.
    std::size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
    // "1984. A" becomes "1984\. A" and "3.14" becomes "3\.14"; "1984" alone is left as it is.
    if (digits > 0 && digits < text.size() && text[digits] == '.')
        return std::string(text.substr(0, digits)) + "\\" + std::string(text.substr(digits));
    return std::string(text);
}

// For text between double quotes in Typst code, where markup signs have no meaning; only the quote
// and the backslash need care. Going by bytes is sound, as neither occurs inside a longer UTF-8
// sequence.
std::string escape_typst_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string typst_label_key(std::string_view identifier) {
    std::string key;
    std::size_t i = 0;
    bool pending = false;
    while (i < identifier.size()) {
        const unicode::Decoded d = unicode::decode_utf8(identifier, i);
        if (unicode::is_white_space(d.code_point) && !(d.code_point == unicode::kReplacementCharacter)) {
            // White space is only noted here and written as one space before the next character.
            // Leading space finds an empty key and trailing space has no successor, so "  a   b "
            // gives "a b".
            pending = !key.empty();
        } else {
            if (pending) key.push_back(' ');
            pending = false;
            key.append(identifier.substr(i, d.length));
        }
        i += d.length;
    }
    return key;
}

std::optional<std::string> typst_label(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    // Plain text holds no white space, so it is already its own key and both forms agree with the
    // lookup in internal_link_label.
    if (is_plain_label_text(identifier)) return "<" + std::string(identifier) + ">";
    return "#label(\"" + escape_typst_string(typst_label_key(identifier)) + "\")";
}

std::string typst_length(std::string_view value) {
    // Typst takes the percentage with a decimal part: "50%" becomes "50.0%", while "12.5%" stays.
    if (!value.empty() && value.back() == '%') {
        const std::string_view number = value.substr(0, value.size() - 1);
        return std::string(number) + (number.find('.') != std::string_view::npos ? "%" : ".0%");
    }
    std::string_view number = value;
    if (number.ends_with("px")) number.remove_suffix(2);
    double x = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), x);
    // Unless the whole text is a number, the value is passed on unchanged, so "3cm" keeps its
    // unit.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::string(value);
    // A bare number counts as pixels, at 96 to the inch: "192px" and "192" both give 192 / 96 = 2
    // inches.
    return std::string(format_decimal_trimmed(x / 96.0)) + "in";
}

std::string render_typst_image(const Attr& attr, const Inlines& alt, std::string_view url) {
    // A local picture's address is the file's name with its "%XX" escapes: Typst wants the name.
    std::string parts = "\"" + escape_typst_string(percent_decoded_utf8(url)) + "\"";
    // When an attribute is given twice, the first one counts.
    auto first_value = [&](std::string_view key) -> const SmallString* {
        for (const auto& [k, v] : attr.attributes)
            if (std::string_view(k) == key) return &v;
        return nullptr;
    };
    if (const SmallString* h = first_value("height")) parts += ", height: " + typst_length(*h);
    if (const SmallString* w = first_value("width")) parts += ", width: " + typst_length(*w);
    const SmallString alt_text = stringify_inlines(alt);
    if (!alt_text.empty()) parts += ", alt: \"" + escape_typst_string(alt_text) + "\"";
    // There is no leading "#", so the call can stand as an argument inside another one, as in the
    // #box of an inline image.
    return "image(" + parts + ")";
}

bool is_remote_typst_image(std::string_view url) {
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":" (two letters at least,
    // so that a Windows drive letter stays a file).
    std::size_t i = 0;
    while (i < url.size()) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || (i > 0 && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))) {
            ++i;
            continue;
        }
        break;
    }
    // "c:/a" stops at index 1 and stays a file, "data:" stops at 4 and counts as remote, and
    // "img/a.png" stops at a slash and is a file.
    return i >= 2 && i < url.size() && url[i] == ':';
}

}  // namespace varne
