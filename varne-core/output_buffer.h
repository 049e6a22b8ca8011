// OutputBuffer: the bytes of a writer's output in memory that the C interface can hand to its
// caller as it is. A short output lives in memory from malloc; a long one in huge pages mapped
// from the system, which grow by moving pages rather than copying bytes. free_released gives
// back what release handed over, telling the two apart by the length alone.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "varne-core/large_pages.h"

namespace varne {

class OutputBuffer {
public:
    OutputBuffer() noexcept = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    OutputBuffer(OutputBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    OutputBuffer& operator=(OutputBuffer&& other) noexcept {
        if (this != &other) {
            drop();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            mapped_ = std::exchange(other.mapped_, false);
        }
        return *this;
    }
    ~OutputBuffer() { drop(); }

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_, size_}; }
    std::string to_string() const { return std::string(view()); }

    char& operator[](std::size_t i) noexcept { return data_[i]; }
    char operator[](std::size_t i) const noexcept { return data_[i]; }
    char back() const noexcept { return data_[size_ - 1]; }

    // Room for at least `capacity` bytes in all. From kHugeOutput on, the block is whole huge
    // pages mapped from the system, so that writing a long output costs a page fault per 2 MiB
    // rather than per 4 KiB. Such a block grows by having the system move its pages to a larger
    // place: the bytes written are neither copied nor held twice, and no fresh pages are cleared
    // to hold a copy of them.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        if (!kMapped || capacity < kHugeOutput || capacity > SIZE_MAX / 2) {
            if (mapped_) throw std::bad_alloc();
            void* grown = std::realloc(data_, capacity);
            if (grown == nullptr) throw std::bad_alloc();
            data_ = static_cast<char*>(grown);
            capacity_ = capacity;
            return;
        }
        const std::size_t size = round_to_huge_pages(capacity);
        if (mapped_) {
            if (void* moved = remap_huge_pages(data_, capacity_, size)) {
                data_ = static_cast<char*>(moved);
                capacity_ = size;
                return;
            }
        }
        void* block = map_huge_pages(size);
        if (block == nullptr) throw std::bad_alloc();
        if (size_ != 0) std::memcpy(block, data_, size_);
        drop();
        data_ = static_cast<char*>(block);
        capacity_ = size;
        mapped_ = true;
    }

    void append(const char* bytes, std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        if (n != 0) std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char c) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = c;
    }
    // Lengthens the buffer by `n` bytes and returns where they start: the caller writes them (or
    // takes them back with truncate).
    char* extend(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    // The room after the bytes: the caller writes there and then takes what it wrote with
    // set_size.
    std::size_t room() const noexcept { return capacity_ - size_; }
    // Takes the bytes up to `size`, which the caller wrote, within the capacity.
    void set_size(std::size_t size) noexcept { size_ = size; }
    // Drops the bytes from `size` on; a larger size leaves the buffer as it is.
    void truncate(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }
    void clear() noexcept { size_ = 0; }

    // Hands the bytes over: the caller gives them back with free_released and their size. The
    // buffer is empty after. Null when nothing was ever reserved. A mapped block keeps the whole
    // huge pages its bytes need; bytes too few for one are first copied to memory from malloc.
    char* release() {
        if (mapped_) {
            if (size_ < kHugeOutput) {
                char* copy = static_cast<char*>(std::malloc(size_ == 0 ? 1 : size_));
                if (copy == nullptr) throw std::bad_alloc();
                if (size_ != 0) std::memcpy(copy, data_, size_);
                drop();
                data_ = copy;
            } else if (const std::size_t kept = round_to_huge_pages(size_); kept < capacity_) {
                unmap_huge_pages(data_ + kept, capacity_ - kept);
            }
            mapped_ = false;
        }
        size_ = 0;
        capacity_ = 0;
        return std::exchange(data_, nullptr);
    }

    // Gives back bytes that release handed over, `size` of them.
    static void free_released(char* bytes, std::size_t size) noexcept {
        if (kMapped && size >= kHugeOutput) unmap_huge_pages(bytes, round_to_huge_pages(size));
        else std::free(bytes);
    }

private:
    void grow(std::size_t extra) {
        if (extra > SIZE_MAX / 2 - size_) throw std::length_error("output too large");
        std::size_t wanted = capacity_ + capacity_ / 2;
        if (wanted < size_ + extra) wanted = size_ + extra;
        if (wanted < 64) wanted = 64;
        reserve(wanted);
    }

    void drop() noexcept {
        if (mapped_) unmap_huge_pages(data_, capacity_);
        else std::free(data_);
    }

    // Outputs from this size on take huge pages, where the system maps them.
    static constexpr std::size_t kHugeOutput = std::size_t{1} << 20;
#if defined(__unix__) || defined(__APPLE__)
    static constexpr bool kMapped = true;
#else
    static constexpr bool kMapped = false;
#endif

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;  // data_ is capacity_ bytes of huge pages, else memory from malloc
};

}  // namespace varne
