// Release of XML element trees through a work list, shared by the builder and the parser trees,
// so that dropping a tree never recurses once per nesting level.
#pragma once

#include <new>
#include <utility>
#include <variant>
#include <vector>

namespace varne::xml_detail {

// Empties `children` (the child list of an element being destroyed). Children that are elements
// with children of their own are taken apart one level at a time, so every element is destroyed
// with an empty child list. Node is a struct whose `value` variant holds Element as one kind.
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
        std::vector<Node> pending = std::move(children);
        while (!pending.empty()) {
            Node node = std::move(pending.back());
            pending.pop_back();
            if (auto* e = std::get_if<Element>(&node.value)) {
                for (Node& grandchild : e->children) pending.push_back(std::move(grandchild));
                e->children.clear();
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the work list: what is left is released by ordinary recursion.
    }
}

}  // namespace varne::xml_detail
