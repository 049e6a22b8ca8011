// FormatName: the name of the format a raw inline is written in ("html", "tex", "openxml"...),
// 8 bytes in all, so that the raw inline does not make every inline node larger. Up to 7 bytes
// live in place, a longer name on the heap (from the conversion's tree arena when there is one).
// It reads as a std::string_view; changing it means assigning a new name.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "varne-core/small_string.h"

namespace varne {

class FormatName {
public:
    static constexpr std::size_t kInlineCapacity = 7;

    FormatName() noexcept { set_inline(nullptr, 0); }
    FormatName(std::string_view name) { assign_new(name); }
    FormatName(const char* name) : FormatName(std::string_view(name)) {}
    FormatName(const std::string& name) : FormatName(std::string_view(name)) {}
    FormatName(const SmallString& name) : FormatName(name.view()) {}
    FormatName(const FormatName& other) { assign_new(other.view()); }
    FormatName(FormatName&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline(nullptr, 0);
    }
    FormatName& operator=(const FormatName& other) {
        if (this != &other) *this = other.view();
        return *this;
    }
    FormatName& operator=(FormatName&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.set_inline(nullptr, 0);
        }
        return *this;
    }
    FormatName& operator=(std::string_view name) {
        FormatName fresh(name);  // the name may view this one
        return *this = std::move(fresh);
    }
    FormatName& operator=(const char* name) { return *this = std::string_view(name); }
    FormatName& operator=(const std::string& name) { return *this = std::string_view(name); }
    ~FormatName() { release(); }

    std::string_view view() const noexcept {
        if (is_inline()) return std::string_view(bytes_ + kTextStart, tag() >> 1);
        const char* block = heap_block();
        std::uint64_t size;
        std::memcpy(&size, block, sizeof size);
        return std::string_view(block + kHeader, static_cast<std::size_t>(size >> 1));
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

    friend bool operator==(const FormatName& a, const FormatName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const FormatName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const FormatName& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const FormatName& a, const SmallString& b) noexcept { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const FormatName& a, const FormatName& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const FormatName& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }

private:
    // Layout: the tag byte is the one that holds a pointer's lowest bits (the first on a
    // little-endian machine, the last otherwise). A tag with its low bit set marks a name in
    // place: the length times two plus one, the name in the other 7 bytes. Otherwise the 8 bytes
    // are a pointer (aligned, so that bit is clear) to a heap block: a word holding the length
    // times two plus whether the tree arena holds the block, then the name.
    static constexpr std::size_t kTagByte = std::endian::native == std::endian::little ? 0 : 7;
    static constexpr std::size_t kTextStart = kTagByte == 0 ? 1 : 0;
    static constexpr std::size_t kHeader = sizeof(std::uint64_t);
    static_assert(sizeof(char*) == 8, "the heap pointer fills the 8 bytes");

    unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[kTagByte]); }
    bool is_inline() const noexcept { return (tag() & 1) != 0; }
    char* heap_block() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void set_inline(const char* name, std::size_t length) noexcept {
        std::memset(bytes_, 0, sizeof bytes_);
        if (length != 0) std::memcpy(bytes_ + kTextStart, name, length);
        bytes_[kTagByte] = static_cast<char>((length << 1) | 1);
    }
    void assign_new(std::string_view name) {
        if (name.size() <= kInlineCapacity) set_inline(name.data(), name.size());
        else assign_heap(name);
    }
    void assign_heap(std::string_view name);
    void release() noexcept {
        if (!is_inline()) release_heap();
    }
    void release_heap() noexcept;

    alignas(8) char bytes_[8];
};

static_assert(sizeof(FormatName) == 8);

}  // namespace varne
