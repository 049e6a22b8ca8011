// SmallString storage management: inline buffer first, geometric heap growth after.
#include "varne-core/small_string.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace varne {

namespace {

constexpr std::size_t kMaxLength = (std::size_t{1} << 62);

char* allocate_bytes(std::size_t capacity) {
    if (capacity > kMaxLength) throw std::length_error("SmallString: text too long");
    auto* p = static_cast<char*>(std::malloc(capacity));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void SmallString::assign_fresh(const char* text, std::size_t length) {
    if (length <= kInlineCapacity) {
        size_ = length;
        if (length != 0) std::memcpy(u_.inline_bytes, text, length);
        return;
    }
    char* p = allocate_bytes(length);
    std::memcpy(p, text, length);
    u_.heap.ptr = p;
    u_.heap.capacity = length;
    size_ = kHeapFlag | length;
}

SmallString::SmallString(SmallString&& other) noexcept : u_(other.u_), size_(other.size_) {
    other.size_ = 0;
}

SmallString& SmallString::operator=(const SmallString& other) {
    if (this != &other) *this = other.view();
    return *this;
}

SmallString& SmallString::operator=(SmallString&& other) noexcept {
    if (this != &other) {
        release();
        u_ = other.u_;
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SmallString& SmallString::operator=(std::string_view text) {
    if (text.size() <= capacity()) {
        // memmove: the text may be a view into this string.
        if (!text.empty()) std::memmove(data(), text.data(), text.size());
        set_size(text.size());
        return *this;
    }
    SmallString fresh(text);
    *this = std::move(fresh);
    return *this;
}

void SmallString::release() noexcept {
    if (on_heap()) std::free(u_.heap.ptr);
    size_ = 0;
}

char SmallString::at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("SmallString index out of range");
    return data()[index];
}

void SmallString::grow_to(std::size_t wanted) {
    std::size_t cap = capacity();
    if (wanted <= cap) return;
    std::size_t next = cap * 2;
    if (next < wanted) next = wanted;
    char* p = allocate_bytes(next);
    std::size_t n = size();
    if (n != 0) std::memcpy(p, data(), n);
    if (on_heap()) std::free(u_.heap.ptr);
    u_.heap.ptr = p;
    u_.heap.capacity = next;
    size_ = kHeapFlag | n;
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
