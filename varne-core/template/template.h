// The template language: a parsed template tree, the values it is rendered from, the pipes that
// transform those values, and the two entry points parse_template and render_template.
//
// A template is plain text in which "$" is the only special character. Parsing keeps no state;
// rendering reads the template and the context and may be repeated any number of times. Both
// report failure as one plain message text (TemplateResult); the standalone step wraps that text
// in ConvertError::Template.
//
// Input controls nesting and work here, so both are bounded: the parser refuses more than
// kTemplateMaxNesting open `if`/`for` blocks, partials stop rendering below
// kTemplateMaxPartialDepth levels, and a rendering that spends more than its work budget (see
// template_work_budget) stops with an error instead of running for an astronomical time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/box.h"

namespace varne {

// ---- Limits ---------------------------------------------------------------------------------

// Open `if`/`for` blocks the parser accepts inside one another; one more is a parse error.
inline constexpr std::size_t kTemplateMaxNesting = 200;
// A partial node met at this depth or deeper renders nothing (the main template is depth 0).
inline constexpr std::size_t kTemplateMaxPartialDepth = 64;
// A block pipe never pads beyond this many characters, whatever width it names.
inline constexpr std::uint64_t kTemplateMaxBlockWidth = std::uint64_t{1} << 20;

// ---- Results --------------------------------------------------------------------------------

// A parse or render failure: the message text only (no position).
struct TemplateError {
    std::string message;

    bool operator==(const TemplateError&) const = default;
};

// A value or a TemplateError. Reading the wrong side is an internal failure, never undefined
// behaviour.
template <class T>
class [[nodiscard]] TemplateResult {
public:
    TemplateResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    TemplateResult(TemplateError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<TemplateResult*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }

    // The failure's message text.
    const std::string& error() const {
        if (ok()) throw std::logic_error("TemplateResult::error() on a value");
        return std::get<1>(v_).message;
    }

private:
    T& checked_value() {
        if (!ok()) throw std::logic_error("TemplateResult::value() on an error");
        return std::get<0>(v_);
    }

    std::variant<T, TemplateError> v_;
};

// ---- Values ---------------------------------------------------------------------------------

class TemplateValue;
// Keys in ascending byte order.
using TemplateMap = std::map<std::string, TemplateValue, std::less<>>;

// What a template is rendered from. Kind numbers follow the order of the alternatives.
class TemplateValue {
public:
    struct Text { std::string value; bool operator==(const Text&) const = default; };
    struct List { std::vector<TemplateValue> value; bool operator==(const List&) const = default; };
    // Compared below, once TemplateValue is complete: the map's entries hold TemplateValues.
    struct Map { Box<TemplateMap> value; bool operator==(const Map& other) const; };
    struct Bool { bool value; bool operator==(const Bool&) const = default; };

    enum class Kind : std::uint8_t { Text, List, Map, Bool };

    using Variant = std::variant<Text, List, Map, Bool>;

    TemplateValue() : value(Text{}) {}
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TemplateValue>>>
    TemplateValue(T&& payload) : value(std::forward<T>(payload)) {}

    static TemplateValue text(std::string s) { return Text{std::move(s)}; }
    static TemplateValue list(std::vector<TemplateValue> items) { return List{std::move(items)}; }
    static TemplateValue map(TemplateMap entries) { return Map{Box<TemplateMap>(std::move(entries))}; }
    static TemplateValue boolean(bool b) { return Bool{b}; }

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    bool operator==(const TemplateValue&) const = default;

    Variant value;
};

inline bool TemplateValue::Map::operator==(const Map& other) const { return value == other.value; }

// Text form: a text itself, a list its elements' text forms run together, a map "true", a
// boolean "true" or "false".
std::string template_value_text(const TemplateValue& value);
// A non-empty text, a list with at least one truthy element, any map, a true boolean.
bool template_value_is_truthy(const TemplateValue& value);

// ---- Parsed templates -----------------------------------------------------------------------

enum class BlockAlignment : std::uint8_t { Left = 0, Right = 1, Center = 2 };

// One transformation of a looked-up value. Only Block uses the fields after `kind`.
struct Pipe {
    enum Kind : std::uint8_t {
        Uppercase, Lowercase, Length, Reverse, First, Last, Rest, AllButLast, Pairs, Alpha, Roman,
        Chomp, NoWrap, Block,
    };

    Kind kind = Uppercase;
    std::string left_border;
    std::string right_border;
    std::uint64_t width = 0;
    BlockAlignment alignment = BlockAlignment::Left;

    bool operator==(const Pipe&) const = default;
};

// A reference to a value: dotted path segments (possibly none) and the pipes applied to it.
struct TemplateVariable {
    std::vector<std::string> path;
    std::vector<Pipe> pipes;

    bool operator==(const TemplateVariable&) const = default;
};

class TemplateNode;
using TemplateNodes = std::vector<TemplateNode>;

struct IfBranch {
    TemplateVariable condition;
    TemplateNodes body;

    bool operator==(const IfBranch&) const;
};

class TemplateNode {
public:
    // Literal output; may be empty after the stand-alone line rules took its line end.
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    struct Variable { TemplateVariable variable; bool operator==(const Variable&) const = default; };
    // The first branch is the `if`, the others its `elseif`s; `otherwise` follows `else`.
    struct If {
        std::vector<IfBranch> branches;
        TemplateNodes otherwise;
        bool operator==(const If&) const = default;
    };
    // `binding` is the loop variable's path segment when the path has exactly one.
    struct For {
        TemplateVariable variable;
        TemplateNodes body;
        TemplateNodes separator;
        std::optional<std::string> binding;
        bool operator==(const For&) const = default;
    };
    // `separator` is literal text. `standalone` marks a partial that stood alone on its line:
    // the parser took the line feed after it, so the renderer gives a non-empty output its line
    // end back.
    struct Partial {
        std::string name;
        std::optional<TemplateVariable> variable;
        std::optional<std::string> separator;
        bool standalone = false;
        bool operator==(const Partial&) const = default;
    };

    enum class Kind : std::uint8_t { Text, Variable, If, For, Partial };

    using Variant = std::variant<Text, Variable, If, For, Partial>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TemplateNode>>>
    TemplateNode(T&& payload) : value(std::forward<T>(payload)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    bool operator==(const TemplateNode&) const = default;

    Variant value;
};

inline bool IfBranch::operator==(const IfBranch& other) const {
    return condition == other.condition && body == other.body;
}

struct Template {
    TemplateNodes nodes;

    bool operator==(const Template&) const = default;
};

// ---- Parsing and rendering ------------------------------------------------------------------

// Parses template text. Fails with the first error's message.
TemplateResult<Template> parse_template(std::string_view text);

// Looks up a partial template's text by name; nothing when there is no such partial. Called at
// most once per distinct name during one rendering. An empty function knows no partials.
using PartialLoader = std::function<std::optional<std::string>(std::string_view name)>;

// Renders a template with the given context (a map, for lookups to succeed). Fails only when a
// partial cannot be found or does not parse, or when the work budget runs out.
TemplateResult<std::string> render_template(const Template& tmpl, const TemplateValue& context,
                                            const PartialLoader& loader);

// The size of a template as the work budget counts it: a fixed cost per node plus the bytes of
// its literal text, paths and separators, through every branch and loop body.
std::uint64_t template_cost(const Template& tmpl);

// The work a rendering may spend: a fixed allowance plus the context's size times a multiple of
// the template's cost (each partial adds its own cost when it is first loaded), so that any
// amount of data renders while templates that multiply work (self-including partials, nested
// loops over one list) stop early. Units: one per byte produced or value visited, more per node.
std::uint64_t template_work_budget(const Template& tmpl, const TemplateValue& context);

// ---- Pipes ----------------------------------------------------------------------------------

// Applies one pipe; never fails (a pipe that does not apply to a kind returns a copy).
TemplateValue apply_pipe(const TemplateValue& value, const Pipe& pipe);
// The text form read as an optional "-" and ASCII digits fitting in 64 bits, else nothing.
std::optional<std::int64_t> template_value_as_integer(const TemplateValue& value);
// A map with "key" (the key as text) and "value".
TemplateValue pair_entry_value(std::string key, const TemplateValue& value);
// A list without its first (or, with drop_last, its last) element; empty below two elements.
// Other kinds come back unchanged.
TemplateValue list_tail_value(const TemplateValue& value, bool drop_last);

}  // namespace varne
