// Office Math to TeX: one rule per structure element (fractions, scripts, radicals, accents,
// bars, group characters, functions, n-ary operators, delimiters, matrices, equation arrays),
// runs through the character command table, and every other element looked through.
#include "varne-readers/docx/omml.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "varne-core/unicode.h"
#include "varne-readers/tex_math_escape.h"

namespace varne {

namespace {

using namespace std::string_view_literals;

// A row of the tables below. Each table is ordered by character because lookup does a binary
// search. The views refer to string literals, so commands may be handed around without copying.
struct CharCommand {
    char32_t character;
    std::string_view command;
};

// Characters of run text that become commands; each command ends with one space.
constexpr CharCommand kCharCommands[] = {
    {0x00B1, "\\pm "sv},       {0x00D7, "\\times "sv},     {0x00F7, "\\div "sv},           {0x0393, "\\Gamma "sv},
    {0x0394, "\\Delta "sv},    {0x0398, "\\Theta "sv},     {0x039B, "\\Lambda "sv},        {0x03A0, "\\Pi "sv},
    {0x03A3, "\\Sigma "sv},    {0x03A6, "\\Phi "sv},       {0x03A8, "\\Psi "sv},           {0x03A9, "\\Omega "sv},
    {0x03B1, "\\alpha "sv},    {0x03B2, "\\beta "sv},      {0x03B3, "\\gamma "sv},         {0x03B4, "\\delta "sv},
    {0x03B5, "\\varepsilon "sv}, {0x03B6, "\\zeta "sv},    {0x03B7, "\\eta "sv},           {0x03B8, "\\theta "sv},
    {0x03BB, "\\lambda "sv},   {0x03BC, "\\mu "sv},        {0x03C0, "\\pi "sv},            {0x03C1, "\\rho "sv},
    {0x03C3, "\\sigma "sv},    {0x03C4, "\\tau "sv},       {0x03C6, "\\varphi "sv},        {0x03C7, "\\chi "sv},
    {0x03C8, "\\psi "sv},      {0x03C9, "\\omega "sv},     {0x2192, "\\to "sv},            {0x21D2, "\\Rightarrow "sv},
    {0x21D4, "\\Leftrightarrow "sv}, {0x2200, "\\forall "sv}, {0x2202, "\\partial "sv},    {0x2203, "\\exists "sv},
    {0x2205, "\\emptyset "sv}, {0x2207, "\\nabla "sv},     {0x2208, "\\in "sv},            {0x2209, "\\notin "sv},
    {0x2213, "\\mp "sv},       {0x221E, "\\infty "sv},     {0x2229, "\\cap "sv},           {0x222A, "\\cup "sv},
    {0x2248, "\\approx "sv},   {0x2260, "\\neq "sv},       {0x2261, "\\equiv "sv},         {0x2264, "\\leq "sv},
    {0x2265, "\\geq "sv},      {0x2282, "\\subset "sv},    {0x2286, "\\subseteq "sv},      {0x22C5, "\\cdot "sv},
};
// Guards against a row lost or added by accident; a deliberate change to the table has to change
// this count too.
static_assert(std::size(kCharCommands) == 52);

// No trailing space here, unlike the run commands: the accent is followed at once by the brace
// that braced writes.
constexpr CharCommand kAccents[] = {
    {0x00AF, "\\bar"sv},   {0x0300, "\\grave"sv}, {0x0301, "\\acute"sv},    {0x0303, "\\widetilde"sv}, {0x0304, "\\bar"sv},
    {0x0305, "\\overline"sv}, {0x0306, "\\breve"sv}, {0x0307, "\\dot"sv},       {0x0308, "\\ddot"sv},
    {0x030A, "\\mathring"sv}, {0x030C, "\\check"sv}, {0x20D7, "\\vec"sv},
};

// Also without a trailing space, since a script usually follows; nary_to_tex adds the space when
// there is none.
constexpr CharCommand kNaryOperators[] = {
    {0x220F, "\\prod"sv},     {0x2210, "\\coprod"sv},   {0x2211, "\\sum"sv},      {0x222C, "\\iint"sv},
    {0x222D, "\\iiint"sv},    {0x222E, "\\oint"sv},     {0x22C0, "\\bigwedge"sv}, {0x22C1, "\\bigvee"sv},
    {0x22C2, "\\bigcap"sv},   {0x22C3, "\\bigcup"sv},   {0x2A00, "\\bigodot"sv},  {0x2A01, "\\bigoplus"sv},
    {0x2A02, "\\bigotimes"sv}, {0x2A04, "\\biguplus"sv}, {0x2A06, "\\bigsqcup"sv},
};

// Delimiters that need a command of their own. Brackets, braces and plain characters are handled
// in omml_delimiter_command before this table is searched, and is_left_right_delimiter accepts
// every command listed here.
constexpr CharCommand kDelimiters[] = {
    {0x2016, "\\|"sv},      {0x2308, "\\lceil"sv},  {0x2309, "\\rceil"sv}, {0x230A, "\\lfloor"sv},
    {0x230B, "\\rfloor"sv}, {0x27E8, "\\langle"sv}, {0x27E9, "\\rangle"sv},
};

// Names that TeX has as commands. They are searched one by one, so their order does not matter.
constexpr std::string_view kFunctionNames[] = {
    "sin"sv, "cos"sv, "tan"sv, "cot"sv, "sec"sv, "csc"sv, "sinh"sv, "cosh"sv, "tanh"sv, "coth"sv, "arcsin"sv,
    "arccos"sv, "arctan"sv, "log"sv, "ln"sv, "lg"sv, "exp"sv, "lim"sv, "max"sv, "min"sv, "det"sv, "gcd"sv,
    "deg"sv, "dim"sv, "hom"sv, "ker"sv, "arg"sv, "sup"sv, "inf"sv, "liminf"sv, "limsup"sv,
};
static_assert(std::size(kFunctionNames) == 31);

// Strictly ascending, so a character listed twice fails as well as one out of place.
template <std::size_t N>
constexpr bool is_ascending(const CharCommand (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(table[i - 1].character < table[i].character)) return false;
    return true;
}
// Checked at compile time because a misplaced row would raise no error at run time: the binary
// search would just miss some characters.
static_assert(is_ascending(kCharCommands) && is_ascending(kAccents) && is_ascending(kNaryOperators) &&
              is_ascending(kDelimiters));

template <std::size_t N>
std::optional<std::string_view> lookup(const CharCommand (&table)[N], char32_t c) {
    const auto* it = std::lower_bound(std::begin(table), std::end(table), c,
                                      [](const CharCommand& e, char32_t v) { return e.character < v; });
    // lower_bound gives the first entry not below c, which may be a later character or the end of
    // the table, so equality still has to be tested.
    if (it == std::end(table) || it->character != c) return std::nullopt;
    return it->command;
}

std::string_view local_name(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Passing null through lets callers chain lookups, such as a property inside a property group, and
// test only the final result.
const XmlDomElement* child(const XmlDomElement* element, std::string_view name) {
    return element != nullptr ? find_child_by_local_name(element->children, name) : nullptr;
}

std::optional<std::string_view> value_of(const XmlDomElement* element) {
    // A missing element and a missing attribute both give none, while an attribute that is present
    // but empty gives an empty view. delimiter_to_tex relies on that difference.
    if (element == nullptr) return std::nullopt;
    return get_attribute_local(element->attributes, "val");
}

// The first character of the "val" of the property child `name` of `properties`.
std::optional<char32_t> property_char(const XmlDomElement& element, std::string_view properties, std::string_view name) {
    auto value = value_of(child(child(&element, properties), name));
    if (!value || value->empty()) return std::nullopt;
    // Only the first code point counts; anything after it in the value is ignored.
    return unicode::decode_utf8(*value, 0).code_point;
}

// This and omml_to_tex call each other, so the call depth follows the nesting of the formula. Text
// nodes are passed over here; text gets out only through run_to_tex.
void children_to_tex(const XmlDomElement& element, std::string& out) {
    for (const XmlDomNode& node : element.children)
        if (const XmlDomElement* c = node.get_if<XmlDomElement>()) omml_to_tex(*c, out);
}

// C(name): the element children of the first child `name`, with nothing around them.
void contents(const XmlDomElement& element, std::string_view name, std::string& out) {
    if (const XmlDomElement* c = child(&element, name)) children_to_tex(*c, out);
}

// B(name): the same in braces.
void braced(const XmlDomElement& element, std::string_view name, std::string& out) {
    // The braces are written even when the child is missing, so a command keeps its number of
    // arguments: a fraction without a denominator gives \frac{a}{}.
    out += '{';
    contents(element, name, out);
    out += '}';
}

// True when the TeX has a script outside any braces: another script on it would be a double
// one, which TeX refuses.
bool has_outer_script(std::string_view tex) {
    // Only depth 0 counts. "x^{2}" has an outer script; "{x^{2}}" and "\frac{a_{1}}{b}" have none.
    int depth = 0;
    for (std::size_t i = 0; i < tex.size(); ++i) {
        const char c = tex[i];
        if (c == '\\') {
            // Skipping one character keeps an escaped "\_" from being taken for a script and "\{"
            // from changing the depth. The remaining letters of a command are harmless.
            ++i;  // an escaped character or the first letter of a command
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if ((c == '^' || c == '_') && depth == 0) {
            return true;
        }
    }
    return false;
}

// The base of a script: C(e), braced when it carries a script of its own.
void script_base(const XmlDomElement& element, std::string& out) {
    // The base is built apart because the need for braces shows only once it is complete: a power
    // of x^{2} becomes {x^{2}}^{3}, while a plain x stays x^{3}.
    std::string base;
    contents(element, "e", base);
    if (has_outer_script(base)) out.append("{").append(base).append("}");
    else out += base;
}

// A string of its own lets callers test whether a part produced any TeX at all. A null element
// gives an empty one.
std::string converted(const XmlDomElement* element) {
    std::string out;
    if (element != nullptr) omml_to_tex(*element, out);
    return out;
}

void run_to_tex(const XmlDomElement& run, std::string& out) {
    std::string text;
    append_text_content(run, text);
    std::size_t plain = 0;  // start of the characters not yet written
    // Plain stretches go through the escaper in one piece and commands are written around it,
    // since their backslashes must not be escaped. For "aπb" the loop writes "a", then "\pi ",
    // moves plain past the two bytes of π, and the last line adds "b". The loop advances by the
    // decoded length, so that must never be zero.
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (auto command = lookup(kCharCommands, d.code_point)) {
            append_tex_math_escaped(std::string_view(text).substr(plain, i - plain), out);
            out += *command;
            plain = i + d.length;
        }
        i += d.length;
    }
    append_tex_math_escaped(std::string_view(text).substr(plain), out);
}

// The function name of "func". A lower or upper limit in the name takes the name rule for its
// base, so Word's lim below n -> infinity reads \lim_{n\to \infty }.
std::string function_name_tex(const XmlDomElement* name) {
    if (name == nullptr) return {};
    std::string out;
    bool has_limit = false;
    for (const XmlDomNode& node : name->children) {
        const XmlDomElement* c = node.get_if<XmlDomElement>();
        if (c == nullptr) continue;
        const std::string_view kind = local_name(c->name);
        if (kind == "limLow" || kind == "limUpp") {
            has_limit = true;
            // The base is collected without braces so that omml_function_name sees the bare name
            // and can match it: "lim" becomes \lim before the script is attached.
            std::string base;
            contents(*c, "e", base);
            out += omml_function_name(base);
            out += kind == "limLow" ? '_' : '^';
            braced(*c, "lim", out);
        } else {
            omml_to_tex(*c, out);
        }
    }
    // Without a limit the pieces are joined before the name is looked up, so "sin" split over two
    // runs still becomes \sin. With a limit the name rule has already been applied to the base.
    return has_limit ? out : omml_function_name(out);
}

bool is_left_right_delimiter(std::string_view command) {
    // Expects the output of omml_delimiter_command, not the raw character: a brace arrives as "\{"
    // and an empty delimiter as ".".
    static constexpr std::string_view kValid[] = {"("sv, ")"sv, "["sv, "]"sv, "/"sv, "|"sv, "."sv, "<"sv, ">"sv,
                                                  "\\{"sv, "\\}"sv, "\\lbrack"sv, "\\rbrack"sv, "\\|"sv};
    if (std::find(std::begin(kValid), std::end(kValid), command) != std::end(kValid)) return true;
    for (const CharCommand& d : kDelimiters)
        if (d.command == command) return true;
    return false;
}

void delimiter_to_tex(const XmlDomElement& element, std::string& out) {
    // Parentheses are the defaults for a missing property. A property that is present but empty
    // replaces them with an empty view, which omml_delimiter_command turns into ".", an invisible
    // delimiter.
    std::string_view begin = "(";
    std::string_view end = ")";
    std::optional<std::string_view> separator;
    if (const XmlDomElement* props = child(&element, "dPr")) {
        if (auto v = value_of(child(props, "sepChr"))) separator = *v;
        if (auto v = value_of(child(props, "begChr"))) begin = *v;
        if (auto v = value_of(child(props, "endChr"))) end = *v;
    }
    std::vector<const XmlDomElement*> parts;
    for (const XmlDomNode& node : element.children)
        if (const XmlDomElement* c = node.get_if<XmlDomElement>(); c != nullptr && local_name(c->name) == "e")
            parts.push_back(c);
    auto is_plain_char = [](std::string_view t) { return t.size() == 1 && "()[]|"sv.find(t[0]) != std::string_view::npos; };
    // The short form without \left and \right is for a single part between simple one-character
    // delimiters. An empty delimiter has size 0 and so never qualifies.
    bool plain = parts.size() <= 1 && is_plain_char(begin) && is_plain_char(end);
    if (plain && !parts.empty()) {
        // Any element other than a run, such as a fraction, may be taller than the line, so it
        // calls for delimiters that stretch.
        for (const XmlDomNode& node : parts.front()->children)
            if (const XmlDomElement* c = node.get_if<XmlDomElement>(); c != nullptr && local_name(c->name) != "r")
                plain = false;
    }
    if (plain) {
        const std::string open = omml_delimiter_command(begin);
        out += open;
        // A command that ends in a letter needs a space or it would swallow the text after it: "["
        // before x has to give "\lbrack x", not "\lbrackx". "(" needs none.
        if (open.front() == '\\' && ((open.back() >= 'a' && open.back() <= 'z') || (open.back() >= 'A' && open.back() <= 'Z')))
            out += ' ';
        if (!parts.empty()) omml_to_tex(*parts.front(), out);
        out += omml_delimiter_command(end);
        return;
    }
    // \left and \right take only delimiters; any other character stays as text beside an
    // invisible one.
    const std::string open = omml_delimiter_command(begin);
    if (is_left_right_delimiter(open)) {
        out += "\\left";
        out += open;
        out += ' ';
    } else {
        // TeX wants every \left paired with a \right, so "." keeps the pair complete while the odd
        // character is written as ordinary content.
        out += "\\left. ";
        out += open;
        out += ' ';
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // A missing separator means a bar, which \middle stretches to the height of the group.
            // Any other, such as a comma, is written as escaped text.
            if (!separator || *separator == "|") out += " \\middle| ";
            else append_tex_math_escaped(*separator, out);
        }
        omml_to_tex(*parts[i], out);
    }
    const std::string close = omml_delimiter_command(end);
    if (is_left_right_delimiter(close)) {
        out += " \\right";
        out += close;
    } else {
        // The mirror of the opening case: the invisible \right closes the group first and the
        // character follows it.
        out += " \\right.";
        out += close;
    }
}

void nary_to_tex(const XmlDomElement& element, std::string& out) {
    // The integral is used both when no character is given and when the one given is not in the
    // table.
    std::string_view op = "\\int";
    if (auto c = property_char(element, "naryPr", "chr"))
        if (auto mapped = lookup(kNaryOperators, *c)) op = *mapped;
    out += op;
    const std::string lower = converted(child(&element, "sub"));
    const std::string upper = converted(child(&element, "sup"));
    // The test is on the converted text, so a limit that is present but empty leaves no empty
    // script behind. With limits i and n a sum over x gives \sum_{i}^{n}x.
    if (!lower.empty()) out.append("_{").append(lower).append("}");
    if (!upper.empty()) out.append("^{").append(upper).append("}");
    // With no script to end the command, the space keeps \int and a following x from running
    // together as \intx.
    if (lower.empty() && upper.empty()) out += ' ';
    out += converted(child(&element, "e"));
}

// Rows of the children named `name` (or of each "mr" row's cells), joined by " \\" and a line end.
void rows_to_tex(const XmlDomElement& element, bool matrix, std::string& out) {
    bool first = true;
    for (const XmlDomNode& node : element.children) {
        const XmlDomElement* row = node.get_if<XmlDomElement>();
        if (row == nullptr || local_name(row->name) != (matrix ? "mr" : "e")) continue;
        // Written before every row but the first, so there is no break after the last. With the
        // cell rule below, a two by two matrix gives "a & b \\", a line end, then "c & d".
        if (!first) out += " \\\\\n";
        first = false;
        if (!matrix) {
            omml_to_tex(*row, out);
            continue;
        }
        bool first_cell = true;
        for (const XmlDomNode& cell_node : row->children) {
            const XmlDomElement* cell = cell_node.get_if<XmlDomElement>();
            if (cell == nullptr || local_name(cell->name) != "e") continue;
            if (!first_cell) out += " & ";
            first_cell = false;
            omml_to_tex(*cell, out);
        }
    }
}

}  // namespace

std::string omml_function_name(std::string_view text) {
    // The whole trimmed text has to match: "sin " gives \sin, while "sinx" or any other name comes
    // back trimmed but without a backslash.
    const std::string_view trimmed = unicode::trim_white_space(text);
    for (std::string_view name : kFunctionNames)
        if (trimmed == name) return "\\" + std::string(name);
    return std::string(trimmed);
}

std::string omml_delimiter_command(std::string_view text) {
    // "." is TeX's invisible delimiter. Because of this an empty input still gives a non-empty
    // command.
    if (text.empty()) return ".";
    if (text == "(" || text == ")" || text == "/" || text == "|") return std::string(text);
    if (text == "[") return "\\lbrack";
    if (text == "]") return "\\rbrack";
    if (text == "{") return "\\{";
    if (text == "}") return "\\}";
    const unicode::Decoded d = unicode::decode_utf8(text, 0);
    // The table is consulted only when the text is exactly one character; longer text falls
    // through to escaping.
    if (d.length == text.size())
        if (auto mapped = lookup(kDelimiters, d.code_point)) return std::string(*mapped);
    std::string out;
    append_tex_math_escaped(text, out);
    return out;
}

// Appends the TeX of one element to out, choosing the rule by local name, so the namespace prefix
// does not matter. The rules call back into this function for their parts. Text already in out is
// never changed.
void omml_to_tex(const XmlDomElement& element, std::string& out) {
    const std::string_view name = local_name(element.name);
    if (name == "f") {
        out += "\\frac";
        braced(element, "num", out);
        braced(element, "den", out);
    } else if (name == "sSup") {
        script_base(element, out);
        out += '^';
        braced(element, "sup", out);
    } else if (name == "sSub") {
        script_base(element, out);
        out += '_';
        braced(element, "sub", out);
    } else if (name == "sSubSup") {
        script_base(element, out);
        out += '_';
        braced(element, "sub", out);
        out += '^';
        braced(element, "sup", out);
    } else if (name == "sPre") {
        // The empty group gives the scripts a base of their own; without it they would attach to
        // whatever was written before.
        out += "{}_";
        braced(element, "sub", out);
        out += '^';
        braced(element, "sup", out);
        contents(element, "e", out);
    } else if (name == "limLow" || name == "limUpp") {
        script_base(element, out);
        out += name == "limLow" ? '_' : '^';
        braced(element, "lim", out);
    } else if (name == "rad") {
        // An empty or missing degree means a square root, so the optional argument is left out
        // instead of being written as "[]".
        const std::string degree = converted(child(&element, "deg"));
        if (!degree.empty()) out.append("\\sqrt[").append(degree).append("]");
        else out += "\\sqrt";
        braced(element, "e", out);
    } else if (name == "acc") {
        // The hat stands for a missing character and for one the accent table does not know.
        std::string_view command = "\\widehat";
        if (auto c = property_char(element, "accPr", "chr"))
            if (auto mapped = lookup(kAccents, *c)) command = *mapped;
        out += command;
        braced(element, "e", out);
    } else if (name == "bar") {
        // A missing position compares unequal to "top", so the bar goes below by default.
        const bool top = value_of(child(child(&element, "barPr"), "pos")) == "top";
        out += top ? "\\overline" : "\\underline";
        braced(element, "e", out);
    } else if (name == "groupChr") {
        auto value = value_of(child(child(&element, "groupChrPr"), "chr"));
        // U+23DF is the bottom brace, and a missing character means the same. Every other
        // character gives the brace above.
        const bool under = !value || value->starts_with("\u23DF");
        out += under ? "\\underbrace" : "\\overbrace";
        braced(element, "e", out);
    } else if (name == "func") {
        out += function_name_tex(child(&element, "fName"));
        // The space ends the command: \sin followed directly by x would read as \sinx.
        out += ' ';
        out += converted(child(&element, "e"));
    } else if (name == "nary") {
        nary_to_tex(element, out);
    } else if (name == "d") {
        delimiter_to_tex(element, out);
    } else if (name == "m") {
        out += "\\begin{matrix}\n";
        rows_to_tex(element, true, out);
        out += "\n\\end{matrix}";
    } else if (name == "eqArr") {
        // An equation array has a single column, set flush right; its rows are the "e" children,
        // whereas a matrix finds its cells one level down in "mr".
        out += "\\begin{array}{r}\n";
        rows_to_tex(element, false, out);
        out += "\n\\end{array}";
    } else if (name == "r" || name == "t") {
        run_to_tex(element, out);
    } else {
        // Wrappers and unknown elements add nothing themselves, but the math inside them is kept.
        children_to_tex(element, out);
    }
}

// Applies the rule of the element itself, whereas omml_math_to_tex starts from its children.
std::string omml_element_to_string(const XmlDomElement& element) { return converted(&element); }

std::string omml_math_to_tex(const XmlDomElement& math) {
    std::string out;
    // The outer element is taken as a mere container: its own name is not looked at, and its
    // children are written one after another with nothing between them.
    children_to_tex(math, out);
    return out;
}

}  // namespace varne
