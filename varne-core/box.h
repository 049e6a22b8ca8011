// Box<T>: an owned, never-shared child with value semantics (copying the box copies the value).
// The tree uses it to keep its common node kinds small; it has no meaning of its own.
//
// An empty box holds no allocation and reads as a default-constructed T (one shared, never
// destroyed instance); the first non-const access creates its own value. A box made from a value
// equal to the default stays empty. Copying an empty box allocates nothing, and comparison is by
// value, so an empty box equals one holding a default value. A moved-from box reads as default.
// For a T without a default value, reading an empty box is an internal failure (logic_error).
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace varne {

template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(const T& value) {
        if (!is_default(value)) p_ = std::make_unique<T>(value);
    }
    Box(T&& value) {
        if (!is_default(value)) p_ = std::make_unique<T>(std::move(value));
    }
    Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Box(Box&& other) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&& other) noexcept = default;
    ~Box() = default;

    // Non-const access gives the box a value of its own; const access never allocates.
    T& get() {
        if (!p_) {
            if constexpr (kHasDefault) p_ = std::make_unique<T>();
            else throw std::logic_error("access to an empty Box");
        }
        return *p_;
    }
    const T& get() const noexcept(kHasDefault) { return p_ ? *p_ : default_value(); }
    T& operator*() { return get(); }
    const T& operator*() const noexcept(kHasDefault) { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const noexcept(kHasDefault) { return &get(); }
    // True when the box holds an allocation of its own (false for a default read).
    bool has_value() const noexcept { return p_ != nullptr; }

    friend bool operator==(const Box& a, const Box& b) {
        if (a.p_ == b.p_) return true;
        return a.get() == b.get();
    }

private:
    static constexpr bool kHasDefault = std::is_default_constructible_v<T>;

    static bool is_default(const T& value) {
        if constexpr (kHasDefault && requires { value == value; }) return value == default_value();
        else return false;
    }
    static const T& default_value() noexcept(kHasDefault) {
        if constexpr (kHasDefault) {
            // Built once, never destroyed: reads stay valid while static objects are torn down.
            alignas(T) static unsigned char storage[sizeof(T)];
            static const T* value = ::new (static_cast<void*>(storage)) T();
            return *value;
        } else {
            throw std::logic_error("access to an empty Box");
        }
    }

    std::unique_ptr<T> p_;
};

}  // namespace varne
