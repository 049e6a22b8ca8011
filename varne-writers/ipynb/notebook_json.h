// The notebook writer's JSON: a value that keeps number texts exactly as written and object
// members in insertion order, a small reader for attribute values that carry JSON, and the
// pretty printer of notebook files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varne {

// The notebook reader has a JsonValue of its own (a parsed tree), so the writer's lives in an
// inline namespace: the two types, and the code the compiler makes for them, never share a symbol.
inline namespace notebook_writing {

class JsonValue {
public:
    // Lines: an array of the lines of a text (each keeping its line feed), held as the text.
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Lines };

    static JsonValue null() { return JsonValue(Kind::Null); }
    static JsonValue boolean(bool value);
    static JsonValue number(std::string text);  // the text as it will be printed
    static JsonValue string(std::string text);
    static JsonValue lines(std::string text);
    static JsonValue array() { return JsonValue(Kind::Array); }
    static JsonValue object() { return JsonValue(Kind::Object); }

    Kind kind() const noexcept { return kind_; }
    bool flag() const noexcept { return flag_; }
    // The number text, the decoded string or the text of the lines.
    const std::string& text() const noexcept { return text_; }

    // Array elements, or object member values (member i is named keys()[i]).
    const std::vector<JsonValue>& items() const noexcept { return items_; }
    std::vector<JsonValue>& items() noexcept { return items_; }
    const std::vector<std::string>& keys() const noexcept { return keys_; }

    void push_back(JsonValue value) { items_.push_back(std::move(value)); }
    // Appends a member. A key the object already has is not written twice: the first member
    // stays and the new value is dropped. Returns false in that case.
    bool add_member(std::string key, JsonValue value);
    // Appends a member whose key the caller knows to be new (no search).
    void add_new_member(std::string key, JsonValue value);
    // The value of the member named `key`, or null.
    JsonValue* find_member(std::string_view key) noexcept;

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

private:
    explicit JsonValue(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::Null;
    bool flag_ = false;
    std::string text_;
    std::vector<std::string> keys_;
    std::vector<JsonValue> items_;
};

// Nesting deeper than this is not read as JSON.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The JSON value of the whole text (white space around it allowed); the text itself as a
// string when it is not exactly one JSON value (RFC 8259), when it nests deeper than
// kMaxJsonDepth, or when a \u escape names a lone surrogate. Number texts are kept as written;
// a key repeated in an object keeps its first place and takes the last value.
JsonValue json_value_or_text(std::string_view text);

// Appends the value: one space of indent per level, members in order, "[]" and "{}" for empty
// containers, no line feed after the outermost value.
void write_json_pretty(const JsonValue& value, std::string& out, unsigned indent);

// Appends the text as a JSON string literal: quote, backslash, tab, line feed and carriage
// return escaped by letter, other characters below U+0020 as \u00xx, everything else as is.
void write_json_string(std::string_view text, std::string& out);

}  // namespace notebook_writing

}  // namespace varne
