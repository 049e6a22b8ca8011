// NodeList: the tree's list type follows std::vector operation for operation, including inserts
// from its own elements, both for elements that move by their move constructor and for those that
// move by their bytes (whose storage grows in place), and refuses lengths past its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "varne-core/node_list.h"
#include "varne-core/small_string.h"
#include "varne-core/tree_arena.h"

namespace varne {

// A text that declares itself movable by its bytes, as the tree's nodes do.
struct ByteMovedText {
    SmallString text;
    ByteMovedText() = default;
    ByteMovedText(const std::string& value) : text(value) {}
    bool operator==(const ByteMovedText&) const = default;
};
template <>
struct moves_by_bytes<ByteMovedText> : std::true_type {};

namespace {

using List = NodeList<std::string>;
using Model = std::vector<std::string>;

std::string as_string(const std::string& value) { return value; }
std::string as_string(const ByteMovedText& value) { return value.text.str(); }

template <class T>
void expect_same(const NodeList<T>& list, const Model& model, int step) {
    ASSERT_EQ(list.size(), model.size()) << "step " << step;
    EXPECT_LE(list.size(), list.capacity());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(as_string(list[i]), model[i]) << "step " << step << " index " << i;
    }
}

// Random operations, each applied to the list and to a std::vector, with long strings so that a
// stale element shows up as a corrupted or freed string under the sanitizers. At the end the list
// grows from its own elements past the arena's largest block, so it grows on the general heap too.
template <class T>
void check_random_operations() {
    NodeList<T> list;
    Model model;
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return bound == 0 ? 0u : (state >> 8) % bound;
    };
    auto text = [&](int step) { return std::string(20 + step % 7, static_cast<char>('a' + step % 26)); };
    for (int step = 0; step < 4000; ++step) {
        const auto n = static_cast<std::uint32_t>(model.size());
        switch (next(12)) {
        case 0: case 1:
            EXPECT_EQ(as_string(list.push_back(T(text(step)))), text(step));
            model.push_back(text(step));
            break;
        case 2:
            if (n > 0) {  // an element of the list itself, possibly while the storage moves
                std::uint32_t i = next(n);
                list.emplace_back(list[i]);
                model.push_back(Model::value_type(model[i]));
            }
            break;
        case 3: {
            std::uint32_t at = next(n + 1);
            list.insert(list.begin() + at, T(text(step)));
            model.insert(model.begin() + at, text(step));
            break;
        }
        case 4: if (n > 0) {  // a sub-range of the list itself
            std::uint32_t from = next(n), to = from + next(n - from + 1), at = next(n + 1);
            list.insert(list.begin() + at, list.begin() + from, list.begin() + to);
            Model part(model.begin() + from, model.begin() + to);
            model.insert(model.begin() + at, part.begin(), part.end());
        } break;
        case 5: {
            std::uint32_t at = next(n + 1), count = next(4);
            list.insert(list.begin() + at, count, T(text(step)));
            model.insert(model.begin() + at, count, text(step));
            break;
        }
        case 6: if (n > 0) {
            std::uint32_t at = next(n);
            auto it = list.erase(list.begin() + at);
            EXPECT_EQ(it, list.begin() + at);
            model.erase(model.begin() + at);
        } break;
        case 7: if (n > 0) {
            std::uint32_t from = next(n), to = from + next(n - from + 1);
            list.erase(list.begin() + from, list.begin() + to);
            model.erase(model.begin() + from, model.begin() + to);
        } break;
        case 8: {
            std::uint32_t size = next(n + 3);
            if (n > 0 && next(2) == 0) {
                list.resize(size, list[0]);
                model.resize(size, Model::value_type(model[0]));
            } else {
                list.resize(size);
                model.resize(size);
            }
            break;
        }
        case 9:
            if (n > 0) {
                list.pop_back();
                model.pop_back();
            }
            break;
        case 10:
            if (next(8) == 0) {
                list.shrink_to_fit();
                EXPECT_EQ(list.capacity(), list.size());
            } else {
                list.reserve(n + next(5));
            }
            break;
        case 11:
            if (next(10) == 0) {
                list.assign({T(text(step)), T(text(step + 1))});
                model.assign({text(step), text(step + 1)});
            } else {
                NodeList<T> copy = list;
                EXPECT_TRUE(copy == list);
                list = std::move(copy);
            }
            break;
        }
        expect_same(list, model, step);
    }
    if (model.empty()) {
        list.push_back(T(text(0)));
        model.push_back(text(0));
    }
    for (int step = 0; step < 6000; ++step) {
        const std::uint32_t i = next(static_cast<std::uint32_t>(model.size()));
        list.emplace_back(list[i]);
        model.push_back(Model::value_type(model[i]));
    }
    EXPECT_GT(list.capacity() * sizeof(T), TreeArena::kMaxArenaBlock);
    expect_same(list, model, -1);
}

TEST(NodeList, MatchesVectorUnderRandomOperations) {
    check_random_operations<std::string>();
    check_random_operations<ByteMovedText>();
    TreeArena arena;
    TreeArenaScope scope(&arena);
    check_random_operations<ByteMovedText>();
}

TEST(NodeList, IsOnePointerAndEmptyAllocatesNothing) {
    static_assert(sizeof(NodeList<std::string>) == sizeof(void*));
    List empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 0u);
    List copy = empty;
    EXPECT_EQ(copy.data(), nullptr);
    List moved = List{"x"};
    List target = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(target, List{"x"});
}

// A list is a contiguous, sized range, so the range algorithms take it as they take a vector.
static_assert(std::contiguous_iterator<NodeList<int>::iterator> && std::contiguous_iterator<NodeList<int>::const_iterator>);
static_assert(std::ranges::contiguous_range<NodeList<int>> && std::ranges::sized_range<const NodeList<int>>);

TEST(NodeList, WorksWithStandardAlgorithmsAndRanges) {
    NodeList<int> a{5, 3, 9, 1};
    std::ranges::sort(a);
    EXPECT_EQ(a, (NodeList<int>{1, 3, 5, 9}));
    NodeList<int> b;
    std::copy_if(a.begin(), a.end(), std::back_inserter(b), [](int v) { return v > 2; });
    EXPECT_EQ(b, (NodeList<int>{3, 5, 9}));
    // Range algorithms rather than views: Clang 14 cannot instantiate the views of libstdc++ 12,
    // over a vector either.
    NodeList<int> c;
    std::ranges::transform(a, std::back_inserter(c), [](int v) { return v * 2; });
    EXPECT_EQ(c, (NodeList<int>{2, 6, 10, 18}));
    EXPECT_EQ(*a.rbegin(), 9);
    EXPECT_THROW((void)a.at(4), std::out_of_range);
}

TEST(NodeList, RefusesLengthsPastItsLimit) {
    NodeList<char> list{'a'};
    EXPECT_THROW(list.reserve(NodeList<char>::max_size() + 1), std::length_error);
    EXPECT_THROW(list.insert(list.end(), NodeList<char>::max_size(), 'x'), std::length_error);
    EXPECT_EQ(list, NodeList<char>{'a'});
}

}  // namespace
}  // namespace varne
