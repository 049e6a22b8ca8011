// The roff text layer of the man reader: escapes, fonts, special characters and string
// interpolation, the grouping of words into font runs, and request argument splitting.
#include <algorithm>
#include <array>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/man/man_reader.h"

namespace varne::man {

namespace {

// One row of the lookup table below. The name views a string literal, so a row owns nothing and
// the whole table can be a compile-time constant.
struct SpecialChar {
    std::string_view name;
    char32_t code_point;
};

// The two-character names, sorted by bytes. Accented letters, Greek letters and the rest, with
// the deliberate choices "bu" U+00B7, "br" U+2502 and "an" U+23AF.
// clang-format off
constexpr SpecialChar kSpecialChars[] = {
    {"!=", 0x2260}, {"%0", 0x2030}, {"'A", 0x00C1}, {"'C", 0x0106}, {"'E", 0x00C9}, {"'I", 0x00CD},
    {"'O", 0x00D3}, {"'U", 0x00DA}, {"'Y", 0x00DD}, {"'a", 0x00E1}, {"'c", 0x0107}, {"'e", 0x00E9},
    {"'i", 0x00ED}, {"'o", 0x00F3}, {"'u", 0x00FA}, {"'y", 0x00FD}, {"**", 0x2217}, {"*A", 0x0391},
    {"*B", 0x0392}, {"*C", 0x039E}, {"*D", 0x0394}, {"*E", 0x0395}, {"*F", 0x03A6}, {"*G", 0x0393},
    {"*H", 0x0398}, {"*I", 0x0399}, {"*K", 0x039A}, {"*L", 0x039B}, {"*M", 0x039C}, {"*N", 0x039D},
    {"*O", 0x039F}, {"*P", 0x03A0}, {"*Q", 0x03A8}, {"*R", 0x03A1}, {"*S", 0x03A3}, {"*T", 0x03A4},
    {"*U", 0x03A5}, {"*W", 0x03A9}, {"*X", 0x03A7}, {"*Y", 0x0397}, {"*Z", 0x0396}, {"*a", 0x03B1},
    {"*b", 0x03B2}, {"*c", 0x03BE}, {"*d", 0x03B4}, {"*e", 0x03B5}, {"*f", 0x03C6}, {"*g", 0x03B3},
    {"*h", 0x03B8}, {"*i", 0x03B9}, {"*k", 0x03BA}, {"*l", 0x03BB}, {"*m", 0x03BC}, {"*n", 0x03BD},
    {"*o", 0x03BF}, {"*p", 0x03C0}, {"*q", 0x03C8}, {"*r", 0x03C1}, {"*s", 0x03C3}, {"*t", 0x03C4},
    {"*u", 0x03C5}, {"*w", 0x03C9}, {"*x", 0x03C7}, {"*y", 0x03B7}, {"*z", 0x03B6}, {"+-", 0x00B1},
    {",C", 0x00C7}, {",c", 0x00E7}, {"->", 0x2192}, {"-D", 0x00D0}, {"/L", 0x0141}, {"/O", 0x00D8},
    {"/l", 0x0142}, {"/o", 0x00F8}, {"12", 0x00BD}, {"14", 0x00BC}, {"34", 0x00BE}, {"3d", 0x2234},
    {":A", 0x00C4}, {":E", 0x00CB}, {":I", 0x00CF}, {":O", 0x00D6}, {":U", 0x00DC}, {":Y", 0x0178},
    {":a", 0x00E4}, {":e", 0x00EB}, {":i", 0x00EF}, {":o", 0x00F6}, {":u", 0x00FC}, {":y", 0x00FF},
    {"<-", 0x2190}, {"<=", 0x2264}, {"==", 0x2261}, {">=", 0x2265}, {"AE", 0x00C6}, {"Ah", 0x2135},
    {"Bq", 0x201E}, {"Cs", 0x00A4}, {"Do", 0x0024}, {"Eu", 0x20AC}, {"Fc", 0x00BB}, {"Fi", 0xFB03},
    {"Fl", 0xFB04}, {"Fo", 0x00AB}, {"Im", 0x2111}, {"OE", 0x0152}, {"Po", 0x00A3}, {"Re", 0x211C},
    {"Sd", 0x00F0}, {"TP", 0x00DE}, {"Tp", 0x00FE}, {"Ye", 0x00A5}, {"^A", 0x00C2}, {"^E", 0x00CA},
    {"^I", 0x00CE}, {"^O", 0x00D4}, {"^U", 0x00DB}, {"^a", 0x00E2}, {"^e", 0x00EA}, {"^i", 0x00EE},
    {"^o", 0x00F4}, {"^u", 0x00FB}, {"`A", 0x00C0}, {"`E", 0x00C8}, {"`I", 0x00CC}, {"`O", 0x00D2},
    {"`U", 0x00D9}, {"`a", 0x00E0}, {"`e", 0x00E8}, {"`i", 0x00EC}, {"`o", 0x00F2}, {"`u", 0x00F9},
    {"a-", 0x00AF}, {"a.", 0x02D9}, {"a^", 0x005E}, {"aa", 0x00B4}, {"ad", 0x00A8}, {"ae", 0x00E6},
    {"ah", 0x02C7}, {"an", 0x23AF}, {"aq", 0x0027}, {"at", 0x0040}, {"ba", 0x007C}, {"bb", 0x00A6},
    {"bq", 0x201A}, {"br", 0x2502}, {"bu", 0x00B7}, {"c*", 0x2297}, {"c+", 0x2295}, {"ca", 0x2229},
    {"ci", 0x25CB}, {"co", 0x00A9}, {"cq", 0x2019}, {"ct", 0x00A2}, {"cu", 0x222A}, {"dd", 0x2021},
    {"de", 0x00B0}, {"dg", 0x2020}, {"di", 0x00F7}, {"dq", 0x0022}, {"em", 0x2014}, {"en", 0x2013},
    {"eq", 0x003D}, {"es", 0x2205}, {"eu", 0x20AC}, {"fa", 0x2200}, {"fc", 0x203A}, {"ff", 0xFB00},
    {"fi", 0xFB01}, {"fl", 0xFB02}, {"fm", 0x2032}, {"fo", 0x2039}, {"ga", 0x0060}, {"gr", 0x2207},
    {"ha", 0x005E}, {"hy", 0x2010}, {"ib", 0x2286}, {"if", 0x221E}, {"ip", 0x2287}, {"is", 0x222B},
    {"la", 0x27E8}, {"lh", 0x261C}, {"lq", 0x201C}, {"lz", 0x25CA}, {"mc", 0x00B5}, {"mi", 0x2212},
    {"mo", 0x2208}, {"mu", 0x00D7}, {"nm", 0x2209}, {"no", 0x00AC}, {"oA", 0x00C5}, {"oa", 0x00E5},
    {"oe", 0x0153}, {"oq", 0x2018}, {"or", 0x007C}, {"pd", 0x2202}, {"pl", 0x002B}, {"pp", 0x22A5},
    {"ps", 0x00B6}, {"pt", 0x221D}, {"ra", 0x27E9}, {"rg", 0x00AE}, {"rh", 0x261E}, {"rn", 0x203E},
    {"rq", 0x201D}, {"rs", 0x005C}, {"ru", 0x005F}, {"sb", 0x2282}, {"sc", 0x00A7}, {"sd", 0x2033},
    {"sh", 0x0023}, {"sl", 0x002F}, {"sp", 0x2283}, {"sq", 0x25A1}, {"sr", 0x221A}, {"ss", 0x00DF},
    {"te", 0x2203}, {"ti", 0x007E}, {"tm", 0x2122}, {"ts", 0x03C2}, {"ul", 0x005F}, {"va", 0x2195},
    {"wp", 0x2118}, {"~A", 0x00C3}, {"~N", 0x00D1}, {"~O", 0x00D5}, {"~a", 0x00E3}, {"~n", 0x00F1},
    {"~o", 0x00F5},
};
// clang-format on
static_assert(std::size(kSpecialChars) == 229);
// The lookup below bisects the table.
static_assert(std::is_sorted(std::begin(kSpecialChars), std::end(kSpecialChars),
                             [](const SpecialChar& a, const SpecialChar& b) { return a.name < b.name; }));

// Bisects by bytes. The search stops at the first name not less than the wanted one, which may be
// a different name, so the equality test decides: "bv" lands on "c*" and gives nothing. An empty
// or one-character name, left by an escape cut off at the end of the text, fails in the same way.
std::optional<char32_t> special_char_two_letter(std::string_view name) {
    const auto* it = std::lower_bound(std::begin(kSpecialChars), std::end(kSpecialChars), name,
                                      [](const SpecialChar& c, std::string_view n) { return c.name < n; });
    if (it == std::end(kSpecialChars) || it->name != name) return std::nullopt;
    return it->code_point;
}

// A cursor over the characters of one text.
class CharCursor {
public:
    // The cursor keeps a view, and the pieces it hands out are views into the same text. That text
    // has to outlive both.
    explicit CharCursor(std::string_view text) noexcept : text_(text) {}
    bool done() const noexcept { return pos_ >= text_.size(); }
    // Takes the next character; U+FFFD for an ill-formed byte.
    char32_t next() noexcept {
        // The loops over a cursor end because each decoded character moves the position forward.
        // This method and peek() do not test for the end themselves; their callers in this file
        // check done() first.
        const unicode::Decoded d = unicode::decode_utf8(text_, pos_);
        pos_ += d.length;
        return d.code_point;
    }
    char32_t peek() const noexcept { return unicode::decode_utf8(text_, pos_).code_point; }
    // The bytes of the next `n` characters (fewer at the end), taken.
    std::string_view take_chars(int n) noexcept {
        // The count is in characters, while the result is measured in bytes: two accented letters
        // come back as four bytes of UTF-8. Near the end of the text the result may be shorter
        // than asked for, or empty.
        const std::size_t from = pos_;
        for (int i = 0; i < n && !done(); ++i) next();
        return text_.substr(from, pos_ - from);
    }
    // The bytes up to the next `delimiter`, which is taken and not included.
    std::string_view read_until(char32_t delimiter) noexcept {
        const std::size_t from = pos_;
        while (!done()) {
            const std::size_t at = pos_;
            if (next() == delimiter) return text_.substr(from, at - from);
        }
        // Without a closing delimiter the rest of the text counts as the name and the cursor
        // stands at the end. An unclosed "\[bu" therefore still yields "bu".
        return text_.substr(from);
    }
    // The name after "\*", "\f", "\n" and the like: "[name]", "(xy" or one character.
    std::string_view read_escape_name() noexcept {
        // An escape at the very end of the text gets an empty name. That has a meaning for
        // change_font, which treats it like "P", so a final "\f" swaps the fonts.
        if (done()) return {};
        const char32_t c = peek();
        if (c == '[') {
            next();
            return read_until(']');
        }
        if (c == '(') {
            next();
            return take_chars(2);
        }
        // The short form takes one character and leaves the rest as text: in "\fBword" the name is
        // "B" and "word" is printed.
        return take_chars(1);
    }
    void skip_to_end() noexcept { pos_ = text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The state of one top-level interpretation, shared with the strings it interpolates.
struct Interpreter {
    // Both references are borrowed. interpret_text passes the buffer inside the same RoffStrings
    // as the output, so interpolated text lands in one sequence with the text around it.
    RoffStrings& strings;
    std::vector<RoffChar>& out;
    // The two fonts form a memory one step deep. They belong to the whole interpretation, so a
    // font change inside an interpolated string stays in force after the string ends.
    ManFont current = ManFont::Roman;
    ManFont previous = ManFont::Roman;
    std::size_t interpolated = 0;  // bytes of string text interpolated into this line

    // The character is stamped with the font in force now; later font changes do not touch it.
    // Characters stored here are parts of a word, whereas put_break marks a blank that ends one.
    void put(char32_t c) { out.push_back({c, current, false}); }
    void put_break(char32_t blank) { out.push_back({blank, current, true}); }

    void change_font(std::string_view name) {
        // Going back is a swap, not a pop. After "\fBa\fIb\fPc" the letter c is bold and the
        // remembered font is italic, so a second "\fP" returns to italic.
        if (name.empty() || name == "P") {
            std::swap(current, previous);
            return;
        }
        // The old font is remembered even when the new one is the same: after "\fB\fB", a "\fP"
        // still gives bold. Names outside the list below, "R" among them, select roman.
        previous = current;
        if (name == "B") current = ManFont::Bold;
        else if (name == "I") current = ManFont::Italic;
        else if (name == "C" || name == "CW" || name == "CR") current = ManFont::Code;
        else if (name == "BI" || name == "IB") current = ManFont::BoldItalic;
        else if (name == "CB") current = ManFont::BoldCode;
        else if (name == "CI") current = ManFont::ItalicCode;
        else current = ManFont::Roman;
    }

    // Interprets a named string in place, with the current font and output. The depth limit stops
    // a string that refers to itself, directly or through others; beyond it, and for an unknown
    // name, nothing is added.
    void interpolate(std::string_view name, int depth) {
        if (depth >= kManStringDepth) return;
        const auto it = strings.table.find(name);
        if (it == strings.table.end()) return;
        // This is a view into the table entry, read during the nested call. The table must not
        // change while an interpretation is running.
        const std::string_view text = it->second;
        // A string that would take this line past its share, or the document past its budget,
        // adds nothing.
        if (interpolated + text.size() > kManInterpolatedLineBytes) return;
        // The extra one gives even an empty string a cost, so many uses of it still draw on the
        // budget. The line limit is tested first, so that a string refused there spends nothing.
        if (!strings.spend(text.size() + 1)) return;
        // Counted before the nested call and not given back afterwards, so that strings inside
        // strings add to the same line total.
        interpolated += text.size();
        interpret(text, depth + 1);
    }

    void interpret(std::string_view text, int depth);
};

// Consumes the argument of "\s" without output, since sizes are not represented. The accepted
// forms are a quoted or bracketed value, "(" with two characters, and an optional sign with at
// most two digits.
void skip_size_change(CharCursor& in) {
    if (in.done()) return;
    const char32_t c = in.peek();
    if (c == '\'' || c == '[') {
        in.next();
        in.read_until(c == '[' ? ']' : '\'');
        return;
    }
    if (c == '(') {
        in.next();
        in.take_chars(2);
        return;
    }
    // Read a copy so that a non-digit after the sign is not taken.
    CharCursor probe = in;
    char32_t d = probe.done() ? 0 : probe.next();
    // A sign is consumed even if no digit follows, so "\s+x" prints "x". When the first character
    // is neither a sign nor a digit the copy is thrown away, and that character is left to be
    // printed.
    if (d == '+' || d == '-') {
        in = probe;
        if (in.done()) return;
        d = in.peek();
    }
    // At most two digits belong to the size. In "\s-12pt" the sign, the 1 and the 2 are taken and
    // "pt" is printed; in "\s123" the 3 remains as text.
    if (d >= '0' && d <= '9') {
        in.next();
        if (!in.done() && in.peek() >= '0' && in.peek() <= '9') in.next();
    }
}

// Makes one pass over the text and turns each plain character, blank or escape into output
// characters or a change of state. Strings come back here through interpolate with a greater depth
// but on the same interpreter, so fonts, output and the line total are shared between the levels.
void Interpreter::interpret(std::string_view text, int depth) {
    CharCursor in(text);
    while (!in.done()) {
        count_work(1);
        const char32_t c = in.next();
        if (c == ' ' || c == '\t') {
            put_break(c);
            continue;
        }
        if (c != '\\') {
            put(c);
            continue;
        }
        // A lone backslash at the end of the text has nothing to escape and is dropped.
        if (in.done()) return;
        const char32_t e = in.next();
        // Escaped control and non-ASCII characters stand for themselves. A real tab after a
        // backslash takes this path too and becomes part of the word, unlike a bare tab or "\t".
        // From here on the escape is a printable ASCII character.
        if (e < 0x20 || e > 0x7E) {
            put(e);
            continue;
        }
        switch (e) {
            // An escaped space is a word break like a bare one. What sets it apart is that
            // split_macro_arguments does not split at it, so it can reach this point inside an
            // argument or at its edge.
            case ' ': put_break(' '); break;
            case 't': put_break('\t'); break;
            case '"':
            // A comment ends the text of this level. Inside an interpolated string it cuts off the
            // rest of that string, and the text that used the string goes on.
            case '#': in.skip_to_end(); return;
            case '\\':
            case 'e': put('\\'); break;
            case '-': put('-'); break;
            case '.': put('.'); break;
            // This and the next three are Unicode spaces of particular widths or kinds. They are
            // put as ordinary characters rather than breaks, so the words on both sides stay one
            // word in RunBuilder.
            case '0': put(0x2007); break;
            case '|': put(0x2006); break;
            case '^': put(0x200A); break;
            case '~': put(0x00A0); break;
            // An unknown or truncated name leaves a visible U+FFFD instead of vanishing. The
            // parenthesis form looks in the two-character table alone; the bracket form below also
            // understands code points such as "\[u00E9]".
            case '(': put(special_char_two_letter(in.take_chars(2)).value_or(unicode::kReplacementCharacter)); break;
            case '[': put(special_char_by_name(in.read_until(']')).value_or(unicode::kReplacementCharacter)); break;
            case 'C': {
                std::string_view name;
                // The first character after "\C" serves as the delimiter, whatever it is: "\C'bu'"
                // and "\C|bu|" name the same character.
                if (!in.done()) name = in.read_until(in.next());
                put(special_char_by_name(name).value_or(unicode::kReplacementCharacter));
                break;
            }
            case '*': interpolate(in.read_escape_name(), depth); break;
            case 'f': change_font(in.read_escape_name()); break;
            case 's': skip_size_change(in); break;
            case 'z':
                if (!in.done()) in.next();
                break;
            case '$': case 'F': case 'M': case 'V': case 'Y': case 'g': case 'k': case 'm': case 'n':
                // The name is read and discarded because these escapes print nothing here. Without
                // the read, "\n(xy" would leave "(xy" in the text.
                in.read_escape_name();
                break;
            case 'A': case 'B': case 'D': case 'L': case 'N': case 'R': case 'X': case 'Z':
            case 'b': case 'h': case 'l': case 'o': case 'v': case 'w': {
                if (in.done()) break;
                // These escapes take a delimited argument, which is dropped, and the first
                // character sets the delimiter. In "\h'2n'x" the quote is the delimiter, "2n" and
                // the closing quote are skipped, and "x" is printed. With no closing delimiter the
                // rest of the text is skipped.
                const char32_t delimiter = in.next();
                if (!in.done() && in.peek() == delimiter) {
                    in.next();
                } else {
                    in.read_until(delimiter);
                }
                break;
            }
            // These escapes leave no trace and do not break the word: "foo\&bar" reads as
            // "foobar".
            case '!': case '%': case '&': case ')': case ',': case '/': case ':':
            case 'a': case 'c': case 'd': case 'p': case 'u': case '{': case '}':
                break;
            // An escape with no case of its own loses its backslash and prints its letter, so "\q"
            // gives "q".
            default: put(e); break;
        }
    }
}

// The characters of `text`, in the strings' buffer (valid until the next interpretation). The
// fonts start as `fonts` says (roman without them) and are left there as the text leaves them.
const std::vector<RoffChar>& interpret_text(std::string_view text, RoffStrings& strings,
                                            RoffFonts* fonts = nullptr) {
    std::vector<RoffChar>& chars = strings.chars;
    chars.clear();
    Interpreter interpreter{strings, chars};
    // Starting from the caller's fonts lets a font set on one line carry over to the next.
    if (fonts) {
        interpreter.current = fonts->current;
        interpreter.previous = fonts->previous;
    }
    interpreter.interpret(text, 0);
    // The last value clears the open-run flag. Whether a run is open depends on the characters
    // produced, which parse_roff_text_with_edges examines afterwards.
    if (fonts) *fonts = RoffFonts{interpreter.current, interpreter.previous, false};
    return chars;
}

// A code inline holds plain text and no nested inlines, so strong and emphasis are walked through
// for their words and their wrappers fall away.
void collect_code_text(const Inlines& inlines, SmallString& text) {
    for (const Inline& in : inlines) {
        if (const auto* t = in.get_if<Inline::Text>()) {
            text.append(t->text);
        } else if (in.is<Inline::Space>()) {
            text.push_back(' ');
        } else if (const auto* e = in.get_if<Inline::Emphasis>()) {
            collect_code_text(e->content, text);
        } else if (const auto* s = in.get_if<Inline::Strong>()) {
            collect_code_text(s->content, text);
        }
    }
}

Inline code_inline(const Inlines& inlines) {
    SmallString text;
    collect_code_text(inlines, text);
    return Inline::Code{{}, std::move(text)};
}

// The wrappers a font puts around its text: strong and emphasis in either order, code inside.
enum class FontWrapper : std::uint8_t { Strong, Emphasis, Code };

// A font seen as a set of wrappers, so that two fonts can be compared and a blank can be reduced
// to what its neighbours share. Bold code, for example, is strong and code together.
struct WrapperSet {
    bool strong = false;
    bool emphasis = false;
    bool code = false;

    bool has(FontWrapper w) const noexcept {
        return w == FontWrapper::Strong ? strong : w == FontWrapper::Emphasis ? emphasis : code;
    }
};

// The values are in the field order of WrapperSet: strong, emphasis, code. Reordering those fields
// would silently change what these lines mean.
WrapperSet font_wrappers(ManFont font) noexcept {
    switch (font) {
        case ManFont::Roman: return {};
        case ManFont::Bold: return {true, false, false};
        case ManFont::Italic: return {false, true, false};
        case ManFont::BoldItalic: return {true, true, false};
        case ManFont::Code: return {false, false, true};
        case ManFont::BoldCode: return {true, false, true};
        case ManFont::ItalicCode: return {false, true, true};
    }
    return {};
}

constexpr std::string_view kLeftAngle = "\xE2\x9F\xA8";   // U+27E8, what \(la gives
constexpr std::string_view kRightAngle = "\xE2\x9F\xA9";  // U+27E9, what \(ra gives

// The target of an address written between angle brackets: an absolute URI with a known scheme
// ("https://e.org"), or an e-mail address (a mailto: target).
std::optional<std::string> bracketed_address_target(std::string_view inner) {
    if (inner.empty()) return std::nullopt;
    for (const char c : inner) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
        // control characters. The conversion keeps them allowed in an address.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') return std::nullopt;
    }
    if (inner.find(kLeftAngle) != std::string_view::npos || inner.find(kRightAngle) != std::string_view::npos)
        return std::nullopt;
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos) {
        const std::size_t at = inner.find('@');
        // An e-mail address needs something on both sides of its first "@": "a@b" becomes
        // "mailto:a@b", while "@b" and "a@" are refused.
        if (at == 0 || at == std::string_view::npos || at + 1 == inner.size()) return std::nullopt;
        return "mailto:" + std::string(inner);
    }
    // A scheme with nothing after its colon, such as "https:", is no address.
    if (colon + 1 == inner.size()) return std::nullopt;
    std::string scheme(inner.substr(0, colon));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!is_known_uri_scheme(scheme)) return std::nullopt;
    return std::string(inner);
}

// Addresses between angle brackets ("<https://e.org>", or the \(la and \(ra forms with which
// link text stands where link macros cannot) become links to them; the brackets go.
bool has_bracket(const Inline& in) {
    const auto* text = in.get_if<Inline::Text>();
    return text && (text->text.view().find('<') != std::string_view::npos ||
                    text->text.view().find(kLeftAngle) != std::string_view::npos);
}

// Works in two passes: the first descends into wrappers and looks for an opening bracket at this
// level, the second rebuilds the list if there was one. Code inlines are passed over, so a
// bracketed address in code stays as written. A link is found within a single text inline, so an
// address whose brackets and inside have different fonts is left alone.
void link_bracketed_addresses(Inlines& inlines, int depth = 0) {
    bool any = false;
    for (Inline& in : inlines) {
        // Wrappers from one line's fonts nest at most two deep.
        if ((in.is<Inline::Strong>() || in.is<Inline::Emphasis>()) && depth < 2) {
            link_bracketed_addresses(*in.content(), depth + 1);
        }
        any = any || has_bracket(in);
    }
    if (!any) return;
    Inlines out;
    for (Inline& in : inlines) {
        const auto* text = in.get_if<Inline::Text>();
        const std::string_view t = text ? text->text.view() : std::string_view();
        if (!text || (t.find('<') == std::string_view::npos && t.find(kLeftAngle) == std::string_view::npos)) {
            out.push_back(std::move(in));
            continue;
        }
        // Traced on "(<a@b>)": the opener is at 1 and the scan stops at 5, so "(" goes out as
        // text, then the link. Both positions become 6, and the tail ")" follows after the loop.
        std::size_t done = 0;  // the text before this is out
        std::size_t at = 0;
        while (at < t.size()) {
            const bool ascii = t[at] == '<';
            if (!ascii && t.compare(at, kLeftAngle.size(), kLeftAngle) != 0) {
                ++at;
                continue;
            }
            const std::string_view open = ascii ? std::string_view("<") : kLeftAngle;
            const std::string_view close = ascii ? std::string_view(">") : kRightAngle;
            // An address holds no bracket and no blank: the scan stops at the first one, so that
            // no byte is scanned twice (the next opener is at or after it).
            std::size_t end = at + open.size();
            while (end < t.size() && static_cast<unsigned char>(t[end]) > 0x20 && t[end] != '<' && t[end] != '>' &&
                   t.compare(end, kLeftAngle.size(), kLeftAngle) != 0 &&
                   t.compare(end, kRightAngle.size(), kRightAngle) != 0) {
                ++end;
            }
            // The scan may have stopped at the end of the text. The comparison below then sees an
            // empty piece, which does not match the closing bracket, so an unclosed opener gives
            // no link.
            const std::string_view inner = t.substr(at + open.size(), end - at - open.size());
            const std::optional<std::string> target =
                t.compare(end, close.size(), close) == 0 ? bracketed_address_target(inner) : std::nullopt;
            if (!target) {
                // Resume at the stopping point itself, since it may be an opener. In "<<a@b>" the
                // first bracket fails at once and the second one yields the link; the first goes
                // out later as plain text.
                at = end;
                continue;
            }
            if (at > done) out.push_back(Inline::Text{SmallString(t.substr(done, at - done))});
            Inlines content;
            content.push_back(Inline::Text{SmallString(inner)});
            out.push_back(Inline::Link{{}, std::move(content), Target{SmallString(*target), {}}});
            at = end + close.size();
            done = at;
        }
        // A link moves this position past zero, so zero means that none was found and the original
        // inline can be moved over whole. If the last link ends the text there is no tail, and no
        // empty text inline is added.
        if (done == 0) {
            out.push_back(std::move(in));
        } else if (done < t.size()) {
            out.push_back(Inline::Text{SmallString(t.substr(done))});
        }
    }
    inlines = std::move(out);
}

// The word buffer and output of parse_roff_text. Words go into nested wrappers kept open from
// one word to the next as long as their fonts share them, so that a code span or an italic word
// inside bold text stays inside one strong inline. A blank goes into the wrappers that the words
// on both sides and its own font share: a blank set in roman between two code words ends the code.
class RunBuilder {
public:
    void add(const RoffChar& c) {
        if (c.word_break) {
            // The word before the blank has to go out first, because flush reads the pending blank
            // as the one in front of the word. Setting it earlier would put the space on the wrong
            // side.
            flush();
            const WrapperSet blank = font_wrappers(c.font);
            if (!pending_space_) {
                pending_space_ = true;
                space_ = blank;
            } else {
                // Several blanks in a row become one space, which keeps just the wrappers that
                // they have in common. A bold blank followed by a roman one keeps none.
                space_ = WrapperSet{space_.strong && blank.strong, space_.emphasis && blank.emphasis,
                                    space_.code && blank.code};
            }
            return;
        }
        // A font change inside a word splits it without a blank: "\fBfoo\fPbar" gives a strong
        // "foo" directly followed by the text "bar".
        if (!word_.empty() && c.font != word_font_) flush();
        if (word_.empty()) word_font_ = c.font;
        unicode::append_utf8(word_, c.c);
    }

    Inlines finish() {
        // The last word must be out before its wrappers are closed. A blank still pending at this
        // point has no word after it and is dropped. The output is moved away, so a builder serves
        // for one text.
        flush();
        close_to(0);
        return trim_inline_spaces(std::move(out_));
    }

private:
    // An open wrapper. Strong and emphasis collect inlines in the content, whereas a code wrapper
    // collects bare text; close_to picks the one that belongs to the kind.
    struct Frame {
        FontWrapper wrapper;
        Inlines content;
        SmallString code;  // the text of a code frame
    };

    // The open wrappers the set keeps, outermost first, as far as the set and the blank between
    // (when there is one) both keep them.
    std::size_t kept_depth(const WrapperSet& next) const noexcept {
        // Stops at the first wrapper that cannot stay, as nothing inside a closed wrapper can
        // remain open. With strong and code open and a bold word next, the depth is 1 if a bold
        // blank or none lies between, and 0 after a roman blank.
        std::size_t depth = 0;
        while (depth < frames_.size() && next.has(frames_[depth].wrapper) &&
               (!pending_space_ || space_.has(frames_[depth].wrapper))) {
            ++depth;
        }
        return depth;
    }

    void close_to(std::size_t depth) {
        while (frames_.size() > depth) {
            // The frame is taken off the stack before target() is asked, so that the finished
            // inline goes into the enclosing wrapper, or into the output at the outermost level.
            Frame frame = std::move(frames_.back());
            frames_.pop_back();
            Inline wrapped = frame.wrapper == FontWrapper::Code     ? Inline(Inline::Code{{}, std::move(frame.code)})
                             : frame.wrapper == FontWrapper::Strong ? Inline(Inline::Strong{std::move(frame.content)})
                                                                    : Inline(Inline::Emphasis{std::move(frame.content)});
            target().push_back(std::move(wrapped));
        }
    }

    Inlines& target() { return frames_.empty() ? out_ : frames_.back().content; }

    void open(FontWrapper w) { frames_.push_back(Frame{w, {}, {}}); }

    void flush() {
        if (word_.empty()) return;
        const WrapperSet next = font_wrappers(word_font_);
        // Closing comes before the space is written, so the space lands at the level both words
        // share. For "\fBa b\fP c" the blank between a and b goes inside the strong inline; at c
        // the strong is closed first and the second blank goes after it.
        close_to(kept_depth(next));
        if (pending_space_) {
            if (!frames_.empty() && frames_.back().wrapper == FontWrapper::Code) {
                // Inside a code span the blank is a character of its text, not an inline of its
                // own. The wrapper is still open here because the blank itself was set in a code
                // font.
                frames_.back().code.push_back(' ');
            } else if (!target().empty() && !target().back().is<Inline::Space>()) {
                target().push_back(Inline::Space{});
            }
        }
        // The wrappers still to open: strong and emphasis (emphasis outside when neither is open),
        // code innermost.
        const bool strong_open = std::any_of(frames_.begin(), frames_.end(),
                                             [](const Frame& f) { return f.wrapper == FontWrapper::Strong; });
        const bool emphasis_open = std::any_of(frames_.begin(), frames_.end(),
                                               [](const Frame& f) { return f.wrapper == FontWrapper::Emphasis; });
        // When both are to be opened, emphasis goes outside strong, the same nesting that
        // apply_man_font builds and unwrap_font_run expects. If bold is already open, an italic
        // part nests inside it instead.
        if (next.emphasis && !emphasis_open) open(FontWrapper::Emphasis);
        if (next.strong && !strong_open) open(FontWrapper::Strong);
        const bool code_open = !frames_.empty() && frames_.back().wrapper == FontWrapper::Code;
        if (next.code && !code_open) open(FontWrapper::Code);
        if (!frames_.empty() && frames_.back().wrapper == FontWrapper::Code) {
            frames_.back().code.append(std::string_view(word_));
        } else {
            target().push_back(Inline::Text{SmallString(word_)});
        }
        word_.clear();
        pending_space_ = false;
    }

    std::string word_;
    // Has a meaning while the word buffer is not empty; the first character of a word sets it.
    ManFont word_font_ = ManFont::Roman;
    std::vector<Frame> frames_;
    Inlines out_;
    bool pending_space_ = false;
    // The wrappers of the pending blanks, read just while one is pending.
    WrapperSet space_;
};

}  // namespace

// Strings present before a page defines its own, as UTF-8: the registered sign, the trade mark
// sign and the two double quotation marks. "\*(lq" thus prints the same character as "\(lq".
RoffStrings::RoffStrings()
    : table{{"R", "\xC2\xAE"}, {"Tm", "\xE2\x84\xA2"}, {"lq", "\xE2\x80\x9C"}, {"rq", "\xE2\x80\x9D"}} {}

std::optional<char32_t> special_char_by_name(std::string_view name) {
    if (!name.empty() && name[0] == 'u') {
        std::string_view digits = name.substr(1);
        // The plus sign is optional, so "u00E9" and "u+00E9" both give U+00E9. A name with no
        // digits after this prefix is refused.
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            const int h = hex_digit_value(static_cast<unsigned char>(c));
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(h);
            // Testing after each digit keeps the value from overflowing: it is at most 0x10FFFF
            // before the next step, so multiplying by 16 and adding a digit fits easily in 32
            // bits, however long the name is.
            if (value > unicode::kMaxCodePoint) return std::nullopt;
        }
        // Surrogates are not characters on their own and have no valid UTF-8 form.
        if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
        // U+0000 has no place in the document's text; it reads as U+FFFD, as a NUL byte does.
        if (value == 0) return unicode::kReplacementCharacter;
        return static_cast<char32_t>(value);
    }
    return special_char_two_letter(name);
}

// Wraps a finished list as a whole. Fonts with code reduce the list to plain text first, and bold
// italic puts emphasis outside strong. Changing that nesting would also break unwrap_font_run,
// which undoes it.
Inlines apply_man_font(Inlines inlines, ManFont font) {
    auto one = [](Inline in) {
        Inlines list;
        list.push_back(std::move(in));
        return list;
    };
    switch (font) {
        case ManFont::Roman: return inlines;
        case ManFont::Bold: return one(Inline::Strong{std::move(inlines)});
        case ManFont::Italic: return one(Inline::Emphasis{std::move(inlines)});
        case ManFont::BoldItalic: return one(Inline::Emphasis{one(Inline::Strong{std::move(inlines)})});
        case ManFont::Code: return one(code_inline(inlines));
        case ManFont::BoldCode: return one(Inline::Strong{one(code_inline(inlines))});
        case ManFont::ItalicCode: return one(Inline::Emphasis{one(code_inline(inlines))});
    }
    return inlines;
}

Inlines parse_roff_text(std::string_view text, RoffStrings& strings) {
    return parse_roff_text_with_edges(text, strings).inlines;
}

RoffText parse_roff_text_with_edges(std::string_view text, RoffStrings& strings, RoffFonts* fonts) {
    RunBuilder builder;
    // A reference to the buffer inside the strings. It is read again below for the open run, so
    // nothing in between may interpret another text with the same strings.
    const std::vector<RoffChar>& chars = interpret_text(text, strings, fonts);
    RoffText out;
    if (!chars.empty()) {
        // The edges are taken from the raw characters because the builder drops blanks at both
        // ends. Text made of blanks alone reports both edges and has no inlines.
        out.leading_blank = chars.front().word_break;
        out.trailing_blank = chars.back().word_break;
    }
    for (const RoffChar& c : chars) builder.add(c);
    out.inlines = builder.finish();
    link_bracketed_addresses(out.inlines);
    if (fonts && fonts->current != ManFont::Roman) {
        // The run of the current font is open when everything from the last character on is
        // set inside that font's wrappers (code in italic text leaves the italic run open).
        const WrapperSet wanted = font_wrappers(fonts->current);
        const auto inside = [&](const RoffChar& c) {
            const WrapperSet w = font_wrappers(c.font);
            return (!wanted.strong || w.strong) && (!wanted.emphasis || w.emphasis) && (!wanted.code || w.code);
        };
        // Walks back over blanks to the last printed character. With bold current at the end,
        // "\fBfoo " passes the bold blank, reaches "o" and counts as open; "foo \fB" stops at the
        // roman blank and does not.
        for (auto it = chars.rbegin(); it != chars.rend() && inside(*it); ++it) {
            if (!it->word_break) {
                fonts->run_open = true;
                break;
            }
        }
    }
    return out;
}

namespace {

// The one inline a wrapper holds, or null.
Inline* only_child(Inline& wrapper) {
    Inlines* content = wrapper.content();
    return content && content->size() == 1 ? &content->front() : nullptr;
}

// Inlines of other kinds, such as text and links, give nothing and so stop a join.
std::optional<FontWrapper> wrapper_of(const Inline& in) noexcept {
    if (in.is<Inline::Strong>()) return FontWrapper::Strong;
    if (in.is<Inline::Emphasis>()) return FontWrapper::Emphasis;
    if (in.is<Inline::Code>()) return FontWrapper::Code;
    return std::nullopt;
}

// join_font_runs on the wrappers of a set; each level takes its wrapper out of the set, so the
// descent is at most three deep.
bool join_runs(Inline& last, Inline& next, WrapperSet wrappers, bool space) {
    const std::optional<FontWrapper> w = wrapper_of(last);
    // This test comes before any change, so a refused join leaves both inlines as they were. The
    // wrapper must also belong to the font being continued.
    if (!w || wrapper_of(next) != w || !wrappers.has(*w)) return false;
    if (*w == FontWrapper::Code) {
        auto& code = last.as<Inline::Code>().text;
        if (space) code.push_back(' ');
        code.append(next.as<Inline::Code>().text);
        return true;
    }
    if (*w == FontWrapper::Strong) wrappers.strong = false;
    else wrappers.emphasis = false;
    Inlines& a = *last.content();
    Inlines& b = *next.content();
    std::size_t from = 0;
    // The deepest level that joins writes the space, so it appears once. Two strong inlines
    // holding code "x" and "y" become one strong with code "x y" in bold code; if they hold the
    // texts a and b, the inner join fails and the strong holds a, a space and b.
    if (!a.empty() && !b.empty() && join_runs(a.back(), b.front(), wrappers, space)) {
        from = 1;
    } else if (space) {
        a.push_back(Inline::Space{});
    }
    for (std::size_t i = from; i < b.size(); ++i) a.push_back(std::move(b[i]));
    return true;
}

}  // namespace

// When this returns true, the content of the second inline has been merged into the first, and the
// caller must drop the second one, whose content may have been moved out.
bool join_font_runs(Inline& last, Inline& next, ManFont font, bool space) {
    return join_runs(last, next, font_wrappers(font), space);
}

// Undoes apply_man_font for bold, italic and bold italic, provided the list is exactly that one
// run. An empty list gives an empty result, which is not the same as the refusal given for another
// shape. On success the content is moved out of the argument; on refusal the argument is
// unchanged.
std::optional<Inlines> unwrap_font_run(Inlines& inlines, ManFont font) {
    if (font != ManFont::Bold && font != ManFont::Italic && font != ManFont::BoldItalic) return std::nullopt;
    if (inlines.empty()) return Inlines{};
    if (inlines.size() != 1) return std::nullopt;
    Inline* run = &inlines.front();
    if (font != ManFont::Bold) {
        if (!run->is<Inline::Emphasis>()) return std::nullopt;
        // Bold italic is emphasis around strong, so the step goes from the outer wrapper to its
        // single child, which the test below requires to be strong.
        if (font == ManFont::BoldItalic) {
            run = only_child(*run);
            if (!run) return std::nullopt;
        }
    }
    if (font != ManFont::Italic && !run->is<Inline::Strong>()) return std::nullopt;
    return std::move(*run->content());
}

bool ends_with_continuation(std::string_view text) noexcept {
    if (text.size() < 2 || text.back() != 'c') return false;
    // An odd number of backslashes before the c means that the last one escapes it. "foo\c" has
    // one and continues; "foo\\c" has two, an escaped backslash followed by a plain c, and does
    // not.
    std::size_t backslashes = 0;
    for (std::size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
    return backslashes % 2 == 1;
}

std::string roff_text_to_plain(std::string_view text, RoffStrings& strings) {
    std::string plain;
    // Fonts and word breaks are ignored and the characters are copied as they come, so blanks at
    // the edges and runs of blanks survive here, unlike in the inline forms.
    for (const RoffChar& c : interpret_text(text, strings)) unicode::append_utf8(plain, c.c);
    return plain;
}

Inlines parse_text_in_font(ManFont font, std::string_view text, RoffStrings& strings) {
    Inlines parsed = parse_roff_text(text, strings);
    // Returning early avoids a strong or emphasis wrapper with nothing in it.
    if (parsed.empty()) return parsed;
    return apply_man_font(std::move(parsed), font);
}

Inlines parse_alternating_fonts(std::string_view text, ManFont even, ManFont odd, RoffStrings& strings) {
    Inlines out;
    // A blank inside a quoted argument (.BR tc " " filter, or .BI action " SPEC") or an escaped
    // one at its edge is printed: it stands between the words, outside their fonts.
    auto add_space = [&out] {
        // The guard prevents a space at the start and two in a row when one argument ends with a
        // blank and the next begins with one.
        if (!out.empty() && !out.back().is<Inline::Space>()) out.push_back(Inline::Space{});
    };
    const std::vector<std::string> arguments = split_macro_arguments(text);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Arguments are interpreted separately and start in roman, so a font change inside one
        // does not leak into the next.
        RoffText part = parse_roff_text_with_edges(arguments[i], strings);
        if (part.leading_blank) add_space();
        if (!part.inlines.empty()) {
            // The position of the argument chooses the font, and arguments are set without a blank
            // between them: with bold and roman, "foo (1)" gives a bold "foo" directly followed by
            // "(1)". An argument that prints nothing still takes its turn; in the example above,
            // "tc" and "filter" are numbers 0 and 2 and both come out bold.
            for (Inline& in : apply_man_font(std::move(part.inlines), i % 2 == 0 ? even : odd)) out.push_back(std::move(in));
            if (part.trailing_blank) add_space();
        }
    }
    return trim_inline_spaces(std::move(out));
}

// Splits at unquoted blanks and removes the quotes around arguments, but leaves escapes as written
// for the later interpretation. An empty pair of quotes yields an empty argument, which keeps its
// position.
std::vector<std::string> split_macro_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        count_work(1);
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // A doubled quote inside quotes stands for one quote character, so "a ""b"" c"
                    // in quotes is the single argument a "b" c. A quote that is not doubled closes
                    // the argument, even if no blank follows; without a closing quote the argument
                    // runs to the end.
                    if (i + 1 < n && text[i + 1] == '"') {
                        argument.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                argument.push_back(text[i++]);
            }
        } else {
            // A comment escape ends the arguments: ".de Sp \" vertical space" defines "Sp".
            if (text.substr(i, 2) == "\\\"") break;
            while (i < n && text[i] != ' ' && text[i] != '\t') {
                if (text[i] == '\\' && i + 1 < n) {
                    if (text[i + 1] == '"') {
                        // A comment in the middle of a word ends the whole list, but the part
                        // before it is kept: foo\"bar gives "foo".
                        i = n;
                        break;
                    }
                    argument.push_back(text[i++]);
                }
                argument.push_back(text[i++]);
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Quotes and runs of blanks between arguments are gone, while blanks inside a quoted argument stay
// as they were.
std::string joined_arguments(std::string_view text) {
    std::string joined;
    const std::vector<std::string> arguments = split_macro_arguments(text);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined += arguments[i];
    }
    return joined;
}

}  // namespace varne::man
