// The reader's own YAML subset for metadata blocks at the start of a Markdown document: block
// mappings and sequences by indentation, plain, quoted and block scalars, one-line flow
// collections and comments. Anchors, aliases, tags and directives have no meaning here; their
// characters are ordinary text. Quoted scalars and flow collections end on their own line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/small_string.h"

namespace varne {

struct YamlEntry;

// A parsed YAML value before it becomes metadata.
class YamlValue {
public:
    // A plain scalar; the empty text when a key has no value.
    struct Plain { SmallString text; bool operator==(const Plain&) const = default; };
    // A single- or double-quoted scalar with its quotes and escapes resolved.
    struct Quoted { SmallString text; bool operator==(const Quoted&) const = default; };
    // A literal or folded block scalar after chomping.
    struct BlockScalar { SmallString text; bool operator==(const BlockScalar&) const = default; };
    // Entries in source order; a key written twice stays twice.
    // Compared below, once YamlEntry is complete.
    struct Mapping { std::vector<YamlEntry> entries; bool operator==(const Mapping& other) const; };
    struct Sequence { std::vector<YamlValue> items; bool operator==(const Sequence&) const = default; };

    enum class Kind : std::uint8_t { Plain, Quoted, BlockScalar, Mapping, Sequence };
    using Variant = std::variant<Plain, Quoted, BlockScalar, Mapping, Sequence>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, YamlValue>>>
    YamlValue(T&& payload) : value(std::forward<T>(payload)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }

    friend bool operator==(const YamlValue& a, const YamlValue& b) { return a.value == b.value; }

    Variant value;
};

struct YamlEntry {
    SmallString key;
    YamlValue value;

    bool operator==(const YamlEntry&) const = default;
};

inline bool YamlValue::Mapping::operator==(const Mapping& other) const { return entries == other.entries; }

// Nesting limit: a mapping, sequence or flow collection may be entered at depth 0 to 512.
inline constexpr std::size_t kMaxYamlDepth = 512;

// What a metadata block turned out to be.
struct YamlMetadata {
    enum class Outcome : std::uint8_t {
        Entries,      // a mapping (possibly empty): the block is metadata
        NotMetadata,  // the first entry line does not look like a mapping entry
        Failure,      // the block looks like metadata but does not parse
    };
    Outcome outcome = Outcome::Entries;
    std::vector<YamlEntry> entries;  // the top-level mapping, when the outcome is Entries
};

// Parses the lines between the delimiters of a YAML metadata block. Linear in the text.
YamlMetadata parse_yaml_metadata(std::string_view text);

// The text after a leading quote character, unquoted: the text and the bytes used up to and
// including the closing quote, or nothing when the scalar is not closed, is a lone quote or ends
// in a backslash.
struct UnquotedScalar {
    SmallString text;
    std::size_t length = 0;
};
std::optional<UnquotedScalar> unquote_yaml_scalar(std::string_view text);

// The position of the key colon of a line (after its indentation), or nothing.
std::optional<std::size_t> find_yaml_key_colon(std::string_view rest) noexcept;

}  // namespace varne
