// Typst names of TeX math commands, characters, accents and negations. The character map is built
// once per process from the symbol and Greek pair tables, later pairs replacing earlier ones.
#include "varne-math/typst_names.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/symbols.h"

namespace varne {
namespace {

using CharMap = MathMap<char32_t, std::string_view>;

// The order of the three passes decides which name wins: a Greek name replaces a symbol name for
// the same character, and a doubled capital such as "RR" replaces both. The entries are then
// reduced to one per character, in ascending order.
CharMap build_unicode_typst_map() {
    std::vector<CharMap::Entry> entries;
    const auto add = [&](std::string_view text, std::string_view typst) {
        // A pair whose TeX symbol is not a single character has no place in a map keyed by
        // character. A pair whose Typst text is the character itself is left out too, as
        // typst_math_char writes an unmapped character unchanged. Such a pair therefore does not
        // replace an earlier, different name for that character.
        const std::optional<char32_t> c = single_character(text);
        if (c && text != typst) entries.emplace_back(*c, typst);
    };
    for (const MathNamePair& pair : symbol_typst_table()) {
        if (const auto symbol = lookup_math_symbol(pair.name)) add(symbol->text, pair.text);
    }
    for (const MathNamePair& pair : greek_typst_table()) {
        if (const auto greek = lookup_greek_letter(pair.name)) add(greek->text, pair.text);
    }
    // Indexed by letter - 'A', so all 26 must stay in alphabetical order: 'C' gives index 2 and
    // "CC". The map stores views, and string literals live as long as the process.
    static constexpr std::string_view kDoubled[] = {
        "AA", "BB", "CC", "DD", "EE", "FF", "GG", "HH", "II", "JJ", "KK", "LL", "MM",
        "NN", "OO", "PP", "QQ", "RR", "SS", "TT", "UU", "VV", "WW", "XX", "YY", "ZZ",
    };
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (const auto text = math_alphabet_char(MathAlphabet::DoubleStruck, static_cast<char32_t>(letter))) {
            if (const auto c = single_character(*text)) entries.emplace_back(*c, kDoubled[letter - 'A']);
        }
    }
    // A later entry for the same character replaces an earlier one: sort stably, keep the last.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CharMap::Entry> unique;
    unique.reserve(entries.size());
    for (auto& entry : entries) {
        // Equal characters are neighbours after the sort, so comparing with the last kept entry is
        // enough. Of two entries for U+2208, the second overwrites the first in place and the list
        // does not grow.
        if (!unique.empty() && unique.back().first == entry.first) {
            unique.back() = entry;
        } else {
            unique.push_back(entry);
        }
    }
    return CharMap(std::move(unique));
}

// Initialisation of a local static is thread-safe, so concurrent first calls build one map. It is
// never freed, which keeps it usable even while static objects are being destroyed at exit.
const CharMap& unicode_typst_map() {
    static const CharMap* const map = new CharMap(build_unicode_typst_map());
    return *map;
}

// These names are spelled the same in TeX and Typst, so a match is returned as it stands.
constexpr std::string_view kOperatorNames[] = {
    "ln", "lg", "Pr", "sin", "cos", "tan", "cot", "sec", "csc", "log", "exp", "deg", "dim", "hom", "ker", "arg",
    "lim", "max", "min", "sup", "inf", "det", "gcd", "sinh", "cosh", "tanh", "coth", "arcsin", "arccos", "arctan",
    "limsup", "liminf",
};

// The two targets are independent: "dddot" has only a combining mark, "overline" only a function,
// and "hat" has both.
struct AccentRow {
    std::string_view name;
    std::string_view function;  // empty: none
    char32_t mark;              // 0: none
};

constexpr AccentRow kAccents[] = {
    {"bar", "macron", 0x203E},        {"hat", "hat", 0x0302},           {"widehat", "hat", 0x0302},
    {"vec", "arrow", 0x20D7},         {"dot", "dot", 0x0307},           {"ddot", "dot.double", 0x0308},
    {"dddot", "", 0x20DB},            {"ddddot", "", 0x20DC},           {"tilde", "tilde", 0x0303},
    {"widetilde", "tilde", 0x0303},   {"check", "caron", 0x030C},       {"breve", "breve", 0x0306},
    {"acute", "acute", 0x0301},       {"grave", "grave", 0x0300},       {"mathring", "circle", 0x030A},
    {"overline", "overline", 0},      {"underline", "underline", 0},    {"overleftarrow", "arrow.l", 0x20D6},
    {"overrightarrow", "arrow", 0x20D7}, {"overleftrightarrow", "arrow.l.r", 0x20E1},
    {"underleftarrow", "", 0x20EE},   {"underrightarrow", "", 0x20EF},
};

// The result points into the constant table and stays valid; it is null for an unknown name.
const AccentRow* find_accent(std::string_view name) {
    for (const AccentRow& row : kAccents) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace

// The first match wins, in the order spacing, Greek, operators, symbols, so a symbol entry cannot
// rename a Greek letter or an operator such as "sin".
std::optional<std::string_view> typst_command_name(std::string_view name) {
    // Spacing at TeX's widths: \! a sixth of an em back, \; a thick space, \enspace half an em.
    if (name == " " || name == ":" || name == ">") return "med";
    if (name == "!") return "#h(-0.1667em)";
    if (name == ",") return "thin";
    if (name == ";") return "thick";
    if (name == "quad") return "quad";
    if (name == "qquad") return "#h(2em)";
    if (name == "enspace") return "#h(0.5em)";
    if (name == "medspace") return "space.med";
    if (const std::string_view* greek = greek_typst_map().find(name)) return *greek;
    for (std::string_view op : kOperatorNames) {
        // Returns the table's view, not the argument: `name` may refer to a buffer that the caller
        // drops.
        if (op == name) return op;
    }
    if (const std::string_view* symbol = symbol_typst_map().find(name)) return *symbol;
    return std::nullopt;
}

// The switch comes before the map, so a character that needs escaping is escaped even if the map
// has a name for it. "(" gives "\(", "~" gives "med", and a character with neither case nor entry
// comes back as its own UTF-8.
std::string typst_math_char(char32_t c) {
    std::string out;
    switch (c) {
        case '\'': return "'";
        // Unescaped, a slash would build a fraction, a comma or semicolon would separate arguments
        // inside a call, and brackets would be matched as delimiters.
        case '(': case ')': case ',': case '/': case ';': case '[': case ']': case '|':
        // A quotation mark, backslash or dollar sign would open a string, escape or end the math.
        case '"': case '\\': case '$':
        // A radical sign alone would take the next atom as its radicand.
        case U'\u221A': case U'\u221B': case U'\u221C':
            out += '\\';
            unicode::append_utf8(out, c);
            return out;
        case '~': return "med";
        default: break;
    }
    if (const std::string_view* name = unicode_typst_map().find(c)) return std::string(*name);
    unicode::append_utf8(out, c);
    return out;
}

// An unknown accent and one without a Typst function give the same empty result. For "dddot" a
// caller gets nothing here, but U+20DB from accent_combining_char.
std::optional<std::string_view> typst_accent_name(std::string_view name) {
    const AccentRow* row = find_accent(name);
    if (!row || row->function.empty()) return std::nullopt;
    return row->function;
}

// "overline" and "underline" are known accents but carry mark 0, so they give nothing here, just
// as an unknown name does.
std::optional<char32_t> accent_combining_char(std::string_view name) {
    const AccentRow* row = find_accent(name);
    if (!row || row->mark == 0) return std::nullopt;
    return row->mark;
}

// The operand is either a bare character or a command name without its backslash. Synonyms have a
// row each, so "le", "leq" and "leqslant" all give "lt.eq.not". An operand without a row gives
// nothing, and the caller has to render the negation some other way.
std::optional<std::string_view> typst_negation_name(std::string_view operand) {
    struct Row {
        std::string_view operand;
        std::string_view name;
    };
    static constexpr Row kRows[] = {
        {"<", "lt.not"}, {"=", "eq.not"}, {">", "gt.not"}, {"in", "in.not"}, {"ni", "in.rev.not"},
        {"owns", "in.rev.not"}, {"le", "lt.eq.not"}, {"leq", "lt.eq.not"}, {"leqslant", "lt.eq.not"},
        {"ge", "gt.eq.not"}, {"geq", "gt.eq.not"}, {"geqslant", "gt.eq.not"}, {"equiv", "equiv.not"},
        {"simeq", "tilde.eq.not"}, {"cong", "tilde.nequiv"}, {"prec", "prec.not"}, {"succ", "succ.not"},
        {"preceq", "prec.curly.eq.not"}, {"preccurlyeq", "prec.curly.eq.not"}, {"succeq", "succ.curly.eq.not"},
        {"succcurlyeq", "succ.curly.eq.not"}, {"subset", "subset.not"}, {"supset", "supset.not"},
        {"subseteq", "subset.eq.not"}, {"supseteq", "supset.eq.not"}, {"sqsubseteq", "subset.eq.sq.not"},
        {"sqsupseteq", "supset.eq.sq.not"}, {"approx", "approx.not"}, {"lesssim", "lt.tilde.not"},
        {"gtrsim", "gt.tilde.not"}, {"parallel", "parallel.not"},
    };
    for (const Row& row : kRows) {
        if (row.operand == operand) return row.name;
    }
    return std::nullopt;
}

}  // namespace varne
