// Pairing delimiter runs: "==" marks first, then emphasis, strong emphasis, strikeout, scripts and
// smart quotes with the delimiter-stack algorithm (closers left to right, each looking back for
// the nearest acceptable opener, bounded by an openers-bottom table) and the markdown dialect's
// own acceptance rules.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr ByteSet kSpaceOrTab(" \t");

// Position of a pairing character in the openers-bottom table; -1 for the others.
int pairing_index(char ch) noexcept {
    switch (ch) {
    case '"': return 0;
    case '\'': return 1;
    case '*': return 2;
    case '=': return 3;
    case '^': return 4;
    case '_': return 5;
    case '~': return 6;
    default: return -1;
    }
}

enum class PairShape : std::uint8_t { Ordinary, OneCharacter, WholeRun };

// The runs of a range are paired in their own items (a text can hold millions of them, and a
// list of records beside the items would add to every one). While the range is paired, a run's
// fields that only bracket openers read hold the pairing's state: `openers_before` and `end` the
// items of the previous and next run still in play (kNone: none), `inner_depth` the characters of
// the whole run as written modulo 3 (all the rule of three looks at), and `citation_mark` whether
// the items between the run and the next one hold white space (kept only where the markdown
// dialect's script rules need it). Every run of the range is text or gone once the pairing ends.
using PairedRun = PendingItem::Delimiter;

std::size_t previous_run(const PairedRun& run) noexcept { return static_cast<std::size_t>(run.openers_before); }
std::size_t next_run(const PairedRun& run) noexcept { return static_cast<std::size_t>(run.end); }
unsigned length_mod3(const PairedRun& run) noexcept { return run.inner_depth; }
bool gap_white_space(const PairedRun& run) noexcept { return run.citation_mark != 0; }

struct Pairing {
    PendingItems& items;
    std::size_t begin;  // the range of `items` being paired
    std::size_t end;
    const Extensions& extensions;
    bool markdown_family;
    bool track_white_space = false;
    // Openers-bottom table by (character, length of the whole run mod 3, can open, characters
    // left: 1, 2, or 3 and more): the item below which a closer of that key finds no opener. The
    // run's length decides the rule of three; the characters left decide the markdown dialect's
    // rules, so closers that differ there never share a floor.
    std::array<std::size_t, 7 * 3 * 2 * 3> bottom{};

    PairedRun& run_at(std::size_t i) { return *items[i].get_if<PairedRun>(); }

    bool accepts(const PairedRun& opener, const PairedRun& closer, bool white_space_between, PairShape& shape) const {
        const std::uint64_t u = opener.count;
        const std::uint64_t c = closer.count;
        const char ch = opener.ch;
        const bool subscript = extensions.has(Extension::subscript);
        const bool strikeout = extensions.has(Extension::strikeout);
        const bool star_like = ch == '*' || ch == '_';
        shape = PairShape::Ordinary;
        if (markdown_family && star_like) {
            if (u > 3) return false;
            if (u == 3 && c >= 3) shape = PairShape::OneCharacter;
        }
        if (markdown_family && ch == '~' && subscript && u % 2 == 1 && u >= 3 && u == c) shape = PairShape::WholeRun;
        if (shape == PairShape::Ordinary) {
            const bool plain = ch == '"' || ch == '\'' || ch == '*' || ch == '^' || ch == '_';
            if (u <= 1) {
                if (!plain && !(ch == '~' && subscript)) return false;
            } else if (!plain && !(ch == '~' && (subscript || (c >= 2 && strikeout)))) {
                return false;
            }
        }
        // The rule of three looks at the runs as written, however many characters earlier pairs used.
        if ((opener.can_open && opener.can_close) || (closer.can_open && closer.can_close)) {
            const unsigned lu = length_mod3(opener);
            const unsigned lc = length_mod3(closer);
            if ((lu + lc) % 3 == 0 && !(lu == 0 && lc == 0)) return false;
        }
        if (markdown_family) {
            if (star_like && ((u == 2 && c == 1) || (u == 1 && c == 2))) return false;
            const bool becomes_strikeout = ch == '~' && u >= 2 && c >= 2 && strikeout;
            const bool spaced_script = ch == '^' || (ch == '~' && shape != PairShape::WholeRun && !becomes_strikeout);
            if (spaced_script && white_space_between) return false;
        }
        return true;
    }

    // The element a pair makes and the characters it uses from each side.
    std::pair<std::uint64_t, int> shape_of(const PairedRun& opener, const PairedRun& closer, PairShape shape) const {
        const std::uint64_t u = opener.count;
        const std::uint64_t c = closer.count;
        const char ch = opener.ch;
        // 0 emphasis, 1 strong, 2 strikeout, 3 subscript, 4 superscript, 5 double quote, 6 single
        if (shape == PairShape::OneCharacter) return {1, 0};
        if (shape == PairShape::WholeRun) return {u, 3};
        switch (ch) {
        case '*':
        case '_':
            return (u >= 2 && c >= 2) ? std::pair<std::uint64_t, int>{2, 1} : std::pair<std::uint64_t, int>{1, 0};
        case '~':
            if (u >= 2 && c >= 2 && extensions.has(Extension::strikeout)) return {2, 2};
            return {1, 3};
        case '^': return {1, 4};
        case '"': return {1, 5};
        default: return {1, 6};
        }
    }

    static Inline make_element(int kind, Inlines content) {
        switch (kind) {
        case 0: return Inline::Emphasis{std::move(content)};
        case 1: return Inline::Strong{std::move(content)};
        case 2: return Inline::Strikeout{std::move(content)};
        case 3: return Inline::Subscript{std::move(content)};
        case 4: return Inline::Superscript{std::move(content)};
        case 5: return Inline::Quoted{QuoteKind::Double, std::move(content)};
        default: return Inline::Quoted{QuoteKind::Single, std::move(content)};
        }
    }

    // Takes the run at item r out of play; its item is still a run.
    void unlink(std::size_t r) {
        PairedRun& run = run_at(r);
        const std::size_t prev = previous_run(run);
        const std::size_t next = next_run(run);
        if (prev != kNone) {
            PairedRun& before = run_at(prev);
            before.end = next;
            if (gap_white_space(run)) before.citation_mark = 1;
        }
        if (next != kNone) run_at(next).openers_before = prev;
    }

    // An element was inserted at item `at`: the items from there on moved up by one.
    void shift_from(std::size_t at) {
        count_work(end - at + bottom.size());
        const auto shifted = [at](std::size_t i) { return i != kNone && i >= at ? i + 1 : i; };
        for (std::size_t i = at + 1; i < end; ++i) {
            if (auto* empty = items[i].get_if<PendingItem::Empty>()) {
                if (empty->skip_to > at) ++empty->skip_to;
            } else if (auto* run = items[i].get_if<PairedRun>(); run && pairing_index(run->ch) >= 0) {
                run->openers_before = shifted(previous_run(*run));
                run->end = shifted(next_run(*run));
            }
        }
        for (std::size_t& floor : bottom) floor = shifted(floor);
    }

    // Returns the next closer candidate.
    std::size_t pair(std::size_t o, std::size_t c, PairShape shape, bool white_space_between) {
        const auto [used, kind] = shape_of(run_at(o), run_at(c), shape);
        const std::size_t first = o + 1;
        const std::size_t last = c;
        PendingItem::Inline element{make_element(kind, pending_range_to_inlines(items, first, last))};
        if (track_white_space) {
            element.white_space = white_space_between ? PendingItem::WhiteSpace::Yes : PendingItem::WhiteSpace::No;
        }
        if (first < last) {
            items[first] = std::move(element);
            if (first + 1 < last) items[first + 1] = PendingItem::Empty{last};
        } else {
            // Nothing stood between the two runs; make room, and keep the runs' links right (the
            // opener is the closer's previous run, the only one before it that links past it).
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(last), PendingItem(std::move(element)));
            ++end;
            shift_from(last);
            ++c;
        }
        PairedRun& opener = run_at(o);
        PairedRun& closer = run_at(c);
        opener.count -= used;
        closer.count -= used;
        opener.end = c;
        closer.openers_before = o;
        opener.citation_mark = white_space_between ? 1 : 0;
        const std::size_t after_closer = next_run(closer);
        const bool opener_left = opener.count > 0;
        const bool closer_left = closer.count > 0;
        if (!closer_left) {
            unlink(c);
            items[c] = PendingItem::Empty{};
        }
        if (!opener_left) {
            unlink(o);
            items[o] = PendingItem::Empty{};
        }
        if (opener_left) return o;
        if (closer_left) return c;
        return after_closer;
    }

    void run() {
        std::size_t head = kNone;
        std::size_t tail = kNone;
        for (std::size_t i = begin; i < end; ++i) {
            auto* d = items[i].get_if<PairedRun>();
            if (!d || pairing_index(d->ch) < 0) continue;
            d->inner_depth = static_cast<std::uint8_t>(d->count % 3);
            d->citation_mark = 0;
            d->openers_before = tail;
            d->end = kNone;
            if (tail != kNone) {
                run_at(tail).end = i;
            } else {
                head = i;
            }
            tail = i;
            if (markdown_family && (d->ch == '^' || d->ch == '~')) track_white_space = true;
        }
        if (head == kNone) return;
        if (track_white_space) {
            for (std::size_t r = head; next_run(run_at(r)) != kNone; r = next_run(run_at(r))) {
                const bool white = pending_white_space(items, r + 1, next_run(run_at(r))) == PendingItem::WhiteSpace::Yes;
                run_at(r).citation_mark = white ? 1 : 0;
            }
        }

        std::size_t current = head;
        while (current != kNone) {
            PairedRun& closer = run_at(current);
            if (!closer.can_close) {
                current = next_run(closer);
                continue;
            }
            const std::size_t left = static_cast<std::size_t>(std::clamp<std::uint64_t>(closer.count, 1, 3)) - 1;
            const std::size_t key =
                ((static_cast<std::size_t>(pairing_index(closer.ch)) * 3 + length_mod3(closer)) * 2 +
                 (closer.can_open ? 1 : 0)) *
                    3 +
                left;
            const std::size_t floor = bottom[key];
            bool white_space = false;
            std::size_t found = kNone;
            PairShape shape = PairShape::Ordinary;
            for (std::size_t o = previous_run(closer); o != kNone && o >= floor; o = previous_run(run_at(o))) {
                count_work(1);
                const PairedRun& opener = run_at(o);
                white_space = white_space || gap_white_space(opener);
                if (opener.can_open && opener.ch == closer.ch && accepts(opener, closer, white_space, shape)) {
                    found = o;
                    break;
                }
            }
            if (found != kNone) {
                current = pair(found, current, shape, white_space);
                continue;
            }
            bottom[key] = current;
            const std::size_t next = next_run(closer);
            if (!closer.can_open) {
                // It can never pair now: literal text, and out of the walks of later closers.
                unlink(current);
                delimiter_item_to_text(items, current);
            }
            current = next;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const auto* d = items[i].get_if<PairedRun>();
            if (d && pairing_index(d->ch) >= 0) delimiter_item_to_text(items, i);
        }
    }
};

bool is_mark_delimiter(const PendingItem& item, bool opener) {
    const auto* d = item.get_if<PendingItem::Delimiter>();
    return d && d->ch == '=' && d->count >= 2 && (opener ? d->can_open : d->can_close);
}

// A "=" run shortened by two: gone when that used it up, else its rest as literal text.
bool shorten_mark(PendingItem& item) {
    auto& d = item.as<PendingItem::Delimiter>();
    if (d.count == 2) return false;
    item = PendingItem::Text{std::string(d.count - 2, '=')};
    return true;
}

}  // namespace

void process_emphasis(PendingItems& items, const Extensions& extensions, bool markdown_family) {
    process_emphasis_range(items, 0, extensions, markdown_family);
}

void process_emphasis_range(PendingItems& items, std::size_t first, const Extensions& extensions,
                            bool markdown_family) {
    Pairing pairing{items, first, items.size(), extensions, markdown_family};
    pairing.run();
}

void apply_mark_pairs(PendingItems& items, const Extensions& extensions, bool markdown_family) {
    // The list is rebuilt front to back; `openers` holds the positions in `out` of the "=" runs
    // that may still open, nearest last, so that no closer searches back through the list.
    PendingItems out;
    out.reserve(items.size());
    std::vector<std::size_t> openers;
    for (PendingItem& item : items) {
        if (!out.empty() && !openers.empty() && is_mark_delimiter(item, false)) {
            const std::size_t o = openers.back();
            openers.pop_back();
            PendingItems content(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(o) + 1),
                                 std::make_move_iterator(out.end()));
            out.resize(o + 1);
            PendingItem::WhiteSpace white_space = PendingItem::WhiteSpace::Unknown;
            if (markdown_family) white_space = pending_white_space(content, 0, content.size());
            process_emphasis(content, extensions, markdown_family);
            Attr attr;
            attr.classes.emplace_back("mark");
            PendingItem::Inline span{Inline(Inline::Span{Box<Attr>(std::move(attr)), pending_items_to_inlines(content)}),
                                     white_space};
            const bool closer_left = shorten_mark(item);
            if (shorten_mark(out[o])) {
                out.emplace_back(std::move(span));
            } else {
                out[o] = std::move(span);
            }
            if (closer_left) out.push_back(std::move(item));
            continue;
        }
        const bool opens = is_mark_delimiter(item, true);
        out.push_back(std::move(item));
        if (opens) openers.push_back(out.size() - 1);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* d = out[i].get_if<PendingItem::Delimiter>();
        if (d && d->ch == '=') delimiter_item_to_text(out, i);
    }
    items = std::move(out);
}

PendingItem::WhiteSpace pending_white_space(PendingItems& items, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < items.size(); ++i) {
        PendingItem& item = items[i];
        if (const auto* empty = item.get_if<PendingItem::Empty>()) {
            if (empty->skip_to > i + 1) i = empty->skip_to - 1;
        } else if (auto* text = item.get_if<PendingItem::Text>()) {
            if (find_first_in(text->str(), kSpaceOrTab) != std::string_view::npos) return PendingItem::WhiteSpace::Yes;
        } else if (item.is<PendingItem::SoftBreak>() || item.is<PendingItem::LineBreak>()) {
            return PendingItem::WhiteSpace::Yes;
        } else if (auto* value = item.get_if<PendingItem::Inline>()) {
            if (value->white_space == PendingItem::WhiteSpace::Unknown) {
                value->white_space =
                    contains_white_space(value->value()) ? PendingItem::WhiteSpace::Yes : PendingItem::WhiteSpace::No;
            }
            if (value->white_space == PendingItem::WhiteSpace::Yes) return PendingItem::WhiteSpace::Yes;
        }
    }
    return PendingItem::WhiteSpace::No;
}

}  // namespace varne
