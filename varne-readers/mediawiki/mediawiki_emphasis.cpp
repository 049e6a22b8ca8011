// Apostrophe runs to emphasis and strong emphasis, and the clean-up passes of inline text: merged
// texts and spaces, east-Asian line breaks, smart double quotes.
//
// The apostrophe matcher is specified as a recursion that opens one level per attempt and may
// retry the same ground many times under an attempt budget. Here it runs without recursion and
// in linear time: every (position, level kind) has one outcome and one attempt count when no
// budget is in the way, computed once from the end backwards; the budgeted walk jumps over any
// stretch whose attempts the budget still covers and steps only where the budget runs out, so the
// result is the specified one, budget included.
#include <algorithm>
#include <limits>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// The kind of a level. The values are also column numbers in `table_`, which holds three outcomes
// per apostrophe, so they must stay 0 to 2.
enum Mode : std::uint8_t { kItalic = 0, kBold = 1, kTop = 2 };

// Marks "no such run" in the next_run tables; item positions stay well below it.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMarkerBit = 0x80000000u;  // an item that is an apostrophe: the bit and its marker number
// The closed flag shares one word with the attempt count, which therefore has 31 bits.
constexpr std::uint32_t kClosedBit = 0x80000000u;
constexpr std::uint32_t kCostMask = 0x7FFFFFFFu;

// The outcome of a level of the given mode scanning from a position, without budget: whether it
// closes and where scanning continues after it, and how many attempts it makes on the way.
struct Outcome {
    std::uint32_t next = 0;
    std::uint32_t bits = 0;  // closed flag and saturated attempt count

    bool closed() const noexcept { return (bits & kClosedBit) != 0; }
    std::uint32_t cost() const noexcept { return bits & kCostMask; }
};

// Adds in 64 bits and stops at the mask. Failed attempts count the same ground again, so sums can
// become large, and an overflow would otherwise reach the closed flag.
std::uint32_t add_cost(std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint64_t s = std::uint64_t{a} + b;
    return s > kCostMask ? kCostMask : static_cast<std::uint32_t>(s);
}

Outcome make(bool closed, std::uint32_t next, std::uint32_t cost) noexcept {
    return Outcome{next, (closed ? kClosedBit : 0) | (cost & kCostMask)};
}

// Where a level that closed with `next` had its closing run.
std::uint32_t close_of(Mode mode, std::uint32_t next) noexcept { return next - (mode == kBold ? 3 : 2); }

// A literal apostrophe joins the text before it, as the clean-up pass would join them later: a long
// stretch of literal apostrophes is then one text, not one inline per apostrophe.
void push_apostrophe(Inlines& list) {
    if (!list.empty()) {
        if (auto* text = list.back().get_if<Inline::Text>()) {
            text->text.push_back('\'');
            return;
        }
    }
    list.push_back(Inline::Text{"'"});
}

// One emphasis found, in item positions. A strong run at 4 around items 7 and 8 has a = 4, b = 7,
// c = 9 and d = 12. A Lazy entry stands for all the spans of a level scanned from `a` in mode `b`;
// expand must replace it before build runs.
struct Span {
    enum Kind : std::uint8_t { Strong, Emph, Lazy } kind;
    std::uint32_t a;  // Strong/Emph: the opening run; Lazy: the position
    std::uint32_t b;  // Strong/Emph: content start; Lazy: the mode
    std::uint32_t c;  // content end (the closing run)
    std::uint32_t d;  // after the closing run
};

// Resolves the apostrophes of one token list and is used once, since run() moves the inlines out.
// The constructor flattens the tokens to items, one per apostrophe or inline. prepare() then
// computes the outcome of each level from each apostrophe, simulate() walks the levels under the
// budget, expand() fills in the stretches the walk jumped over, and build() nests the inlines by
// the resulting spans.
class EmphasisMatcher {
public:
    explicit EmphasisMatcher(InlineTokens tokens) {
        // Sizes are counted first, so that the vectors are reserved once; `size` exceeds `others`
        // by the number of apostrophes.
        std::size_t size = 0;
        std::size_t others = 0;
        for (const InlineToken& token : tokens) {
            const auto* run = std::get_if<InlineToken::Apostrophes>(&token.value);
            size += run != nullptr ? run->count : 1;
            others += run != nullptr ? 0 : 1;
        }
        // Without an apostrophe the items would only count the inlines: none is kept.
        const bool apostrophes = size != others;
        if (apostrophes) items_.reserve(size);
        inlines_.reserve(others);
        markers_.reserve(size - others);
        auto add = [&](Inline&& inl) {
            // The item is the index the inline is about to get, so it has to be taken before the
            // inline is pushed.
            if (apostrophes) items_.push_back(static_cast<std::uint32_t>(inlines_.size()) & ~kMarkerBit);
            inlines_.push_back(std::move(inl));
        };
        for (InlineToken& token : tokens) {
            if (auto* inl = std::get_if<Inline>(&token.value)) {
                add(std::move(*inl));
            } else if (auto* run = std::get_if<InlineToken::Apostrophes>(&token.value)) {
                for (std::size_t k = 0; k < run->count; ++k) {
                    // Items and markers refer to each other: for marker number k,
                    // items_[markers_[k]] is kMarkerBit with k. The number is taken before the
                    // push, and the position is that of the item just added.
                    items_.push_back(kMarkerBit | (static_cast<std::uint32_t>(markers_.size()) & ~kMarkerBit));
                    markers_.push_back(static_cast<std::uint32_t>(items_.size() - 1));
                }
            } else if (auto* raw = std::get_if<InlineToken::RawTag>(&token.value)) {
                add(Inline::Raw{"html", std::move(raw->text)});
            }
        }
        // The tokens would otherwise live as long as the matcher, beside the tables it builds.
        InlineTokens().swap(tokens);
    }

    Inlines run() {
        const std::size_t n = items_.size();
        // Positions and marker numbers must fit below the marker bit. A longer input keeps all its
        // apostrophes as literal text.
        if (markers_.empty() || n >= kMarkerBit - 8) return literal_all();
        count_work(n);
        // The order is fixed: simulate and expand read the tables made by prepare, and build needs
        // spans without Lazy entries.
        prepare();
        std::vector<Span> spans = simulate();
        expand(spans);
        // The tables of the walk are done with: the tree is built from the spans and the items.
        std::vector<Outcome>().swap(table_);
        std::vector<std::uint8_t>().swap(run_);
        // From here on only `items_`, `inlines_` and the spans may be read.
        for (std::vector<std::uint32_t>* table : {&markers_, &next_marker_after_, &next_run2_, &next_run3_}) {
            std::vector<std::uint32_t>().swap(*table);
        }
        return build(spans);
    }

private:
    Inlines literal_all() {
        // Without an apostrophe the items are the inlines in order.
        if (markers_.empty()) return std::move(inlines_);
        Inlines out;
        out.reserve(inlines_.size() + 1);
        for (const std::uint32_t item : items_) {
            if ((item & kMarkerBit) == 0) {
                out.push_back(std::move(inlines_[item]));
            } else {
                push_apostrophe(out);
            }
        }
        return out;
    }

    // The number of the first marker at or after item position p (the marker count past the last).
    std::uint32_t next_marker(std::uint32_t p) const noexcept {
        // The marker count is a valid answer: `table_` has an extra row there for the end of the
        // text.
        if (p >= items_.size()) return static_cast<std::uint32_t>(markers_.size());
        const std::uint32_t item = items_[p];
        // For an inline, the item value is its index in `inlines_`, which is what
        // next_marker_after_ is indexed by.
        return (item & kMarkerBit) != 0 ? item & ~kMarkerBit : next_marker_after_[item];
    }

    // The outcome from position p in the mode (markers only hold entries; other items pass).
    const Outcome& at(std::uint32_t p, Mode mode) const noexcept { return table_[next_marker(p) * 3 + mode]; }

    void prepare() {
        const std::size_t n = items_.size();
        const std::size_t k_count = markers_.size();
        next_marker_after_.assign(inlines_.size(), static_cast<std::uint32_t>(k_count));
        auto following = static_cast<std::uint32_t>(k_count);
        // Going backwards, `following` holds the number of the nearest apostrophe after the
        // current item, or the marker count when there is none.
        for (std::size_t p = n; p-- > 0;) {
            const std::uint32_t item = items_[p];
            if ((item & kMarkerBit) != 0) {
                following = item & ~kMarkerBit;
            } else {
                next_marker_after_[item] = following;
            }
        }
        // Only whether a run has one, two, or three and more apostrophes left matters.
        run_.assign(k_count, 1);
        // Counts what is left of a run from each of its apostrophes on, up to 3: a run of five
        // gives 3, 3, 3, 2, 1. Two markers belong to one run when their item positions are
        // neighbours.
        for (std::size_t k = k_count; k-- > 0;) {
            if (k + 1 < k_count && markers_[k + 1] == markers_[k] + 1) {
                run_[k] = static_cast<std::uint8_t>(std::min(run_[k + 1] + 1, 3));
            }
        }
        // For each marker, the position of the first apostrophe from there on with at least two,
        // or three, left in its run. The extra last entry stays kNone and ends the search.
        // simulate uses both tables once its budget is spent.
        next_run2_.assign(k_count + 1, kNone);
        next_run3_.assign(k_count + 1, kNone);
        for (std::size_t k = k_count; k-- > 0;) {
            next_run2_[k] = run_[k] >= 2 ? markers_[k] : next_run2_[k + 1];
            next_run3_[k] = run_[k] >= 3 ? markers_[k] : next_run3_[k + 1];
        }
        const auto end = static_cast<std::uint32_t>(n);
        table_.assign((k_count + 1) * 3, Outcome{});
        // At the end of the text an open italic or bold level has failed, while the top level is
        // simply complete.
        table_[k_count * 3 + kItalic] = make(false, end, 0);
        table_[k_count * 3 + kBold] = make(false, end, 0);
        table_[k_count * 3 + kTop] = make(true, end, 0);
        // An outcome depends only on positions after its own apostrophe, so going from the last
        // marker to the first finds every entry it needs already filled. Each entry then takes
        // constant time, however often the levels would retry the same ground.
        for (std::size_t k = k_count; k-- > 0;) {
            const std::uint32_t p = markers_[k];
            const std::uint32_t r = run_[k];
            for (Mode mode : {kItalic, kBold, kTop}) table_[k * 3 + mode] = step_outcome(p, r, mode);
        }
    }

    // A child level's outcome as an attempt: opened, closed after some content.
    bool succeeds(std::uint32_t start, Mode mode, const Outcome& o) const noexcept {
        // Empty content does not count: a level that starts at 5 and has its closing run at 5 is
        // closed but still fails as an attempt.
        return o.closed() && close_of(mode, o.next) > start;
    }

    // Computes one table entry from later ones, for a level that meets an apostrophe at `p` with
    // `r` left in its run. simulate and expand repeat the same choices in the same order, so a
    // change here has to be made in both of them too.
    Outcome step_outcome(std::uint32_t p, std::uint32_t r, Mode mode) const noexcept {
        // The level goes on scanning at `q`: its result is the one stored there, with the attempts
        // made so far added.
        auto continue_at = [&](std::uint32_t q, std::uint32_t spent) {
            const Outcome& rest = at(q, mode);
            return make(rest.closed(), rest.next, add_cost(spent, rest.cost()));
        };
        if (mode == kBold) {
            if (r >= 3) return make(true, p + 3, 0);
            // Inside bold, two apostrophes try to open italic. If that fails, the first one is
            // literal and scanning resumes at the second, but the attempts made are still counted.
            if (r == 2) {
                const Outcome& child = at(p + 2, kItalic);
                const std::uint32_t spent = add_cost(1, child.cost());
                return succeeds(p + 2, kItalic, child) ? continue_at(child.next, spent) : continue_at(p + 1, spent);
            }
            return continue_at(p + 1, 0);
        }
        if (mode == kItalic) {
            if (r >= 3) {
                // Inside italic, three apostrophes try bold first. If bold fails, the first two
                // close the italic level and the third is left for the level around it.
                const Outcome& child = at(p + 3, kBold);
                const std::uint32_t spent = add_cost(1, child.cost());
                return succeeds(p + 3, kBold, child) ? continue_at(child.next, spent) : make(true, p + 2, spent);
            }
            if (r == 2) return make(true, p + 2, 0);
            return continue_at(p + 1, 0);
        }
        // The top level tries bold, then italic, then takes one apostrophe as literal. In
        // "'''''a'''b''" bold from 0 costs 5 attempts and fails. Italic from 0 has bold from 2
        // around "a" and closes at 10, which costs 2 more. The result is emphasis holding strong
        // "a" and then "b", for 7 attempts in all.
        std::uint32_t spent = 0;
        if (r >= 3) {
            const Outcome& child = at(p + 3, kBold);
            spent = add_cost(1, child.cost());
            if (succeeds(p + 3, kBold, child)) return continue_at(child.next, spent);
        }
        if (r >= 2) {
            const Outcome& child = at(p + 2, kItalic);
            spent = add_cost(spent, add_cost(1, child.cost()));
            if (succeeds(p + 2, kItalic, child)) return continue_at(child.next, spent);
        }
        return continue_at(p + 1, spent);
    }

    struct Result {
        bool closed;
        std::uint32_t next;
    };

    // One open level of the walk. `pos` is where it scans next, `run_at` the run its current
    // attempt opened from, and `child_mark` the number of spans before that attempt, so that a
    // failed one can be undone.
    struct Frame {
        std::uint32_t start;
        Mode mode;
        std::uint8_t stage;  // 0 scan, 1 after a bold attempt, 2 after an italic attempt
        std::uint32_t pos;
        std::uint32_t run_at;
        std::uint32_t child_mark;
    };

    // Walks the levels as the specified matcher does, budget and all, on an explicit stack.
    std::vector<Span> simulate() {
        const auto n = static_cast<std::uint32_t>(items_.size());
        // The share that grows with the input is capped before the fixed allowance is added, so
        // short inputs get at least the allowance and long ones have an upper bound.
        std::uint64_t budget =
            std::min<std::uint64_t>(kEmphasisAttemptsPerItem * items_.size(), kEmphasisAttemptCap) +
            kEmphasisAttemptAllowance;
        std::vector<Span> spans;
        std::vector<Frame> stack{Frame{0, kTop, 0, 0, 0, 0}};
        std::optional<Result> returned;
        // Pays for one attempt and opens its level; the callers make sure that the budget is above
        // zero. `f` refers into `stack`, so its fields are set before the push, after which it may
        // dangle: callers go straight to the next turn.
        auto push_child = [&](Frame& f, std::uint8_t stage, std::uint32_t run_at, std::uint32_t start, Mode mode) {
            --budget;
            f.stage = stage;
            f.run_at = run_at;
            f.child_mark = static_cast<std::uint32_t>(spans.size());
            stack.push_back(Frame{start, mode, 0, start, 0, 0});
        };
        while (!stack.empty()) {
            count_work(1);
            Frame& f = stack.back();
            // A level has just ended, and the frame now on top is the one that opened it. Its
            // stage tells which kind of attempt this was.
            if (returned) {
                const Result res = *returned;
                returned.reset();
                if (f.stage == 1) {
                    if (res.closed && close_of(kBold, res.next) > f.run_at + 3) {
                        // The spans found inside the child were added before this one, so the list
                        // is not in order of position; build sorts it.
                        spans.push_back(Span{Span::Strong, f.run_at, f.run_at + 3, close_of(kBold, res.next), res.next});
                        f.pos = res.next;
                        f.stage = 0;
                        continue;
                    }
                    // Drops everything the failed attempt recorded, its Lazy entries included.
                    spans.resize(f.child_mark);
                    if (f.mode == kItalic) {
                        // The same fallback as in step_outcome: a failed bold attempt lets the
                        // first two apostrophes close the italic level.
                        returned = Result{true, f.run_at + 2};
                        stack.pop_back();
                        continue;
                    }
                    if (budget > 0) {  // top level: the run may still open italic
                        push_child(f, 2, f.run_at, f.run_at + 2, kItalic);
                        continue;
                    }
                    f.pos = f.run_at + 1;
                    f.stage = 0;
                    continue;
                }
                if (res.closed && close_of(kItalic, res.next) > f.run_at + 2) {
                    spans.push_back(Span{Span::Emph, f.run_at, f.run_at + 2, close_of(kItalic, res.next), res.next});
                    f.pos = res.next;
                } else {
                    spans.resize(f.child_mark);
                    f.pos = f.run_at + 1;
                }
                f.stage = 0;
                continue;
            }
            // If the budget covers every attempt the level would still make, walking it could not
            // be cut short, so the stored outcome is exact. The attempts are paid at once and the
            // stretch is left to expand. Without attempts there are no spans in it, so a cost of
            // zero records nothing.
            const Outcome& ahead = at(f.pos, f.mode);
            if (budget >= ahead.cost()) {
                budget -= ahead.cost();
                if (ahead.cost() > 0) spans.push_back(Span{Span::Lazy, f.pos, f.mode, 0, 0});
                returned = Result{ahead.closed(), ahead.next};
                stack.pop_back();
                continue;
            }
            // There is an apostrophe ahead: past the last one the cost is zero, which any budget
            // covers, so the jump above would have been taken.
            const std::uint32_t k = next_marker(f.pos);
            const std::uint32_t p = markers_[k];
            if (budget == 0) {
                // No level opens any more: the rest of this one is literal up to its closing run.
                std::uint32_t close = kNone;
                // The top level has no closing run: `close` stays kNone and it finishes at the end
                // of the text. A bold or italic level without a closing run ends there as failed.
                if (f.mode == kBold) close = next_run3_[k];
                if (f.mode == kItalic) close = next_run2_[k];
                if (close == kNone) {
                    returned = Result{f.mode == kTop, n};
                } else {
                    returned = Result{true, close + (f.mode == kBold ? 3u : 2u)};
                }
                stack.pop_back();
                continue;
            }
            // The budget is neither spent nor enough for the whole rest, so one run is handled by
            // the rules of step_outcome. Stage 1 waits for a bold attempt and stage 2 for an
            // italic one.
            const std::uint32_t r = run_[k];
            if (f.mode == kBold) {
                if (r >= 3) {
                    returned = Result{true, p + 3};
                    stack.pop_back();
                } else if (r == 2) {
                    push_child(f, 2, p, p + 2, kItalic);
                } else {
                    f.pos = p + 1;
                }
            } else if (f.mode == kItalic) {
                if (r >= 3) {
                    push_child(f, 1, p, p + 3, kBold);
                } else if (r == 2) {
                    returned = Result{true, p + 2};
                    stack.pop_back();
                } else {
                    f.pos = p + 1;
                }
            } else if (r >= 3) {
                push_child(f, 1, p, p + 3, kBold);
            } else if (r == 2) {
                push_child(f, 2, p, p + 2, kItalic);
            } else {
                f.pos = p + 1;
            }
        }
        return spans;
    }

    // Replaces each lazy entry by the spans of the unbudgeted levels it stands for.
    void expand(std::vector<Span>& spans) const {
        // Levels still to be read, as start and mode. An explicit stack keeps deep nesting off the
        // call stack.
        std::vector<std::pair<std::uint32_t, Mode>> work;
        std::vector<Span> out;
        for (const Span& s : spans) {
            if (s.kind != Span::Lazy) {
                out.push_back(s);
                continue;
            }
            work.emplace_back(s.a, static_cast<Mode>(s.b));
            while (!work.empty()) {
                std::uint32_t q = work.back().first;
                const Mode mode = work.back().second;
                work.pop_back();
                while (true) {
                    count_work(1);
                    const std::uint32_t k = next_marker(q);
                    // No apostrophe is left, so the level holds no further spans.
                    if (k >= markers_.size()) break;
                    const std::uint32_t p = markers_[k];
                    const std::uint32_t r = run_[k];
                    // Checks an attempt by its stored outcome alone. If it succeeds, its span is
                    // recorded, its content is queued to be read as a level of its own, and this
                    // level goes on behind the closing run.
                    auto try_child = [&](Span::Kind kind, std::uint32_t width, Mode child_mode) {
                        const Outcome& child = at(p + width, child_mode);
                        if (!succeeds(p + width, child_mode, child)) return false;
                        out.push_back(Span{kind, p, p + width, close_of(child_mode, child.next), child.next});
                        work.emplace_back(p + width, child_mode);
                        q = child.next;
                        return true;
                    };
                    if (mode == kBold) {
                        // The level has reached its own closing run; what follows belongs to the
                        // level around it, which has already jumped there through child.next.
                        if (r >= 3) break;
                        if (r == 2 && try_child(Span::Emph, 2, kItalic)) continue;
                    } else if (mode == kItalic) {
                        if (r >= 3 && try_child(Span::Strong, 3, kBold)) continue;
                        if (r >= 2) break;
                    } else {
                        if (r >= 3 && try_child(Span::Strong, 3, kBold)) continue;
                        if (r >= 2 && try_child(Span::Emph, 2, kItalic)) continue;
                    }
                    q = p + 1;
                }
            }
        }
        spans = std::move(out);
    }

    Inlines build(std::vector<Span>& spans) {
        // Sorting by opening position puts an outer span before those inside it, so that one
        // forward pass over the items can open and close them in turn.
        std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.a < y.a; });
        struct Open {
            std::size_t span;
            Inlines content;
        };
        std::vector<Open> open;
        Inlines top;
        auto current = [&]() -> Inlines& { return open.empty() ? top : open.back().content; };
        std::size_t next_span = 0;
        std::size_t i = 0;
        const std::size_t n = items_.size();
        while (i < n || !open.empty()) {
            count_work(1);
            // Closing is tested first, so that the apostrophes of a closing run do not become
            // literal text. After an inner level closes, `i` can stand right at the closing run of
            // the outer one, which then closes in the next turn: for five apostrophes that end
            // strong inside emphasis, the first three close one and the last two the other.
            if (!open.empty() && (i >= n || i == spans[open.back().span].c)) {
                Open done = std::move(open.back());
                open.pop_back();
                const Span& s = spans[done.span];
                Inlines content = trim_inline_spaces(std::move(done.content));
                if (s.kind == Span::Strong) {
                    current().push_back(Inline::Strong{std::move(content)});
                } else {
                    current().push_back(Inline::Emphasis{std::move(content)});
                }
                i = s.d;
                continue;
            }
            // Only the next span in order has to be compared, as `i` moves forward and the spans
            // are sorted. The jump to `b` passes over the opening run.
            if (next_span < spans.size() && spans[next_span].a == i) {
                open.push_back(Open{next_span, Inlines{}});
                i = spans[next_span].b;
                ++next_span;
                continue;
            }
            if ((items_[i] & kMarkerBit) == 0) {
                current().push_back(std::move(inlines_[items_[i]]));
            } else {
                push_apostrophe(current());
            }
            ++i;
        }
        return top;
    }

    // The items in order: an apostrophe each (kMarkerBit and its marker number), or the index of an
    // inline in inlines_.
    std::vector<std::uint32_t> items_;
    Inlines inlines_;
    std::vector<std::uint32_t> markers_;            // item positions of the apostrophes
    std::vector<std::uint32_t> next_marker_after_;  // inline index -> first marker number after it
    std::vector<std::uint8_t> run_;                 // apostrophes left in the run, at most 3
    std::vector<std::uint32_t> next_run2_;
    std::vector<std::uint32_t> next_run3_;
    // Three outcomes per apostrophe, in the order of Mode, and one more row for the end of the
    // text.
    std::vector<Outcome> table_;
};

// Unlike the quote pass, this one does not enter links, images or quoted text, so texts inside
// those are not merged here.
bool descends_for_normalize(Inline::Kind k) noexcept {
    switch (k) {
    case Inline::Kind::Emphasis:
    case Inline::Kind::Underline:
    case Inline::Kind::Strong:
    case Inline::Kind::Strikeout:
    case Inline::Kind::Superscript:
    case Inline::Kind::Subscript:
    case Inline::Kind::SmallCaps:
    case Inline::Kind::Span:
        return true;
    default:
        return false;
    }
}

bool is_space_or_soft(const Inline& x) noexcept { return x.is<Inline::Space>() || x.is<Inline::SoftBreak>(); }

void normalize_list(Inlines& list) {
    // In place: `kept` items stay, each merged with those after it that join it.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        Inline& item = list[k];
        if (kept > 0) {
            Inline& last = list[kept - 1];
            if (item.is<Inline::Text>() && last.is<Inline::Text>()) {
                last.as<Inline::Text>().text.append(item.as<Inline::Text>().text.view());
                continue;
            }
            if (is_space_or_soft(item) && is_space_or_soft(last)) {
                // A soft break wins over spaces: a space, a soft break and another space become
                // one soft break, whatever their order.
                if (item.is<Inline::SoftBreak>()) last = Inline::SoftBreak{};
                continue;
            }
        }
        // Skipped while nothing has been merged yet, when an item would be moved onto itself.
        if (kept != k) list[kept] = std::move(item);
        ++kept;
    }
    while (list.size() > kept) list.pop_back();
}

// --- East-Asian line breaks ---

bool is_wide(char32_t c) noexcept {
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1B000, 0x1B2FF},
        {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const auto& [lo, hi] : kWide) {
        if (c >= lo && c <= hi) return true;
    }
    return false;
}

// Images and notes count as having no characters, so edge_char looks past them to the next inline.
const Inlines* char_bearing_children(const Inline& x) noexcept {
    switch (x.kind()) {
    case Inline::Kind::Image:
    case Inline::Kind::Note:
        return nullptr;
    default:
        return x.content();
    }
}

// An empty text still gives a pointer, which is not the same as null: edge_char goes on after the
// first and looks for children after the second.
const SmallString* text_of(const Inline& x) noexcept {
    if (const auto* t = x.get_if<Inline::Text>()) return &t->text;
    if (const auto* m = x.get_if<Inline::Math>()) return &m->text;
    if (const auto* c = x.get_if<Inline::Code>()) return &c->text;
    if (const auto* r = x.get_if<Inline::Raw>()) return &r->text;
    return nullptr;
}

// The first (or last) character of an inline in document order, searched without recursion.
std::optional<char32_t> edge_char(const Inline& root, bool last) {
    std::vector<const Inline*> work{&root};
    while (!work.empty()) {
        const Inline* x = work.back();
        work.pop_back();
        count_work(1);
        if (const SmallString* text = text_of(*x)) {
            if (text->empty()) continue;
            const std::string_view v = text->view();
            if (!last) return unicode::decode_utf8(v, 0).code_point;
            // Steps back over UTF-8 continuation bytes to the lead byte: for a last character of
            // three bytes, `k` goes from size - 1 to size - 3.
            std::size_t k = v.size() - 1;
            while (k > 0 && (static_cast<unsigned char>(v[k]) & 0xC0) == 0x80) --k;
            return unicode::decode_utf8(v, k).code_point;
        }
        if (const Inlines* children = char_bearing_children(*x)) {
            // The stack returns the last pushed first, so children go in order when the last
            // character is wanted and in reverse when the first one is.
            if (last) {
                for (const Inline& child : *children) work.push_back(&child);
            } else {
                for (std::size_t k = children->size(); k-- > 0;) work.push_back(&(*children)[k]);
            }
        }
    }
    return std::nullopt;
}

// --- Smart quotes ---

bool descends_for_quotes(Inline::Kind k) noexcept {
    switch (k) {
    case Inline::Kind::Emphasis:
    case Inline::Kind::Underline:
    case Inline::Kind::Strong:
    case Inline::Kind::Strikeout:
    case Inline::Kind::Superscript:
    case Inline::Kind::Subscript:
    case Inline::Kind::SmallCaps:
    case Inline::Kind::Quoted:
    case Inline::Kind::Link:
    case Inline::Kind::Image:
    case Inline::Kind::Span:
        return true;
    default:
        return false;
    }
}

void smart_quotes_list(Inlines& list) {
    bool any = false;
    // Without a quote mark the list is left untouched, which saves taking every text apart and
    // building it again.
    for (const Inline& x : list) {
        if (const auto* t = x.get_if<Inline::Text>(); t && t->text.view().find('"') != std::string_view::npos) any = true;
    }
    if (!any) return;
    enum class Kind : std::uint8_t { Mark, Char, WhiteSpace, Other };
    // One character of a text, or one whole inline that is not text. `c` has meaning only for the
    // first sort and `other` only for the second.
    struct Item {
        Kind kind;
        char32_t c;
        std::uint32_t other;  // index into `others`
    };
    std::vector<Item> items;
    std::vector<Inline> others;
    for (Inline& x : list) {
        if (const auto* t = x.get_if<Inline::Text>()) {
            const std::string_view v = t->text.view();
            for (std::size_t k = 0; k < v.size();) {
                const unicode::Decoded d = unicode::decode_utf8(v, k);
                k += d.length;
                items.push_back(Item{d.code_point == '"' ? Kind::Mark : Kind::Char, d.code_point, 0});
            }
        } else {
            const bool ws = x.is<Inline::Space>() || x.is<Inline::SoftBreak>() || x.is<Inline::LineBreak>();
            items.push_back(Item{ws ? Kind::WhiteSpace : Kind::Other, 0, static_cast<std::uint32_t>(others.size())});
            others.push_back(std::move(x));
        }
    }
    const std::size_t n = items.size();
    // The position of the first mark at or after each item. The extra entry lets the last item ask
    // for the one behind it.
    std::vector<std::size_t> next_mark(n + 1, kNotFound);
    for (std::size_t k = n; k-- > 0;) next_mark[k] = items[k].kind == Kind::Mark ? k : next_mark[k + 1];

    // Writes the items from `a` up to `b` to `out`. The call inside a quotation covers only the
    // items before the very next mark, so it meets no mark itself and the recursion goes one level
    // deep at most.
    auto build = [&](std::size_t a, std::size_t b, Inlines& out, auto& self) -> void {
        SmallString pending;
        auto flush = [&] {
            if (pending.empty()) return;
            out.push_back(Inline::Text{std::move(pending)});
            pending = SmallString();
        };
        for (std::size_t i = a; i < b;) {
            count_work(1);
            const Item& item = items[i];
            if (item.kind == Kind::Char) {
                unicode::append_utf8(pending, item.c);
                ++i;
                continue;
            }
            if (item.kind != Kind::Mark) {
                flush();
                out.push_back(std::move(others[item.other]));
                ++i;
                continue;
            }
            // A mark opens only if something other than white space follows, and it pairs with the
            // very next mark. In "\"ab\" c" the first pairs with the one after b. A mark before a
            // space, or one with no later partner, stays a plain character of the text around it.
            bool opens = false;
            if (i + 1 < b) {
                const Item& after = items[i + 1];
                opens = (after.kind == Kind::Char && !is_space(after.c)) || after.kind == Kind::Other ||
                        after.kind == Kind::Mark;
            }
            const std::size_t j = next_mark[i + 1];
            if (opens && j != kNotFound && j < b) {
                flush();
                Inlines inner;
                self(i + 1, j, inner, self);
                out.push_back(Inline::Quoted{QuoteKind::Double, trim_inline_spaces(std::move(inner))});
                i = j + 1;
                continue;
            }
            pending.push_back('"');
            ++i;
        }
        flush();
    };
    Inlines out;
    build(0, n, out, build);
    list = std::move(out);
}

}  // namespace

// Calls `fn` on each list after all the lists inside it. The stack holds pointers into lists still
// being scanned, which stay good because a list is changed only once its children are done; `fn`
// may therefore rebuild the list it is given.
void for_each_inline_list(Inlines& root, bool (*descend)(Inline::Kind), void (*fn)(Inlines&)) {
    struct Entry {
        Inlines* list;
        std::size_t next;
    };
    std::vector<Entry> stack{Entry{&root, 0}};
    while (!stack.empty()) {
        count_work(1);
        Entry& e = stack.back();
        Inlines* child = nullptr;
        while (e.next < e.list->size() && child == nullptr) {
            Inline& x = (*e.list)[e.next++];
            // A kind that is entered but has no content gives null, and the scan goes on with the
            // next inline.
            if (descend(x.kind())) child = x.content();
        }
        if (child != nullptr) {
            stack.push_back(Entry{child, 0});
            continue;
        }
        fn(*e.list);
        stack.pop_back();
    }
}

Inlines resolve_mediawiki_emphasis(InlineTokens tokens) { return EmphasisMatcher(std::move(tokens)).run(); }

Inlines normalize_mediawiki_inlines(Inlines inlines) {
    for_each_inline_list(inlines, descends_for_normalize, normalize_list);
    return inlines;
}

Inlines drop_east_asian_soft_breaks(Inlines inlines) {
    // In place: the first `kept` items are those kept so far.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < inlines.size(); ++k) {
        // A soft break at either end of the list has no neighbour on one side and is kept. The one
        // before is read at kept - 1, where kept items have been moved, and the one after at k +
        // 1, which is not moved yet. Only this list is treated, not those nested in it.
        if (inlines[k].is<Inline::SoftBreak>() && kept > 0 && k + 1 < inlines.size()) {
            const std::optional<char32_t> before = edge_char(inlines[kept - 1], true);
            const std::optional<char32_t> after = edge_char(inlines[k + 1], false);
            if (before && after && is_wide(*before) && is_wide(*after)) continue;
        }
        if (kept != k) inlines[kept] = std::move(inlines[k]);
        ++kept;
    }
    while (inlines.size() > kept) inlines.pop_back();
    return inlines;
}

Inlines apply_mediawiki_smart_quotes(Inlines inlines) {
    for_each_inline_list(inlines, descends_for_quotes, smart_quotes_list);
    return inlines;
}

Inlines parse_mediawiki_inline_text(MediaWikiParser& parser, CharView chars) {
    ++parser.inline_depth;
    struct Leave {
        std::uint32_t& depth;
        ~Leave() { --depth; }
    } leave{parser.inline_depth};
    // The order of the passes matters. Emphasis leaves split texts and neighbouring spaces, and
    // normalising merges them, so that the line break pass sees the real neighbours of a soft
    // break. Quotes come last, over the merged texts.
    Inlines out = normalize_mediawiki_inlines(
        resolve_mediawiki_emphasis(parse_mediawiki_inlines(parser, chars, false, false)));
    if (parser.extensions.has(Extension::east_asian_line_breaks)) out = drop_east_asian_soft_breaks(std::move(out));
    if (parser.extensions.has(Extension::smart)) out = apply_mediawiki_smart_quotes(std::move(out));
    return out;
}

}  // namespace varne::mediawiki
