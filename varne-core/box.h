// Box<T>: an owned, never-shared child with value semantics (copying the box copies the value).
// The tree uses it to keep its common node kinds small; it has no meaning of its own.
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

namespace varne {

template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(const T& value) : p_(std::make_unique<T>(value)) {}
    Box(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : p_(std::make_unique<T>(other.get())) {}
    Box(Box&& other) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = std::make_unique<T>(other.get());
        return *this;
    }
    Box& operator=(Box&& other) noexcept = default;
    ~Box() = default;

    // A moved-from box holds nothing; touching it is an internal failure, never a null read.
    T& get() {
        if (!p_) throw std::logic_error("access to a moved-from Box");
        return *p_;
    }
    const T& get() const {
        if (!p_) throw std::logic_error("access to a moved-from Box");
        return *p_;
    }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }
    bool has_value() const noexcept { return p_ != nullptr; }

    friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

private:
    std::unique_ptr<T> p_;
};

}  // namespace varne
