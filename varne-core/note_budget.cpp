/*
 * Counts the nodes of a document tree without recursion. Each list taken from the work list has
 * its elements visited; a visit adds the element to the running count and puts its child lists on
 * the work list, until none is left. The work list holds pointers into the tree, so the tree must
 * stay unchanged during a walk.
 */
#include "varne-core/note_budget.h"

#include <variant>
#include <vector>

namespace varne {

namespace {

// One pending list of the walk: either blocks or inlines.
struct Pending {
    // Exactly one pointer is set: run tests blocks and otherwise dereferences inlines unchecked.
    const Blocks* blocks = nullptr;
    const Inlines* inlines = nullptr;
};

// Serves one walk: run never resets the count, so a second call would add to the first total.
class NodeCounter {
public:
    explicit NodeCounter(bool into_notes = true) : into_notes_(into_notes) {}
    std::uint64_t run(Pending first) {
        work_.push_back(first);
        while (!work_.empty()) {
            // Copied out before the pop, because the visits below push onto work_ and may
            // reallocate it.
            Pending p = work_.back();
            work_.pop_back();
            if (p.blocks) {
                for (const Block& b : *p.blocks) visit(b);
            } else {
                for (const Inline& i : *p.inlines) visit(i);
            }
        }
        return count_;
    }

private:
    void push(const Blocks& b) {
        // An empty list would add nothing to the count, so it never takes a slot.
        if (!b.empty()) work_.push_back({&b, nullptr});
    }
    void push(const Inlines& i) {
        if (!i.empty()) work_.push_back({nullptr, &i});
    }
    void push_rows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            for (const Cell& cell : row.cells) {
                // Rows add nothing themselves: two rows of three empty cells add 6.
                ++count_;
                push(cell.blocks);
            }
        }
    }

    void visit(const Block& block) {
        ++count_;
        // A block type that matches no branch adds only the 1 above, so a new type with children
        // needs a branch here.
        std::visit(
            [this](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                              std::is_same_v<T, Block::Header>) {
                    push(node.content);
                } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (const Inlines& line : node.lines) push(line);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                    push(node.blocks);
                } else if constexpr (std::is_same_v<T, Block::OrderedList> || std::is_same_v<T, Block::BulletList>) {
                    // Items are bare block lists that no visit counts, so they are added here:
                    // three items, each a paragraph with one childless inline, make 1 + 3 + 3 + 3
                    // = 10.
                    count_ += node.items.size();
                    for (const Blocks& item : node.items) push(item);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (const DefinitionItem& item : node.items) {
                        // One for the item and one per definition: two definitions add 3, before
                        // their contents.
                        count_ += 1 + item.definitions.size();
                        push(item.term);
                        for (const Blocks& d : item.definitions) push(d);
                    }
                } else if constexpr (std::is_same_v<T, Block::Figure>) {
                    push(node.blocks);
                    push(node.caption->blocks);
                    if (node.caption->short_caption) push(*node.caption->short_caption);
                } else if constexpr (std::is_same_v<T, Block::Table>) {
                    const Table& t = *node.table;
                    push(t.caption.blocks);
                    if (t.caption.short_caption) push(*t.caption.short_caption);
                    push_rows(t.head.rows);
                    for (const TableBody& body : t.bodies) {
                        push_rows(body.head_rows);
                        push_rows(body.body_rows);
                    }
                    push_rows(t.foot.rows);
                }
            },
            block.value);
    }

    void visit(const Inline& in) {
        ++count_;
        std::visit(
            [this](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, Inline::Note>) {
                    if (into_notes_) push(node.blocks.get());
                } else if constexpr (std::is_same_v<T, Inline::Citations>) {
                    // Tested before the generic content branch, which would miss the prefixes and
                    // suffixes.
                    push(node.content);
                    for (const Citation& c : node.citations) {
                        push(c.prefix);
                        push(c.suffix);
                    }
                } else if constexpr (requires { node.content; }) {
                    push(node.content);
                }
            },
            in.value);
    }

    std::vector<Pending> work_;
    std::uint64_t count_ = 0;
    bool into_notes_;
};

}  // namespace

// The starting list itself is not counted, so an empty one gives 0.
std::uint64_t count_nodes(const Blocks& blocks) { return NodeCounter().run({&blocks, nullptr}); }

std::uint64_t count_nodes(const Inlines& inlines) { return NodeCounter().run({nullptr, &inlines}); }

std::uint64_t count_nodes_outside_notes(const Blocks& blocks) {
    return NodeCounter(false).run({&blocks, nullptr});
}

}  // namespace varne
