// The inline commands of the LaTeX reader, the accents and the text symbols.
#include <unordered_map>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/latex/latex_internal.h"

namespace varne::latex {

namespace {

using K = AccentKind;

// One row of the table that compose_accent scans. A row matches only when kind and base both
// agree, so upper and lower case need rows of their own: Acute with 'e' gives U+00E9, Acute with
// 'E' gives U+00C9.
struct AccentPair {
    AccentKind kind;
    char32_t base;
    char32_t composed;
};

// Each pair's composed character is the canonical composition of the base with the kind's mark.
constexpr AccentPair kAccentPairs[] = {
    {K::Acute, U'a', 0x00E1}, {K::Acute, U'e', 0x00E9}, {K::Acute, U'i', 0x00ED}, {K::Acute, U'o', 0x00F3},
    {K::Acute, U'u', 0x00FA}, {K::Acute, U'y', 0x00FD}, {K::Acute, U'c', 0x0107}, {K::Acute, U'n', 0x0144},
    {K::Acute, U's', 0x015B}, {K::Acute, U'z', 0x017A}, {K::Acute, U'r', 0x0155}, {K::Acute, U'l', 0x013A},
    {K::Acute, U'A', 0x00C1}, {K::Acute, U'E', 0x00C9}, {K::Acute, U'I', 0x00CD}, {K::Acute, U'O', 0x00D3},
    {K::Acute, U'U', 0x00DA}, {K::Acute, U'Y', 0x00DD}, {K::Acute, U'C', 0x0106}, {K::Acute, U'N', 0x0143},
    {K::Acute, U'S', 0x015A}, {K::Acute, U'Z', 0x0179},
    {K::Grave, U'a', 0x00E0}, {K::Grave, U'e', 0x00E8}, {K::Grave, U'i', 0x00EC}, {K::Grave, U'o', 0x00F2},
    {K::Grave, U'u', 0x00F9}, {K::Grave, U'A', 0x00C0}, {K::Grave, U'E', 0x00C8}, {K::Grave, U'I', 0x00CC},
    {K::Grave, U'O', 0x00D2}, {K::Grave, U'U', 0x00D9},
    {K::Circumflex, U'a', 0x00E2}, {K::Circumflex, U'e', 0x00EA}, {K::Circumflex, U'i', 0x00EE}, {K::Circumflex, U'o', 0x00F4},
    {K::Circumflex, U'u', 0x00FB}, {K::Circumflex, U'A', 0x00C2}, {K::Circumflex, U'E', 0x00CA}, {K::Circumflex, U'I', 0x00CE},
    {K::Circumflex, U'O', 0x00D4}, {K::Circumflex, U'U', 0x00DB},
    {K::Tilde, U'a', 0x00E3}, {K::Tilde, U'o', 0x00F5}, {K::Tilde, U'n', 0x00F1}, {K::Tilde, U'A', 0x00C3},
    {K::Tilde, U'O', 0x00D5}, {K::Tilde, U'N', 0x00D1},
    {K::Diaeresis, U'a', 0x00E4}, {K::Diaeresis, U'e', 0x00EB}, {K::Diaeresis, U'i', 0x00EF}, {K::Diaeresis, U'o', 0x00F6},
    {K::Diaeresis, U'u', 0x00FC}, {K::Diaeresis, U'y', 0x00FF}, {K::Diaeresis, U'A', 0x00C4}, {K::Diaeresis, U'E', 0x00CB},
    {K::Diaeresis, U'I', 0x00CF}, {K::Diaeresis, U'O', 0x00D6}, {K::Diaeresis, U'U', 0x00DC},
    {K::Macron, U'a', 0x0101}, {K::Macron, U'e', 0x0113}, {K::Macron, U'i', 0x012B}, {K::Macron, U'o', 0x014D},
    {K::Macron, U'u', 0x016B}, {K::Macron, U'A', 0x0100}, {K::Macron, U'E', 0x0112}, {K::Macron, U'I', 0x012A},
    {K::Macron, U'O', 0x014C}, {K::Macron, U'U', 0x016A},
    {K::DotAbove, U'e', 0x0117}, {K::DotAbove, U'z', 0x017C}, {K::DotAbove, U'E', 0x0116}, {K::DotAbove, U'Z', 0x017B},
    {K::Cedilla, U'c', 0x00E7}, {K::Cedilla, U's', 0x015F}, {K::Cedilla, U't', 0x0163}, {K::Cedilla, U'g', 0x0123},
    {K::Cedilla, U'C', 0x00C7}, {K::Cedilla, U'S', 0x015E}, {K::Cedilla, U'T', 0x0162},
    {K::Caron, U'c', 0x010D}, {K::Caron, U's', 0x0161}, {K::Caron, U'z', 0x017E}, {K::Caron, U'r', 0x0159},
    {K::Caron, U'e', 0x011B}, {K::Caron, U'n', 0x0148}, {K::Caron, U'd', 0x010F}, {K::Caron, U't', 0x0165},
    {K::Caron, U'l', 0x013E}, {K::Caron, U'C', 0x010C}, {K::Caron, U'S', 0x0160}, {K::Caron, U'Z', 0x017D},
    {K::Caron, U'R', 0x0158}, {K::Caron, U'E', 0x011A}, {K::Caron, U'N', 0x0147},
    {K::Breve, U'a', 0x0103}, {K::Breve, U'e', 0x0115}, {K::Breve, U'g', 0x011F}, {K::Breve, U'i', 0x012D},
    {K::Breve, U'o', 0x014F}, {K::Breve, U'u', 0x016D}, {K::Breve, U'A', 0x0102}, {K::Breve, U'G', 0x011E},
    {K::DoubleAcute, U'o', 0x0151}, {K::DoubleAcute, U'u', 0x0171}, {K::DoubleAcute, U'O', 0x0150}, {K::DoubleAcute, U'U', 0x0170},
    {K::Ring, U'a', 0x00E5}, {K::Ring, U'u', 0x016F}, {K::Ring, U'A', 0x00C5}, {K::Ring, U'U', 0x016E},
    {K::Ogonek, U'a', 0x0105}, {K::Ogonek, U'e', 0x0119}, {K::Ogonek, U'i', 0x012F}, {K::Ogonek, U'u', 0x0173},
    {K::Ogonek, U'A', 0x0104}, {K::Ogonek, U'E', 0x0118},
};

// A command that stands for fixed text. The name has no backslash, and the text is appended to the
// running text as it is, without being parsed again.
struct TextSymbol {
    std::string_view name;
    std::string_view text;
};

// These names go into command_table last, so a name that also stood in one of the other lists
// would not act as a symbol. lookup_text_symbol reads them through that table too, which lets a
// symbol serve as the base of an accent.
constexpr TextSymbol kTextSymbols[] = {
    {"ss", "\u00DF"},
    {"aa", "\u00E5"},
    {"AA", "\u00C5"},
    {"ae", "\u00E6"},
    {"AE", "\u00C6"},
    {"oe", "\u0153"},
    {"OE", "\u0152"},
    {"o", "\u00F8"},
    {"O", "\u00D8"},
    {"l", "\u0142"},
    {"L", "\u0141"},
    {"i", "\u0131"},
    {"j", "\u0237"},
    {"S", "\u00A7"},
    {"textsection", "\u00A7"},
    {"P", "\u00B6"},
    {"textparagraph", "\u00B6"},
    {"dots", "\u2026"},
    {"ldots", "\u2026"},
    {"TeX", "TeX"},
    {"LaTeX", "LaTeX"},
    {"slash", "/"},
    {"euro", "\u20AC"},
    {"pounds", "\u00A3"},
    {"textsterling", "\u00A3"},
    {"textyen", "\u00A5"},
    {"copyright", "\u00A9"},
    {"textcopyright", "\u00A9"},
    {"textregistered", "\u00AE"},
    {"textbullet", "\u2022"},
    {"textdegree", "\u00B0"},
    {"textdagger", "\u2020"},
    {"textless", "<"},
    {"textgreater", ">"},
    {"textbackslash", "\\"},
    {"textasciitilde", "~"},
    {"textasciicircum", "^"},
    {"textquotedbl", "\""},
    {"textquotesingle", "'"},
    {"textquoteleft", "\u2018"},
    {"textquoteright", "\u2019"},
    {"textquotedblleft", "\u201C"},
    {"textquotedblright", "\u201D"},
    {"guillemotleft", "\u00AB"},
    {"guillemotright", "\u00BB"},
    {"&", "&"},
    {"textbar", "|"},
    {"textasciigrave", "`"},
};

// Only the command name disappears. Anything after it, a braced group included, stays in the input
// and is read as ordinary content, so a command whose argument must vanish belongs in
// kSkippedWithArguments instead.
constexpr std::string_view kIgnoredCommands[] = {
    "sc",          "rm",           "sf",         "par",        "huge",       "Huge",        "item",
    "hfill",       "small",        "large",      "Large",      "LARGE",      "indent",      "sloppy",
    "protect",     "bigskip",      "medskip",    "dotfill",    "upshape",    "newpage",     "noindent",
    "rmfamily",    "sffamily",     "ttfamily",   "mdseries",   "boldmath",   "smallskip",   "centering",
    "hrulefill",   "clearpage",    "scriptsize", "normalsize", "normalfont", "unboldmath",  "nolinebreak",
    "raggedright", "footnotemark", "displaystyle", "footnotesize"};

// Commands whose arguments must not show up as text: the name is handed to skip_command_arguments,
// which reads past them.
constexpr std::string_view kSkippedWithArguments[] = {"rule",    "hskip",    "vskip",    "hspace",    "vspace",
                                                      "phantom", "hphantom", "vphantom", "setlength", "settowidth"};

template <class Wrapper>
Inlines wrap_in(Inlines inlines) {
    // The callback only builds the node around what it is given; wrap_with_outer_spaces decides
    // which inlines go inside.
    return wrap_with_outer_spaces(std::move(inlines), [](Inlines inner) { return Inline(Wrapper{std::move(inner)}); });
}

// The counterpart of wrap_in for styles without a node type of their own: the style becomes a
// class on a span. cls is only a view, so its characters must live until the call returns; the
// callers here pass string literals.
Inlines class_span(Inlines inlines, std::string_view cls) {
    return wrap_with_outer_spaces(std::move(inlines), [cls](Inlines inner) {
        Attr attr;
        attr.classes.emplace_back(cls);
        return Inline(Inline::Span{std::move(attr), std::move(inner)});
    });
}

// Reads text between two equal delimiters with no LaTeX meaning given to it: from "*|a b|" it
// returns "a b". Nothing is returned only when the input ends before a delimiter; "||" gives an
// empty string, which callers still turn into a node.
std::optional<std::u32string> read_verb_argument(LatexParserState& state) {
    // The star is dropped before the delimiter is taken, or it would itself become the delimiter.
    if (current(state) == U'*') advance_input(state);
    const char32_t delimiter = current(state);
    if (delimiter == kNoChar) return std::nullopt;
    advance_input(state);
    std::u32string text;
    for (;;) {
        const char32_t c = current(state);
        // With no closing delimiter, everything up to the end of the input is the text.
        if (c == kNoChar) return text;
        advance_input(state);
        if (c == delimiter) return text;
        text.push_back(c);
    }
}

// Removes the backslash that LaTeX needs before special characters in a URL: "a\%20b\_c" becomes
// "a%20b_c". A backslash before another character, or at the very end, is kept.
std::string unescape_url(std::u32string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\\' && i + 1 < text.size()) {
            const char32_t n = text[i + 1];
            if (n == U'#' || n == U'$' || n == U'%' || n == U'&' || n == U'_' || n == U'{' || n == U'}' || n == U'~') {
                append_char32(out, n);
                // Steps over the escaped character, which has just been written; the loop's own
                // increment then moves past it. Without this it would be written twice.
                ++i;
                continue;
            }
        }
        append_char32(out, c);
    }
    return out;
}

// The link shows "[label]" and points to "#label", the identifier that the Label case of
// handle_latex_inline_command gives its span. Type and label are also kept as attributes, so the
// kind of reference is not lost in the visible text.
Inline reference_link(std::string_view type, const std::string& label) {
    Attr attr;
    attr.attributes.emplace_back(SmallString("reference-type"), SmallString(type));
    attr.attributes.emplace_back(SmallString("reference"), SmallString(label));
    return Inline::Link{std::move(attr), Inlines{Inline::Text{SmallString("[" + label + "]")}},
                        Target{SmallString("#" + label), SmallString()}};
}

// The address is both the visible text and the target; the "uri" class tells such a link from one
// with text of its own.
Inline url_link(const std::string& url) {
    Attr attr;
    attr.classes.emplace_back("uri");
    return Inline::Link{std::move(attr), Inlines{Inline::Text{SmallString(url)}}, Target{SmallString(url), SmallString()}};
}

// Turns one optional argument of a citation into inlines, using a parser of its own over just that
// piece, so the position in state does not move.
Inlines parse_note_text(LatexParserState& state, const LatexInputBuffer& piece) {
    // With no nesting level left the note is kept as trimmed plain text, with its commands
    // unparsed, so deep input loses formatting but not the note.
    if (!state.can_nest()) return text_to_inlines(to_utf8(trim_u32(piece.view())));
    // Must live until the sub parser has finished, because the level counts for as long as this
    // object exists.
    Nest nest(state);
    LatexParserState sub = make_sub_parser(state, piece, state.expansion_depth);
    return trim_inline_spaces(parse_latex_inlines(sub, InlineContext::Paragraph));
}

// Handles the whole citation family. One optional argument is a suffix, two are prefix and suffix:
// "\citep[see][p. 3]{a, b}" puts "see" before a and "p. 3" after b, while "\citep[p. 3]{a}" has
// only a suffix.
void read_citation(LatexParserState& state, const std::string& name, Inlines& out, std::string& pending) {
    // The citation is later pushed straight onto out, so the text collected before it has to be
    // moved there first to keep the order.
    flush_pending_text(pending, out);
    const auto o1 = read_optional_argument_piece(state);
    const auto o2 = o1 ? read_optional_argument_piece(state) : std::nullopt;
    const std::u32string keys = read_braced_argument(state).value_or(std::u32string());
    // Both pointers refer into o1 and o2, which stay alive to the end of the function. With a
    // single optional argument the prefix is null and o1 becomes the suffix.
    const LatexInputBuffer* prefix_source = o1 && o2 ? &*o1 : nullptr;
    const LatexInputBuffer* suffix_source = o1 && o2 ? &*o2 : o1 ? &*o1 : nullptr;
    const CitationMode mode =
        name == "citet" || name == "textcite" || name == "citeauthor" ? CitationMode::InText : CitationMode::Normal;

    NodeList<Citation> citations;
    for (const std::u32string& piece : split_top_level_plain(keys, U',')) {
        const std::u32string_view id = trim_u32(piece);
        // Empty keys are left out, so "a,,b" gives two citations.
        if (id.empty()) continue;
        Citation c;
        c.id = SmallString(to_utf8(id));
        c.mode = mode;
        citations.push_back(std::move(c));
    }
    // Without a usable key nothing is added, although the arguments have been consumed. The check
    // must also come before front() and back() below, which need a non-empty list.
    if (citations.empty()) return;
    // The notes are read with the figure flag off. The caller goes on using the same state, so the
    // old value has to be put back afterwards.
    const bool saved_figure = state.in_figure;
    state.in_figure = false;
    if (prefix_source) citations.front().prefix = parse_note_text(state, *prefix_source);
    if (suffix_source) citations.back().suffix = parse_note_text(state, *suffix_source);
    state.in_figure = saved_figure;

    // The command is rebuilt as LaTeX source and stored as the raw content of the citation node,
    // next to the parsed citations.
    std::string source = "\\" + name;
    const std::uint64_t note_size = (o1 ? o1->view().size() : 0) + (o2 ? o2->view().size() : 0);
    LatexShared& shared = *state.shared;
    // The notes are copied into the source only while the shared budget lasts. With 10 left, "see"
    // and "p. 3" take 3 + 4 = 7 and leave 3; a later citation with a 4-character note is then
    // written without it, and the budget stays at 3. The parsed prefix and suffix are not
    // affected. Comparing first also keeps the unsigned subtraction from wrapping.
    if (note_size <= shared.citation_source_bytes_left) {
        shared.citation_source_bytes_left -= note_size;
        for (const auto* o : {&o1, &o2}) {
            if (!*o) continue;
            source += "[";
            append_utf8(source, (*o)->view());
            source += "]";
        }
    }
    // The keys go in as they were read, including spaces and empty entries that the citation list
    // leaves out.
    source += "{" + to_utf8(keys) + "}";
    out.push_back(Inline::Citations{std::move(citations), Inlines{Inline::Raw{SmallString("latex"), SmallString(source)}}});
}

// Reads the note's text as blocks rather than inlines, so it can hold several paragraphs. The
// optional argument is read and dropped. If no "{" follows, an empty note is still pushed.
void read_footnote(LatexParserState& state, Inlines& out, std::string& pending) {
    read_optional_argument(state);
    // Past the nesting limit the note's text is read flat, as a group in place.
    if (!state.can_nest()) return;
    Blocks blocks;
    if (current(state) == U'{') {
        LatexInputBuffer piece = read_braced_argument_piece(state).value_or(LatexInputBuffer::of({}));
        Nest nest(state);
        LatexParserState sub = make_sub_parser(state, std::move(piece), state.expansion_depth);
        // Set by hand so that the note is read with the same figure setting as the text around it;
        // read_image depends on this flag.
        sub.in_figure = state.in_figure;
        blocks = parse_latex_blocks(sub, BlockStop{BlockStopKind::EndOfInput, {}});
    }
    push_inline_after_text(out, pending, Inline::Note{SharedBlocks(std::move(blocks))});
}

// "0.5\textwidth" as "50%"; any other value unchanged.
std::string image_dimension(std::u32string_view raw_value) {
    // The trimmed value is used only for the tests below; each return that leaves the value
    // unchanged gives back raw_value with its spaces.
    const std::u32string_view value = trim_u32(raw_value);
    std::u32string_view number;
    // "\textwidth" and "\linewidth" are both 10 characters long and "\textheight" is 11. The
    // length is tested first because the unsigned subtraction would otherwise wrap and substr
    // would throw.
    if (value.size() >= 10 && (value.substr(value.size() - 10) == U"\\textwidth" || value.substr(value.size() - 10) == U"\\linewidth")) {
        number = value.substr(0, value.size() - 10);
    } else if (value.size() >= 11 && value.substr(value.size() - 11) == U"\\textheight") {
        number = value.substr(0, value.size() - 11);
    } else {
        return to_utf8(raw_value);
    }
    number = trim_u32(number);
    // A digit must come first, so a bare "\textwidth", ".5\textwidth" and "-1\textwidth" are all
    // returned unchanged.
    if (number.empty() || number.front() < U'0' || number.front() > U'9') return to_utf8(raw_value);
    // Without a dot, npos makes the whole number the integer part. A second dot ends up in the
    // fraction, where the digit check rejects it: "1.2.3" is returned unchanged.
    const std::size_t dot = number.find(U'.');
    const std::u32string_view int_part = number.substr(0, dot);
    const std::u32string_view frac_part = dot == std::u32string_view::npos ? std::u32string_view() : number.substr(dot + 1);
    for (std::u32string_view part : {int_part, frac_part})
        for (char32_t c : part)
            if (c < U'0' || c > U'9') return to_utf8(raw_value);
    // Multiplies by 100 by moving the decimal point two places within the digit string, so no
    // floating-point rounding can creep in. "0.333" gives the digits "0333", split after 1 + 2
    // characters into "033" and "3", which becomes "33.3%".
    std::string digits = to_utf8(int_part) + to_utf8(frac_part);
    const std::size_t width = int_part.size() + 2;
    // Short fractions are filled up with zeros so that both places exist: "0.5" gives "05", then
    // "050", and so "50%".
    if (digits.size() < width) digits.append(width - digits.size(), '0');
    std::string new_int = digits.substr(0, width);
    std::string new_frac = digits.substr(width);
    const std::size_t nz = new_int.find_first_not_of('0');
    // Leading zeros go, but one digit must remain: "0.005" splits into "000" and "5" and becomes
    // "0.5%".
    new_int = nz == std::string::npos ? "0" : new_int.substr(nz);
    while (!new_frac.empty() && new_frac.back() == '0') new_frac.pop_back();
    return new_frac.empty() ? new_int + "%" : new_int + "." + new_frac + "%";
}

// Only width and height survive from the options, as attributes whose lengths go through
// image_dimension. A missing path gives an image with an empty target rather than no image.
void read_image(LatexParserState& state, Inlines& out, std::string& pending) {
    const std::u32string options = read_optional_argument(state).value_or(std::u32string());
    const std::u32string path = read_braced_argument(state).value_or(std::u32string());
    Attr attr;
    for (const auto& [key, value] : parse_key_value_options(options)) {
        if (key != "width" && key != "height") continue;
        attr.attributes.emplace_back(SmallString(key), SmallString(image_dimension(to_u32(value))));
    }
    Inlines content;
    // Outside a figure the image gets the word "image" as its content; inside one the content
    // stays empty.
    if (!state.in_figure) content.push_back(Inline::Text{SmallString("image")});
    push_inline_after_text(out, pending,
                           Inline::Image{std::move(attr), std::move(content), Target{SmallString(to_utf8(path)), SmallString()}});
}

// Shared by the text and background colour commands; key is the CSS property.
// "\textcolor{red}{hi}" becomes a span around "hi" with the style "color: red". The arguments must
// be read in this order, since each read starts where the last one stopped.
void colour_span(LatexParserState& state, std::string_view key, Inlines& out, std::string& pending) {
    read_optional_argument(state);  // the colour model
    const std::u32string colour = read_braced_argument(state).value_or(std::u32string());
    Inlines content = parse_inline_argument(state);
    Attr attr;
    std::string style(key);
    style += ": ";
    append_utf8(style, trim_u32(colour));
    attr.attributes.emplace_back(SmallString("style"), SmallString(style));
    push_inline_after_text(out, pending, Inline::Span{std::move(attr), std::move(content)});
}

// A command the reader does not know: its arguments are read, and with raw_tex the whole call
// is kept as raw LaTeX.
void unlisted_command(LatexParserState& state, const std::string& name, Inlines& out, std::string& pending) {
    // Decided before the loop because the arguments have to be consumed either way; without the
    // extension they are dropped along with their text.
    const bool raw = state.has(Extension::raw_tex);
    std::string source = "\\" + name;
    for (;;) {
        if (current(state) == U'{') {
            const std::u32string arg = read_braced_argument(state).value_or(std::u32string());
            if (raw) {
                source += "{";
                append_utf8(source, arg);
                source += "}";
            }
        } else if (current(state) == U'[') {
            const std::u32string arg = read_optional_argument(state).value_or(std::u32string());
            if (raw) {
                source += "[";
                append_utf8(source, arg);
                source += "]";
            }
        } else {
            break;
        }
    }
    // Returning here leaves pending alone, so the text before and after the dropped command joins
    // into one run.
    if (!raw) return;
    // A control word whose spaces were taken with its name must not run into a following letter.
    if (is_ascii_letter(static_cast<unsigned char>(source.back())) && is_ascii_letter(current(state))) source += ' ';
    // Source is not empty, as it starts with the backslash, so back() above is valid. For "\foo x"
    // with the space already taken it ends as "\foo "; after an argument it ends in a bracket and
    // gets no space.
    push_inline_after_text(out, pending, Inline::Raw{SmallString("latex"), SmallString(source)});
}

// Spaces and tabs between a box command's arguments, when another argument follows them; before
// anything else they stay, as the space between two words.
void skip_spaces_before_argument(LatexParserState& state) {
    // The blanks are only counted by peeking, and nothing is consumed until it is clear what
    // follows them.
    std::size_t k = 0;
    while (peek_char(state, k) == U' ' || peek_char(state, k) == U'\t') ++k;
    const char32_t next = peek_char(state, k);
    if (next == U'[' || next == U'{') skip_spaces_and_tabs(state);
}

// The optional arguments of a box: its width, height and position.
void drop_box_options(LatexParserState& state) {
    // On return the blanks before a following "{" are gone as well, even when there were no
    // options, so the caller can read the next argument at once.
    for (;;) {
        skip_spaces_before_argument(state);
        if (current(state) != U'[') return;
        read_optional_argument(state);
    }
}

}  // namespace

// Reads a braced argument in place, with the same state, and leaves the input just after the
// closing brace. Blanks before the "{" are not skipped here. Without a "{" the result is empty and
// nothing is consumed, so in "\textbf x" the x is read later as plain text.
Inlines parse_inline_argument(LatexParserState& state) {
    // Past the nesting limit the "{" stays, and the argument is read flat where the command stood.
    if (current(state) != U'{' || !state.can_nest()) return {};
    Nest nest(state);
    advance_input(state);
    Inlines inlines = parse_latex_inlines(state, InlineContext::Group);
    // Checked rather than assumed, because the input may end before the group is closed.
    if (current(state) == U'}') advance_input(state);
    return inlines;
}

namespace {

// What an inline command does. The names of every command the reader knows are in one table,
// looked up once per command, instead of being compared one by one.
enum class InlineCommand : std::uint8_t {
    Emphasis,
    Strong,
    Strikeout,
    SmallCaps,
    Superscript,
    Subscript,
    Underline,
    Roman,
    SansSerif,
    Upright,
    Medium,
    Monospace,
    ListingInline,
    Verb,
    // The text joins the surrounding inlines with no node of its own. The three kinds that follow
    // do the same and differ only in which arguments must be dropped first.
    Box,
    SizedBox,
    ParagraphBox,
    RaisedBox,
    TextColour,
    ColourBox,
    Url,
    Href,
    Hyperref,
    PdfString,
    Reference,
    Label,
    Citation,
    Footnote,
    Image,
    EnsureMath,
    NewLine,
    LineBreak,
    Accent,
    // Unlike Ignored below, this also consumes the arguments.
    SkipArguments,
    Ignored,
    TextSymbol,
};

// What the table stores for a name. The two later fields mean something only for the command noted
// beside them; for other commands they hold fillers that must not be read.
struct CommandEntry {
    InlineCommand command;
    AccentKind accent = AccentKind::Acute;  // for Accent
    std::string_view text;                  // for TextSymbol
};

struct NamedCommand {
    std::string_view name;
    InlineCommand command;
};

// Names are matched exactly, case included, so "cref" and "Cref" are separate rows. A synonym
// usually needs just a row here, but Reference and Citation also look at the name itself: a new
// one would get the type "ref+label" or the Normal mode unless their code is changed too.
constexpr NamedCommand kInlineCommands[] = {
    {"emph", InlineCommand::Emphasis},
    {"textit", InlineCommand::Emphasis},
    {"textsl", InlineCommand::Emphasis},
    {"italic", InlineCommand::Emphasis},
    {"emphasize", InlineCommand::Emphasis},
    {"textbf", InlineCommand::Strong},
    {"strong", InlineCommand::Strong},
    {"sout", InlineCommand::Strikeout},
    {"st", InlineCommand::Strikeout},
    {"textsc", InlineCommand::SmallCaps},
    {"textsuperscript", InlineCommand::Superscript},
    {"textsubscript", InlineCommand::Subscript},
    {"uline", InlineCommand::Underline},
    {"underline", InlineCommand::Underline},
    {"textrm", InlineCommand::Roman},
    {"textnormal", InlineCommand::Roman},
    {"textsf", InlineCommand::SansSerif},
    {"textup", InlineCommand::Upright},
    {"textmd", InlineCommand::Medium},
    {"texttt", InlineCommand::Monospace},
    {"lstinline", InlineCommand::ListingInline},
    {"verb", InlineCommand::Verb},
    // "\varnebounded" is the box our LaTeX output puts around images.
    {"mbox", InlineCommand::Box},
    {"hbox", InlineCommand::Box},
    {"varnebounded", InlineCommand::Box},
    {"fbox", InlineCommand::SizedBox},
    {"makebox", InlineCommand::SizedBox},
    {"framebox", InlineCommand::SizedBox},
    {"parbox", InlineCommand::ParagraphBox},
    {"raisebox", InlineCommand::RaisedBox},
    {"textcolor", InlineCommand::TextColour},
    {"colorbox", InlineCommand::ColourBox},
    {"url", InlineCommand::Url},
    {"nolinkurl", InlineCommand::Url},
    {"href", InlineCommand::Href},
    {"hyperref", InlineCommand::Hyperref},
    {"texorpdfstring", InlineCommand::PdfString},
    {"ref", InlineCommand::Reference},
    {"eqref", InlineCommand::Reference},
    {"cref", InlineCommand::Reference},
    {"Cref", InlineCommand::Reference},
    {"autoref", InlineCommand::Reference},
    {"label", InlineCommand::Label},
    {"cite", InlineCommand::Citation},
    {"citep", InlineCommand::Citation},
    {"citet", InlineCommand::Citation},
    {"citealp", InlineCommand::Citation},
    {"citealt", InlineCommand::Citation},
    {"citeyear", InlineCommand::Citation},
    {"citeauthor", InlineCommand::Citation},
    {"textcite", InlineCommand::Citation},
    {"parencite", InlineCommand::Citation},
    {"footcite", InlineCommand::Citation},
    {"autocite", InlineCommand::Citation},
    {"footnote", InlineCommand::Footnote},
    {"footnotetext", InlineCommand::Footnote},
    {"thanks", InlineCommand::Footnote},
    {"includegraphics", InlineCommand::Image},
    {"ensuremath", InlineCommand::EnsureMath},
    {"newline", InlineCommand::NewLine},
    {"linebreak", InlineCommand::LineBreak},
};

// Only accents named by a letter. Kinds such as Acute and Grave have no entry, so the command
// table cannot lead to them; they reach apply_latex_accent only if a caller passes the kind
// directly.
constexpr std::pair<std::string_view, AccentKind> kAccentCommands[] = {
    {"H", AccentKind::DoubleAcute}, {"c", AccentKind::Cedilla}, {"k", AccentKind::Ogonek},
    {"r", AccentKind::Ring},        {"u", AccentKind::Breve},   {"v", AccentKind::Caron},
};

using CommandTable = std::unordered_map<std::string_view, CommandEntry>;

// Every name once; where two lists hold a name, the earlier list wins: commands, accents,
// commands whose arguments are skipped, ignored commands, then text symbols.
const CommandTable& command_table() {
    // Built on the first call and constant from then on. The keys are views into the string
    // literals of the lists above, which exist for the whole run of the program.
    static const CommandTable table = [] {
        CommandTable t;
        // emplace leaves an existing entry untouched, so the order of these loops is what sets the
        // precedence. Moving a loop, or using an assignment instead, would change which list wins.
        for (const NamedCommand& c : kInlineCommands)
            t.emplace(c.name, CommandEntry{c.command, AccentKind::Acute, {}});
        for (const auto& [name, kind] : kAccentCommands)
            t.emplace(name, CommandEntry{InlineCommand::Accent, kind, {}});
        for (std::string_view name : kSkippedWithArguments)
            t.emplace(name, CommandEntry{InlineCommand::SkipArguments, AccentKind::Acute, {}});
        for (std::string_view name : kIgnoredCommands)
            t.emplace(name, CommandEntry{InlineCommand::Ignored, AccentKind::Acute, {}});
        for (const TextSymbol& symbol : kTextSymbols)
            t.emplace(symbol.name, CommandEntry{InlineCommand::TextSymbol, AccentKind::Acute, symbol.text});
        return t;
    }();
    return table;
}

// Returns null for an unknown name. The pointer stays valid because the table does not change once
// it is built.
const CommandEntry* find_command(std::string_view name) {
    const CommandTable& table = command_table();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

// Called with the input just after the command name. Results go one of two ways: nodes into out,
// by way of append and push, and plain characters into pending, where they continue the current
// run of text.
void handle_latex_inline_command(LatexParserState& state, const std::string& name, Inlines& out,
                                 std::string& pending) {
    // Both helpers pass pending along with out so that the text collected so far comes before the
    // new inlines. Pushing onto out directly would put the node ahead of that text.
    const auto append = [&](Inlines inlines) { append_inlines_after_text(out, pending, std::move(inlines)); };
    const auto push = [&](Inline in) { push_inline_after_text(out, pending, std::move(in)); };

    const CommandEntry* entry = find_command(name);
    if (entry == nullptr) return unlisted_command(state, name, out, pending);
    switch (entry->command) {
        case InlineCommand::Emphasis:
            return append(wrap_in<Inline::Emphasis>(parse_inline_argument(state)));
        case InlineCommand::Strong:
            return append(wrap_in<Inline::Strong>(parse_inline_argument(state)));
        case InlineCommand::Strikeout:
            return append(wrap_in<Inline::Strikeout>(parse_inline_argument(state)));
        case InlineCommand::SmallCaps:
            return append(wrap_in<Inline::SmallCaps>(parse_inline_argument(state)));
        case InlineCommand::Superscript:
            return append(wrap_in<Inline::Superscript>(parse_inline_argument(state)));
        case InlineCommand::Subscript:
            return append(wrap_in<Inline::Subscript>(parse_inline_argument(state)));
        case InlineCommand::Underline:
            // Pushed as it is, without wrap_with_outer_spaces, so spaces at the edges of the
            // argument stay inside the underline.
            return push(Inline::Underline{parse_inline_argument(state)});
        case InlineCommand::Roman:
            return append(class_span(parse_inline_argument(state), "roman"));
        case InlineCommand::SansSerif:
            return append(class_span(parse_inline_argument(state), "sans-serif"));
        case InlineCommand::Upright:
            return append(class_span(parse_inline_argument(state), "upright"));
        case InlineCommand::Medium:
            return append(class_span(parse_inline_argument(state), "medium"));
        case InlineCommand::Monospace:
            // The argument is parsed as LaTeX and then flattened, because a code node holds only a
            // string; formatting inside it is lost. \verb below takes its characters unparsed.
            return push(Inline::Code{Attr{}, stringify_inlines(parse_inline_argument(state))});
        case InlineCommand::ListingInline:
            read_optional_argument(state);
            // Braces need their own path: read_verb_argument would take "{" as the delimiter and
            // search for a second "{" instead of "}".
            if (current(state) == U'{')
                return push(Inline::Code{Attr{}, stringify_inlines(parse_inline_argument(state))});
            // Any other delimiter reads like \verb.
            if (auto text = read_verb_argument(state))
                push(Inline::Code{Attr{}, SmallString(to_utf8(*text))});
            return;
        case InlineCommand::Verb:
            if (auto text = read_verb_argument(state))
                push(Inline::Code{Attr{}, SmallString(to_utf8(*text))});
            return;
        case InlineCommand::Box:
            return append(parse_inline_argument(state));
        case InlineCommand::SizedBox:
            // "\makebox[width][position]{text}": the box's size and place go, its text stays.
            drop_box_options(state);
            return append(parse_inline_argument(state));
        case InlineCommand::ParagraphBox:
            // "\parbox[position][height][inner position]{width}{text}".
            drop_box_options(state);
            // The width is read only to get past it; left in place, it would be taken for the
            // box's text.
            read_braced_argument(state);
            // parse_inline_argument needs the "{" at the current position, so "\parbox{3cm}
            // {text}" would lose its text as an argument without this.
            skip_spaces_before_argument(state);
            return append(parse_inline_argument(state));
        case InlineCommand::RaisedBox:
            // "\raisebox{lift}[height][depth]{text}".
            read_braced_argument(state);
            // The lift comes before the options here, the reverse of \parbox, so the two reads
            // cannot be swapped.
            drop_box_options(state);
            return append(parse_inline_argument(state));
        case InlineCommand::TextColour:
            return colour_span(state, "color", out, pending);
        case InlineCommand::ColourBox:
            return colour_span(state, "background-color", out, pending);
        case InlineCommand::Url:
            // The argument is taken unparsed, which is why its escapes have to be removed by hand.
            // Without braces nothing is pushed.
            if (auto arg = read_braced_argument(state)) push(url_link(unescape_url(*arg)));
            return;
        case InlineCommand::Href: {
            // A missing address still gives a link, with an empty target, so its text is kept.
            const std::string url = unescape_url(read_braced_argument(state).value_or(std::u32string()));
            Inlines content = parse_inline_argument(state);
            return push(Inline::Link{Attr{}, std::move(content), Target{SmallString(url), SmallString()}});
        }
        case InlineCommand::Hyperref: {
            // "\hyperref[label]{text}": a link to the label; without the label the text stays.
            const auto label = read_optional_argument(state);
            Inlines content = parse_inline_argument(state);
            if (!label) return append(std::move(content));
            return push(Inline::Link{Attr{}, std::move(content),
                                     Target{SmallString("#" + to_utf8(*label)), SmallString()}});
        }
        case InlineCommand::PdfString: {
            // The TeX form; the plain-text form for bookmarks is dropped.
            Inlines content = parse_inline_argument(state);
            // Has to be read although it is not used, or the bookmark text would appear in the
            // document after the TeX form.
            read_braced_argument(state);
            return append(std::move(content));
        }
        case InlineCommand::Reference: {
            // The capital in \Cref is carried over as "ref+Label". \cref and \autoref both fall
            // through to "ref+label".
            const std::string_view type = name == "ref"     ? "ref"
                                          : name == "eqref" ? "eqref"
                                          : name == "Cref"  ? "ref+Label"
                                                            : "ref+label";
            if (auto arg = read_braced_argument(state)) push(reference_link(type, to_utf8(*arg)));
            return;
        }
        case InlineCommand::Label:
            if (auto arg = read_braced_argument(state)) {
                const std::string label = to_utf8(*arg);
                // An empty span serves as the anchor: its identifier is the label, which is where
                // the "#label" targets of references and \hyperref lead.
                Attr attr;
                attr.identifier = SmallString(label);
                attr.attributes.emplace_back(SmallString("label"), SmallString(label));
                push(Inline::Span{std::move(attr), Inlines{}});
            }
            return;
        case InlineCommand::Citation:
            return read_citation(state, name, out, pending);
        case InlineCommand::Footnote:
            return read_footnote(state, out, pending);
        case InlineCommand::Image:
            return read_image(state, out, pending);
        case InlineCommand::EnsureMath: {
            const std::u32string arg = read_braced_argument(state).value_or(std::u32string());
            // The formula is stored as LaTeX source, trimmed but not parsed. Without braces it is
            // an empty formula.
            return push(Inline::Math{MathKind::Inline, SmallString(to_utf8(trim_u32(arg)))});
        }
        case InlineCommand::NewLine:
            return push(Inline::LineBreak{});
        case InlineCommand::LineBreak:
            read_optional_argument(state);
            return push(Inline::LineBreak{});
        case InlineCommand::Accent:
            // Only pending is passed, because an accented letter is plain text: "fa\c{c}ade" stays
            // one run, "façade".
            return apply_latex_accent(state, entry->accent, pending);
        case InlineCommand::SkipArguments:
            return skip_command_arguments(state, name);
        case InlineCommand::Ignored:
            return;
        case InlineCommand::TextSymbol:
            // Added to the running text for the same reason as an accent, so a symbol in the
            // middle of a word does not split it.
            pending += entry->text;
            return;
    }
}

// --- Accents and text symbols ---

std::optional<std::string_view> lookup_text_symbol(std::string_view name) {
    // Uses the shared table, so a name that is known but is not a symbol, such as "emph", gives
    // nothing, just like an unknown one.
    const CommandEntry* entry = find_command(name);
    if (entry == nullptr || entry->command != InlineCommand::TextSymbol) return std::nullopt;
    return entry->text;
}

// Knows only the pairs listed in kAccentPairs. No result means that the table has no row, and the
// caller then has to write base and mark separately.
std::optional<char32_t> compose_accent(AccentKind kind, char32_t base) noexcept {
    for (const AccentPair& p : kAccentPairs)
        if (p.kind == kind && p.base == base) return p.composed;
    return std::nullopt;
}

char32_t accent_mark(AccentKind kind) noexcept {
    // Indexed by the numeric value of the kind, so the order must be that of the enumerators in
    // AccentKind, and each kind needs its mark at its own position. The index is not checked.
    static constexpr char32_t kMarks[] = {0x301, 0x300, 0x302, 0x303, 0x308, 0x304, 0x307,
                                          0x327, 0x30C, 0x306, 0x30B, 0x30A, 0x328};
    return kMarks[static_cast<std::size_t>(kind)];
}

// Finds the text to be accented, puts the accent on its first character and appends everything to
// pending. The base may be a bare character, a braced group or another command. Blanks before it
// are skipped, so "\c c" works like "\c{c}".
void apply_latex_accent(LatexParserState& state, AccentKind kind, std::string& pending) {
    skip_spaces_and_tabs(state);
    std::u32string base;
    const char32_t c = current(state);
    if (c == U'\\') {
        if (is_ascii_letter(peek_char(state, 1))) {
            const std::string name = read_control_word(state);
            // A symbol command gives its text as the base, so "\k\o" puts the ogonek on "ø". Any
            // other command name is used as plain letters, which keeps something visible in the
            // output.
            if (const auto symbol = lookup_text_symbol(name)) base = to_u32(*symbol);
            else base = to_u32(name);
        } else {
            // A backslash before a non-letter is dropped and the character after it becomes the
            // base. If the input ends there, the base stays empty.
            advance_input(state);
            if (current(state) != kNoChar) {
                base.push_back(current(state));
                advance_input(state);
            }
        }
    } else if (c == U'{') {
        const std::u32string arg = read_braced_argument(state).value_or(std::u32string());
        const std::u32string_view trimmed = trim_u32(arg);
        if (!trimmed.empty() && trimmed.front() == U'\\') {
            if (trimmed.size() == 1) {
                base = U"\\";
            } else {
                std::string letters;
                // Starts at 1 to pass the backslash. The cast loses nothing, since only ASCII
                // letters get this far.
                for (std::size_t i = 1; i < trimmed.size() && is_ascii_letter(trimmed[i]); ++i)
                    letters.push_back(static_cast<char>(trimmed[i]));
                if (letters.empty()) base = std::u32string(trimmed);
                else if (const auto symbol = lookup_text_symbol(letters)) base = to_u32(*symbol);
                else base = to_u32(letters);
            }
        } else {
            // The whole group is kept, not just its first character; the end of the function
            // writes out the rest.
            base = std::u32string(trimmed);
        }
    } else if (c != kNoChar) {
        base.push_back(c);
        advance_input(state);
    }
    // An empty group or the end of the input leaves nothing to accent, so the accent adds nothing.
    // The front() and substr(1) below rely on this check.
    if (base.empty()) return;
    if (const auto composed = compose_accent(kind, base.front())) {
        append_char32(pending, *composed);
    } else {
        // No ready-made character is listed, so the base is written first and the combining mark
        // after it, as Unicode requires: "\v{g}" gives "g" followed by U+030C.
        append_char32(pending, base.front());
        append_char32(pending, accent_mark(kind));
    }
    // Characters after the first follow without an accent: a diaeresis on "{ou}" gives "öu".
    append_utf8(pending, std::u32string_view(base).substr(1));
}

}  // namespace varne::latex
