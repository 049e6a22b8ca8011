// The MathML vocabularies: Greek letters, function names, operators, limits, accents,
// enclosures and space widths, each looked up by its whole text.
#include "varne-readers/mathml/mathml_tables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-core/white_space_words.h"
#include "varne-readers/tex_math_escape.h"

namespace varne {

namespace {

// Maps MathML token text and attribute values to TeX by exact comparison with constant tables.
// Greek letters and operators are searched on token elements, so they go through sorted copies
// built on first use, while the shorter lists are scanned in order. Text that no table knows goes
// through append_tex_math_escaped, so identifiers and operators still give output. Space widths
// take two steps: mspace_width_to_mu reads the attribute and tex_space_for_mu writes the command.
// Table strings are literals, so views of them stay valid for the whole run.
constexpr MathmlTableEntry kGreek[] = {
    {"\u03B1", "\\alpha"},   {"\u03B2", "\\beta"},  {"\u03B3", "\\gamma"},   {"\u03B4", "\\delta"},
    {"\u03B5", "\\epsilon"}, {"\u03B6", "\\zeta"},  {"\u03B7", "\\eta"},     {"\u03B8", "\\theta"},
    {"\u03B9", "\\iota"},    {"\u03BA", "\\kappa"}, {"\u03BB", "\\lambda"},  {"\u03BC", "\\mu"},
    {"\u03BD", "\\nu"},      {"\u03BE", "\\xi"},    {"\u03C0", "\\pi"},      {"\u03C1", "\\rho"},
    {"\u03C3", "\\sigma"},   {"\u03C4", "\\tau"},   {"\u03C5", "\\upsilon"}, {"\u03C6", "\\phi"},
    {"\u03C7", "\\chi"},     {"\u03C8", "\\psi"},   {"\u03C9", "\\omega"},   {"\u0393", "\\Gamma"},
    {"\u0394", "\\Delta"},   {"\u0398", "\\Theta"}, {"\u039B", "\\Lambda"},  {"\u039E", "\\Xi"},
    {"\u03A0", "\\Pi"},      {"\u03A3", "\\Sigma"}, {"\u03A6", "\\Phi"},     {"\u03A8", "\\Psi"},
    {"\u03A9", "\\Omega"},
};

// The names stand without a backslash because the lookup compares them with raw MathML text, and
// the callers then put a backslash in front. A name belongs here only if the TeX command is
// spelled the same way. One that also takes limits needs a second entry, with its backslash, in
// kLimitsOperators.
constexpr std::string_view kFunctionNames[] = {
    "ln",  "lg",  "Pr",  "sin", "cos", "tan", "cot", "sec", "csc",  "log",  "exp",  "lim",    "max",    "min",    "sup",    "inf",
    "det", "dim", "gcd", "hom", "ker", "arg", "deg", "sinh", "cosh", "tanh", "coth", "arcsin", "arccos", "arctan", "limsup", "liminf",
};

// The order of entries is free, since SortedTable sorts its own copy, but keys must be unique: the
// search returns one entry and the sort is not stable. Leaving out the third field means the
// operator is written without spaces around it.
constexpr MathmlTableEntry kOperators[] = {
    // Relations and binary operators: written with a space on each side.
    {"+", "+", true},
    {"-", "-", true},
    {"<", "<", true},
    {"=", "=", true},
    {">", ">", true},
    {"\u00B1", "\\pm", true},
    {"\u00B7", "\\cdot", true},
    {"\u00D7", "\\times", true},
    {"\u00F7", "\\div", true},
    {"\u2020", "\\dagger", true},
    {"\u2021", "\\ddagger", true},
    {"\u2208", "\\in", true},
    {"\u2209", "\\notin", true},
    {"\u220B", "\\ni", true},
    {"\u2212", "-", true},
    {"\u2213", "\\mp", true},
    {"\u2216", "\\smallsetminus", true},
    {"\u2217", "\\ast", true},
    {"\u2218", "\\circ", true},
    {"\u2219", "\\bullet", true},
    {"\u221D", "\\propto", true},
    {"\u2223", "\\mid", true},
    {"\u2224", "\\nmid", true},
    {"\u2225", "\\parallel", true},
    {"\u2226", "\\nparallel", true},
    {"\u2227", "\\land", true},
    {"\u2228", "\\vee", true},
    {"\u2229", "\\cap", true},
    {"\u222A", "\\cup", true},
    {"\u2245", "\\cong", true},
    {"\u2248", "\\approx", true},
    {"\u224D", "\\asymp", true},
    {"\u2250", "\\doteq", true},
    {"\u2252", "\\fallingdotseq", true},
    {"\u2253", "\\risingdotseq", true},
    {"\u2260", "\\neq", true},
    {"\u2261", "\\equiv", true},
    {"\u2264", "\\leq", true},
    {"\u2265", "\\geq", true},
    {"\u226A", "\\ll", true},
    {"\u226B", "\\gg", true},
    {"\u226C", "\\between", true},
    {"\u227A", "\\prec", true},
    {"\u227B", "\\succ", true},
    {"\u2282", "\\subset", true},
    {"\u2283", "\\supset", true},
    {"\u2286", "\\subseteq", true},
    {"\u2287", "\\supseteq", true},
    {"\u228A", "\\subsetneq", true},
    {"\u228B", "\\supsetneq", true},
    {"\u2295", "\\oplus", true},
    {"\u2296", "\\ominus", true},
    {"\u2297", "\\otimes", true},
    {"\u2298", "\\oslash", true},
    {"\u2299", "\\odot", true},
    {"\u22C5", "\\cdot", true},
    {"\u22C6", "\\star", true},
    // Symbols, arrows and large operators: written as they are.
    {"\u00AC", "\\neg"},
    {"\u2032", "'"},
    {"\u2113", "\\ell"},
    {"\u2118", "\\wp"},
    {"\u2135", "\\aleph"},
    {"\u2190", "\\leftarrow"},
    {"\u2192", "\\rightarrow"},
    {"\u2194", "\\leftrightarrow"},
    {"\u21A6", "\\mapsto"},
    {"\u21D0", "\\Leftarrow"},
    {"\u21D2", "\\Rightarrow"},
    {"\u21D4", "\\Leftrightarrow"},
    {"\u2200", "\\forall"},
    {"\u2202", "\\partial"},
    {"\u2203", "\\exists"},
    {"\u2205", "\\varnothing"},
    {"\u2207", "\\nabla"},
    {"\u220F", "\\prod"},
    {"\u2210", "\\coprod"},
    {"\u2211", "\\sum"},
    {"\u221A", "\\sqrt{}"},
    {"\u221E", "\\infty"},
    {"\u2220", "\\angle"},
    {"\u222B", "\\int"},
    {"\u222C", "\\iint"},
    {"\u222D", "\\iiint"},
    {"\u222E", "\\oint"},
    {"\u22A5", "\\bot"},
    {"\u22C0", "\\bigwedge"},
    {"\u22C1", "\\bigvee"},
    {"\u22C2", "\\bigcap"},
    {"\u22C3", "\\bigcup"},
    {"\u25A1", "\\square"},
    {"\u2660", "\\spadesuit"},
    {"\u2661", "\\heartsuit"},
    {"\u2662", "\\diamondsuit"},
    {"\u2663", "\\clubsuit"},
    {"\u2A00", "\\bigodot"},
    {"\u2A01", "\\bigoplus"},
    {"\u2A02", "\\bigotimes"},
    {"\u2A04", "\\biguplus"},
    {"\u2A06", "\\bigsqcup"},
};

// These are finished TeX strings, backslash included, because they are compared with a base that
// is already converted. An operator marked as spaced in kOperators would arrive with a space on
// each side and never match, so entries here must come from unspaced operators or function names.
constexpr std::string_view kLimitsOperators[] = {
    "\\sum",     "\\prod",      "\\coprod",    "\\int",      "\\iint",    "\\iiint",  "\\oint",
    "\\bigcup",  "\\bigcap",    "\\bigvee",    "\\bigwedge", "\\bigodot", "\\bigoplus", "\\bigotimes",
    "\\biguplus", "\\bigsqcup", "\\lim",       "\\limsup",   "\\liminf",  "\\max",    "\\min",
    "\\sup",     "\\inf",       "\\det",       "\\gcd",      "\\Pr",
};

// Spacing and combining forms of a mark can both be listed: U+02C7 and U+030C each give "\check".
// The commands carry no braces, so the caller must add the argument.
constexpr MathmlTableEntry kAccents[] = {
    {"^", "\\hat"},
    {"\u00AF", "\\overline"},
    {"\u02C7", "\\check"},
    {"\u02D8", "\\breve"},
    {"\u0300", "\\grave"},
    {"\u0301", "\\acute"},
    {"\u0302", "\\widehat"},
    {"\u0303", "\\widetilde"},
    {"\u0304", "\\bar"},
    {"\u0305", "\\overline"},
    {"\u0306", "\\breve"},
    {"\u0307", "\\dot"},
    {"\u0308", "\\ddot"},
    {"\u030A", "\\mathring"},
    {"\u030C", "\\check"},
    {"\u203E", "\\bar"},
    {"\u20D6", "\\overleftarrow"},
    {"\u20D7", "\\overrightarrow"},
    {"\u20DB", "\\dddot"},
    {"\u20DC", "\\ddddot"},
    {"\u23B4", "\\overbracket"},
    {"\u23DE", "\\overbrace"},
};

// Widths are in mu, of which 18 make one em, so thinmathspace is 3/18 em. Negative names mirror
// the positive ones.
struct NamedWidth {
    std::string_view name;
    std::int32_t mu;
};
constexpr NamedWidth kNamedWidths[] = {
    {"veryverythinmathspace", 1},           {"verythinmathspace", 2},
    {"thinmathspace", 3},                   {"mediummathspace", 4},
    {"thickmathspace", 5},                  {"verythickmathspace", 6},
    {"veryverythickmathspace", 7},          {"negativeveryverythinmathspace", -1},
    {"negativeverythinmathspace", -2},      {"negativethinmathspace", -3},
    {"negativemediummathspace", -4},        {"negativethickmathspace", -5},
    {"negativeverythickmathspace", -6},     {"negativeveryverythickmathspace", -7},
};

// A table sorted by key once, for the lookups on every token element.
class SortedTable {
public:
    explicit SortedTable(std::span<const MathmlTableEntry> entries) : entries_(entries.begin(), entries.end()) {
        // The binary search in find needs exactly this order, so both comparisons must stay the
        // same if either changes.
        std::sort(entries_.begin(), entries_.end(),
                  [](const MathmlTableEntry& a, const MathmlTableEntry& b) { return a.key < b.key; });
    }
    // The pointer refers into entries_ and lives as long as the table, which for the two static
    // tables is until the program ends. A missing key gives null.
    const MathmlTableEntry* find(std::string_view key) const noexcept {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const MathmlTableEntry& e, std::string_view k) { return e.key < k; });
        // lower_bound stops at the first key that is not smaller than the one sought, so a miss
        // lands on a neighbour or on the end. Both tests are needed before the entry can be used.
        return (it != entries_.end() && it->key == key) ? &*it : nullptr;
    }

private:
    // Filled and sorted in the constructor and not changed afterwards, so pointers returned by
    // find keep their target and concurrent lookups need no lock.
    std::vector<MathmlTableEntry> entries_;
};

const SortedTable& greek_table() {
    // A function-local static is built on the first call, and the language makes that first
    // construction thread-safe. Later calls cost only the search.
    static const SortedTable table{kGreek};
    return table;
}
const SortedTable& operator_table() {
    static const SortedTable table{kOperators};
    return table;
}

// Covers function application, invisible times, invisible separator and invisible plus. They carry
// meaning but no ink, so they have to be caught before the escaping fallback would write them out.
bool is_invisible_operator(std::string_view text) noexcept {
    return text == "\u2061" || text == "\u2062" || text == "\u2063" || text == "\u2064";
}

}  // namespace

// The text must already be trimmed, since " sin " with its spaces would miss both lookups and be
// escaped as ordinary text.
std::string mathml_identifier_to_tex(std::string_view text) {
    if (text.empty()) return {};
    if (const MathmlTableEntry* greek = greek_table().find(text)) return std::string(greek->tex);
    if (is_tex_function_name(text)) return "\\" + std::string(text);
    std::string out;
    append_tex_math_escaped(text, out);
    return out;
}

// The returned view points either at a table literal or into fallback_storage, so the caller must
// keep that string alive and unchanged while using the result. A table hit leaves the storage
// untouched.
TexOperator mathml_operator_tex(std::string_view text, std::string& fallback_storage) {
    if (const MathmlTableEntry* op = operator_table().find(text)) return {op->tex, op->spaced};
    // The escaping function appends, so text left from an earlier call with the same storage would
    // otherwise end up in this result.
    fallback_storage.clear();
    append_tex_math_escaped(text, fallback_storage);
    return {fallback_storage, false};
}

std::string mathml_mo_to_tex(std::string_view text) {
    if (text.empty() || is_invisible_operator(text)) return {};
    // A function name can arrive as an operator too: "lim" becomes "\lim", which is the form
    // is_tex_limits_operator recognises when the element is the base of an underscript.
    if (is_tex_function_name(text)) return "\\" + std::string(text);
    // Declared before op and kept until the return, because op.tex may be a view into it.
    std::string storage;
    const TexOperator op = mathml_operator_tex(text, storage);
    if (!op.spaced) return std::string(op.tex);
    std::string out;
    out.reserve(op.tex.size() + 2);
    out += ' ';
    out += op.tex;
    out += ' ';
    return out;
}

bool is_tex_function_name(std::string_view text) noexcept {
    return std::find(std::begin(kFunctionNames), std::end(kFunctionNames), text) != std::end(kFunctionNames);
}

// Only a lone command matches: "\sum" does, "\sum x" does not. A base made of more than the
// operator therefore gets no limits.
bool is_tex_limits_operator(std::string_view tex) noexcept {
    return std::find(std::begin(kLimitsOperators), std::end(kLimitsOperators), tex) != std::end(kLimitsOperators);
}

std::optional<std::string_view> tex_accent_for(std::string_view over_text) noexcept {
    for (const MathmlTableEntry& e : kAccents) {
        if (e.key == over_text) return e.tex;
    }
    return std::nullopt;
}

// The notation is a list of words whose order and repetition do not matter, and unknown words are
// ignored. Strikes win over a box, so "box updiagonalstrike" gives "\cancel" and the box is
// dropped.
std::optional<std::string_view> tex_enclosure_for(std::string_view notation) noexcept {
    bool up = false;
    bool down = false;
    bool box = false;
    unicode::for_each_white_space_word(notation, [&](std::string_view word) {
        up = up || word == "updiagonalstrike";
        down = down || word == "downdiagonalstrike";
        box = box || word == "box";
    });
    // Has to come before the single strikes, or a cross made of both would be written as only one
    // of them.
    if (up && down) return "\\xcancel";
    if (down) return "\\bcancel";
    if (up) return "\\cancel";
    if (box) return "\\boxed";
    return std::nullopt;
}

// Accepts a named space or a decimal number directly followed by "em", so "0.5em" gives 9 and
// "thinmathspace" gives 3. Other units and surrounding white space give no value, and the caller
// decides what that means.
std::optional<std::int32_t> mspace_width_to_mu(std::string_view width) noexcept {
    for (const NamedWidth& w : kNamedWidths) {
        if (w.name == width) return w.mu;
    }
    if (!width.ends_with("em")) return std::nullopt;
    const std::string_view number = width.substr(0, width.size() - 2);
    // A bare "em" leaves nothing to parse. A leading plus is refused here, as from_chars does not
    // accept one either.
    if (number.empty() || number.front() == '+') return std::nullopt;
    // Decimal notation only: sign, digits with an optional point and fraction, optional exponent.
    std::size_t i = number.front() == '-' ? 1 : 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" fail.
    // Checking the form by hand also keeps out "inf" and "nan", which from_chars would accept.
    std::size_t digits = 0;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
        // An exponent mark needs at least one digit after its optional sign, so "1e" and "1e+" are
        // refused.
        if (i == start) return std::nullopt;
    }
    if (i != number.size()) return std::nullopt;
    double value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars leaves value unchanged in this case, so the exponent sign in the text has to tell
    // too small from too large: "1e-999em" gives 0, "1e999em" gives no width.
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: a negative exponent makes it zero, any other is infinite.
        const std::size_t e = number.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-') return 0;
        return std::nullopt;
    }
    if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    // Rounding to whole mu: "0.25em" is 4.5 and becomes 4, "0.75em" is 13.5 and becomes 14.
    const double mu = std::nearbyint(value * 18.0);  // ties to even in the default rounding mode
    // Casting a double outside the range of int32_t is undefined behaviour, so the value is
    // limited before the cast: "10000000000em" gives 2147483647.
    if (!std::isfinite(mu) || mu >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (mu <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(mu);
}

// Widths with a short TeX command use it, zero gives an empty string, and the rest are spelled
// out: 9 gives "\mspace{9mu}".
std::string tex_space_for_mu(std::int32_t mu) {
    switch (mu) {
        case -3: return "\\!";
        case 0: return {};
        case 3: return "\\,";
        // The converter appends a space to this result, which completes the lone backslash to a
        // control space. Used without that space, it would escape whatever comes next.
        case 4: return "\\";
        case 5: return "\\;";
        case 18: return "\\quad";
        case 36: return "\\qquad";
        default: break;
    }
    std::array<char, 16> digits{};
    // The longest value, -2147483648, takes 11 characters, so the 16 in the buffer suffice and the
    // error code needs no check.
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), mu);
    std::string out = "\\mspace{";
    out.append(digits.data(), r.ptr);
    out += "mu}";
    return out;
}

// These views show the constant arrays in their written order, not the sorted copies the lookups
// use.
std::span<const MathmlTableEntry> mathml_greek_letters() noexcept { return kGreek; }
std::span<const MathmlTableEntry> mathml_operators() noexcept { return kOperators; }
std::span<const MathmlTableEntry> mathml_accents() noexcept { return kAccents; }
std::span<const std::string_view> tex_function_names() noexcept { return kFunctionNames; }
std::span<const std::string_view> tex_limits_operators() noexcept { return kLimitsOperators; }

}  // namespace varne
