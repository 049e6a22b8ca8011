// SmallString storage management: inline buffer first, an exact heap copy for fixed texts,
// geometric heap growth with a capacity header for texts that grow.
#include "varne-core/small_string.h"

#include "varne-core/tree_arena.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace varne {

namespace {

constexpr std::size_t kMaxLength = std::size_t{1} << 55;
constexpr std::size_t kHeader = sizeof(std::uint64_t);

// A heap block for the text, from the conversion's arena when there is one; `flags` gets the
// arena flag when so.
char* allocate_bytes(std::size_t bytes, unsigned char& flags, unsigned char arena_flag) {
    bool in_arena = false;
    auto* p = static_cast<char*>(allocate_tree_storage(bytes, in_arena));
    if (in_arena) flags |= arena_flag;
    return p;
}

}  // namespace

std::size_t SmallString::capacity() const noexcept {
    if (!on_heap()) return kInlineCapacity;
    if (tag() & kExactFlag) return heap_size();
    std::uint64_t cap;
    std::memcpy(&cap, heap_ptr() - kHeader, kHeader);
    return static_cast<std::size_t>(cap);
}

void SmallString::assign_fresh(const char* text, std::size_t length) {
    if (length <= kInlineCapacity) {
        if (length != 0) std::memcpy(bytes_, text, length);
        set_inline_size(length);
        return;
    }
    if (length > kMaxLength) throw std::length_error("SmallString: text too long");
    unsigned char flags = kExactFlag;
    char* p = allocate_bytes(length, flags, kArenaFlag);
    std::memcpy(p, text, length);
    set_heap(p, length, flags);
}

void SmallString::release_heap() noexcept {
    if (tag() & kViewFlag) {
        set_inline_size(0);
        return;
    }
    char* p = heap_ptr();
    const bool in_arena = (tag() & kArenaFlag) != 0;
    // An exact block that was shortened reports its current length, which is never more than the
    // block: the arena then files it under a smaller class, which it still fills.
    if (tag() & kExactFlag) release_tree_storage(p, heap_size(), in_arena);
    else release_tree_storage(p - kHeader, kHeader + capacity(), in_arena);
    set_inline_size(0);
}

SmallString& SmallString::operator=(const SmallString& other) {
    if (this != &other) *this = other.view();
    return *this;
}

SmallString& SmallString::operator=(SmallString&& other) noexcept {
    if (this != &other) {
        if (on_heap()) release_heap();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline_size(0);
    }
    return *this;
}

SmallString& SmallString::operator=(std::string_view text) {
    if (text.size() <= capacity() && !is_view()) {
        // memmove: the text may be a view into this string.
        if (!text.empty()) std::memmove(data(), text.data(), text.size());
        set_size(text.size());
        return *this;
    }
    SmallString fresh(text);
    *this = std::move(fresh);
    return *this;
}

char SmallString::at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("SmallString index out of range");
    return data()[index];
}

void SmallString::grow_to(std::size_t wanted) {
    std::size_t cap = capacity();
    if (wanted <= cap) return;
    if (wanted > kMaxLength) throw std::length_error("SmallString: text too long");
    std::size_t next = cap * 2;
    if (next < wanted) next = wanted;
    if (next > kMaxLength) next = kMaxLength;
    unsigned char flags = 0;
    char* block = allocate_bytes(kHeader + next, flags, kArenaFlag);
    std::uint64_t header = next;
    std::memcpy(block, &header, kHeader);
    char* p = block + kHeader;
    std::size_t n = size();
    if (n != 0) std::memcpy(p, data(), n);
    if (on_heap()) release_heap();
    set_heap(p, n, flags);
}

void SmallString::reserve(std::size_t wanted) { grow_to(wanted); }

void SmallString::resize(std::size_t length, char fill) {
    std::size_t n = size();
    if (length > n) {
        grow_to(length);
        std::memset(data() + n, static_cast<unsigned char>(fill), length - n);
    }
    set_size(length);
}

void SmallString::truncate(std::size_t length) {
    if (length > size()) throw std::out_of_range("SmallString::truncate beyond the end");
    set_size(length);
}

SmallString& SmallString::append(std::string_view text) {
    if (text.empty()) return *this;
    std::size_t n = size();
    if (text.size() > kMaxLength - n) throw std::length_error("SmallString: text too long");
    if (n + text.size() > capacity()) {
        // The text may point into this string; copy it before the old buffer goes away.
        const char* old = data();
        if (text.data() >= old && text.data() < old + n) {
            std::string copy(text);
            grow_to(n + copy.size());
            std::memcpy(data() + n, copy.data(), copy.size());
            set_size(n + copy.size());
            return *this;
        }
        grow_to(n + text.size());
    }
    std::memcpy(data() + n, text.data(), text.size());
    set_size(n + text.size());
    return *this;
}

SmallString& SmallString::append(std::size_t count, char c) {
    std::size_t n = size();
    if (count > kMaxLength - n) throw std::length_error("SmallString: text too long");
    grow_to(n + count);
    std::memset(data() + n, static_cast<unsigned char>(c), count);
    set_size(n + count);
    return *this;
}

void SmallString::push_back(char c) {
    std::size_t n = size();
    if (n == capacity()) grow_to(n + 1);
    data()[n] = c;
    set_size(n + 1);
}

}  // namespace varne
