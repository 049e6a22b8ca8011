// Value operations of the document tree that must survive arbitrarily deep trees.
#include "varne-core/ast.h"

#include <new>

#include "varne-core/stack_runner.h"

namespace varne {

// Copies, compares and releases document tree nodes without letting a deep tree exhaust the stack.
// Copy constructors and equality run under with_stack_guard, and since children pass through the
// same functions, the guard is met again at each nested node. Destructors go to release_subtree,
// which recurses while a per-thread counter is low and then moves children into a ReleaseQueue.
// Both has_children and the queue find children through for_each_child_list, so the two agree on
// what a child is. Note bodies take a separate path because SharedBlocks counts their owners, and
// only the last one frees the blocks.
std::vector<std::uint32_t> document_api_version() { return {1, 23, 1, 2}; }

namespace {

// Calls on_blocks / on_inlines with every child list a node holds directly. An empty box reads
// as a default value, which holds no children. A note's body is not visited: it may be shared
// with other notes (has_children and ReleaseQueue::take_children handle it).
template <class OnBlocks, class OnInlines>
void for_each_child_list(Inline& node, OnBlocks&& /*on_blocks*/, OnInlines&& on_inlines) {
    if (node.is<Inline::Note>()) return;
    if (auto* cites = node.get_if<Inline::Citations>()) {
        for (Citation& c : cites->citations) {
            on_inlines(c.prefix);
            on_inlines(c.suffix);
        }
    }
    if (Inlines* content = node.content()) on_inlines(*content);
}

template <class OnBlocks, class OnInlines>
void for_each_rows(std::vector<Row>& rows, OnBlocks& on_blocks, OnInlines&) {
    for (Row& row : rows)
        for (Cell& cell : row.cells) on_blocks(cell.blocks);
}

template <class OnBlocks, class OnInlines>
void for_each_caption(Caption& caption, OnBlocks& on_blocks, OnInlines& on_inlines) {
    if (caption.short_caption) on_inlines(*caption.short_caption);
    on_blocks(caption.blocks);
}

// CodeBlock, Raw and HorizontalRule match no branch since they hold no child lists. A container
// kind left out here would still be freed by its members' destructors, but has_children would
// answer false, so its nesting would escape the depth count.
template <class OnBlocks, class OnInlines>
void for_each_child_list(Block& node, OnBlocks&& on_blocks, OnInlines&& on_inlines) {
    std::visit(
        [&](auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                          std::is_same_v<T, Block::Header>) {
                on_inlines(b.content);
            } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                for (Inlines& line : b.lines) on_inlines(line);
            } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                on_blocks(b.blocks);
            } else if constexpr (std::is_same_v<T, Block::OrderedList> ||
                                 std::is_same_v<T, Block::BulletList>) {
                for (Blocks& item : b.items) on_blocks(item);
            } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                for (DefinitionItem& item : b.items) {
                    on_inlines(item.term);
                    for (Blocks& def : item.definitions) on_blocks(def);
                }
            } else if constexpr (std::is_same_v<T, Block::Table>) {
                if (!b.table.has_value()) return;  // a default table has no children
                varne::Table& t = *b.table;
                for_each_caption(t.caption, on_blocks, on_inlines);
                for_each_rows(t.head.rows, on_blocks, on_inlines);
                for (TableBody& body : t.bodies) {
                    for_each_rows(body.head_rows, on_blocks, on_inlines);
                    for_each_rows(body.body_rows, on_blocks, on_inlines);
                }
                for_each_rows(t.foot.rows, on_blocks, on_inlines);
            } else if constexpr (std::is_same_v<T, Block::Figure>) {
                if (b.caption.has_value()) for_each_caption(*b.caption, on_blocks, on_inlines);
                on_blocks(b.blocks);
            }
        },
        node.value);
}

// The kinds of inline that never hold children: most of a tree.
constexpr bool is_leaf(Inline::Kind kind) noexcept {
    // Listing a kind here makes the destructor skip has_children and the depth count, so only
    // kinds without child nodes may be listed. One that falls to the default just costs a visit.
    switch (kind) {
    case Inline::Kind::Text:
    case Inline::Kind::Code:
    case Inline::Kind::Space:
    case Inline::Kind::SoftBreak:
    case Inline::Kind::LineBreak:
    case Inline::Kind::Math:
    case Inline::Kind::Raw:
        return true;
    default:
        return false;
    }
}

template <class Node>
bool has_children(Node& node) {
    if constexpr (std::is_same_v<Node, Inline>) {
        if (is_leaf(node.kind())) return false;  // answered without a visit
        if (const auto* note = node.template get_if<Inline::Note>()) return !note->blocks.empty();
    }
    bool any = false;
    for_each_child_list(
        node, [&](Blocks& v) { any = any || !v.empty(); }, [&](Inlines& v) { any = any || !v.empty(); });
    return any;
}

// Below this depth a subtree is released by ordinary recursion; deeper subtrees are released
// through an explicit work list so that the release never needs more than constant stack.
constexpr unsigned kRecursiveReleaseDepth = 256;
[[gnu::tls_model("initial-exec")]] thread_local unsigned release_depth = 0;

struct ReleaseQueue {
    Blocks blocks;
    Inlines inlines;

    template <class Node>
    void take_children(Node& node) {
        if constexpr (std::is_same_v<Node, Inline>) {
            if (auto* note = node.template get_if<Inline::Note>()) {
                // A body still shared elsewhere stays with its other owners.
                Blocks body = note->blocks.release();
                for (Block& b : body) blocks.push_back(std::move(b));
                return;
            }
        }
        for_each_child_list(
            node,
            [&](Blocks& v) {
                for (Block& b : v) blocks.push_back(std::move(b));
                // The moved-out shells must go too: while they remain the list is not empty, and
                // has_children would still answer true for this node.
                v.clear();
            },
            [&](Inlines& v) {
                for (Inline& i : v) inlines.push_back(std::move(i));
                v.clear();
            });
    }

    void drain() {
        while (!blocks.empty() || !inlines.empty()) {
            if (!blocks.empty()) {
                // Moved into a local before pop_back, because take_children pushes onto these same
                // lists and may move their storage. By the end of the pass the local has no
                // children left, so its own destructor does not recurse.
                Block b = std::move(blocks.back());
                blocks.pop_back();
                take_children(b);
            } else {
                Inline i = std::move(inlines.back());
                inlines.pop_back();
                take_children(i);
            }
        }
    }
};

// Out of line: the destructors' common case, a node without children, then needs no frame.
template <class Node, class Leaf>
[[gnu::noinline]] void release_subtree(Node& node) noexcept {
    if (!has_children(node)) return;
    if (release_depth < kRecursiveReleaseDepth) {
        ++release_depth;
        // Assigning the leaf destroys the old alternative, and the children's destructors re-enter
        // this function one level deeper. In a chain of 300 nested quotes, the first 256 see
        // depths 0 to 255 and recurse; the 257th sees 256 and uses the queue for the rest.
        node.value = Leaf{};
        --release_depth;
        return;
    }
    try {
        ReleaseQueue queue;
        queue.take_children(node);
        queue.drain();
    } catch (const std::bad_alloc&) {
        // Out of memory for the work list: fall back to plain recursion.
        node.value = Leaf{};
    }
}

}  // namespace

// --- SharedBlocks ---

SharedBlocks::SharedBlocks(Blocks blocks) {
    if (!blocks.empty()) body_ = new Body(std::move(blocks));
}

SharedBlocks::SharedBlocks(std::initializer_list<Block> blocks) : SharedBlocks(Blocks(blocks)) {}

SharedBlocks::SharedBlocks(const SharedBlocks& other) noexcept : body_(other.body_) {
    // Relaxed is enough to add an owner: other already holds a reference, so the count is at least
    // 1 and the body cannot go away meanwhile.
    if (body_ != nullptr) body_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedBlocks& SharedBlocks::operator=(const SharedBlocks& other) noexcept {
    if (body_ != other.body_) {
        // The copy takes its reference before the old body is let go, which happens when copy is
        // destroyed. That order matters when other sits inside the old body.
        SharedBlocks copy(other);
        std::swap(body_, copy.body_);
    }
    return *this;
}

SharedBlocks& SharedBlocks::operator=(SharedBlocks&& other) noexcept {
    if (this != &other) {
        // Taken first: other may live inside this handle's own body.
        SharedBlocks taken(std::move(other));
        std::swap(body_, taken.body_);
    }
    return *this;
}

SharedBlocks& SharedBlocks::operator=(Blocks blocks) {
    SharedBlocks fresh(std::move(blocks));
    std::swap(body_, fresh.body_);
    return *this;
}

SharedBlocks::~SharedBlocks() { drop(body_); }

void SharedBlocks::drop(Body* body) noexcept {
    // fetch_sub returns the count before the decrement, so 1 marks the last owner. Acquire-release
    // makes the other owners' earlier use of the body happen before the delete.
    if (body != nullptr && body->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
}

Blocks& SharedBlocks::mut() {
    if (body_ == nullptr) {
        body_ = new Body(Blocks());
    } else if (body_->refs.load(std::memory_order_acquire) != 1) {
        // With two owners, the copy starts with a count of 1 and drop takes the old body from 2 to
        // 1. Copying comes first, so if it throws this handle still holds the shared body.
        Body* own = new Body(body_->blocks);
        drop(body_);
        body_ = own;
    }
    return body_->blocks;
}

Blocks SharedBlocks::release() noexcept {
    Body* body = body_;
    body_ = nullptr;
    if (body == nullptr || body->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return Blocks();
    Blocks blocks = std::move(body->blocks);
    delete body;
    return blocks;
}

bool operator==(const SharedBlocks& a, const SharedBlocks& b) {
    // Handles on one body are equal without walking it. Otherwise the contents are compared, so a
    // handle with no body equals one whose body is an empty list.
    return a.body_ == b.body_ || a.get() == b.get();
}

// --- Inline ---

Inline::Inline(const Inline& other) : value(with_stack_guard([&] { return other.value; })) {}

Inline& Inline::operator=(const Inline& other) {
    if (this != &other) {
        Inline copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Inline& Inline::operator=(Inline&& other) noexcept {
    if (this != &other) {
        // Move out first: other may live inside this node's own subtree.
        Inline taken(std::move(other));
        value = std::move(taken.value);
    }
    return *this;
}

Inline::~Inline() {
    if (!is_leaf(kind())) release_subtree<Inline, Inline::Space>(*this);
}

Inlines* Inline::content() noexcept {
    return std::visit(
        [](auto& v) -> Inlines* {
            // Chosen at compile time by whether the alternative has a member named content, so a
            // new kind with one is included without a change here. Note has blocks instead and
            // gives null.
            if constexpr (requires { v.content; }) return &v.content;
            else return nullptr;
        },
        value);
}

const Inlines* Inline::content() const noexcept { return const_cast<Inline*>(this)->content(); }

bool operator==(const Inline& a, const Inline& b) {
    return with_stack_guard([&] { return a.value == b.value; });
}

// --- Block ---

Block::Block(const Block& other) : value(with_stack_guard([&] { return other.value; })) {}

Block& Block::operator=(const Block& other) {
    if (this != &other) {
        // Copying first leaves this node unchanged if the copy throws, and lets other be one of
        // this node's own descendants.
        Block copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Block& Block::operator=(Block&& other) noexcept {
    if (this != &other) {
        Block taken(std::move(other));
        value = std::move(taken.value);
    }
    return *this;
}

Block::~Block() { release_subtree<Block, Block::HorizontalRule>(*this); }

bool operator==(const Block& a, const Block& b) {
    return with_stack_guard([&] { return a.value == b.value; });
}

// --- MetaValue ---

MetaValue::MetaValue(const MetaValue& other) : value(with_stack_guard([&] { return other.value; })) {}

MetaValue& MetaValue::operator=(const MetaValue& other) {
    if (this != &other) {
        // The copy is complete before the old value goes, so other may be an element nested in
        // this value.
        MetaValue copy(other);
        value = std::move(copy.value);
    }
    return *this;
}

bool operator==(const MetaValue& a, const MetaValue& b) {
    return with_stack_guard([&] { return a.value == b.value; });
}

}  // namespace varne
