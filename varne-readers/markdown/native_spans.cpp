// Raw "<span ...>" and "</span>" inlines of one inline list paired into spans whose attributes
// come from the start tag. Only tags of the same list pair, so a span never crosses the edge of
// emphasis, a link or any other element.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/link_scanners.h"

namespace varne {
namespace {

// How many native spans may be open inside one another in one list. Every level is a level of
// the tree that writers later descend; a start tag beyond this depth stays raw HTML, and the end
// tags then pair with the spans that are open.
constexpr std::size_t kMaxNativeSpanNesting = kMaxInlineNesting;

struct SpanTag {
    enum class Kind { Start, End, Other };
    Kind kind = Kind::Other;
    Attr attr;
};

bool is_tag_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }
bool is_attribute_name_char(char c) noexcept {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}
bool is_unquoted_value_char(char c) noexcept {
    return !is_tag_space(c) && c != '"' && c != '\'' && c != '<' && c != '=' && c != '>' && c != '`';
}

bool is_span_name(std::string_view text, std::size_t pos) noexcept {
    if (text.size() - pos < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "span"[i]) return false;
    }
    return true;
}

// A value as written, with its character references decoded.
SmallString decode_value(std::string_view raw) {
    SmallString out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        if (auto reference = scan_character_reference(raw, amp)) {
            out.append(reference->text.view());
            i = reference->end;
        } else {
            out.push_back('&');
            i = amp + 1;
        }
    }
    return out;
}

void split_classes(std::string_view value, std::vector<SmallString>& classes) {
    std::size_t piece = 0;
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::Decoded d = unicode::decode_utf8(value, i);
        if (unicode::is_white_space(d.code_point)) {
            if (i > piece) classes.emplace_back(value.substr(piece, i - piece));
            piece = i + d.length;
        }
        i += d.length;
    }
    if (i > piece) classes.emplace_back(value.substr(piece, i - piece));
}

SpanTag parse_span_tag(std::string_view text) {
    SpanTag other;
    if (text.empty() || text[0] != '<') return other;
    const bool end_tag = text.size() > 1 && text[1] == '/';
    std::size_t i = end_tag ? 2 : 1;
    if (!is_span_name(text, i)) return other;
    i += 4;
    if (end_tag) {
        while (i < text.size() && is_tag_space(text[i])) ++i;
        if (i + 1 != text.size() || text[i] != '>') return other;
        return SpanTag{SpanTag::Kind::End, {}};
    }
    if (i < text.size() && (text[i] == '-' || is_ascii_digit(text[i]) || is_ascii_letter(text[i]))) return other;

    Attr attr;
    bool seen_class = false;
    bool spaced = false;  // white space since the name, the last value or a valueless attribute
    for (;;) {
        while (i < text.size() && is_tag_space(text[i])) {
            spaced = true;
            ++i;
        }
        if (i >= text.size()) return other;
        if (text[i] == '>') {
            if (i + 1 != text.size()) return other;
            return SpanTag{SpanTag::Kind::Start, std::move(attr)};
        }
        if (text[i] == '/' || !spaced) return other;
        const std::size_t name_start = i;
        while (i < text.size() && is_attribute_name_char(text[i])) ++i;
        if (i == name_start) return other;
        std::string_view name = text.substr(name_start, i - name_start);
        spaced = false;
        while (i < text.size() && is_tag_space(text[i])) {
            spaced = true;
            ++i;
        }
        SmallString value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && is_tag_space(text[i])) ++i;
            if (i >= text.size()) return other;
            if (text[i] == '"' || text[i] == '\'') {
                const std::size_t close = text.find(text[i], i + 1);
                if (close == std::string_view::npos) return other;
                value = decode_value(text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                const std::size_t value_start = i;
                while (i < text.size() && is_unquoted_value_char(text[i])) ++i;
                if (i == value_start) return other;
                value = decode_value(text.substr(value_start, i - value_start));
            }
            spaced = false;
        }
        if (name == "id") {
            if (attr.identifier.empty()) attr.identifier = std::move(value);
        } else if (name == "class") {
            if (!seen_class) split_classes(value.view(), attr.classes);
            seen_class = true;
        } else {
            attr.attributes.emplace_back(SmallString(name), std::move(value));
        }
    }
}

// Attribute values are decoded text; escaping them again keeps a decoded "&quot;" or "&lt;" from
// ending the value early or turning into markup when the tag is written back as raw HTML.
void append_escaped(SmallString& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        default: out.push_back(c); break;
        }
    }
}

SmallString rebuild_start_tag(const Attr& attr) {
    SmallString out("<span");
    if (!attr.identifier.empty()) {
        out.append(" id=\"");
        append_escaped(out, attr.identifier.view());
        out.push_back('"');
    }
    if (!attr.classes.empty()) {
        out.append(" class=\"");
        for (std::size_t i = 0; i < attr.classes.size(); ++i) {
            if (i > 0) out.push_back(' ');
            append_escaped(out, attr.classes[i].view());
        }
        out.push_back('"');
    }
    for (const auto& [key, value] : attr.attributes) {
        out.push_back(' ');
        out.append(key.view());  // attribute-name characters only
        out.append("=\"");
        append_escaped(out, value.view());
        out.push_back('"');
    }
    out.push_back('>');
    return out;
}

SpanTag classify(const Inline& element) {
    const auto* raw = element.get_if<Inline::Raw>();
    if (!raw || raw->format.view() != "html") return {};
    return parse_span_tag(raw->text.view());
}

// Pairs the tags of one list with a stack of open spans in place of the nested collection: an
// end tag closes the innermost open span, an end tag with none open stays raw, and a start tag
// still open at the end of the list is written back as raw HTML followed by its content.
void pair_spans(Inlines& inlines) {
    struct Open {
        Attr attr;
        Inlines content;
    };
    bool any_start = false;
    for (const Inline& element : inlines) {
        if (classify(element).kind == SpanTag::Kind::Start) {
            any_start = true;
            break;
        }
    }
    if (!any_start) return;  // end tags alone stay raw: nothing changes

    Inlines top;
    top.reserve(inlines.size());
    std::vector<Open> open;
    auto current = [&]() -> Inlines& { return open.empty() ? top : open.back().content; };
    for (Inline& element : inlines) {
        SpanTag tag = classify(element);
        if (tag.kind == SpanTag::Kind::Start && open.size() < kMaxNativeSpanNesting) {
            open.push_back({std::move(tag.attr), {}});
            continue;
        }
        if (tag.kind == SpanTag::Kind::End && !open.empty()) {
            Open finished = std::move(open.back());
            open.pop_back();
            current().emplace_back(Inline::Span{Box<Attr>(std::move(finished.attr)), std::move(finished.content)});
            continue;
        }
        current().push_back(std::move(element));
    }
    // Each unclosed span began after everything its enclosing one holds, so unwinding them inside
    // out amounts to appending them outside in: every element moves once.
    for (Open& unclosed : open) {
        count_work(unclosed.content.size() + 1);
        top.emplace_back(Inline::Raw{SmallString("html"), rebuild_start_tag(unclosed.attr)});
        for (Inline& element : unclosed.content) top.push_back(std::move(element));
    }
    inlines = std::move(top);
}

}  // namespace

Inlines resolve_native_spans(Inlines inlines) {
    // The lists inside the elements first, then the list itself: pairing a list never changes the
    // content of its elements, so this order gives what pairing top-down would. No recursion:
    // containers nest as deep as the input does.
    struct Frame {
        Inlines* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&inlines, 0}};
    while (!stack.empty()) {
        count_work(1);
        Frame& frame = stack.back();
        if (frame.next < frame.list->size()) {
            Inline& element = (*frame.list)[frame.next++];
            if (Inlines* content = element.content()) stack.push_back({content, 0});
            continue;
        }
        pair_spans(*frame.list);
        stack.pop_back();
    }
    return inlines;
}

}  // namespace varne
