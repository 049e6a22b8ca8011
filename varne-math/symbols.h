// The vocabulary of the TeX math engine: control-word names to Unicode texts, symbol classes and
// flags, the styled math alphabets, and the maps built from them once per process (by character,
// and into Typst's names).
//
// Names are looked up without their backslash, as whole case-sensitive byte strings; a name that
// no table holds is simply absent. The lookups read constant data, allocate nothing and return
// texts that live for the whole process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varne {

// Values 0 to 5 are the classes that \mathord, \mathbin, \mathrel, \mathopen, \mathclose and
// \mathpunct select; 6 marks large operators.
enum class MathClass : std::uint8_t {
    Ordinary = 0,
    Binary = 1,
    Relation = 2,
    Opening = 3,
    Closing = 4,
    Punctuation = 5,
    LargeOperator = 6,
};

struct MathSymbol {
    std::string_view text;  // exactly one character
    MathClass math_class;
    bool letter_like;  // set in the italic of math letters rather than upright
};

struct GreekLetter {
    std::string_view text;
    bool letter_like;  // always true
};

struct MathFunction {
    std::string_view text;  // the name itself
    bool takes_limits;      // scripts go below and above by default
};

enum class MathAlphabet : std::uint8_t {
    DoubleStruck = 0,
    Script = 1,
    Fraktur = 2,
    BoldScript = 3,
    BoldFraktur = 4,
};

// A TeX name and the text it stands for in another vocabulary.
struct MathNamePair {
    std::string_view name;
    std::string_view text;
};

std::optional<MathSymbol> lookup_math_symbol(std::string_view name) noexcept;
std::optional<GreekLetter> lookup_greek_letter(std::string_view name) noexcept;
std::optional<MathFunction> lookup_math_function(std::string_view name) noexcept;
// The precomposed negation (one character) of a relation name or of "<", "=" and ">".
std::optional<std::string_view> negated_symbol(std::string_view name) noexcept;
// The Unicode spaces of a spacing command ("," ";" "quad" ...); one to three characters.
std::optional<std::string_view> math_space_text(std::string_view name) noexcept;
// Operands of \not that have no negated form here ("mid", "cup", "exists" ...).
bool is_special_not_operand(std::string_view name) noexcept;
// Large operators whose scripts go below and above by default ("sum", "prod", "bigcup" ...).
bool is_limits_operator(std::string_view name) noexcept;
// Whether \not may stand before the command: a Greek letter, a relation or a letter-like symbol,
// and none of the special operands.
bool is_known_math_symbol(std::string_view name) noexcept;
// The character of an ASCII letter or digit in a styled alphabet, encoded as UTF-8; none for
// every other character.
std::optional<std::string> math_alphabet_char(MathAlphabet alphabet, char32_t c);
// The code point of a text that is exactly one character; none for any other text.
std::optional<char32_t> single_character(std::string_view text) noexcept;

// --- Maps built once per process ---

// An exact-match map kept as a sorted run of pairs. Built once and only read afterwards.
template <class Key, class Value>
class MathMap {
public:
    using Entry = std::pair<Key, Value>;

    MathMap() = default;
    // `entries` sorted by key with distinct keys.
    explicit MathMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    const Value* find(const Key& key) const noexcept {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                         [](const Entry& e, const Key& k) { return e.first < k; });
        if (it == entries_.end() || !(it->first == key)) return nullptr;
        return &it->second;
    }
    std::size_t size() const noexcept { return entries_.size(); }
    std::span<const Entry> entries() const noexcept { return entries_; }

private:
    std::vector<Entry> entries_;
};

using AsciiLetterMap = MathMap<char32_t, std::string_view>;
using TypstNameMap = MathMap<std::string_view, std::string_view>;
using UnicodeClassMap = MathMap<char32_t, MathClass>;
using TexNameMap = MathMap<char32_t, std::string_view>;

// The pair tables behind the Typst maps: every Greek name and every symbol name once, in a fixed
// order that the Typst renderer may rely on.
std::span<const MathNamePair> greek_typst_table() noexcept;
std::span<const MathNamePair> symbol_typst_table() noexcept;

// Each map is built by the first thread that asks for it; threads asking meanwhile wait for it,
// and afterwards every thread reads it without locking. Nothing is rebuilt or freed.
const AsciiLetterMap& ascii_letter_map();      // each ASCII letter to a one-letter static text
const TypstNameMap& greek_typst_map();         // Greek name to its Typst text
const TypstNameMap& symbol_typst_map();        // symbol name to its Typst text
const UnicodeClassMap& unicode_class_map();    // symbol character to its spacing class
// Each non-ASCII character that a symbol or Greek name stands for alone, to that name (without
// its backslash); of several names the shortest, and of equally short ones the first by bytes.
const TexNameMap& tex_name_map();

AsciiLetterMap build_ascii_letter_map();
TypstNameMap build_greek_typst_map();
TypstNameMap build_symbol_typst_map();
UnicodeClassMap build_unicode_class_map();
TexNameMap build_tex_name_map();

}  // namespace varne
