// Release of XML element trees through a work list, shared by the builder and the parser trees,
// so that dropping a tree never recurses once per nesting level.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <variant>
#include <vector>

namespace varne::xml_detail {

// Empties `children` (the child list of an element being destroyed). The tree below is walked
// with an explicit stack down to the lists whose elements have no children, and every list is
// emptied after the lists below it, so each element is destroyed with an empty child list and
// nothing is moved on the way.
template <class Element, class Node>
void release_children(std::vector<Node>& children) noexcept {
    bool deep = false;
    for (const Node& child : children) {
        const auto* e = std::get_if<Element>(&child.value);
        if (e && !e->children.empty()) {
            deep = true;
            break;
        }
    }
    if (!deep) return;  // one level of ordinary destruction suffices
    try {
        struct Frame {
            std::vector<Node>* list;
            std::size_t next;
        };
        // The first levels of the stack lie here, any deeper ones in a list of their own.
        constexpr std::size_t kNear = 32;
        Frame near[kNear];
        std::vector<Frame> deeper;
        std::size_t depth = 1;
        near[0] = {&children, 0};
        while (depth > 0) {
            Frame& top = depth <= kNear ? near[depth - 1] : deeper.back();
            if (top.next == top.list->size()) {
                top.list->clear();  // its elements' own lists are empty by now
                if (depth > kNear) deeper.pop_back();
                --depth;
                continue;
            }
            auto* e = std::get_if<Element>(&(*top.list)[top.next++].value);
            if (e && !e->children.empty()) {
                if (depth < kNear) near[depth] = {&e->children, 0};
                else deeper.push_back({&e->children, 0});
                ++depth;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the work list: what is left is released by ordinary recursion.
    }
}

}  // namespace varne::xml_detail
