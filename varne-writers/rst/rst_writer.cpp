// The reStructuredText writer: entry, title block, the block list with its separators, and
// every block kind except tables.
#include "varne-writers/rst/rst_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <limits>
#include <optional>

#include "varne-core/extensions.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-writers/common/markup_writers.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_entries.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

bool is_rst_raw(const Block& b) noexcept {
    return b.is<Block::Raw>() && equals_ignoring_ascii_case(b.as<Block::Raw>().format.view(), "rst");
}

bool is_display_math(const Inline& x) noexcept {
    return x.is<Inline::Math>() && x.as<Inline::Math>().kind == MathKind::Display;
}

bool contains_display_math(const Inline& x) noexcept {
    if (is_display_math(x)) return true;
    if (x.is<Inline::Span>() || x.is<Inline::Citations>()) {
        const Inlines& c = *x.content();
        return std::any_of(c.begin(), c.end(), contains_display_math);
    }
    return false;
}

bool contains_line_break(const Inline& x) noexcept {
    if (x.is<Inline::LineBreak>()) return true;
    if (x.is<Inline::Span>() || x.is<Inline::Citations>()) {
        const Inlines& c = *x.content();
        return std::any_of(c.begin(), c.end(), contains_line_break);
    }
    return false;
}

void flatten_spans_and_citations(const Inlines& inlines, std::vector<const Inline*>& out) {
    for (const Inline& x : inlines) {
        if (x.is<Inline::Span>() || x.is<Inline::Citations>()) {
            flatten_spans_and_citations(*x.content(), out);
        } else {
            out.push_back(&x);
        }
    }
}

bool has_other_class(const Attr& attr, std::string_view except) noexcept {
    return std::any_of(attr.classes.begin(), attr.classes.end(), [&](const SmallString& c) { return c.view() != except; });
}

// A literal block takes its indentation from its first line, so code whose first line is
// indented deeper than a later one is written as a code directive, whose content loses only the
// indentation all its lines share.
bool code_first_line_deeper(std::string_view code) noexcept {
    std::size_t first = std::string_view::npos;
    std::size_t pos = 0;
    while (pos <= code.size()) {
        std::size_t end = code.find('\n', pos);
        if (end == std::string_view::npos) end = code.size();
        const std::string_view line = code.substr(pos, end - pos);
        pos = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        // The column of the line's text once written three spaces in, tabs expanded to the
        // next multiple of eight as a reader does.
        std::size_t column = 3;
        for (const char c : line) {
            if (c == ' ') {
                ++column;
            } else if (c == '\t') {
                column += 8 - column % 8;
            } else {
                break;
            }
        }
        if (first == std::string_view::npos) {
            if (column == 3) return false;
            first = column;
        } else if (column < first) {
            return true;
        }
    }
    return false;
}

// Whether the code block is written as a directive (a language, or a first line indented deeper
// than a later one) rather than after "::".
bool is_code_directive(const Block::CodeBlock& code) noexcept {
    return has_other_class(*code.attr, "numberLines") || code_first_line_deeper(code.text.view());
}

bool is_line_breaking_plain(const Block& b) noexcept {
    if (!b.is<Block::Plain>()) return false;
    const Inlines& c = b.as<Block::Plain>().content;
    return std::any_of(c.begin(), c.end(), contains_line_break);
}

// What the separator before a block needs of the block written before it, which a streamed
// document may have let go by then.
struct PreviousBlock {
    Block::Kind kind;
    bool rst_raw;

    // A plain text with line breaks was written as a line block and is followed as one.
    explicit PreviousBlock(const Block& block)
        : kind(is_line_breaking_plain(block) ? Block::Kind::LineBlock : block.kind()), rst_raw(is_rst_raw(block)) {}
};

std::string separator(const PreviousBlock& p, const Block& c) {
    if (c.is<Block::BlockQuote>()) {
        switch (p.kind) {
            case Block::Kind::CodeBlock:
            case Block::Kind::BlockQuote:
            case Block::Kind::OrderedList:
            case Block::Kind::BulletList:
            case Block::Kind::DefinitionList:
            case Block::Kind::Table:
            case Block::Kind::Figure:
            case Block::Kind::Div: return "\n\n..\n\n";
            case Block::Kind::Raw:
                if (!p.rst_raw) return "\n\n..\n\n";
                break;
            default: break;
        }
    }
    if (p.kind == Block::Kind::Plain && !c.is<Block::Div>()) {
        switch (c.kind()) {
            // A paragraph, a block quote, a section title or a figure directly under a line of
            // text would be read as part of that text (or as an indentation error): they keep a
            // blank line.
            case Block::Kind::Plain:
            case Block::Kind::LineBlock: return "\n";
            case Block::Kind::CodeBlock:
                return is_code_directive(c.as<Block::CodeBlock>()) ? "\n\n" : "\n";
            default: return "\n\n";
        }
    }
    return "\n\n";
}

// A first line that would start something else than text (a comment or directive, a field list,
// a line block, a doctest, a bullet or an enumerated list) gets a backslash where a reader drops
// it again.
std::string protect_paragraph_start(std::string text) {
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto blank = [&](std::size_t i) {
        return at(i) == '\0' || at(i) == ' ' || at(i) == '\n' || text.compare(i, kBreakSpaceMark.size(), kBreakSpaceMark) == 0;
    };
    if (text.empty()) return text;
    const char c = text[0];
    // A field marker: a colon, a name, and a colon at the end of the line or before a space. A
    // colon that starts a role (":sup:`x`") stays as it is.
    bool field = false;
    if (c == ':' && at(1) != '\0' && at(1) != ':') {
        for (std::size_t k = 2; k < text.size() && text[k] != '\n' && !field; ++k) field = text[k] == ':' && blank(k + 1);
    }
    if (field || (c == '.' && at(1) == '.') || (c == '|' && blank(1)) || text.compare(0, 3, ">>>") == 0 ||
        ((c == '-' || c == '+' || c == '*') && blank(1))) {
        text.insert(0, 1, '\\');
        return text;
    }
    // The other bullets a reader knows: U+2022, U+2023, U+2043.
    for (const std::string_view bullet : {"\u2022", "\u2023", "\u2043"}) {
        if (text.starts_with(bullet) && blank(bullet.size())) {
            text.insert(0, 1, '\\');
            return text;
        }
    }
    std::size_t i = c == '(' ? 1 : 0;
    const std::size_t start = i;
    while (i < text.size() && i - start < 6 &&
           ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
            text[i] == '#')) {
        ++i;
    }
    if (i > start && (at(i) == '.' || at(i) == ')') && blank(i + 1)) text.insert(i, 1, '\\');
    return text;
}

// A paragraph whose text ends with "::" would announce a literal block and turn the next block
// into one: its last colon is escaped.
std::string fill_paragraph(RstState& state, const Inlines& inlines, std::uint64_t width, bool keep_leading) {
    std::string text = protect_paragraph_start(fill_rst_inlines(state, inlines, width, keep_leading));
    // A later line starting with white space that a reader strips (a no-break space) would be
    // indented to it: an escaped space, which the reader drops, starts it.
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
        if (nl + 1 < text.size() && static_cast<unsigned char>(text[nl + 1]) >= 0x80 &&
            unicode::is_white_space(unicode::decode_utf8(text, nl + 1).code_point)) {
            text.insert(nl + 1, "\\ ");
        }
    }
    if (text.ends_with("::")) text.insert(text.size() - 1, 1, '\\');
    return text;
}

std::string render_line(RstState& state, const Inlines& line, std::uint64_t width) {
    const std::string text = fill_rst_inlines(state, line, width, false);
    return indent_lines(text, "| ", "  ");
}

std::string render_rst_directive_body(std::string_view header, std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = body.find('\n', start);
        lines.push_back(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::size_t trailing = 0;
    while (trailing < lines.size() && lines[lines.size() - 1 - trailing].empty()) ++trailing;
    std::string out(header);
    if (trailing < lines.size()) {
        out += "\n\n";
        for (std::size_t i = 0; i + trailing < lines.size(); ++i) {
            if (i > 0) out.push_back('\n');
            if (!lines[i].empty()) {
                out += "   ";
                out += lines[i];
            }
        }
        if (trailing > 2) out.append(trailing - 2, '\n');
    } else if (trailing > 1) {
        out.append(trailing - 1, '\n');
    }
    return out;
}

// A text with line breaks is written as a line block: as lines of a paragraph, a line could be
// read as a section underline or, indented by white space a reader strips, as a block quote.
std::string render_line_breaks(RstState& state, const Inlines& inlines, std::uint64_t width) {
    std::vector<const Inline*> flat;
    flatten_spans_and_citations(inlines, flat);
    std::vector<std::string> lines;
    Inlines line;
    auto flush = [&] {
        lines.push_back(render_line(state, line, minus(width, 2)));
        line = Inlines();
    };
    for (const Inline* x : flat) {
        if (x->is<Inline::LineBreak>()) {
            flush();
        } else {
            line.push_back(*x);
        }
    }
    flush();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

std::string render_plain(RstState& state, const Inlines& inlines, std::uint64_t width, bool keep_leading) {
    if (std::any_of(inlines.begin(), inlines.end(), contains_line_break)) return render_line_breaks(state, inlines, width);
    return fill_paragraph(state, inlines, width, keep_leading);
}

std::string render_paragraph(RstState& state, const Inlines& inlines, std::uint64_t width, bool keep_leading) {
    if (std::any_of(inlines.begin(), inlines.end(), contains_line_break)) {
        return render_line_breaks(state, inlines, width);
    }
    if (!std::any_of(inlines.begin(), inlines.end(), contains_display_math)) {
        return fill_paragraph(state, inlines, width, keep_leading);
    }
    std::vector<const Inline*> flat;
    flatten_spans_and_citations(inlines, flat);
    struct Entry {
        bool math;
        std::string text;
    };
    std::vector<Entry> entries;
    Inlines run;
    auto flush = [&] {
        std::string text = fill_paragraph(state, run, width, false);
        if (!text.empty()) entries.push_back({false, std::move(text)});
        run = Inlines();
    };
    for (const Inline* x : flat) {
        if (is_display_math(*x)) {
            flush();
            entries.push_back({true, std::string(x->as<Inline::Math>().text.view())});
        } else {
            run.push_back(*x);
        }
    }
    flush();
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool prev_math = i > 0 && entries[i - 1].math;
        const bool next_math = i + 1 < entries.size() && entries[i + 1].math;
        if (!entries[i].math) {
            std::string text;
            if (prev_math) text += "\\ ";
            text += entries[i].text;
            if (next_math) text += "\\ ";
            pieces.push_back(std::move(text));
            continue;
        }
        if (prev_math) pieces.emplace_back("\\ ");
        const std::string_view tex = entries[i].text;
        if (tex.find('\n') != std::string_view::npos) {
            std::vector<std::string> lines;
            std::size_t start = 0;
            while (true) {
                const std::size_t nl = tex.find('\n', start);
                const std::string_view line = tex.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
                if (unicode::trim_white_space(line).empty()) {
                    lines.emplace_back();
                } else {
                    lines.push_back("   " + rst_line_value(line));
                }
                if (nl == std::string_view::npos) break;
                start = nl + 1;
            }
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            std::string text = ".. math::\n\n";
            for (std::size_t k = 0; k < lines.size(); ++k) {
                if (k > 0) text.push_back('\n');
                text += lines[k];
            }
            pieces.push_back(std::move(text));
        } else {
            pieces.push_back(".. math:: " + rst_line_value(unicode::trim_white_space(tex)));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += pieces[i];
    }
    return out;
}

// --- Lines of the blocks inside containers ---
//
// A container writes its content indented, and a container nests in another as deep as the
// input has it: written into strings, every level would copy everything inside it (a thousand
// nested list items holding a line each took minutes). Inside containers, block text is kept as
// a chain of entries, each one or more lines of text, and a level adds its prefixes to the
// entries as links of shared chains without copying their text; the lines are written out once,
// each behind its prefixes, when the outermost container's text is asked for. A level therefore
// costs time in the number of entries it holds (a block of text or a separator each), never in
// their bytes.

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

struct RstLineStore {
    struct Entry {
        std::size_t offset = 0;  // its lines, joined by line feeds: text[offset, offset + length)
        std::size_t length = 0;
        std::size_t first_prefix = kNoEntry;  // the prefixes of its first line: a link, outermost first
        std::size_t rest_prefix = kNoEntry;   // the prefixes of its later lines that hold text
        std::size_t next = kNoEntry;
        bool multi_line = false;
        // Its first line is a later line of the entry before it, as the rest of an entry whose
        // first line was split off: it takes the prefixes of later lines.
        bool continued = false;
    };
    struct Link {
        std::size_t text;   // into prefixes
        std::size_t inner;  // the next link inwards, or none
    };
    std::string text;  // the texts of all entries, one after another
    // Deques: they grow without moving what they hold, and without a copy of it for a while.
    std::deque<Entry> entries;
    std::deque<Link> links;
    std::vector<std::string> prefixes;
    struct RecentLink {
        std::size_t text = kNoEntry;
        std::size_t inner = kNoEntry;
        std::size_t link = kNoEntry;
    };
    std::array<RecentLink, 4> recent_links{};
    std::size_t next_recent = 0;

    std::string_view entry_text(const Entry& entry) const noexcept {
        return std::string_view(text).substr(entry.offset, entry.length);
    }
};

// The entries of one text, in order; no entry is the empty text.
struct RstLines {
    std::size_t head = kNoEntry;
    std::size_t tail = kNoEntry;

    bool empty() const noexcept { return head == kNoEntry; }
};

void append_lines(RstLineStore& store, RstLines& range, RstLines more) {
    if (more.empty()) return;
    if (range.empty()) {
        range = more;
        return;
    }
    store.entries[range.tail].next = more.head;
    range.tail = more.tail;
}

// One entry of the text: one line per line feed in it, plus one (the empty text is one empty
// line).
RstLines entry_lines(RstLineStore& store, std::string_view text) {
    // The work meter counts the bytes handed over: a container that copied its nested text once
    // per level would show as a multiple of the output.
    count_work(1 + text.size());
    RstLineStore::Entry entry;
    entry.offset = store.text.size();
    entry.length = text.size();
    entry.multi_line = text.find('\n') != std::string_view::npos;
    store.text.append(text);
    store.entries.push_back(entry);
    const std::size_t index = store.entries.size() - 1;
    return RstLines{index, index};
}

// The text's lines; the empty text has none.
RstLines text_lines(RstLineStore& store, std::string_view text) {
    if (text.empty()) return {};
    return entry_lines(store, text);
}

// The lines of a block separator ("\n", "\n\n" or "\n\n..\n\n") between two texts.
void append_separator(RstLineStore& store, RstLines& range, std::string_view separator) {
    if (separator.size() < 2) return;
    append_lines(store, range, entry_lines(store, separator.substr(1, separator.size() - 2)));
}

// The index of a prefix text, shared with a recent one of the same text (the items of a list
// share their markers and indentation).
std::size_t prefix_index(RstLineStore& store, std::string_view text) {
    const std::size_t n = store.prefixes.size();
    for (std::size_t k = n; k > 0 && k + 4 > n; --k) {
        if (store.prefixes[k - 1] == text) return k - 1;
    }
    store.prefixes.emplace_back(text);
    return n;
}

// A link adding a prefix to a chain. The chains of one level mostly continue a few chains (those
// of its text and of the blank lines between), so the last links made are kept and shared: a
// level adds a few links rather than one per entry.
std::size_t prefix_link(RstLineStore& store, std::size_t text, std::size_t inner) {
    for (const RstLineStore::RecentLink& recent : store.recent_links) {
        if (recent.link != kNoEntry && recent.text == text && recent.inner == inner) return recent.link;
    }
    store.links.push_back({text, inner});
    const std::size_t link = store.links.size() - 1;
    store.recent_links[store.next_recent] = {text, inner, link};
    store.next_recent = (store.next_recent + 1) % store.recent_links.size();
    return link;
}

// As indent_lines on the text: the first line behind `first` (also when it is empty), every
// later line that is not empty behind `following`; the empty text becomes `first` alone.
void indent_range(RstLineStore& store, RstLines& range, std::string_view first, std::string_view following) {
    if (range.empty()) {
        range = entry_lines(store, std::string(first));
        return;
    }
    const std::size_t first_text = prefix_index(store, first);
    const std::size_t following_text = prefix_index(store, following);
    for (std::size_t i = range.head; i != kNoEntry; i = store.entries[i].next) {
        count_work(1);
        RstLineStore::Entry& entry = store.entries[i];
        if (!entry.continued) {
            if (i == range.head) {
                entry.first_prefix = prefix_link(store, first_text, entry.first_prefix);
            } else if (entry.first_prefix != kNoEntry || (entry.length != 0 && store.text[entry.offset] != '\n')) {
                entry.first_prefix = prefix_link(store, following_text, entry.first_prefix);
            }
        }
        if (entry.multi_line || entry.continued) entry.rest_prefix = prefix_link(store, following_text, entry.rest_prefix);
    }
}

// The first character of the text, or 0 when its first line is empty.
char first_character(const RstLineStore& store, RstLines range) noexcept {
    if (range.empty()) return 0;
    const RstLineStore::Entry& entry = store.entries[range.head];
    for (std::size_t p = entry.first_prefix; p != kNoEntry; p = store.links[p].inner) {
        const std::string& prefix = store.prefixes[store.links[p].text];
        if (!prefix.empty()) return prefix.front();
    }
    return entry.length == 0 ? '\0' : store.text[entry.offset];
}

// The text of a chain of prefixes, outermost first.
void append_chain(const RstLineStore& store, std::size_t chain, std::string& out) {
    for (std::size_t p = chain; p != kNoEntry; p = store.links[p].inner) {
        count_work(1);
        out += store.prefixes[store.links[p].text];
    }
}

// The lines of the text, each behind its prefixes, joined by line feeds.
template <class Out>
void append_range(const RstLineStore& store, RstLines range, Out& out) {
    // Entries that share their chains share their texts too.
    std::size_t first_chain = kNoEntry;
    std::size_t rest_chain = kNoEntry;
    std::string first_text;
    std::string rest_text;
    const auto chain_text = [&](std::size_t chain) -> const std::string& {
        if (chain != first_chain && chain != rest_chain) {
            // The one used longer ago makes room.
            rest_chain = first_chain;
            rest_text.swap(first_text);
            first_chain = chain;
            first_text.clear();
            append_chain(store, chain, first_text);
        }
        return chain == first_chain ? first_text : rest_text;
    };
    for (std::size_t i = range.head; i != kNoEntry; i = store.entries[i].next) {
        const RstLineStore::Entry& entry = store.entries[i];
        count_work(1);
        if (i != range.head) out.push_back('\n');
        const std::string_view text = store.entry_text(entry);
        std::size_t start = 0;
        bool first = true;
        while (true) {
            count_work(1);
            const std::size_t end = text.find('\n', start);
            const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (!first) out.push_back('\n');
            if (first && !entry.continued) {
                if (entry.first_prefix != kNoEntry) out.append(std::string_view(chain_text(entry.first_prefix)));
            } else if (!line.empty() && entry.rest_prefix != kNoEntry) {
                out.append(std::string_view(chain_text(entry.rest_prefix)));
            }
            out.append(line);
            first = false;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
}

std::string flatten_range(const RstLineStore& store, RstLines range) {
    std::string out;
    append_range(store, range, out);
    return out;
}

RstLines render_block_lines(RstState& state, RstLineStore& store, const Block& block, std::uint64_t width,
                            bool top_level, bool keep_leading);
RstLines render_content_lines(RstState& state, RstLineStore& store, const Blocks& blocks, std::uint64_t width,
                              bool list_item);

// The first block starts on the marker's line, whatever it is (a nested list, a table, a
// directive): a marker alone on its line would not hand the indented lines below it to the item.
// A block quote cannot start there: an empty comment stands before it.
RstLines render_list_item(RstState& state, RstLineStore& store, const Blocks& blocks, std::uint64_t width) {
    RstLines text = render_content_lines(state, store, blocks, width, true);
    if (blocks.empty() || text.empty()) return text;
    // A reader counts spaces after the marker into the item's indentation, which the lines below
    // the first would then miss: the item starts at its first character.
    if (first_character(store, text) == ' ') {
        // The first line is written out with its prefixes and stands as an entry of its own
        // from now on; the entry's later lines stay where they are.
        const RstLineStore::Entry entry = store.entries[text.head];
        std::string line;
        append_chain(store, entry.first_prefix, line);
        const std::string_view own = store.entry_text(entry);
        const std::size_t end = entry.multi_line ? own.find('\n') : own.size();
        line.append(own.substr(0, end));
        count_work(line.size());
        line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
        RstLines first = entry_lines(store, line);
        if (entry.multi_line) {
            RstLineStore::Entry& rest = store.entries[text.head];
            rest.offset += end + 1;
            rest.length -= end + 1;
            rest.continued = true;
            rest.first_prefix = kNoEntry;
            append_lines(store, first, text);
        } else {
            store.entries[first.head].next = entry.next;
            if (text.tail != text.head) first.tail = text.tail;
        }
        text = first;
        if (store.entries[text.head].length == 0 && text.head == text.tail) return {};
    }
    if (!blocks.front().is<Block::BlockQuote>()) return text;
    RstLines out = entry_lines(store, "..\n");
    append_lines(store, out, text);
    return out;
}

bool is_tight_item(const Blocks& blocks) noexcept {
    return blocks.empty() || (blocks.size() == 1 && blocks.front().is<Block::Plain>());
}

// Joins the items that wrote something: a tight item and the next are separated by a line end,
// others by a blank line.
class RstItemJoiner {
public:
    explicit RstItemJoiner(RstLineStore& store) : store_(store) {}

    void add(bool tight, RstLines text) {
        if (text.empty()) return;
        if (!out_.empty()) append_separator(store_, out_, prev_tight_ ? "\n" : "\n\n");
        append_lines(store_, out_, text);
        prev_tight_ = tight;
    }
    RstLines lines() const noexcept { return out_; }

private:
    RstLineStore& store_;
    RstLines out_;
    bool prev_tight_ = false;
};

RstLines render_ordered_list(RstState& state, RstLineStore& store, const Block::OrderedList& list, std::uint64_t width) {
    const ListAttributes& a = list.list_attributes;
    const bool hash = a.start == 1 && a.style == ListNumberStyle::Default && a.delimiter == ListNumberDelimiter::Default;
    std::vector<std::string> markers;
    markers.reserve(list.items.size());
    std::size_t m = 0;
    for (std::size_t j = 0; j < list.items.size(); ++j) {
        if (hash) {
            markers.emplace_back("#.");
        } else {
            const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(a.start) + static_cast<std::int64_t>(j),
                                                          std::numeric_limits<std::int32_t>::max());
            markers.push_back(ordered_list_marker(static_cast<std::int32_t>(n), a.style, a.delimiter));
        }
        m = std::max(m, markers.back().size());
    }
    m += 1;
    RstItemJoiner items(store);
    const std::string pad(m, ' ');
    for (std::size_t j = 0; j < list.items.size(); ++j) {
        std::string marker = markers[j];
        marker.resize(m, ' ');
        RstLines text = render_list_item(state, store, list.items[j], minus(width, m));
        indent_range(store, text, marker, pad);
        items.add(is_tight_item(list.items[j]), text);
    }
    return items.lines();
}

RstLines render_bullet_list(RstState& state, RstLineStore& store, const Block::BulletList& list, std::uint64_t width) {
    RstItemJoiner items(store);
    for (const Blocks& item : list.items) {
        RstLines text = render_list_item(state, store, item, minus(width, 2));
        indent_range(store, text, "- ", "  ");
        items.add(is_tight_item(item), text);
    }
    return items.lines();
}

RstLines render_definition_list(RstState& state, RstLineStore& store, const Block::DefinitionList& list,
                                std::uint64_t width) {
    RstItemJoiner items(store);
    for (const DefinitionItem& item : list.items) {
        RstPieces pieces;
        render_rst_inlines(state, item.term, false, pieces);
        std::string term;
        for (const FillPiece& p : separate_rst_pieces(pieces)) {
            if (p.is_word()) {
                term += rst_line_value(p.text());
            } else {
                // A term is one line: a second line would make the item a paragraph.
                term.push_back(' ');
            }
        }
        // White space around the term would indent it, or end the item before it.
        term = std::string(unicode::trim_white_space(term));
        RstItemJoiner defs(store);
        bool tight = true;
        for (const Blocks& def : item.definitions) {
            RstLines text = render_content_lines(state, store, def, minus(width, 3), false);
            if (!text.empty() && !def.empty() && def.front().is<Block::BlockQuote>()) {
                RstLines comment = entry_lines(store, "..\n");
                append_lines(store, comment, text);
                text = comment;
            }
            if (!text.empty()) indent_range(store, text, "   ", "   ");
            const bool def_tight = def.size() == 1 && def.front().is<Block::Plain>();
            tight = tight && def_tight;
            defs.add(def_tight, text);
        }
        const RstLines body = defs.lines();
        RstLines text;
        if (body.empty()) {
            // A term needs a definition below it, or it and the items around it are read as
            // a paragraph: an empty comment stands for the missing one.
            if (!term.empty()) text = entry_lines(store, term + "\n   ..");
        } else if (term.empty()) {
            text = body;
        } else {
            text = entry_lines(store, std::move(term));
            append_lines(store, text, body);
        }
        items.add(tight, text);
    }
    return items.lines();
}


// The ":name:" option line of a directive, or nothing for an empty identifier or a name already
// taken by an earlier target.
std::string rst_name_option(RstState& state, std::string_view id) {
    if (id.empty()) return {};
    std::string name = rst_line_value(id);
    if (!claim_rst_target(state, name)) return {};
    return "\n   :name: " + name;
}

std::string render_header(RstState& state, const Block::Header& header, bool top_level) {
    RstPieces pieces;
    render_rst_inlines(state, header.content, false, pieces);
    const std::string title =
        protect_paragraph_start(std::string(unicode::trim_white_space(rst_line_value(rst_pieces_to_text(pieces)))));
    const std::string_view id = header.attr->identifier.view();
    if (!top_level) {
        std::string out = ".. rubric:: " + title;
        out += rst_name_option(state, id);
        return out;
    }
    if (title.empty()) return {};
    // A section deeper than one level below the section before it is not readable (the
    // adornment would be new at a level that already has one), so it moves up: it is written at
    // its depth among the sections still open.
    std::int32_t level = header.level;
    if (level >= 1 && level <= 5) {
        while (!state.open_sections.empty() && state.open_sections.back() >= level) state.open_sections.pop_back();
        state.open_sections.push_back(level);
        level = static_cast<std::int32_t>(state.open_sections.size());
    }
    static constexpr char kAdornments[] = {'=', '-', '~', '^', '\''};
    const char adornment = level >= 1 && level <= 5 ? kAdornments[level - 1] : ' ';
    std::string out;
    if (!id.empty()) {
        SmallString auto_id = make_auto_identifier(stringify_inlines(header.content).view());
        if (auto_id.empty()) auto_id = SmallString("section");
        if (auto_id.view() != id) {
            const std::string name = rst_target_name(id);
            const bool quoted = name.size() >= 2 && name.front() == '`' && name.back() == '`';
            if (claim_rst_target(state, quoted ? std::string_view(name).substr(1, name.size() - 2) : name)) {
                out += ".. _";
                out += name;
                out += ":\n\n";
            }
        }
    }
    out += title;
    out.push_back('\n');
    out.append(std::max<std::size_t>(display_width(title), 1), adornment);
    return out;
}


const Inline::Image* first_figure_image(const Blocks& blocks) noexcept {
    for (const Block& b : blocks) {
        const Inlines* content = b.is<Block::Plain>()       ? &b.as<Block::Plain>().content
                                 : b.is<Block::Paragraph>() ? &b.as<Block::Paragraph>().content
                                                            : nullptr;
        if (content == nullptr) continue;
        for (const Inline& x : *content) {
            if (x.is<Inline::Image>()) return &x.as<Inline::Image>();
        }
    }
    return nullptr;
}

RstLines render_figure(RstState& state, RstLineStore& store, const Block::Figure& figure, std::uint64_t width) {
    const Inline::Image* image = first_figure_image(figure.blocks);
    // A figure directive needs a picture: without one, the caption stands in a container.
    std::string out = image != nullptr ? ".. figure::" : ".. container::";
    if (image != nullptr) out += " " + rst_url(image->target->url.view());
    out += rst_name_option(state, figure.attr->identifier.view());
    if (image != nullptr) {
        std::string alt(stringify_inlines(image->content).view());
        if (alt.empty()) alt = std::string(image->target->title.view());
        if (!alt.empty()) out += "\n   :alt: " + rst_line_value(alt);
        for (const std::string& option : rst_image_size_options(*image->attr)) out += "\n   " + option;
    }
    RstLines caption = render_content_lines(state, store, figure.caption->blocks, minus(width, 3), false);
    if (caption.empty()) return entry_lines(store, image == nullptr ? out + "\n\n   .." : out);
    indent_range(store, caption, "   ", "   ");
    RstLines lines = entry_lines(store, out + "\n");
    append_lines(store, lines, caption);
    return lines;
}

RstLines render_div(RstState& state, RstLineStore& store, const Block::Div& div, std::uint64_t width) {
    const Attr& attr = *div.attr;
    if (attr.identifier.empty() && attr.attributes.empty() && attr.classes.size() == 1 &&
        attr.classes[0].view() == "title") {
        return {};
    }
    // The name is written before the contents and claimed before theirs.
    const std::string name = rst_name_option(state, attr.identifier.view());
    RstLines content = render_content_lines(state, store, div.blocks, minus(width, 3), false);
    if (!content.empty() && !div.blocks.empty() && div.blocks.front().is<Block::BlockQuote>()) {
        RstLines comment = entry_lines(store, "..\n");
        append_lines(store, comment, content);
        content = comment;
    }
    static constexpr std::string_view kAdmonitions[] = {"attention", "caution", "danger", "error", "hint",
                                                        "important", "note",    "tip",    "warning", "admonition"};
    std::string out;
    if (!attr.classes.empty() &&
        std::find(std::begin(kAdmonitions), std::end(kAdmonitions), attr.classes[0].view()) != std::end(kAdmonitions)) {
        out = ".. " + std::string(attr.classes[0].view()) + "::";
    } else if (!attr.classes.empty()) {
        out = ".. container::";
        for (const SmallString& c : attr.classes) out += " " + rst_line_value(c.view());
    } else {
        out = ".. container::";
    }
    out += name;
    // A container or an admonition needs a content block: an empty one holds an empty comment.
    if (content.empty()) return entry_lines(store, out + "\n\n   ..");
    indent_range(store, content, "   ", "   ");
    RstLines lines = entry_lines(store, out + "\n");
    append_lines(store, lines, content);
    return lines;
}

// Tabs as the spaces a reader puts in for them when the code stands three spaces in (as
// code_first_line_deeper counts). A reader expands tabs at the columns of the source line, which
// inside a table cell would move the cell's right border.
std::string expand_code_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t column = 3;
    for (const char c : text) {
        if (c == '\t') {
            const std::size_t spaces = 8 - column % 8;
            out.append(spaces, ' ');
            column += spaces;
            continue;
        }
        out.push_back(c);
        if (c == '\n') {
            column = 3;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return out;
}

std::string render_code_block(const Block::CodeBlock& code, bool in_table_cell) {
    const Attr& attr = *code.attr;
    std::string_view language;
    bool number_lines = false;
    for (const SmallString& c : attr.classes) {
        if (c.view() == "numberLines") {
            number_lines = true;
        } else if (language.empty()) {
            language = c.view();
        }
    }
    std::string header;
    if (!language.empty()) {
        header = ".. code:: " + rst_line_value(language);
        if (number_lines) {
            header += "\n   :number-lines:";
            for (const auto& [k, v] : attr.attributes) {
                if (k.view() == "startFrom") {
                    header += " " + rst_line_value(v.view());
                    break;
                }
            }
        }
    } else if (code_first_line_deeper(code.text.view())) {
        header = ".. code::";
    } else {
        header = "::";
    }
    // A code directive or literal block without a line of content is an error to a reader, and
    // lines of white space alone are blank to it.
    if (code.text.view().find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return {};
    // A reader ends a line at a carriage return too, where the next line would stand outside
    // the block: each one (with a line feed after it) becomes a line feed.
    std::string_view text = code.text.view();
    std::string line_fed;
    if (text.find('\r') != std::string_view::npos) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r') line_fed.push_back(text[i]);
            else if (i + 1 >= text.size() || text[i + 1] != '\n') line_fed.push_back('\n');
        }
        text = line_fed;
    }
    if (in_table_cell && text.find('\t') != std::string_view::npos) {
        return render_rst_directive_body(header, expand_code_tabs(text));
    }
    return render_rst_directive_body(header, text);
}

bool is_container(const Block& block) noexcept {
    switch (block.kind()) {
        case Block::Kind::BlockQuote:
        case Block::Kind::OrderedList:
        case Block::Kind::BulletList:
        case Block::Kind::DefinitionList:
        case Block::Kind::Figure:
        case Block::Kind::Div: return true;
        default: return false;
    }
}

// The text of a block; a container's is written out from its lines.
std::string render_block(RstState& state, const Block& block, std::uint64_t width, bool top_level, bool keep_leading) {
    if (is_container(block)) {
        RstLineStore store;
        return flatten_range(store, render_block_lines(state, store, block, width, top_level, keep_leading));
    }
    switch (block.kind()) {
        case Block::Kind::Plain: return render_plain(state, block.as<Block::Plain>().content, width, keep_leading);
        case Block::Kind::Paragraph:
            return render_paragraph(state, block.as<Block::Paragraph>().content, width, keep_leading);
        case Block::Kind::LineBlock: {
            std::string out;
            const auto& lines = block.as<Block::LineBlock>().lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) out.push_back('\n');
                out += render_line(state, lines[i], minus(width, 2));
            }
            return out;
        }
        case Block::Kind::CodeBlock: return render_code_block(block.as<Block::CodeBlock>(), state.in_table_cell);
        case Block::Kind::Raw: {
            const Block::Raw& raw = block.as<Block::Raw>();
            if (equals_ignoring_ascii_case(raw.format.view(), "rst")) {
                std::string_view text = raw.text.view();
                if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
                return std::string(text);
            }
            return render_rst_directive_body(".. raw:: " + rst_line_value(raw.format.view()), raw.text.view());
        }
        case Block::Kind::Header: return render_header(state, block.as<Block::Header>(), top_level);
        case Block::Kind::HorizontalRule: return "--------------";
        case Block::Kind::Table: return render_rst_table(state, *block.as<Block::Table>().table);
        default: return {};
    }
}

RstLines render_block_lines_here(RstState& state, RstLineStore& store, const Block& block, std::uint64_t width,
                                 bool top_level, bool keep_leading);

// Blocks nest in blocks (and in notes and table cells) as deep as the readers let them: each
// level runs on a stack with room left.
RstLines render_block_lines(RstState& state, RstLineStore& store, const Block& block, std::uint64_t width,
                            bool top_level, bool keep_leading) {
    return with_stack_guard(
        [&] { return render_block_lines_here(state, store, block, width, top_level, keep_leading); }, kRstStackRedZone);
}

RstLines render_block_lines_here(RstState& state, RstLineStore& store, const Block& block, std::uint64_t width,
                                 bool top_level, bool keep_leading) {
    switch (block.kind()) {
        case Block::Kind::BlockQuote: {
            RstLines text = render_content_lines(state, store, block.as<Block::BlockQuote>().blocks, minus(width, 3), false);
            if (!text.empty()) indent_range(store, text, "   ", "   ");
            return text;
        }
        case Block::Kind::OrderedList: return render_ordered_list(state, store, block.as<Block::OrderedList>(), width);
        case Block::Kind::BulletList: return render_bullet_list(state, store, block.as<Block::BulletList>(), width);
        case Block::Kind::DefinitionList:
            return render_definition_list(state, store, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Figure: return render_figure(state, store, block.as<Block::Figure>(), width);
        case Block::Kind::Div: return render_div(state, store, block.as<Block::Div>(), width);
        default: return text_lines(store, render_block(state, block, width, top_level, keep_leading));
    }
}

// The blocks of a container, each after the separator its predecessor asks for; rules, which
// stand only between the body elements of the document or a section, are left out.
RstLines render_content_lines(RstState& state, RstLineStore& store, const Blocks& blocks, std::uint64_t width,
                              bool list_item) {
    RstLines out;
    std::optional<PreviousBlock> previous;
    for (const Block& block : blocks) {
        if (block.is<Block::HorizontalRule>()) continue;
        const RstLines text = render_block_lines(state, store, block, width, false, !previous && list_item);
        if (text.empty()) continue;
        if (previous) append_separator(store, out, separator(*previous, block));
        append_lines(store, out, text);
        previous.emplace(block);
    }
    return out;
}

// Renders blocks one at a time and writes each after the separator its predecessor asks for.
// A transition stands only between body elements of the document or a section, so one waits
// for the next block that writes something before it is written or dropped.
template <class Out>
class RstBlockJoiner {
public:
    RstBlockJoiner(RstState& state, Out& out, std::uint64_t width, bool top_level, bool list_item)
        : state_(state), out_(out), width_(width), top_level_(top_level), list_item_(list_item) {}

    void add(const Block& block) {
        const bool rule = block.is<Block::HorizontalRule>();
        if (rule && !top_level_) return;
        std::string text = render_block(state_, block, width_, top_level_, !rendered_any_ && list_item_);
        if (text.empty()) return;
        rendered_any_ = true;
        if (rule) {
            // Of two rules in a row only the later one may stand; it follows what came before both.
            pending_rule_ = std::move(text);
            rule_after_body_ = previous_ && previous_->kind != Block::Kind::Header &&
                               previous_->kind != Block::Kind::HorizontalRule;
            return;
        }
        if (pending_rule_) {
            if (rule_after_body_ && !block.is<Block::Header>()) write(Block(Block::HorizontalRule{}), *pending_rule_);
            pending_rule_.reset();
        }
        if (top_level_ && state_.raw_latex_role && !state_.raw_latex_role_declared) {
            // The role is not built in: it is declared before the block that first uses it, as
            // a directive (which keeps a block quote after it apart).
            state_.raw_latex_role_declared = true;
            write(Block(Block::Div{}), ".. role:: raw-latex(raw)\n   :format: latex");
        }
        write(block, text);
    }

private:
    void write(const Block& block, std::string_view text) {
        if (previous_) out_.append(separator(*previous_, block));
        out_.append(text);
        previous_.emplace(block);
    }

    RstState& state_;
    Out& out_;
    std::uint64_t width_;
    bool top_level_;
    bool list_item_;
    bool rendered_any_ = false;
    std::optional<PreviousBlock> previous_;
    std::optional<std::string> pending_rule_;
    bool rule_after_body_ = false;
};

RstState top_level_state(const WriterOptions& options) {
    RstState state;
    state.columns = options.columns_or_default();
    state.smart = options.extensions.has(Extension::smart);
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    return state;
}

}  // namespace

// A target name as written after ".. _": in backquotes unless it is a plain word (a name that
// starts with "_" or holds ":" or white space would not read back).
std::string rst_target_name(std::string_view id) {
    std::string name = rst_line_value(id);
    const bool plain = !name.empty() && name[0] != '_' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '.' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
                       });
    if (plain) return name;
    name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
    return "`" + name + "`";
}

bool claim_rst_target(RstState& state, std::string_view name) {
    std::string key = rst_name_key(name);
    if (!state.target_keys.insert(key).second) return false;
    state.target_keys_written.push_back(std::move(key));
    return true;
}

std::string render_rst_block_list(RstState& state, const Blocks& blocks, std::uint64_t width, bool top_level,
                                  bool list_item) {
    if (!top_level) {
        RstLineStore store;
        return flatten_range(store, render_content_lines(state, store, blocks, width, list_item));
    }
    std::string out;
    RstBlockJoiner<std::string> joiner(state, out, width, top_level, list_item);
    for (const Block& block : blocks) joiner.add(block);
    return out;
}

std::string render_rst_blocks(RstState& state, const Blocks& blocks, std::uint32_t columns, bool top_level,
                              bool nested) {
    return render_rst_block_list(state, blocks, columns, top_level, nested);
}

Result<std::string> write_rst(const Document& document, const WriterOptions& options) {
    RstState state = top_level_state(options);
    std::string out = render_rst_block_list(state, document.blocks, state.columns, true, false);
    append_rst_end_matter(out, state.notes, state.substitution_definitions);
    return out;
}

std::optional<std::string> render_rst_meta_inlines(const MetaValue* value) {
    if (value == nullptr) return std::nullopt;
    Inlines inlines;
    if (const auto* text = value->get_if<MetaValue::Text>()) {
        inlines.push_back(Inline::Text{text->value});
    } else if (const auto* in = value->get_if<MetaValue::Inlines>()) {
        inlines = in->value;
    } else if (const auto* bl = value->get_if<MetaValue::Blocks>()) {
        if (bl->value.size() != 1) return std::nullopt;
        const Block& b = bl->value.front();
        if (b.is<Block::Plain>()) {
            inlines = b.as<Block::Plain>().content;
        } else if (b.is<Block::Paragraph>()) {
            inlines = b.as<Block::Paragraph>().content;
        } else {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    RstState state;
    state.keep_substitutions = false;
    RstPieces pieces;
    render_rst_inlines(state, inlines, false, pieces);
    std::string text(unicode::trim_white_space(rst_line_value(rst_pieces_to_text(pieces))));
    if (text.empty()) return std::nullopt;
    return text;
}

Result<std::optional<std::string>> rst_title_block(const Document& document, const WriterOptions&) {
    std::string out;
    for (const auto& [key, rule] : {std::pair<std::string_view, char>{"title", '='}, {"subtitle", '-'}}) {
        const auto it = document.meta.find(key);
        const std::optional<std::string> text = render_rst_meta_inlines(it == document.meta.end() ? nullptr : &it->second);
        if (!text) continue;
        const std::string line(display_width(*text), rule);
        if (!out.empty()) out.push_back('\n');
        out += line + "\n" + *text + "\n" + line;
    }
    if (out.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(out)};
}

namespace {

Result<OutputBuffer> write_rst_streamed(BlockStream& blocks, const WriterOptions& options) {
    RstState state = top_level_state(options);
    OutputBuffer out = streamed_output_buffer(options);
    RstBlockJoiner<OutputBuffer> joiner(state, out, state.columns, true, false);
    write_each_block(blocks, out, [&](const Block& block) { joiner.add(block); });
    append_rst_end_matter(out, state.notes, state.substitution_definitions);
    return out;
}

constexpr Writer rst_writer_table() {
    return with_streamed_write<write_rst_streamed>(
        make_text_writer<kRstAnswers, write_rst, write_inlines_adapter<write_rst>,
                         write_blocks_adapter<write_rst>, rst_title_block>());
}

}  // namespace

const Writer kRstWriterTable = rst_writer_table();

}  // namespace varne
