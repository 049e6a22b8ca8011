// NodeList<T>: the sequence type of the document tree's child lists, one pointer in all: the
// length, the capacity (31 bits) and the storage's origin stand in 16 bytes in front of the
// elements, so that a node holding a list stays small. An empty list holds no allocation. It
// offers the part of the std::vector interface the code base uses, with raw pointers as
// iterators, and grows by half its capacity at a time (in place, for elements that move by their
// bytes and storage on the general heap). Its storage comes from the conversion's tree arena when
// there is one (see tree_arena.h). Lists longer than 2^31 - 1 elements are refused
// with std::length_error.
//
// T may be incomplete where the list is declared (a node's own children); it must be complete,
// and nothrow move constructible, where the list is used.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "varne-core/tree_arena.h"

namespace varne {

// Whether objects of T may move to another address by copying their bytes, the old bytes then
// being dropped without a destructor call: true for trivially copyable types, and declared (by
// specializing it next to the type) for a type that holds no pointer into itself. A list of such
// elements on the general heap grows in place: the heap resizes its block, and the system remaps
// the pages of a large one instead of copying them, so the list never stands in two copies.
template <class T>
struct moves_by_bytes : std::is_trivially_copyable<T> {};

// Whether a list may drop an element without calling its destructor: a type whose common values
// own nothing (leaf nodes of the tree, say) specializes this with kChecks set and answers per
// element in owns_nothing. The destructor of any other element runs as usual.
template <class T>
struct element_release {
    static constexpr bool kChecks = false;
    static bool owns_nothing(const T&) noexcept { return false; }
};

template <class T>
class NodeList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    NodeList() noexcept = default;
    explicit NodeList(size_type count) {
        guarded([&] { resize(count); });
    }
    NodeList(size_type count, const T& value) {
        guarded([&] { resize(count, value); });
    }
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    NodeList(It first, It last) {
        guarded([&] { append_range(first, last); });
    }
    NodeList(std::initializer_list<T> items) {
        guarded([&] { append_range(items.begin(), items.end()); });
    }
    // From a std::vector, for code that gathers elements in one before handing them to the tree.
    NodeList(std::vector<T>&& items) {
        guarded([&] { append_range(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())); });
    }
    NodeList(const std::vector<T>& items) {
        guarded([&] { append_range(items.begin(), items.end()); });
    }
    NodeList(const NodeList& other) {
        guarded([&] { append_range(other.begin(), other.end()); });
    }
    NodeList(NodeList&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    ~NodeList() { destroy_all(); }

    NodeList& operator=(const NodeList& other) {
        if (this != &other) {
            NodeList copy(other);
            swap(copy);
        }
        return *this;
    }
    NodeList& operator=(NodeList&& other) noexcept {
        if (this != &other) {
            // Taken first: other may live inside one of this list's elements.
            NodeList taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    NodeList& operator=(std::initializer_list<T> items) {
        assign(items.begin(), items.end());
        return *this;
    }

    void assign(size_type count, const T& value) {
        NodeList fresh(count, value);
        swap(fresh);
    }
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    void assign(It first, It last) {
        NodeList fresh(first, last);
        swap(fresh);
    }
    void assign(std::initializer_list<T> items) { assign(items.begin(), items.end()); }

    // --- access ---
    iterator begin() noexcept { return data_; }
    const_iterator begin() const noexcept { return data_; }
    iterator end() noexcept { return data_ + size(); }
    const_iterator end() const noexcept { return data_ + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    const_reverse_iterator crend() const noexcept { return rend(); }

    size_type size() const noexcept { return data_ != nullptr ? header(data_).size : 0; }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept { return data_ != nullptr ? header(data_).capacity & kCapacityMask : 0; }
    // True when the storage belongs to a conversion's tree arena.
    bool arena_storage() const noexcept { return data_ != nullptr && (header(data_).capacity & kArenaFlag) != 0; }
    static constexpr size_type max_size() noexcept { return kCapacityMask; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }
    T& at(size_type i) {
        if (i >= size()) throw std::out_of_range("NodeList index out of range");
        return data_[i];
    }
    const T& at(size_type i) const {
        if (i >= size()) throw std::out_of_range("NodeList index out of range");
        return data_[i];
    }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size() - 1]; }
    const T& back() const noexcept { return data_[size() - 1]; }

    // --- capacity ---
    void reserve(size_type wanted) {
        if (wanted > capacity()) reallocate(wanted);
    }
    void shrink_to_fit() {
        if (capacity() > size()) reallocate(size());
    }
    void clear() noexcept { truncate(0); }

    // --- modifiers ---
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (data_ != nullptr) {
            Header& h = header(data_);
            if (h.size < (h.capacity & kCapacityMask)) {
                T* slot = ::new (static_cast<void*>(data_ + h.size)) T(std::forward<Args>(args)...);
                ++h.size;
                return *slot;
            }
        }
        const size_type count = size();
        size_type cap = grown_capacity(count + size_type{1});
        if constexpr (moves_by_bytes<T>::value) {
            if (heap_storage()) {
                T value(std::forward<Args>(args)...);  // the arguments may refer to elements of this list
                resize_heap_block(cap);
                return unchecked_emplace_back(std::move(value));
            }
        }
        // The new element is built in the new storage before the old elements move, so the
        // arguments may refer to elements of this list.
        T* fresh = allocate(cap);
        T* slot = fresh + count;
        try {
            ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        } catch (...) {
            deallocate(fresh);
            throw;
        }
        relocate(data_, data_ + count, fresh);
        deallocate(data_);
        data_ = fresh;
        set_size(count + 1);
        return *slot;
    }
    T& push_back(const T& value) { return emplace_back(value); }
    T& push_back(T&& value) { return emplace_back(std::move(value)); }
    void pop_back() noexcept {
        Header& h = header(data_);
        --h.size;
        std::destroy_at(data_ + h.size);
    }

    void resize(size_type count) {
        if (count <= size()) return truncate(count);
        reserve(count);
        while (size() < count) unchecked_emplace_back();
    }
    void resize(size_type count, const T& value) {
        if (count <= size()) return truncate(count);
        T copy(value);  // value may be an element of this list
        reserve(count);
        while (size() < count) unchecked_emplace_back(copy);
    }

    template <class... Args>
    iterator emplace(const_iterator pos, Args&&... args) {
        size_type at_index = index_of(pos);
        if (at_index == size()) {
            emplace_back(std::forward<Args>(args)...);
            return data_ + at_index;
        }
        T value(std::forward<Args>(args)...);  // the arguments may refer to elements of this list
        reserve(grown_capacity(size() + size_type{1}));
        unchecked_emplace_back(std::move(value));
        std::rotate(data_ + at_index, data_ + size() - 1, data_ + size());
        return data_ + at_index;
    }
    iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
    iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
    iterator insert(const_iterator pos, size_type count, const T& value) {
        size_type at_index = index_of(pos);
        if (count == 0) return data_ + at_index;
        T copy(value);
        size_type old = size();
        reserve(grown_capacity(checked_sum(old, count)));
        for (size_type i = 0; i < count; ++i) unchecked_emplace_back(copy);
        std::rotate(data_ + at_index, data_ + old, data_ + size());
        return data_ + at_index;
    }
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    iterator insert(const_iterator pos, It first, It last) {
        size_type at_index = index_of(pos);
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>) {
            auto count = static_cast<size_type>(std::distance(first, last));
            if (count == 0) return data_ + at_index;
            size_type old = size();
            size_type wanted = checked_sum(old, count);
            if (wanted > capacity()) {
                // Build in new storage while the range (possibly part of this list) is intact.
                size_type cap = grown_capacity(wanted);
                T* fresh = allocate(cap);
                size_type built = 0;
                try {
                    for (; first != last; ++first, ++built)
                        ::new (static_cast<void*>(fresh + at_index + built)) T(*first);
                } catch (...) {
                    std::destroy(fresh + at_index, fresh + at_index + built);
                    deallocate(fresh);
                    throw;
                }
                relocate(data_, data_ + at_index, fresh);
                relocate(data_ + at_index, data_ + old, fresh + at_index + count);
                deallocate(data_);
                data_ = fresh;
                set_size(wanted);
                return data_ + at_index;
            }
            // Appending leaves the existing elements in place, so the range stays valid.
            for (; first != last; ++first) unchecked_emplace_back(*first);
            std::rotate(data_ + at_index, data_ + old, data_ + size());
            return data_ + at_index;
        } else {
            NodeList items;
            for (; first != last; ++first) items.emplace_back(*first);
            return insert(data_ + at_index, std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
        }
    }
    iterator insert(const_iterator pos, std::initializer_list<T> items) {
        return insert(pos, items.begin(), items.end());
    }

    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        size_type from = index_of(first);
        size_type to = index_of(last);
        if (from == to) return data_ + from;
        T* out = std::move(data_ + to, data_ + size(), data_ + from);
        truncate(static_cast<size_type>(out - data_));
        return data_ + from;
    }

    // Moves every element to the end of `target` (an empty target gets storage of exactly their
    // number); this list keeps its storage, empty.
    void move_elements_to(NodeList& target) {
        const size_type count = size();
        if (count == 0 || &target == this) return;
        const size_type had = target.size();
        target.reserve(target.grown_capacity(checked_sum(had, count)));
        relocate(data_, data_ + count, target.data_ + had);
        target.set_size(had + count);
        set_size(0);
    }

    void swap(NodeList& other) noexcept { std::swap(data_, other.data_); }
    friend void swap(NodeList& a, NodeList& b) noexcept { a.swap(b); }

    friend bool operator==(const NodeList& a, const NodeList& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // In front of the elements; 16 bytes, so that the elements keep the storage's alignment.
    struct alignas(16) Header {
        std::uint32_t size;
        std::uint32_t capacity;  // with kArenaFlag when the storage is the tree arena's
    };
    static_assert(sizeof(Header) == 16);

    static Header& header(T* elements) noexcept {
        return *reinterpret_cast<Header*>(reinterpret_cast<char*>(elements) - sizeof(Header));
    }
    static const Header& header(const T* elements) noexcept {
        return *reinterpret_cast<const Header*>(reinterpret_cast<const char*>(elements) - sizeof(Header));
    }
    static std::size_t storage_bytes(size_type count) noexcept { return sizeof(Header) + count * sizeof(T); }

    // Runs a constructor's filling step; on failure releases what was built, since the
    // destructor does not run for a constructor that throws.
    template <class Fill>
    void guarded(Fill&& fill) {
        try {
            fill();
        } catch (...) {
            destroy_all();
            throw;
        }
    }
    static size_type checked_sum(size_type a, size_type b) {
        if (b > max_size() - a) throw std::length_error("NodeList: too many elements");
        return a + b;
    }
    size_type grown_capacity(size_type wanted) const {
        if (wanted > max_size()) throw std::length_error("NodeList: too many elements");
        const size_type current = capacity();
        if (wanted <= current) return current;
        size_type grown = current + current / 2;
        if (grown > max_size()) grown = max_size();
        return std::max(wanted, grown);
    }
    size_type index_of(const_iterator pos) const noexcept { return static_cast<size_type>(pos - data_); }

    static constexpr std::uint32_t kArenaFlag = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kCapacityMask = kArenaFlag - 1;

    // Storage for `count` elements (at least one) with its header filled in: no elements yet.
    static T* allocate(size_type count) {
        static_assert(alignof(T) <= 16, "tree storage is 16-byte aligned");
        bool in_arena = false;
        char* block = static_cast<char*>(allocate_tree_storage(storage_bytes(count), in_arena));
        ::new (static_cast<void*>(block)) Header{0, static_cast<std::uint32_t>(count) | (in_arena ? kArenaFlag : 0)};
        return reinterpret_cast<T*>(block + sizeof(Header));
    }
    static void deallocate(T* p) noexcept {
        if (p == nullptr) return;
        const Header& h = header(p);
        release_tree_storage(reinterpret_cast<char*>(p) - sizeof(Header), storage_bytes(h.capacity & kCapacityMask),
                             (h.capacity & kArenaFlag) != 0);
    }
    void set_size(size_type count) noexcept { header(data_).size = static_cast<std::uint32_t>(count); }
    // Moves [first, last) to uninitialized storage that does not overlap it; the sources end.
    static void relocate(T* first, T* last, T* out) noexcept {
        static_assert(std::is_nothrow_move_constructible_v<T>, "NodeList needs a nothrow move");
        if constexpr (moves_by_bytes<T>::value) {
            if (first != last) std::memcpy(static_cast<void*>(out), static_cast<const void*>(first), (last - first) * sizeof(T));
            return;
        }
        for (; first != last; ++first, ++out) {
            ::new (static_cast<void*>(out)) T(std::move(*first));
            std::destroy_at(first);
        }
    }
    bool heap_storage() const noexcept { return data_ != nullptr && !arena_storage(); }
    // For elements that move by their bytes, with storage on the general heap: the block resized
    // (the header moves with it). A list growing large takes the room of large blocks kept idle
    // for later conversions.
    void resize_heap_block(size_type cap) {
        const std::size_t had = storage_bytes(capacity());
        if (const std::size_t bytes = storage_bytes(cap); bytes >= kLargeBlock && bytes > had) {
            shed_kept_large_blocks(bytes - had);
        }
        char* block = static_cast<char*>(
            resize_heap_tree_storage(reinterpret_cast<char*>(data_) - sizeof(Header), storage_bytes(cap)));
        data_ = reinterpret_cast<T*>(block + sizeof(Header));
        header(data_).capacity = static_cast<std::uint32_t>(cap);
    }
    void reallocate(size_type cap) {
        if (cap > max_size()) throw std::length_error("NodeList: too many elements");
        if constexpr (moves_by_bytes<T>::value) {
            if (cap != 0 && heap_storage()) return resize_heap_block(cap);
        }
        const size_type count = size();
        T* fresh = cap == 0 ? nullptr : allocate(cap);
        relocate(data_, data_ + count, fresh);
        deallocate(data_);
        data_ = fresh;
        if (fresh != nullptr) set_size(count);
    }
    // Needs room for one more element.
    template <class... Args>
    T& unchecked_emplace_back(Args&&... args) {
        Header& h = header(data_);
        T* slot = ::new (static_cast<void*>(data_ + h.size)) T(std::forward<Args>(args)...);
        ++h.size;
        return *slot;
    }
    void truncate(size_type count) noexcept {
        if (data_ == nullptr) return;
        // Shrink first, then destroy: an element's destructor never sees itself in the list.
        Header& h = header(data_);
        const std::uint32_t old = h.size;
        h.size = static_cast<std::uint32_t>(count);
        if constexpr (element_release<T>::kChecks) {
            for (T* p = data_ + count; p != data_ + old; ++p) {
                if (!element_release<T>::owns_nothing(*p)) std::destroy_at(p);
            }
        } else {
            std::destroy(data_ + count, data_ + old);
        }
    }
    template <class It>
    void append_range(It first, It last) {
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>) {
            auto count = static_cast<size_type>(std::distance(first, last));
            if (count > max_size()) throw std::length_error("NodeList: too many elements");
            if (count == 0) return;
            reserve(count + size());
            for (; first != last; ++first) unchecked_emplace_back(*first);
        } else {
            for (; first != last; ++first) emplace_back(*first);
        }
    }
    void destroy_all() noexcept {
        if (data_ == nullptr) return;
        clear();
        deallocate(data_);
        data_ = nullptr;
    }

    T* data_ = nullptr;  // the elements, behind their header; null for a list without storage
};

}  // namespace varne
