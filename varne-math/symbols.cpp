// Lookups over the constant math vocabulary, and the maps built from it once per process.
#include "varne-math/symbols.h"

#include <algorithm>
#include <array>

#include "varne-core/unicode.h"

namespace varne {
namespace {

// The row types stand before the include because the tables in the .inc file are built from them.
struct SymbolRow {
    std::string_view name;
    std::string_view text;
    MathClass math_class;
    bool letter_like;
};

struct NamedText {
    std::string_view name;
    std::string_view text;
};

struct FunctionRow {
    std::string_view name;
    bool takes_limits;
};

#include "varne-math/symbol_tables.inc"

// The TeX control space "\ " is the name made of one space.
constexpr NamedText kSpaces[] = {
    {" ", "\u00A0"},
    {"!", "\u200A"},
    {",", "\u2006"},
    {":", "\u00A0"},
    {";", "\u2005"},
    {">", "\u00A0"},
    {"enspace", "\u2000"},
    {"medspace", "\u205F"},
    {"qquad", "\u200A\u2001\u2001"},
    {"quad", "\u200A\u2001"},
};

// Must stay in byte order, since find_row bisects it; the static_assert below stops the build when
// a name is put in the wrong place.
constexpr std::string_view kSpecialNotOperands[] = {
    "cap", "cup", "exists", "lhd", "mid", "rhd", "triangleleft", "triangleright",
};

constexpr std::string_view kLimitsOperators[] = {
    "bigcap", "bigcup", "bigsqcap", "bigsqcup", "bigvee", "bigwedge", "coprod", "prod", "sum",
};

// Lets the sort check and the bisection serve both tables of structs with a `name` and plain lists
// of names.
template <class Row>
constexpr std::string_view row_name(const Row& row) noexcept {
    if constexpr (std::is_same_v<Row, std::string_view>) {
        return row;
    } else {
        return row.name;
    }
}

// Demands that each name be strictly less than the next, so a duplicate name fails the check as
// well as a misplaced one.
template <class Row, std::size_t N>
constexpr bool sorted_by_name(const Row (&rows)[N]) noexcept {
    for (std::size_t i = 1; i < N; ++i) {
        if (!(row_name(rows[i - 1]) < row_name(rows[i]))) return false;
    }
    return true;
}

// These run at compile time. The sizes are pinned too, so adding or removing a row means changing
// the number here, and for symbols and Greek letters also the matching Typst table.
static_assert(sorted_by_name(kSymbols) && std::size(kSymbols) == 520);
static_assert(sorted_by_name(kGreekLetters) && std::size(kGreekLetters) == 78);
static_assert(sorted_by_name(kFunctions) && std::size(kFunctions) == 32);
static_assert(sorted_by_name(kNegations) && std::size(kNegations) == 31);
static_assert(sorted_by_name(kSpaces) && sorted_by_name(kSpecialNotOperands) && sorted_by_name(kLimitsOperators));
// The Typst tables are checked for size but not for order: nothing bisects them directly, and
// their order carries meaning, because the map builders keep the first entry of a key.
static_assert(std::size(kGreekTypst) == 78 && std::size(kSymbolTypst) == 520);

// Bisection over a sorted table; null when the name is absent.
template <class Row, std::size_t N>
const Row* find_row(const Row (&rows)[N], std::string_view name) noexcept {
    const Row* end = rows + N;
    // lower_bound gives the first row not less than the name, which may be a different one.
    // Looking up "big" among the limits operators lands on "bigcap", so the equality test that
    // follows is what turns it into a miss.
    const Row* it = std::lower_bound(rows, end, name,
                                     [](const Row& row, std::string_view key) { return row_name(row) < key; });
    if (it == end || row_name(*it) != name) return nullptr;
    return it;
}

void append_code_point(std::string& out, char32_t c) { unicode::append_utf8(out, c); }

}  // namespace

std::optional<MathSymbol> lookup_math_symbol(std::string_view name) noexcept {
    const SymbolRow* row = find_row(kSymbols, name);
    if (row == nullptr) return std::nullopt;
    return MathSymbol{row->text, row->math_class, row->letter_like};
}

std::optional<GreekLetter> lookup_greek_letter(std::string_view name) noexcept {
    const NamedText* row = find_row(kGreekLetters, name);
    if (row == nullptr) return std::nullopt;
    return GreekLetter{row->text, true};
}

std::optional<MathFunction> lookup_math_function(std::string_view name) noexcept {
    const FunctionRow* row = find_row(kFunctions, name);
    if (row == nullptr) return std::nullopt;
    return MathFunction{row->name, row->takes_limits};
}

std::optional<std::string_view> negated_symbol(std::string_view name) noexcept {
    const NamedText* row = find_row(kNegations, name);
    if (row == nullptr) return std::nullopt;
    return row->text;
}

std::optional<std::string_view> math_space_text(std::string_view name) noexcept {
    const NamedText* row = find_row(kSpaces, name);
    if (row == nullptr) return std::nullopt;
    return row->text;
}

bool is_special_not_operand(std::string_view name) noexcept {
    return find_row(kSpecialNotOperands, name) != nullptr;
}

bool is_limits_operator(std::string_view name) noexcept { return find_row(kLimitsOperators, name) != nullptr; }

// The special operands are refused first, so one of them is turned down even if the symbol table
// classes it as a relation. The parser asks this before it accepts a command after \not.
bool is_known_math_symbol(std::string_view name) noexcept {
    if (is_special_not_operand(name)) return false;
    if (lookup_greek_letter(name)) return true;
    const std::optional<MathSymbol> symbol = lookup_math_symbol(name);
    return symbol && (symbol->math_class == MathClass::Relation || symbol->letter_like);
}

std::optional<std::string> math_alphabet_char(MathAlphabet alphabet, char32_t c) {
    std::string out;
    // Digits are settled before the alphabet is examined. Double-struck has its own run, so '3'
    // becomes 0x1D7D8 + 3 = 0x1D7DB; in the other alphabets the digit comes back plain rather than
    // as nullopt.
    if (c >= U'0' && c <= U'9') {
        append_code_point(out, alphabet == MathAlphabet::DoubleStruck ? 0x1D7D8 + (c - U'0') : c);
        return out;
    }
    const bool upper = c >= U'A' && c <= U'Z';
    const bool lower = c >= U'a' && c <= U'z';
    if (!upper && !lower) return std::nullopt;
    // The letters that Unicode encodes in the Letterlike Symbols block, leaving holes in the
    // alphabetic runs.
    struct Exception {
        char letter;
        char32_t code_point;
    };
    static constexpr Exception kDoubleStruck[] = {{'C', 0x2102}, {'H', 0x210D}, {'N', 0x2115}, {'P', 0x2119},
                                                  {'Q', 0x211A}, {'R', 0x211D}, {'Z', 0x2124}};
    static constexpr Exception kScript[] = {{'B', 0x212C}, {'E', 0x2130}, {'F', 0x2131}, {'H', 0x210B},
                                            {'I', 0x2110}, {'L', 0x2112}, {'M', 0x2133}, {'R', 0x211B},
                                            {'e', 0x212F}, {'g', 0x210A}, {'o', 0x2134}};
    static constexpr Exception kFraktur[] = {{'C', 0x212D}, {'H', 0x210C}, {'I', 0x2111}, {'R', 0x211C}, {'Z', 0x2128}};
    // Stays empty for the two bold alphabets, whose runs have no holes, so the exception loop does
    // nothing for them.
    std::span<const Exception> exceptions;
    char32_t upper_base = 0;
    char32_t lower_base = 0;
    switch (alphabet) {
        case MathAlphabet::DoubleStruck:
            exceptions = kDoubleStruck;
            upper_base = 0x1D538;
            lower_base = 0x1D552;
            break;
        case MathAlphabet::Script:
            exceptions = kScript;
            upper_base = 0x1D49C;
            lower_base = 0x1D4B6;
            break;
        case MathAlphabet::Fraktur:
            exceptions = kFraktur;
            upper_base = 0x1D504;
            lower_base = 0x1D51E;
            break;
        case MathAlphabet::BoldScript:
            upper_base = 0x1D4D0;
            lower_base = 0x1D4EA;
            break;
        case MathAlphabet::BoldFraktur:
            upper_base = 0x1D56C;
            lower_base = 0x1D586;
            break;
    }
    if (upper_base == 0) return std::nullopt;  // a value outside the enumeration
    // Has to come before the arithmetic below. Double-struck 'C' would otherwise become 0x1D538 +
    // 2 = 0x1D53A, a code point with no character assigned, instead of U+2102.
    for (const Exception& e : exceptions) {
        if (static_cast<char32_t>(e.letter) == c) {
            append_code_point(out, e.code_point);
            return out;
        }
    }
    // The letter's distance from 'A' or 'a' is added to the start of its run: Fraktur 'b' is
    // 0x1D51E + 1 = 0x1D51F.
    append_code_point(out, upper ? upper_base + (c - U'A') : lower_base + (c - U'a'));
    return out;
}

// --- Maps ---

std::span<const MathNamePair> greek_typst_table() noexcept { return kGreekTypst; }
std::span<const MathNamePair> symbol_typst_table() noexcept { return kSymbolTypst; }

AsciiLetterMap build_ascii_letter_map() {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<AsciiLetterMap::Entry> entries;
    entries.reserve(kLetters.size());
    for (std::size_t i = 0; i < kLetters.size(); ++i) {
        // Each value is a one-byte view into the literal behind kLetters, which has static
        // storage, so the map can hold views without owning text.
        entries.emplace_back(static_cast<char32_t>(kLetters[i]), kLetters.substr(i, 1));
    }
    // kLetters begins with the lower-case letters, but 'A' (65) sorts before 'a' (97), and
    // MathMap::find bisects, so the entries must be put in key order first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal keys the last stays (the keys are distinct, so all 52 do).
    std::vector<AsciiLetterMap::Entry> unique;
    unique.reserve(entries.size());
    for (const auto& e : entries) {
        if (!unique.empty() && unique.back().first == e.first) {
            unique.back() = e;
        } else {
            unique.push_back(e);
        }
    }
    return AsciiLetterMap(std::move(unique));
}

namespace {

// Keeps the first entry of each key, in the order the entries were made.
template <class Key, class Value>
MathMap<Key, Value> first_of_each_key(std::vector<std::pair<Key, Value>> entries) {
    // The sort must be stable: entries with equal keys keep the order in which they were made, and
    // std::unique then keeps the first of each run. The result has sorted, distinct keys, as the
    // MathMap constructor requires.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());
    return MathMap<Key, Value>(std::move(entries));
}

TypstNameMap build_typst_map(std::span<const MathNamePair> table) {
    std::vector<TypstNameMap::Entry> entries;
    entries.reserve(table.size());
    for (const MathNamePair& pair : table) entries.emplace_back(pair.name, pair.text);
    return first_of_each_key(std::move(entries));
}

}  // namespace

TypstNameMap build_greek_typst_map() { return build_typst_map(kGreekTypst); }
TypstNameMap build_symbol_typst_map() { return build_typst_map(kSymbolTypst); }

// Walks the Typst table rather than kSymbols, so the order of that table decides which name gives
// a shared character its class. Names that the symbol table lacks are passed over.
UnicodeClassMap build_unicode_class_map() {
    std::vector<UnicodeClassMap::Entry> entries;
    entries.reserve(std::size(kSymbolTypst));
    for (const MathNamePair& pair : kSymbolTypst) {
        const std::optional<MathSymbol> symbol = lookup_math_symbol(pair.name);
        if (!symbol) continue;
        MathClass math_class = symbol->math_class;
        // Opening, closing and large-operator classes are flattened to Ordinary, so a reader of
        // this map sees only ordinary, binary, relation and punctuation characters.
        if (math_class == MathClass::Opening || math_class == MathClass::Closing ||
            math_class == MathClass::LargeOperator) {
            math_class = MathClass::Ordinary;
        }
        const unicode::Decoded d = unicode::decode_utf8(symbol->text, 0);
        // A key is a single code point, so a text is used only when the first decoded character
        // spans all its bytes; a text of two characters is left out.
        if (symbol->text.empty() || d.length != symbol->text.size()) continue;
        entries.emplace_back(d.code_point, math_class);
    }
    // The first name of a character in table order decides its class.
    return first_of_each_key(std::move(entries));
}

TexNameMap build_tex_name_map() {
    std::vector<TexNameMap::Entry> entries;
    entries.reserve(std::size(kSymbols) + std::size(kGreekLetters));
    const auto add = [&](std::string_view name, std::string_view text) {
        // A first byte below 0x80 is ASCII. Such characters stand for themselves and get no
        // command name in this map.
        if (text.empty() || static_cast<unsigned char>(text.front()) < 0x80) return;
        const unicode::Decoded d = unicode::decode_utf8(text, 0);
        if (d.length == text.size()) entries.emplace_back(d.code_point, name);
    };
    for (const SymbolRow& row : kSymbols) add(row.name, row.text);
    for (const NamedText& row : kGreekLetters) add(row.name, row.text);
    // Puts the preferred name first within each character, because first_of_each_key keeps the
    // first one. If `le` and `leq` name the same character, `le` wins with two bytes against
    // three; equal lengths fall back to byte order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
        return a.second < b.second;
    });
    return first_of_each_key(std::move(entries));
}

// Function-local statics: the first caller runs the builder under the compiler's once-guard and
// concurrent callers block until it has finished. The maps are never freed, so a thread still
// converting while the process exits never reads a destroyed map.
const AsciiLetterMap& ascii_letter_map() {
    // If the builder throws, the static stays uninitialised and the next caller tries again, as
    // the language defines for function-local statics. The same holds for the accessors below.
    static const AsciiLetterMap* const map = new AsciiLetterMap(build_ascii_letter_map());
    return *map;
}

const TypstNameMap& greek_typst_map() {
    static const TypstNameMap* const map = new TypstNameMap(build_greek_typst_map());
    return *map;
}

const TypstNameMap& symbol_typst_map() {
    static const TypstNameMap* const map = new TypstNameMap(build_symbol_typst_map());
    return *map;
}

const UnicodeClassMap& unicode_class_map() {
    static const UnicodeClassMap* const map = new UnicodeClassMap(build_unicode_class_map());
    return *map;
}

// The decoded length must cover the whole text, so a letter followed by a combining mark, being
// two code points, gives nullopt.
std::optional<char32_t> single_character(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    const unicode::Decoded d = unicode::decode_utf8(text, 0);
    if (d.length != text.size()) return std::nullopt;
    return d.code_point;
}

const TexNameMap& tex_name_map() {
    static const TexNameMap* const map = new TexNameMap(build_tex_name_map());
    return *map;
}

}  // namespace varne
