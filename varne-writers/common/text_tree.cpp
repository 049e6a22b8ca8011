#include "varne-writers/common/text_tree.h"

#include <algorithm>
#include <cassert>

#include "varne-core/work_meter.h"
#include "varne-writers/common/writer_text.h"

namespace varne {

std::uint32_t TextTree::add_item(Item item) {
    items_.push_back(item);
    return static_cast<std::uint32_t>(items_.size() - 1);
}

void TextTree::set_head(Item& item, std::string_view first, std::string_view rest) {
    // The first bytes of the text and whether they are all of it.
    const std::size_t n = std::min(first.size(), kHeadBytes);
    std::copy_n(first.data(), n, item.head);
    std::size_t size = n;
    if (size < kHeadBytes) {
        const std::size_t m = std::min(rest.size(), kHeadBytes - size);
        std::copy_n(rest.data(), m, item.head + size);
        size += m;
    }
    item.head_size = static_cast<std::uint8_t>(size);
}

TextTree::Range TextTree::text(std::string_view text) {
    if (text.empty()) return {};
    count_work(1 + text.size());
    Item item;
    item.offset = texts_.size();
    item.size = text.size();
    texts_.append(text);
    set_head(item, text, {});
    const std::uint32_t index = add_item(item);
    return Range{index, index};
}

void TextTree::append(Range& range, Range more) {
    if (more.empty()) return;
    if (range.empty()) {
        range = more;
        return;
    }
    items_[range.tail].next = more.head;
    range.tail = more.tail;
}

TextTree::Range TextTree::indent(Range range, const Indent& indent) {
    if (range.empty()) return text(indent.first);
    count_work(1);
    Item item;
    item.indent = true;
    item.strip_carriage_return = indent.strip_carriage_return;
    item.drop_last_empty_line = indent.drop_last_empty_line;
    item.offset = texts_.size();
    item.size = indent.first.size();
    texts_.append(indent.first);
    item.following = texts_.size();
    item.following_size = indent.following.size();
    texts_.append(indent.following);
    item.content = range;
    // The indented text begins with the first prefix and the content's first bytes, indented:
    // any byte past those that the content's head tells comes after the fourth.
    const std::string content_head = head(range);
    const std::string indented = indent_lines(content_head, indent.first, indent.following);
    set_head(item, indented, {});
    const std::uint32_t index = add_item(item);
    return Range{index, index};
}

std::string TextTree::head(Range range) const {
    std::string out;
    for (std::uint32_t i = range.head; i != kNone && out.size() < kHeadBytes; i = items_[i].next) {
        const Item& item = items_[i];
        out.append(item.head, item.head_size);
        if (i == range.tail) break;
    }
    if (out.size() > kHeadBytes) out.resize(kHeadBytes);
    return out;
}

bool TextTree::starts_with_text(Range range) const noexcept {
    return !range.empty() && !items_[range.head].indent;
}

TextTree::Range TextTree::replace_front(Range range, std::size_t count, std::string_view replacement) {
    assert(starts_with_text(range) && items_[range.head].size >= count);
    const Item first = items_[range.head];
    Range out = text(replacement);
    Range rest;
    if (first.size > count) {
        // The rest of the first text, without a copy of its bytes.
        Item item;
        item.offset = first.offset + count;
        item.size = first.size - count;
        set_head(item, bytes(item.offset, item.size), {});
        const std::uint32_t index = add_item(item);
        rest = Range{index, index};
    }
    if (range.head != range.tail) append(rest, Range{first.next, range.tail});
    append(out, rest);
    return out;
}

namespace {

// Writes the lines of a tree, each behind the prefixes of the levels around it. The levels are
// kept outermost first: [0, fresh_from) have written their prefix on the current line, [fresh_from,
// start_from) are on a later line of theirs whose prefix waits for the line to hold something,
// and [start_from, depth) have not written their first line yet. The prefixes of later lines
// are kept one after another in `followings`, so that those of the waiting levels are written
// with one append.
class TreeWriter {
public:
    explicit TreeWriter(std::string& out) : out_(out) {}

    struct Level {
        std::string_view first;
        std::size_t following_at = 0;  // into followings_
        std::size_t strips_before = 0;  // levels that strip carriage returns outside this one
        bool strip = false;
        bool drop = false;
    };

    void push(std::string_view first, std::string_view following, bool strip, bool drop) {
        settle_line_feed();
        // Carriage returns waiting at a line's end are followed by the new level's prefix.
        release_carriage_returns();
        levels_.push_back(Level{first, followings_.size(), strips_, strip, drop});
        followings_.append(following);
        if (strip) ++strips_;
    }

    void pop() {
        const std::size_t k = levels_.size() - 1;
        const Level level = levels_[k];
        if (pending_line_feed_ && !level.drop) {
            // The line feed ends a line of this level too; it is written once something follows.
            if (level.strip && carriage_returns_ > 0) --carriage_returns_;
            if (k >= start_from_ && !level.first.empty()) flush();
        } else {
            // A content that ends in a line feed loses it: its last line ends here.
            const bool started = k < start_from_;
            pending_line_feed_ = false;
            if (level.strip && carriage_returns_ > 0) --carriage_returns_;
            const bool starting = k >= start_from_;
            if (started && carriage_returns_ == 0 && !settled_.empty() && out_.size() == settled_.back().line_start) {
                // Its last line is empty (the line feed dropped, or carriage returns stripped,
                // left nothing on it): the text of this level ends in the line feed before that
                // line, which waits again, for the levels around to keep or drop. That line
                // ended here, not yet for them: its carriage returns are taken again only by the
                // levels that have ended since.
                const Settled line = settled_.back();
                settled_.pop_back();
                out_.resize(line.line_start - 1 - line.released);
                const std::size_t alive = strips_ - (level.strip ? 1 : 0);
                carriage_returns_ = line.carriage_returns - std::min(line.carriage_returns, line.strips - alive);
                pending_line_feed_ = true;
                fresh_from_ = std::min(line.fresh_from, depth());
                start_from_ = std::min(line.start_from, depth());
            } else if (k >= fresh_from_ && ((starting && !level.first.empty()) || carriage_returns_ > 0)) {
                flush();
            }
        }
        followings_.resize(level.following_at);
        if (level.strip) --strips_;
        levels_.pop_back();
        fresh_from_ = std::min(fresh_from_, levels_.size());
        start_from_ = std::min(start_from_, levels_.size());
    }

    void text(std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            count_work(1);
            if (end > start) content(text.substr(start, end - start));
            if (end == text.size()) break;
            line_feed();
            start = end + 1;
        }
    }

    void finish() {
        settle_line_feed();
        release_carriage_returns();
    }

private:
    std::size_t depth() const noexcept { return levels_.size(); }
    std::size_t following_at(std::size_t k) const noexcept {
        return k < depth() ? levels_[k].following_at : followings_.size();
    }

    // The waiting prefixes: the line holds something.
    void flush() {
        if (fresh_from_ == depth()) return;
        const std::size_t from = following_at(fresh_from_);
        const std::size_t to = following_at(start_from_);
        out_.append(std::string_view(followings_).substr(from, to - from));
        for (std::size_t k = start_from_; k < depth(); ++k) out_.append(levels_[k].first);
        count_work(1 + (depth() - fresh_from_) + (to - from));
        fresh_from_ = start_from_ = depth();
    }

    // Ends the current line at every level and starts the next.
    void settle_line_feed() {
        if (!pending_line_feed_) return;
        pending_line_feed_ = false;
        const std::size_t line_start = out_.size();
        // A level that has not written its first line writes its prefix; the levels waiting for
        // a later line's prefix write theirs when the line holds something: a first prefix, or
        // carriage returns left after every level inside them took one from the line's end.
        bool holds = false;
        for (std::size_t k = start_from_; k < depth() && !holds; ++k) holds = !levels_[k].first.empty();
        if (!holds && carriage_returns_ > 0 && fresh_from_ < start_from_) {
            const Level& innermost = levels_[start_from_ - 1];
            holds = carriage_returns_ > strips_ - innermost.strips_before;
        }
        if (holds) flush();
        // How the line ended, while the lines after it stay empty: a level whose text ends in
        // an empty line takes this line feed back.
        // Each level takes back one at most when it ends: those past the levels open are
        // forgotten.
        if (!settled_.empty() && settled_.back().line_start != line_start) settled_.clear();
        if (settled_.size() > 2 * (depth() + 1)) {
            settled_.erase(settled_.begin(), settled_.end() - static_cast<std::ptrdiff_t>(depth() + 1));
        }
        Settled line{0, 0, carriage_returns_, strips_, fresh_from_, start_from_};
        carriage_returns_ -= std::min(carriage_returns_, strips_);
        line.released = carriage_returns_;
        release_carriage_returns();
        out_.push_back('\n');
        line.line_start = out_.size();
        settled_.push_back(line);
        fresh_from_ = 0;
        start_from_ = depth();
    }

    void release_carriage_returns() {
        if (carriage_returns_ == 0) return;
        flush();
        out_.append(carriage_returns_, '\r');
        carriage_returns_ = 0;
    }

    void content(std::string_view text) {
        settle_line_feed();
        // Carriage returns at the end wait while a level may strip them: the line may end there.
        std::size_t body = text.size();
        if (strips_ > 0) {
            while (body > 0 && text[body - 1] == '\r') --body;
        }
        if (body > 0) {
            release_carriage_returns();
            flush();
            out_.append(text.substr(0, body));
        }
        carriage_returns_ += text.size() - body;
    }

    void line_feed() {
        settle_line_feed();
        pending_line_feed_ = true;
    }

    struct Settled {
        std::size_t line_start;  // where the line after it starts in out_
        std::size_t released;  // carriage returns written before it
        std::size_t carriage_returns;  // those waiting when the line ended
        std::size_t strips;
        std::size_t fresh_from;
        std::size_t start_from;
    };

    std::string& out_;
    std::vector<Settled> settled_;  // the line feeds written since the last line that holds something
    std::vector<Level> levels_;
    std::string followings_;
    std::size_t fresh_from_ = 0;
    std::size_t start_from_ = 0;
    std::size_t strips_ = 0;
    std::size_t carriage_returns_ = 0;
    bool pending_line_feed_ = false;
};

}  // namespace

void TextTree::write(Range range, std::string& out) const {
    if (range.empty()) return;
    TreeWriter writer(out);
    struct Frame {
        std::uint32_t next;
        std::uint32_t tail;
        bool level;
    };
    std::vector<Frame> frames{Frame{range.head, range.tail, false}};
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == kNone) {
            if (frame.level) writer.pop();
            frames.pop_back();
            continue;
        }
        const Item& item = items_[frame.next];
        frame.next = frame.next == frame.tail ? kNone : item.next;
        count_work(1);
        if (!item.indent) {
            writer.text(bytes(item.offset, item.size));
            continue;
        }
        writer.push(bytes(item.offset, item.size), bytes(item.following, item.following_size),
                    item.strip_carriage_return, item.drop_last_empty_line);
        frames.push_back(Frame{item.content.head, item.content.tail, true});
    }
    writer.finish();
}

std::string TextTree::flatten(Range range) const {
    std::string out;
    write(range, out);
    return out;
}

void TextTree::clear() {
    texts_.clear();
    items_.clear();
}

}  // namespace varne
