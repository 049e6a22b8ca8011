// LaTeX code: highlighted "Shaded" environments, verbatim and listings code blocks, and inline
// code.
#include <algorithm>
#include <charconv>

#include "varne-core/unicode.h"
#include "varne-highlight/highlight_output.h"
#include "varne-highlight/highlighter.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/latex/latex_internal.h"

namespace varne {

namespace {

// Turns code blocks and inline code into LaTeX source. Blocks have two routes:
// render_highlighted_latex_code colours tokens and gives nullopt when it has no highlighter or no
// class to work with, while render_latex_code_block yields text for every input, falling back to
// escaped lines when the code holds its own end marker. Inline code tries highlighting, then
// \lstinline, then \texttt, and takes the first form that fits. Classes pick the language in both
// worlds, through the highlighter's support test or the sorted listings table. Nothing is kept
// between calls.
std::string_view without_trailing_line_feed(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

bool is_numbered(const Attr& attr) {
    return std::any_of(attr.classes.begin(), attr.classes.end(), [](const SmallString& c) {
        return c.view() == "numberLines" || c.view() == "number-lines";
    });
}

// Empty text counts as white space, since the loop never runs, so an empty Normal token gets no
// wrapper either.
bool is_white_space_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = unicode::decode_utf8(text, i);
        if (!unicode::is_white_space(c)) return false;
        i += length;
    }
    return true;
}

// The value of a listings option: bare when it is letters and digits, else braced and escaped.
void append_listing_value(std::string& out, std::string_view value) {
    // all_of holds on an empty range, so the emptiness test is what sends an empty value to the
    // braced form, giving "{}". "10pt" stays bare, while "a,b" becomes "{a,b}", because a bare
    // comma would start the next option.
    const bool bare = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (bare) {
        out += value;
        return;
    }
    out.push_back('{');
    append_latex_text(out, value, false, true);
    out.push_back('}');
}

// A listings option key is written as it is; one that holds anything but letters could end the
// option list or the environment, so such keys are left out.
bool is_listing_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// "startFrom" read strictly: an optional sign and digits that fit 64 bits.
std::optional<std::int64_t> listing_first_number(const Attr& attr) {
    // The first startFrom decides: if its value is malformed the result is nullopt, and a later
    // duplicate is not looked at.
    for (const auto& [key, value] : attr.attributes) {
        if (key.view() != "startFrom") continue;
        std::string_view text = value.view();
        bool negative = false;
        // from_chars accepts a leading minus but not a plus, so the sign is taken off here and
        // only a minus is put back. "+7" gives 7; a lone "-" leaves nothing and is refused below.
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            negative = text[0] == '-';
            text.remove_prefix(1);
        }
        // Checking the digits after one sign is removed also refuses a second sign, as in "--5".
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Parse with the sign so that the smallest value fits.
        std::string signed_text = negative ? "-" : "";
        // -9223372036854775808 parses this way, while its digits alone would exceed the largest
        // positive value by one.
        signed_text += text;
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), number);
        // Digits beyond 64 bits set ec, and the number is dropped rather than clamped.
        if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// One row maps a lower-case class to the text written after "language=". Names with characters
// beyond letters and digits carry their braces already, as in "{C++}", because callers write the
// name unchanged. Both views point at string literals, so a name handed out stays valid for the
// whole run.
struct ListingsLanguage {
    std::string_view class_name;
    std::string_view name;
};

// Sorted by class name for binary search.
constexpr ListingsLanguage kListingsLanguages[] = {
    {"abap", "ABAP"},           {"acsl", "ACSL"},
    {"ada", "Ada"},             {"algol", "Algol"},
    {"ant", "Ant"},             {"assembler", "Assembler"},
    {"awk", "Awk"},             {"bash", "bash"},
    {"c", "C"},                 {"c++", "{C++}"},
    {"cil", "CIL"},             {"clean", "Clean"},
    {"cobol", "Cobol"},         {"comal80", "Comal80"},
    {"command.com", "{command.com}"}, {"commonlisp", "Lisp"},
    {"comsol", "Comsol"},       {"cpp", "{C++}"},
    {"cs", "C"},                {"csh", "csh"},
    {"delphi", "Delphi"},       {"eiffel", "Eiffel"},
    {"elan", "Elan"},           {"erlang", "erlang"},
    {"euphoria", "Euphoria"},   {"fortran", "Fortran"},
    {"gap", "GAP"},             {"gcl", "GCL"},
    {"gnuassembler", "Assembler"}, {"gnuplot", "Gnuplot"},
    {"go", "Go"},               {"hansl", "hansl"},
    {"haskell", "Haskell"},     {"html", "HTML"},
    {"idl", "IDL"},             {"inform", "inform"},
    {"java", "Java"},           {"jvmis", "JVMIS"},
    {"ksh", "ksh"},             {"latex", "TeX"},
    {"lingo", "Lingo"},         {"lisp", "Lisp"},
    {"llvm", "LLVM"},           {"logo", "Logo"},
    {"lua", "Lua"},             {"make", "make"},
    {"makefile", "make"},       {"mathematica", "Mathematica"},
    {"matlab", "Matlab"},       {"mercury", "Mercury"},
    {"metapost", "MetaPost"},   {"miranda", "Miranda"},
    {"mizar", "Mizar"},         {"ml", "ML"},
    {"modula2", "{Modula-2}"},  {"monobasic", "Basic"},
    {"mupad", "MuPAD"},         {"nastran", "NASTRAN"},
    {"oberon2", "{Oberon-2}"},  {"objective-c", "C"},
    {"objectivec", "C"},        {"ocaml", "Caml"},
    {"ocl", "OCL"},             {"octave", "Octave"},
    {"oz", "Oz"},               {"pascal", "Pascal"},
    {"perl", "Perl"},           {"php", "PHP"},
    {"plasm", "Plasm"},         {"pli", "{PL/I}"},
    {"postscript", "PostScript"}, {"pov", "POV"},
    {"prolog", "Prolog"},       {"promela", "Promela"},
    {"pstricks", "PSTricks"},   {"purebasic", "Basic"},
    {"python", "Python"},       {"r", "R"},
    {"reduce", "Reduce"},       {"rexx", "Rexx"},
    {"rsl", "RSL"},             {"ruby", "Ruby"},
    {"s", "S"},                 {"sas", "SAS"},
    {"scala", "Scala"},         {"scilab", "Scilab"},
    {"sh", "sh"},               {"shelxl", "SHELXL"},
    {"simula", "Simula"},       {"sparql", "SPARQL"},
    {"sql", "SQL"},             {"swift", "Swift"},
    {"tcl", "tcl"},             {"tex", "TeX"},
    {"vbscript", "VBScript"},   {"verilog", "Verilog"},
    {"vhdl", "VHDL"},           {"vrml", "VRML"},
    {"xml", "XML"},             {"xslt", "XSLT"},
};

// The comparison is strict, so a repeated class name fails as well as a misplaced one. Order is by
// character code: "c++" comes before "cil", and "objective-c" before "objectivec", since '+' and
// '-' sort below the letters.
constexpr bool languages_sorted() {
    for (std::size_t i = 1; i < std::size(kListingsLanguages); ++i)
        if (!(kListingsLanguages[i - 1].class_name < kListingsLanguages[i].class_name)) return false;
    return true;
}
// A row out of order stops the build here; at run time it would make the binary search miss
// entries.
static_assert(languages_sorted());
// Adding or removing a row means changing this count too.
static_assert(std::size(kListingsLanguages) == 100);

// Class order decides between several known languages. Classes without a row, such as
// "numberLines", are passed over, so they may stand before the language.
std::optional<std::string_view> first_listings_language(const Attr& attr) {
    for (const SmallString& c : attr.classes)
        if (auto name = listings_language_name(c.view())) return name;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> listings_language_name(std::string_view class_name) {
    // The longest class name in the table has 12 characters, so the limit of 16 loses no match and
    // spares copying long names. A longer table key would need a higher limit.
    if (class_name.empty() || class_name.size() > 16) return std::nullopt;
    std::string lowered(class_name);
    // Only ASCII letters are folded, independent of locale: "CPP" becomes "cpp" and finds "{C++}".
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto* end = std::end(kListingsLanguages);
    const auto* it = std::lower_bound(std::begin(kListingsLanguages), end, lowered,
                                      [](const ListingsLanguage& l, const std::string& key) { return l.class_name < key; });
    // lower_bound gives the first row not below the key, which need not be a match: "cobolx" lands
    // on "comal80" and has to be refused here.
    if (it == end || it->class_name != lowered) return std::nullopt;
    return it->name;
}

// Appends one token as a macro call named after its type with the text escaped inside, so "a_b"
// becomes "a\_b" between the braces. Working byte by byte is sound because each escaped character
// is ASCII, and UTF-8 never uses ASCII bytes inside a longer character. A pipe passes through
// unchanged, which render_latex_inline_code relies on.
void render_latex_highlight_token(std::string& out, const HighlightToken& token) {
    std::string escaped;
    escaped.reserve(token.text.size());
    for (const char c : token.text) {
        switch (c) {
            case '#': case '%': case '&': case '_': case '{': case '}':
                escaped.push_back('\\');
                escaped.push_back(c);
                break;
            case '\'': escaped += "\\textquotesingle{}"; break;
            // The braces keep neighbouring hyphens from joining into a dash: "--" becomes
            // "{-}{-}".
            case '-': escaped += "{-}"; break;
            case '<': escaped += "\\textless{}"; break;
            case '>': escaped += "\\textgreater{}"; break;
            case '\\': escaped += "\\textbackslash{}"; break;
            case '^': escaped += "\\textasciicircum{}"; break;
            case '`': escaped += "\\textasciigrave{}"; break;
            case '~': escaped += "\\textasciitilde{}"; break;
            default: escaped.push_back(c); break;
        }
    }
    // The test reads the raw text, not the escaped form. White space of another token type still
    // gets its macro.
    if (token.token_type == TokenType::Normal && is_white_space_text(token.text)) {
        out += escaped;
        return;
    }
    out.push_back('\\');
    out += token_type_name(token.token_type);
    out += "Tok{";
    out += escaped;
    out.push_back('}');
}

std::optional<std::string> render_highlighted_latex_code(const Attr& attr, std::string_view text,
                                                         SyntaxRegistry* highlighter) {
    if (highlighter == nullptr || attr.classes.empty()) return std::nullopt;
    const std::string_view code = without_trailing_line_feed(text);
    std::optional<HighlightedLines> lines;
    for (const SmallString& c : attr.classes) {
        // The first supported class is the only one tried; if highlighting it fails, later classes
        // are not consulted.
        if (is_language_supported(*highlighter, c.view())) {
            lines = highlight_code(*highlighter, c.view(), code);
            break;
        }
    }
    // Reached when no class is supported or highlighting gave nothing. The block keeps its Shaded
    // form with plain tokens.
    if (!lines) lines = plain_token_lines(code);

    std::string out;
    out.reserve(code.size() * 2 + 96);
    if (!attr.identifier.empty()) {
        out += latex_phantom_label(attr.identifier.view());
        // The percent sign comments out the line end, which TeX would otherwise read as a space
        // after the label.
        out += "%\n";
    }
    out += "\\begin{Shaded}\n\\begin{Highlighting}[";
    // A start number counts only for numbered blocks, and 1 is left out as the default. A start of
    // 5 gives "[numbers=left,,firstnumber=5,]".
    if (is_numbered(attr)) {
        out += "numbers=left,,";
        const std::int64_t first = parse_start_from(attr.attributes);
        if (first != 1) {
            out += "firstnumber=";
            append_decimal(out, first);
            out.push_back(',');
        }
    }
    out += "]\n";
    for (std::size_t i = 0; i < lines->size(); ++i) {
        // Line feeds go between lines only; the one after the last line comes with the closing
        // text below.
        if (i > 0) out.push_back('\n');
        for (const HighlightToken& token : (*lines)[i]) render_latex_highlight_token(out, token);
    }
    out += "\n\\end{Highlighting}\n\\end{Shaded}";
    return out;
}

namespace {

// Code that holds its own environment's end line would end the environment early and run the rest
// as TeX. Such code is written as escaped typewriter lines instead.
std::string escaped_code_lines(const Attr& attr, std::string_view code) {
    std::string out;
    out.reserve(code.size() * 2 + 64);
    if (!attr.identifier.empty()) {
        out += latex_phantom_label(attr.identifier.view());
        out += "%\n";
    }
    out += "\\begin{flushleft}\\ttfamily\n";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = code.find('\n', start);
        const std::string_view line = code.substr(start, end == std::string_view::npos ? code.size() - start : end - start);
        // The empty box gives a blank line something to hold, so the "\\" after it has a line to
        // end. It also stands between "\\" and the next line's text, where a leading "*" would be
        // taken as part of the command.
        out += "\\mbox{}";
        std::size_t run = 0;
        // The index runs one past the end so that the last run is flushed too. "a  b" writes "a",
        // "~", an empty run, "~" and "b", giving "a~~b"; a tab also becomes one "~".
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') continue;
            append_latex_text(out, line.substr(run, i - run), true, false);
            if (i < line.size()) out.push_back('~');  // spaces keep their width
            run = i + 1;
        }
        // The last line leaves before the "\\" is written. Empty code still produces one line
        // holding just the box.
        if (end == std::string_view::npos) break;
        out += "\\\\\n";
        start = end + 1;
    }
    out += "\n\\end{flushleft}";
    return out;
}

}  // namespace

std::string render_latex_code_block(const Attr& attr, std::string_view text, bool listings,
                                    std::string_view environment) {
    const std::string_view code = without_trailing_line_feed(text);
    const std::string terminator = "\\end{" + std::string(listings ? std::string_view("lstlisting") : environment) + "}";
    // This has to come before any output is built. The fallback keeps the identifier's label, but
    // language, numbering and the other attributes are dropped.
    if (code.find(terminator) != std::string_view::npos) return escaped_code_lines(attr, code);
    std::string out;
    out.reserve(code.size() + 64);
    if (!listings) {
        if (!attr.identifier.empty()) {
            out += latex_phantom_label(attr.identifier.view());
            out += "%\n";
        }
        out += "\\begin{";
        out += environment;
        out += "}\n";
        // The code goes in unescaped, since a verbatim environment prints characters as they
        // stand; hence the search for the terminator above.
        out += code;
        out += "\n\\end{";
        out += environment;
        out.push_back('}');
        return out;
    }
    std::vector<std::string> options;
    if (auto language = first_listings_language(attr)) options.push_back("language=" + std::string(*language));
    if (is_numbered(attr)) options.emplace_back("numbers=left");
    // Unlike the highlighted form, the first number is written even when the block is not
    // numbered, and a 1 is written too.
    if (auto first = listing_first_number(attr)) {
        std::string option = "firstnumber=";
        append_decimal(option, *first);
        options.push_back(std::move(option));
    }
    for (const auto& [key, value] : attr.attributes) {
        // startFrom has already become firstnumber above. A key such as "data-x" fails the letters
        // test and is skipped without affecting the others.
        if (key.view() == "startFrom" || !is_listing_key(key.view())) continue;
        std::string option(key.view());
        option.push_back('=');
        append_listing_value(option, value.view());
        options.push_back(std::move(option));
    }
    if (!attr.identifier.empty()) options.push_back("label=" + attr.identifier.str());
    out += "\\begin{lstlisting}";
    // Without options the brackets are left out. Classes "python" and "numberLines" with startFrom
    // 5 give "[language=Python, numbers=left, firstnumber=5]".
    if (!options.empty()) {
        out.push_back('[');
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (i > 0) out += ", ";
            out += options[i];
        }
        out.push_back(']');
    }
    out.push_back('\n');
    out += code;
    out += "\n\\end{lstlisting}";
    return out;
}

std::string render_latex_inline_code(const Attr& attr, std::string_view text, const LatexRenderState& state) {
    if (state.highlighter != nullptr) {
        for (const SmallString& c : attr.classes) {
            if (!is_language_supported(*state.highlighter, c.view())) continue;
            std::optional<HighlightedLines> lines = highlight_code(*state.highlighter, c.view(), text);
            // A failed highlight leaves the class loop, and the code goes on to the listings or
            // \texttt form below.
            if (!lines) break;
            std::string body;
            for (std::size_t i = 0; i < lines->size(); ++i) {
                if (i > 0) body.push_back('\n');
                for (const HighlightToken& token : (*lines)[i]) render_latex_highlight_token(body, token);
            }
            std::string out = "\\VERB|";
            // A pipe would close \VERB early, so each becomes a macro: "x|y" turns into
            // "x\VerbBar{}y". This runs over the finished body because the token renderer leaves
            // pipes alone.
            for (const char ch : body) {
                if (ch == '|') {
                    out += "\\VerbBar{}";
                } else {
                    out.push_back(ch);
                }
            }
            out.push_back('|');
            return out;
        }
    }
    if (state.listings) {
        static constexpr std::string_view kDelimiters = "!\"'()*+,-./:;<=>?@";
        for (const char delimiter : kDelimiters) {
            // The code is copied unescaped, so the delimiter must not occur in it. "a!b" rules out
            // "!" and takes the double quote, the next candidate.
            if (text.find(delimiter) != std::string_view::npos) continue;
            std::string out = "\\passthrough{\\lstinline";
            if (auto language = first_listings_language(attr)) {
                out += "[language=";
                out += *language;
                out.push_back(']');
            }
            out.push_back(delimiter);
            out += text;
            out.push_back(delimiter);
            out.push_back('}');
            return out;
        }
        // Every delimiter occurs in the code: no \lstinline form can hold it.
    }
    std::string out = "\\texttt{";
    append_latex_text(out, text, true, true);
    out.push_back('}');
    return out;
}

}  // namespace varne
