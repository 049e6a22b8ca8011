// The JSON value of a notebook and its reader. Numbers keep their kind (unsigned, signed or
// floating), object members are kept sorted by name with the last of a repeated name winning,
// and nesting stops at 127 levels. Errors are described as "<what> at line L column C": lines
// and columns count from 1, the column in characters, and the end of the input is the position
// just after its last character.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/error.h"

namespace varne {

class JsonValue;

using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

class JsonValue {
public:
    struct Null {};
    // The kinds of a number: a literal without fraction or exponent that fits 64 bits unsigned
    // (non-negative) or signed (negative); every other number is a float.
    using Variant = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject>;

    JsonValue() = default;
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, JsonValue>>>
    JsonValue(T&& v) : value(std::forward<T>(v)) {}

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    // The member of an object, or nothing when this is not an object or has no such member.
    const JsonValue* member(std::string_view name) const;
    const std::string* string_member(std::string_view name) const;
    const JsonObject* object_member(std::string_view name) const;
    const JsonArray* array_member(std::string_view name) const;

    // An integer of either kind whose value fits a signed 64-bit integer.
    bool integer_value(std::int64_t& out) const noexcept;

    Variant value;
};

inline constexpr int kJsonNestingLimit = 127;

// Parses one JSON text; only JSON white space may follow the value.
Result<JsonValue> parse_notebook_json(std::string_view text);

}  // namespace varne
