// ConvertError: the one error type of the library, and Result<T>, a value or a ConvertError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace varne {

class ConvertError {
public:
    // Kind numbers are fixed: the C interface maps kinds 3 to 7 to its format-error code.
    enum Kind : std::uint8_t {
        Json = 0,
        Io = 1,
        InvalidUtf8 = 2,
        BinaryFormat = 3,
        UnsupportedFormat = 4,
        FormatNotEnabled = 5,
        UnknownExtension = 6,
        ExtensionNotSupported = 7,
        InvalidMetadata = 8,
        Template = 9,
        CannotRepresent = 10,
        Container = 11,
        Filter = 12,
        Highlight = 13,
    };

    // Kinds whose payload is one detail text (every kind but Io and InvalidUtf8; for
    // ExtensionNotSupported use extension_not_supported()).
    ConvertError(Kind kind, std::string text);

    // The JSON reader's own description of its error.
    static ConvertError json(std::string description) { return {Json, std::move(description)}; }
    // An operating-system error: its description and, when it has one, its error code.
    static ConvertError io(std::string description, std::optional<int> os_code = std::nullopt);
    // The first invalid byte's index and the length of the invalid sequence; no length when the
    // input ended inside a sequence.
    static ConvertError invalid_utf8(std::size_t index, std::optional<std::size_t> length);
    static ConvertError extension_not_supported(std::string extension, std::string format);

    Kind kind() const noexcept { return kind_; }
    // The detail text (the format or extension name for kinds 3 to 7).
    const std::string& text() const noexcept { return text_; }
    // The format name of ExtensionNotSupported.
    const std::string& format() const noexcept { return second_; }
    std::optional<int> os_code() const noexcept { return os_code_; }
    std::size_t utf8_index() const noexcept { return utf8_index_; }
    std::optional<std::size_t> utf8_length() const noexcept { return utf8_length_; }

    // Kinds 3 to 7: an error about format names or extensions.
    bool is_format_error() const noexcept { return kind_ >= BinaryFormat && kind_ <= ExtensionNotSupported; }

    bool operator==(const ConvertError&) const = default;

private:
    ConvertError() = default;

    Kind kind_ = Json;
    std::string text_;
    std::string second_;
    std::optional<int> os_code_;
    std::size_t utf8_index_ = 0;
    std::optional<std::size_t> utf8_length_;
};

// The message text of an error, exactly as the C interface reports it.
std::string convert_error_message(const ConvertError& error);

// A value or a ConvertError. Reading the value of an error (or the error of a value) is an
// internal failure, never undefined behaviour.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(ConvertError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    T& operator*() & { return checked_value(); }

    const ConvertError& error() const& {
        if (ok()) throw std::logic_error("Result::error() on a value");
        return std::get<1>(v_);
    }
    ConvertError&& error() && {
        if (ok()) throw std::logic_error("Result::error() on a value");
        return std::move(std::get<1>(v_));
    }

private:
    T& checked_value() {
        if (!ok()) throw std::logic_error("Result::value() on an error");
        return std::get<0>(v_);
    }

    std::variant<T, ConvertError> v_;
};

// Success without a value.
struct Unit {
    bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;

}  // namespace varne
