// SmallString: the text type of the document tree, 16 bytes in all; up to 15 bytes live inline,
// longer texts on the heap. It is a byte string (UTF-8 by convention) that converts freely to
// std::string_view.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace varne {

class SmallString {
public:
    static constexpr std::size_t kInlineCapacity = 15;

    SmallString() noexcept { set_inline_size(0); }
    SmallString(std::string_view text) { assign_new(text.data(), text.size()); }
    SmallString(const char* text) : SmallString(std::string_view(text)) {}
    SmallString(const std::string& text) : SmallString(std::string_view(text)) {}
    SmallString(const char* text, std::size_t length) { assign_new(text, length); }

    SmallString(const SmallString& other) {
        if (other.on_heap()) assign_fresh(other.heap_ptr(), other.heap_size());
        else std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
    SmallString(SmallString&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline_size(0);
    }
    SmallString& operator=(const SmallString& other);
    SmallString& operator=(SmallString&& other) noexcept;
    SmallString& operator=(std::string_view text);
    SmallString& operator=(const char* text) { return *this = std::string_view(text); }
    SmallString& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~SmallString() {
        if (on_heap()) release_heap();
    }

    const char* data() const noexcept { return on_heap() ? heap_ptr() : bytes_; }
    char* data() noexcept { return on_heap() ? heap_ptr() : bytes_; }
    std::size_t size() const noexcept { return on_heap() ? heap_size() : tag(); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    std::size_t capacity() const noexcept;
    bool is_inline() const noexcept { return !on_heap(); }

    // A text that views bytes it does not own, instead of a copy of them: they must outlive it
    // and every string it moves to. Copying it copies the bytes; any change that writes or
    // lengthens it first gives it a copy of its own (shortening only views less). For a reader's
    // working texts over its input, never for a tree's: writing into data() would write into
    // the bytes viewed.
    static SmallString viewing(std::string_view text) noexcept {
        SmallString s;
        s.set_heap(const_cast<char*>(text.data()), text.size(), kExactFlag | kViewFlag);
        return s;
    }
    bool is_view() const noexcept { return (tag() & (kHeapFlag | kViewFlag)) == (kHeapFlag | kViewFlag); }

    std::string_view view() const noexcept {
        return on_heap() ? std::string_view(heap_ptr(), heap_size()) : std::string_view(bytes_, tag());
    }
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
    // Layout: bytes 0..14 hold inline text, byte 15 is the tag. An inline tag is the length
    // (0..15). A heap tag has kHeapFlag set; bytes 0..7 then hold the pointer and bytes 8..15 a
    // word whose low 56 bits (in value, whatever the byte order) are the length and whose tag
    // byte is byte 15. A heap block made by a plain copy is exactly as long as its text
    // (kExactFlag: the capacity reads as the length); a block made by growth carries its capacity
    // in a word just before the text.
    static constexpr unsigned char kHeapFlag = 0x80;
    static constexpr unsigned char kExactFlag = 0x40;
    // The heap block belongs to a conversion's tree arena (see tree_arena.h).
    static constexpr unsigned char kArenaFlag = 0x20;
    // The bytes belong to someone else (see viewing); kExactFlag is set with it.
    static constexpr unsigned char kViewFlag = 0x10;
    static constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << 56) - 1;
    static_assert(sizeof(char*) <= 8, "the heap pointer must fit in 8 bytes");

    unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[15]); }
    bool on_heap() const noexcept { return (tag() & kHeapFlag) != 0; }
    char* heap_ptr() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::size_t heap_size() const noexcept {
        std::uint64_t word;
        std::memcpy(&word, bytes_ + 8, 8);
        if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(word & kLengthMask);
        else return static_cast<std::size_t>(word >> 8);
    }
    void set_inline_size(std::size_t n) noexcept { bytes_[15] = static_cast<char>(n); }
    void set_heap(char* p, std::size_t n, unsigned char flags) noexcept {
        std::memcpy(bytes_, &p, sizeof p);
        std::uint64_t word;
        if constexpr (std::endian::native == std::endian::little)
            word = (static_cast<std::uint64_t>(kHeapFlag | flags) << 56) | n;
        else
            word = (static_cast<std::uint64_t>(n) << 8) | (kHeapFlag | flags);
        std::memcpy(bytes_ + 8, &word, 8);
    }
    void set_size(std::size_t n) noexcept {
        if (on_heap()) set_heap(heap_ptr(), n, tag() & (kExactFlag | kArenaFlag | kViewFlag));
        else set_inline_size(n);
    }
    // A short text is copied in place here (most texts of a tree are words), a longer one by
    // assign_fresh.
    void assign_new(const char* text, std::size_t length) {
        if (length > kInlineCapacity) return assign_fresh(text, length);
        copy_short(bytes_, text, length);
        set_inline_size(length);
    }
    // Copies 0..15 bytes with a few loads and stores instead of a call: two overlapping words
    // cover any length between one word and two. Inlined where the source is a short literal,
    // the branches for longer lengths are never taken, but GCC warns about their reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    static void copy_short(char* to, const char* from, std::size_t n) noexcept {
        if (n >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n != 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void assign_fresh(const char* text, std::size_t length);
    void grow_to(std::size_t capacity);
    void release_heap() noexcept;

    alignas(8) char bytes_[16];
};

}  // namespace varne

template <>
struct std::hash<varne::SmallString> {
    std::size_t operator()(const varne::SmallString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};
