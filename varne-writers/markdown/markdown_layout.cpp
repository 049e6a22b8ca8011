// The line store of the Markdown writer: rendered texts as chains of lines whose container
// prefixes are shared links, so that nesting adds no copying.
#include "varne-writers/markdown/markdown_internal.h"

#include "varne-core/work_meter.h"

namespace varne::markdown_detail {

namespace {

// Links refer to a prefix text by the index returned here, so one stored text can serve many
// links.
std::size_t add_prefix_text(LineStore& store, std::string_view text) {
    store.prefixes.emplace_back(text);
    return store.prefixes.size() - 1;
}

// The new link goes in front of the line's existing chain, so a chain reads from the outermost
// container inwards. Containers must therefore be applied from the inside out: "a" given "- " and
// then "> " comes out as "> - a".
void add_prefix(LineStore& store, LineStore::Line& line, std::size_t text) {
    count_work(1);
    store.links.push_back({text, line.prefix});
    line.prefix = store.links.size() - 1;
}

// Adds one prefix text to lines of a range, with one shared link for the lines whose prefix
// chains are the same (the lines of a paragraph, the blank lines between paragraphs), so deep
// nesting adds a few links per level rather than one per line and level. Remembers the last two
// chains, as text lines and blank lines alternate.
struct SharedPrefixer {
    std::size_t text;
    // `inner[k]` is a chain as lines had it before the prefix, `link[k]` the same chain with the
    // prefix in front.
    std::size_t inner[2] = {kNoIndex, kNoIndex};
    std::size_t link[2] = {kNoIndex, kNoIndex};
    std::size_t older = 0;

    void add(LineStore& store, LineStore::Line& line) {
        for (std::size_t k = 0; k < 2; ++k) {
            // A line without prefixes has kNoIndex as its chain, just like an unused slot, so
            // `link[k]` must show that the slot is filled. Otherwise such a line would match at
            // once and get no prefix.
            if (link[k] != kNoIndex && line.prefix == inner[k]) {
                line.prefix = link[k];
                return;
            }
        }
        inner[older] = line.prefix;
        add_prefix(store, line, text);
        link[older] = line.prefix;
        older = 1 - older;
    }
};

// A blank line that already has a prefix does not count as empty: the ">" line of an inner quote
// still needs the outer container's prefix.
bool line_is_empty(const LineStore::Line& line) noexcept { return line.length == 0 && line.prefix == kNoIndex; }

std::size_t new_line(LineStore& store, std::size_t chunk, std::size_t offset, std::size_t length) {
    store.lines.push_back({chunk, offset, length, kNoIndex, kNoIndex});
    return store.lines.size() - 1;
}

void link_line(LineStore& store, LineRange& range, std::size_t index) {
    if (range.empty()) {
        range.head = index;
    } else {
        store.lines[range.tail].next = index;
    }
    range.tail = index;
}

}  // namespace

LineRange text_lines(LineStore& store, std::string text) {
    LineRange range;
    // Empty text gives an empty range, not one blank line; empty_lines makes blank lines.
    if (text.empty()) return range;
    count_work(text.size());
    // The lines are given the index the chunk will have once it is pushed after the loop, so no
    // other chunk may be added in between.
    const std::size_t chunk = store.chunks.size();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        count_work(1);
        link_line(store, range, new_line(store, chunk, start, stop - start));
        // A line feed at the end leaves one more, empty line: "a\n" gives "a" and a line of length
        // 0.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    store.chunks.push_back(std::move(text));
    return range;
}

LineRange empty_lines(LineStore& store, std::size_t count) {
    LineRange range;
    for (std::size_t i = 0; i < count; ++i) link_line(store, range, new_line(store, 0, 0, 0));
    return range;
}

// Splices by relinking, without copying lines. The lines of `more` are part of `range` afterwards,
// so a range must not be appended twice or to itself: the chain would become a loop.
void append_lines(LineStore& store, LineRange& range, LineRange more) {
    if (more.empty()) return;
    if (range.empty()) {
        range = more;
        return;
    }
    store.lines[range.tail].next = more.head;
    range.tail = more.tail;
}

void indent_range(LineStore& store, LineRange& range, std::string_view first, std::string_view following) {
    if (range.empty()) {
        // Without content the marker becomes the text of a single line, and `following` has no
        // use.
        range = text_lines(store, std::string(first));
        return;
    }
    const std::size_t first_text = add_prefix_text(store, first);
    std::size_t following_text = kNoIndex;
    SharedPrefixer prefixer{kNoIndex};
    // The walk ends where `next` does, not at `range.tail`, so the range must not have been linked
    // to lines after it yet.
    for (std::size_t i = range.head; i != kNoIndex; i = store.lines[i].next) {
        count_work(1);
        LineStore::Line& line = store.lines[i];
        if (i == range.head) {
            add_prefix(store, line, first_text);
        } else if (!line_is_empty(line) && !following.empty()) {
            // The text is stored when the first line needs it, and `prefixer.text` must be set
            // before `add` uses it. Empty lines are passed over, which keeps them free of trailing
            // spaces.
            if (following_text == kNoIndex) following_text = prefixer.text = add_prefix_text(store, following);
            prefixer.add(store, line);
        }
    }
}

void quote_range(LineStore& store, LineRange& range) {
    if (range.empty()) {
        range = text_lines(store, "> ");
        return;
    }
    // Both quote texts are stored once and reused by every quote until clear_line_store.
    if (store.quote_prefix == kNoIndex) {
        store.quote_prefix = add_prefix_text(store, "> ");
        store.empty_quote_prefix = add_prefix_text(store, ">");
    }
    // Two prefixers are needed because SharedPrefixer compares only the chain: a text line and an
    // empty line, both without prefixes, would otherwise share one link and so one quote mark.
    SharedPrefixer with_text{store.quote_prefix};
    SharedPrefixer without_text{store.empty_quote_prefix};
    for (std::size_t i = range.head; i != kNoIndex; i = store.lines[i].next) {
        count_work(1);
        LineStore::Line& line = store.lines[i];
        if (line_is_empty(line)) {
            without_text.add(store, line);
        } else {
            with_text.add(store, line);
        }
    }
}

namespace {

// The lines of a range joined by line feeds, each behind its prefixes, appended to `out` (a
// std::string or an OutputBuffer); `separate_first` puts a line feed before the first line too.
template <class Out>
void append_lines_text(const LineStore& store, LineRange range, Out& out, bool separate_first) {
    bool separate = separate_first;
    // Lines that share their prefix chain (see SharedPrefixer) share its text too.
    std::size_t chain = kNoIndex;
    std::string chain_text;
    for (std::size_t i = range.head; i != kNoIndex; i = store.lines[i].next) {
        const LineStore::Line& line = store.lines[i];
        count_work(1);
        if (separate) out.push_back('\n');
        separate = true;
        if (line.prefix != chain) {
            chain = line.prefix;
            chain_text.clear();
            for (std::size_t p = chain; p != kNoIndex; p = store.links[p].inner) {
                count_work(1);
                chain_text += store.prefixes[store.links[p].text];
            }
        }
        out.append(std::string_view(chain_text));
        // A line from empty_lines names chunk 0 even if there is no chunk yet, so the chunk is
        // looked up only for a line with text.
        if (line.length != 0) out.append(std::string_view(store.chunks[line.chunk]).substr(line.offset, line.length));
    }
}

}  // namespace

void append_flattened(const LineStore& store, LineRange range, std::string& out, bool separate_first) {
    append_lines_text(store, range, out, separate_first);
}

// Successive calls build one text: each non-empty range after the first is parted from the one
// before by a line feed. An empty range leaves no trace.
void LineStreamOutput::write(const LineStore& store, LineRange range) {
    if (range.empty()) return;
    append_lines_text(store, range, out_, any_line_);
    any_line_ = true;
}

// Line ranges obtained before this call are invalid after it.
void clear_line_store(LineStore& store) {
    store.chunks.clear();
    store.lines.clear();
    store.links.clear();
    store.prefixes.clear();
    // These indices must go together with `prefixes`, or quote_range would take the texts as still
    // stored.
    store.quote_prefix = kNoIndex;
    store.empty_quote_prefix = kNoIndex;
}

namespace {

// The length of the text append_flattened writes, so that its storage is taken once.
std::size_t flattened_size(const LineStore& store, LineRange range) {
    std::size_t size = 0;
    std::size_t chain = kNoIndex;
    std::size_t chain_size = 0;
    for (std::size_t i = range.head; i != kNoIndex; i = store.lines[i].next) {
        const LineStore::Line& line = store.lines[i];
        // Line feeds stand only between lines: "a" and "b" behind "> " take 3 + 1 + 3 = 7 bytes.
        if (i != range.head) ++size;
        if (line.prefix != chain) {
            chain = line.prefix;
            chain_size = 0;
            for (std::size_t p = chain; p != kNoIndex; p = store.links[p].inner) chain_size += store.prefixes[store.links[p].text].size();
        }
        size += chain_size + line.length;
    }
    return size;
}

}  // namespace

std::string flatten_lines(const LineStore& store, LineRange range) {
    std::string out;
    out.reserve(flattened_size(store, range));
    append_flattened(store, range, out);
    return out;
}

// The marker supplies the first of the three characters a rule needs, so two more are enough: "-
// -" behind "- " gives "- - -". The line must begin with the bullet itself, so callers pass it
// without leading white space.
bool completes_rule_behind_bullet(std::string_view line, char bullet) noexcept {
    if (line.empty() || line.front() != bullet || (bullet != '-' && bullet != '*')) return false;
    std::size_t count = 0;
    for (char c : line) {
        if (c == bullet) {
            ++count;
        } else if (c != ' ' && c != '\t') {
            return false;
        }
    }
    return count >= 2;
}

void escape_rule_behind_bullet(LineStore& store, LineRange range, char bullet) {
    if (range.empty()) return;
    LineStore::Line& line = store.lines[range.head];
    // With a prefix, the line's own text does not stand directly behind the bullet.
    if (line.prefix != kNoIndex || line.length == 0) return;
    const std::string_view text(store.chunks[line.chunk].data() + line.offset, line.length);
    if (!completes_rule_behind_bullet(text, bullet)) return;
    std::string escaped = "\\";
    escaped += text;
    count_work(escaped.size());
    // The escaped line gets a chunk of its own, since other lines may point into the old one by
    // offset. Its index is the chunk count before the push.
    line.chunk = store.chunks.size();
    line.offset = 0;
    line.length = escaped.size();
    store.chunks.push_back(std::move(escaped));
}

// The joined text is not split into lines, so a line feed in `text` would be followed by no
// prefixes.
void append_to_last_line(LineStore& store, LineRange range, std::string_view text) {
    if (range.empty()) return;
    LineStore::Line& line = store.lines[range.tail];
    std::string joined(store.chunks[line.chunk], line.offset, line.length);
    joined += text;
    count_work(joined.size());
    line.chunk = store.chunks.size();
    line.offset = 0;
    line.length = joined.size();
    store.chunks.push_back(std::move(joined));
}

// The blank line becomes the head, so a following indent_range puts the marker on it alone and the
// content below, as list_item_lines does for indented raw HTML.
void lead_with_empty_line(LineStore& store, LineRange& range) {
    LineRange lead = empty_lines(store, 1);
    append_lines(store, lead, range);
    range = lead;
}

// Measures the lines as they will be written, prefixes included: for a space, the prefix "  "
// before " x" gives 3, while "> " gives 0 whatever follows.
std::size_t max_leading_run(const LineStore& store, LineRange range, char c) {
    std::size_t best = 0;
    for (std::size_t i = range.head; i != kNoIndex; i = store.lines[i].next) {
        const LineStore::Line& line = store.lines[i];
        std::size_t run = 0;
        bool stopped = false;
        for (std::size_t p = line.prefix; p != kNoIndex && !stopped; p = store.links[p].inner) {
            count_work(1);
            for (char ch : store.prefixes[store.links[p].text]) {
                if (ch != c) {
                    stopped = true;
                    break;
                }
                ++run;
            }
        }
        // The run reaches the line's text only if every prefix consists of `c` alone.
        if (!stopped && line.length != 0) {
            std::string_view text(store.chunks[line.chunk].data() + line.offset, line.length);
            for (char ch : text) {
                if (ch != c) break;
                ++run;
            }
        }
        if (run > best) best = run;
    }
    return best;
}

}  // namespace varne::markdown_detail
