// RTF inlines: text escaping, character formatting, hyperlink fields, pictures, footnotes, math.
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "varne-core/media.h"
#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/common/image_size.h"
#include "varne-writers/common/writer_text.h"
#include "varne-math/inlines.h"
#include "varne-writers/rtf/rtf_writer.h"

namespace varne {

namespace {

// "\u" and one UTF-16 unit, unsigned (LibreOffice and unrtf read 65281 and -255 alike).
void append_unicode_unit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    append_decimal(out, unit);
}

// Percent-encodes first, then escapes for RTF. A raw double quote would end the quoted HYPERLINK
// argument early, so it is in the set, as are the braces; a backslash is not, and is left for
// escape_rtf_text to double.
std::string link_url(std::string_view url) {
    return escape_rtf_text(percent_encode(url, [](unsigned char u) {
        switch (u) {
            case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '<': case '>': case '[': case ']':
            case '^': case '`': case '{': case '|': case '}': return true;
            default: return false;
        }
    }));
}

std::uint64_t to_goal(double v) {
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative sizes.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double, so each value that passes this test fits the cast
    // below, which would otherwise be undefined.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Takes the bytes from the media bag if it holds them under this URL, else from the URL itself
// when it is a data URI. With no bytes, or bytes that are neither PNG nor JPEG, a text placeholder
// with the URL stands in for the picture.
std::string render_image(RtfState& state, const Inline::Image& image) {
    const std::string_view url = image.target->url.view();
    auto placeholder = [&] { return "{\\cf1 [image: " + escape_rtf_text(url) + "]\\cf0}"; };
    std::string_view bytes;
    // Declared out here because `bytes` may view its data, which must stay alive until the hex
    // dump at the end.
    std::optional<DataUri> data_uri;
    if (state.media) {
        if (auto it = state.media->find(url); it != state.media->end()) bytes = byte_view(it->second.data);
    }
    if (bytes.empty()) {
        data_uri = parse_data_uri(url);
        if (data_uri) bytes = byte_view(data_uri->data);
    }
    if (bytes.empty()) return placeholder();
    std::string_view kind;
    // The leading bytes alone decide the format; the URL's extension and any declared type are not
    // consulted.
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) kind = "\\pngblip";
    else if (bytes.starts_with("\xff\xd8")) kind = "\\jpegblip";
    else return placeholder();
    std::string out = "{\\pict";
    out += kind;
    const auto [w, h] = read_image_pixel_size(bytes);
    // A picture whose pixel size cannot be read is still written, only without the four size
    // words.
    if (w != 0 && h != 0) {
        const auto [dx, dy] = read_image_dpi(bytes);
        const std::optional<double> width = image_attribute_inches(*image.attr, "width");
        const std::optional<double> height = image_attribute_inches(*image.attr, "height");
        std::uint64_t goal_w;
        std::uint64_t goal_h;
        // Goal sizes are in twips, 1440 to the inch. If only the width is given, the height
        // follows the pixel ratio: 300x200 pixels at width 2in gives 2880 by 2880 * 200 / 300 =
        // 1920.
        if (width) {
            goal_w = to_goal(std::floor(*width * 1440.0));
            goal_h = height ? to_goal(std::floor(*height * 1440.0))
                            : to_goal(std::floor(*width * 1440.0 * static_cast<double>(h) / static_cast<double>(w)));
        } else if (height) {
            // The same the other way round: 300x200 pixels at height 1in gives 1440 high and 300 *
            // 1440 / 200 = 2160 wide.
            goal_h = to_goal(std::floor(*height * 1440.0));
            goal_w = to_goal(std::floor(static_cast<double>(w) * *height * 1440.0 / static_cast<double>(h)));
        } else {
            // With neither attribute the resolution decides: 300 pixels at 96 dpi give 300 * 1440
            // / 96 = 4500 twips. The factor is widened to 64 bits before multiplying, and a
            // resolution of 0 counts as 1 to avoid dividing by zero.
            goal_w = static_cast<std::uint64_t>(w) * 1440 / (dx == 0 ? 1 : dx);
            goal_h = static_cast<std::uint64_t>(h) * 1440 / (dy == 0 ? 1 : dy);
        }
        out += "\\picw";
        append_decimal(out, w);
        out += "\\pich";
        append_decimal(out, h);
        out += "\\picwgoal";
        append_decimal(out, goal_w);
        out += "\\pichgoal";
        append_decimal(out, goal_h);
    }
    // This space ends the last control word; without it the first hex digits would be read as part
    // of that word or its number.
    out += ' ';
    out.reserve(out.size() + 2 * bytes.size() + 1);
    for (const char c : bytes) append_lower_hex(out, static_cast<unsigned char>(c), 2);
    out += '}';
    return out;
}

// A note's paragraphs are rendered while the paragraph around it is still being built, so the
// surrounding block state is set aside, the note starts from plain defaults, and the state is put
// back afterwards. `state.lists` is deliberately shared: lists inside notes need numbers of their
// own in the same list table.
std::string render_note(RtfState& state, const Inline::Note& note) {
    // The text of a list item's first paragraph is rendered before rtf_paragraph writes the
    // pending marker, so a note there would otherwise use up the item's marker in its own first
    // paragraph.
    std::optional<std::string> saved_marker = std::exchange(state.pending_marker, std::nullopt);
    // These three are saved but not cleared: rtf_paragraph reads them only while a marker is
    // pending, but a list inside the note overwrites them.
    const std::int32_t saved_marker_indent = state.marker_indent;
    const std::uint32_t saved_marker_list = state.marker_list;
    const std::uint32_t saved_marker_level = state.marker_level;
    std::string saved_alignment = std::exchange(state.alignment, "\\ql");
    const std::int32_t saved_left_indent = std::exchange(state.left_indent, 0);
    const std::uint32_t saved_list_level = std::exchange(state.list_level, 0u);
    // Left set, it would put "\intbl" on the note's paragraphs when the note sits in a table cell.
    const bool saved_in_table = std::exchange(state.in_table, false);
    std::string body = render_rtf_blocks(state, note.blocks.get());
    state.pending_marker = std::move(saved_marker);
    state.marker_indent = saved_marker_indent;
    state.marker_list = saved_marker_list;
    state.marker_level = saved_marker_level;
    state.alignment = std::move(saved_alignment);
    state.left_indent = saved_left_indent;
    state.list_level = saved_list_level;
    state.in_table = saved_in_table;
    return "{\\super\\chftn}{\\*\\footnote\\chftn\\~\\plain\\pard " + body + "}";
}

// Declared early because it and render_inline call each other.
void append_rtf_inline(RtfState& state, const Inline& inline_, std::string& out);

std::string render_inline(RtfState& state, const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Text: return escape_rtf_text(inline_.as<Inline::Text>().text.view());
        // Character formats, links, quotations, spans, citations and notes are written in place
        // (append_rtf_inline).
        case Inline::Kind::Quoted:
        case Inline::Kind::Citations:
        case Inline::Kind::Link:
        case Inline::Kind::Note:
        case Inline::Kind::Span:
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline:
        case Inline::Kind::Strong:
        case Inline::Kind::Strikeout:
        case Inline::Kind::Superscript:
        case Inline::Kind::Subscript:
        case Inline::Kind::SmallCaps: {
            // Kinds in this group must be dealt with by append_rtf_inline itself, before its
            // fallback to render_inline, or the two functions would call each other without end.
            std::string out;
            append_rtf_inline(state, inline_, out);
            return out;
        }
        case Inline::Kind::Code: return "{\\f1 " + escape_rtf_text(inline_.as<Inline::Code>().text.view()) + "}";
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak: return " ";
        case Inline::Kind::LineBreak: return "\\line ";
        case Inline::Kind::Math: {
            const auto& math = inline_.as<Inline::Math>();
            // Math that can be expressed as ordinary inlines is rendered like other text;
            // otherwise its source is shown, escaped, between dollar signs.
            if (std::optional<Inlines> inlines = render_math_as_inlines(math.text.view()))
                return render_rtf_inlines(state, *inlines);
            const std::string_view delimiter = math.kind == MathKind::Inline ? "$" : "$$";
            std::string out(delimiter);
            out += escape_rtf_text(math.text.view());
            out += delimiter;
            return out;
        }
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            // Raw RTF goes out unescaped, so its braces must balance; raw text of other formats is
            // dropped.
            return equals_ignoring_ascii_case(raw.format.view(), "rtf") ? std::string(raw.text.view()) : std::string();
        }
        case Inline::Kind::Image: return render_image(state, inline_.as<Inline::Image>());
    }
    return {};
}

}  // namespace

std::string escape_rtf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '{': out += "\\{"; break;
                case '}': out += "\\}"; break;
                case '\t': out += "\\tab "; break;
                default: out += c; break;
            }
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        // The loop moves on by the decoded length, so the decoder has to report at least one byte
        // even for malformed input.
        i += d.length;
        switch (d.code_point) {
            // The character after the number is the fallback for readers without Unicode, here a
            // close ASCII look-alike. Being no digit, it also ends the number, so no space is
            // needed. `continue` goes to the outer loop and skips the generic form below.
            case 0x2013: out += "\\u8211-"; continue;
            case 0x2014: out += "\\u8212-"; continue;
            case 0x2018: out += "\\u8216'"; continue;
            case 0x2019: out += "\\u8217'"; continue;
            case 0x201C: out += "\\u8220\""; continue;
            case 0x201D: out += "\\u8221\""; continue;
            default: break;
        }
        if (d.code_point <= 0xFFFF) {
            append_unicode_unit(out, d.code_point);
            out += " ?";
        } else {
            const std::uint32_t v = d.code_point - 0x10000;
            append_unicode_unit(out, 0xD800 + (v >> 10));
            out += " ?";
            append_unicode_unit(out, 0xDC00 + (v & 0x3FF));
            out += " ?";
        }
    }
    return out;
}

// The first attribute of that name decides, even if its value does not parse; later duplicates are
// not tried. Pixels count 96 to the inch, so 192 pixels give 2.0. Other kinds of dimension give
// nothing, and render_image then treats the attribute as absent.
std::optional<double> image_attribute_inches(const Attr& attr, std::string_view name) {
    for (const auto& [key, value] : attr.attributes) {
        if (key.view() != name) continue;
        std::optional<Dimension> d = parse_dimension(value.view());
        if (!d) return std::nullopt;
        if (const auto* px = std::get_if<Dimension::Pixels>(&d->value)) return static_cast<double>(px->count) / 96.0;
        if (const auto* len = std::get_if<Dimension::Length>(&d->value)) return len->value * inches_per_unit(len->unit);
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The control word of a character format that encloses its content in a group, or nothing.
std::string_view format_group_word(const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Emphasis: return "\\i";
        case Inline::Kind::Underline: return "\\ul";
        case Inline::Kind::Strong: return "\\b";
        case Inline::Kind::Strikeout: return "\\strike";
        case Inline::Kind::Superscript: return "\\super";
        case Inline::Kind::Subscript: return "\\sub";
        case Inline::Kind::SmallCaps: return "\\scaps";
        default: return {};
    }
}

void append_rtf_inlines(RtfState& state, const Inlines& inlines, std::string& out) {
    for (const Inline& i : inlines) append_rtf_inline(state, i, out);
}

// Character formats, links, quotations, spans and citations write their content into `out` in
// place, so a level nested in another does not copy the text of everything inside it.
void append_rtf_inline(RtfState& state, const Inline& inline_, std::string& out) {
    // Recursion follows the nesting of the document, so each level of content is entered through
    // the stack guard.
    const auto content = [&](const Inlines& inlines) {
        with_stack_guard([&] { append_rtf_inlines(state, inlines, out); });
    };
    switch (inline_.kind()) {
        case Inline::Kind::Quoted: {
            const auto& q = inline_.as<Inline::Quoted>();
            const bool single = q.kind == QuoteKind::Single;
            // Going through escape_rtf_text gives the curly quotes their ASCII fallbacks.
            out += escape_rtf_text(single ? "\u2018" : "\u201c");
            content(q.content);
            out += escape_rtf_text(single ? "\u2019" : "\u201d");
            return;
        }
        case Inline::Kind::Citations: content(inline_.as<Inline::Citations>().content); return;
        case Inline::Kind::Span: content(inline_.as<Inline::Span>().content); return;
        case Inline::Kind::Link: {
            const auto& link = inline_.as<Inline::Link>();
            // Three groups are opened here and two closed after the URL; the result part opens two
            // more, so the three braces at the end close them and the field.
            out += "{\\field{\\*\\fldinst{HYPERLINK \"";
            out += link_url(link.target->url.view());
            out += "\"}}{\\fldrslt{\\ul\n";
            content(link.content);
            out += "\n}}}\n";
            return;
        }
        case Inline::Kind::Note:
            with_stack_guard([&] { out += render_note(state, inline_.as<Inline::Note>()); });
            return;
        default: break;
    }
    const std::string_view word = format_group_word(inline_);
    // No format word means a leaf such as text, code or an image, which render_inline returns as a
    // string.
    if (word.empty()) {
        out += render_inline(state, inline_);
        return;
    }
    // The group confines the format to its content: the closing brace restores what held before,
    // so nested formats need no words to switch them off.
    out += '{';
    out += word;
    out += ' ';
    // Dereferenced unchecked, so a kind given a word in format_group_word must also have inline
    // content.
    content(*inline_.content());
    out += '}';
}

}  // namespace

std::string render_rtf_inlines(RtfState& state, const Inlines& inlines) {
    std::string out;
    append_rtf_inlines(state, inlines, out);
    return out;
}

}  // namespace varne
