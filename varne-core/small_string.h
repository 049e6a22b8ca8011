// SmallString: the text type of the document tree; up to 24 bytes live inline, longer texts on
// the heap. It is a byte string (UTF-8 by convention) that converts freely to std::string_view.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varne {

class SmallString {
public:
    static constexpr std::size_t kInlineCapacity = 24;

    SmallString() noexcept : size_(0) {}
    SmallString(std::string_view text) { assign_fresh(text.data(), text.size()); }
    SmallString(const char* text) : SmallString(std::string_view(text)) {}
    SmallString(const std::string& text) : SmallString(std::string_view(text)) {}
    SmallString(const char* text, std::size_t length) { assign_fresh(text, length); }

    SmallString(const SmallString& other) { assign_fresh(other.data(), other.size()); }
    SmallString(SmallString&& other) noexcept;
    SmallString& operator=(const SmallString& other);
    SmallString& operator=(SmallString&& other) noexcept;
    SmallString& operator=(std::string_view text);
    SmallString& operator=(const char* text) { return *this = std::string_view(text); }
    SmallString& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~SmallString() { release(); }

    const char* data() const noexcept { return on_heap() ? u_.heap.ptr : u_.inline_bytes; }
    char* data() noexcept { return on_heap() ? u_.heap.ptr : u_.inline_bytes; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(size_ & kSizeMask); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    std::size_t capacity() const noexcept { return on_heap() ? u_.heap.capacity : kInlineCapacity; }
    bool is_inline() const noexcept { return !on_heap(); }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char* begin() noexcept { return data(); }
    char* end() noexcept { return data() + size(); }

    // Checked access: an index past the end is an internal failure, never a stray read.
    char at(std::size_t index) const;
    char operator[](std::size_t index) const { return at(index); }
    char front() const { return at(0); }
    char back() const { return at(size() - 1); }

    void reserve(std::size_t capacity);
    void clear() noexcept { set_size(0); }
    void resize(std::size_t length, char fill = '\0');
    void truncate(std::size_t length);  // shortens; a longer length is an internal failure
    SmallString& append(std::string_view text);
    SmallString& append(std::size_t count, char c);
    void push_back(char c);
    SmallString& operator+=(std::string_view text) { return append(text); }
    SmallString& operator+=(char c) {
        push_back(c);
        return *this;
    }

    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

    friend bool operator==(const SmallString& a, const SmallString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const SmallString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SmallString& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const SmallString& a, const SmallString& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const SmallString& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }
    friend std::strong_ordering operator<=>(const SmallString& a, const char* b) noexcept {
        return a.view().compare(std::string_view(b)) <=> 0;
    }

private:
    // The top bit of size_ marks heap storage; the rest is the length.
    static constexpr std::uint64_t kHeapFlag = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kSizeMask = kHeapFlag - 1;

    bool on_heap() const noexcept { return (size_ & kHeapFlag) != 0; }
    void set_size(std::size_t n) noexcept { size_ = (size_ & kHeapFlag) | n; }
    void assign_fresh(const char* text, std::size_t length);
    void grow_to(std::size_t capacity);
    void release() noexcept;

    union Storage {
        char inline_bytes[kInlineCapacity];
        struct {
            char* ptr;
            std::size_t capacity;
        } heap;
    } u_;
    std::uint64_t size_;
};

}  // namespace varne

template <>
struct std::hash<varne::SmallString> {
    std::size_t operator()(const varne::SmallString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};
