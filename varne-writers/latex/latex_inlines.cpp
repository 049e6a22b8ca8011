// LaTeX inlines: every inline kind as fill pieces, with links, images, notes and anchors.
#include <charconv>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/latex/latex_internal.h"

namespace varne {

namespace {

// Only the letters of the format are folded, so the names handed to equals_ci must be in lower
// case. "LaTeX" matches "latex". The length test comes first, so that format[i] stays in range and
// "latex2" fails at once.
bool is_tex_format(std::string_view format) {
    const auto equals_ci = [&](std::string_view name) {
        if (format.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = format[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return false;
        }
        return true;
    };
    return equals_ci("tex") || equals_ci("latex");
}

// An empty identifier gives an empty string, which the Span case relies on: it appends its "{" to
// whatever comes back. In a heading the anchor is a \hypertarget, elsewhere a \phantomsection with
// a \label.
std::string anchor_for(std::string_view identifier, LatexInlineContext context) {
    if (identifier.empty()) return {};
    return context.in_heading ? latex_hypertarget_anchor(identifier) : latex_phantom_label(identifier);
}

// The whole text becomes one word piece. Besides plain text this serves the quotation marks of
// Quoted and the flat text written when the nesting limit is reached.
void push_escaped(FillPieces& pieces, std::string_view text, const LatexRenderState& state) {
    pieces.push_back(FillPiece::word(escape_latex_text(text, false, state.smart)));
}

// The opening has to bring its own "{", since the default closing adds just the matching "}". No
// space or break piece goes between the braces and the content, so the three parts stay joined in
// the output.
void render_braced(std::string_view opening, const Inlines& content, FillPieces& pieces,
                   const LatexRenderState& state, LatexInlineContext context, std::string_view closing = "}") {
    pieces.push_back(FillPiece::fixed_word(opening));
    render_latex_inlines(content, pieces, state, context);
    pieces.push_back(FillPiece::fixed_word(closing));
}

// Superscripts and subscripts inside \ul or \st go in a box, as links do there: soul cannot take
// them apart.
void render_script(std::string_view command, const Inlines& content, FillPieces& pieces,
                   const LatexRenderState& state, LatexInlineContext context) {
    if (!context.in_underline_or_strikeout) return render_braced(command, content, pieces, state, context);
    std::string opening = "\\mbox{";
    opening += command;
    pieces.push_back(FillPiece::word(std::move(opening)));
    render_latex_inlines(content, pieces, state, context);
    // One brace closes the command and the other the \mbox: an "x" raised inside \st comes out as
    // \mbox{\textsuperscript{x}}.
    pieces.push_back(FillPiece::fixed_word("}}"));
}

// Only the first code point counts: a straight apostrophe, or one of the curly marks U+2018,
// U+2019, U+201C and U+201D. render_latex_inlines asks this about the text that follows a
// quotation.
bool begins_with_quote_mark(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == '\'') return true;
    const char32_t c = unicode::decode_utf8(text, 0).code_point;
    return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

void render_link(const Inline::Link& link, FillPieces& pieces, const LatexRenderState& state,
                 LatexInlineContext context) {
    // The anchor is a piece of its own ahead of the link, so it stays outside the \mbox that the
    // link may get.
    if (!link.attr->identifier.empty()) pieces.push_back(FillPiece::word(anchor_for(link.attr->identifier, context)));
    const std::string_view url = link.target->url.view();
    LatexInlineContext inner = context;
    // The flag travels down with the content. It makes render_image write a picture that cannot be
    // included as bare text instead of as a second link.
    inner.in_link = true;
    const std::string_view open = context.in_underline_or_strikeout ? "\\mbox{" : "";
    const std::string_view close = context.in_underline_or_strikeout ? "}" : "";
    if (!url.empty() && url.front() == '#') {
        std::string word = "\\hyperref[";
        // The "#" is cut off before the label is made, so "#intro" refers to the label for
        // "intro".
        word += latex_fragment_label(url.substr(1));
        word += "]{";
        pieces.push_back(FillPiece::word(std::move(word)));
        render_latex_inline_sequence(link.content, pieces, state, inner);
        pieces.push_back(FillPiece::fixed_word("}"));
        return;
    }
    // Only content made of a single Text can take one of the two short forms below. A link text
    // with a Space or an Emphasis in it goes to the general \href.
    const Inline::Text* only_text =
        link.content.size() == 1 ? link.content.front().get_if<Inline::Text>() : nullptr;
    if (only_text != nullptr && text_matches_url(only_text->text.view(), url)) {
        std::string word(open);
        word += "\\url{";
        word += escape_latex_url(url);
        word.push_back('}');
        word += close;
        pieces.push_back(FillPiece::word(std::move(word)));
        return;
    }
    constexpr std::string_view kMailto = "mailto:";
    // The text has to equal the part after the scheme exactly: the target "mailto:name" with the
    // text "name" gives \href{mailto:name}{\nolinkurl{name}}. With another text the link falls
    // through to the general form.
    if (only_text != nullptr && url.size() >= kMailto.size() && url.starts_with(kMailto) &&
        only_text->text.view() == url.substr(kMailto.size())) {
        std::string word(open);
        word += "\\href{";
        word += escape_latex_url(url);
        word += "}{\\nolinkurl{";
        word += escape_latex_url(url.substr(kMailto.size()));
        word += "}}";
        word += close;
        pieces.push_back(FillPiece::word(std::move(word)));
        return;
    }
    // Here the content is rendered between two pieces, so a \mbox opened in the first must be
    // closed in the last: \mbox{\href{...}{ comes before the content and }} after it.
    std::string word(open);
    word += "\\href{";
    word += escape_latex_url(url);
    word += "}{";
    pieces.push_back(FillPiece::word(std::move(word)));
    render_latex_inlines(link.content, pieces, state, inner);
    std::string closing = "}";
    closing += close;
    pieces.push_back(FillPiece::word(std::move(closing)));
}

// The extension of the URL's last segment: the text after the last "." of what follows the last "/".
std::string_view target_extension(std::string_view url) {
    // Cutting at the last "/" first keeps a dot in a directory name from counting: "v1.2/pic" has
    // no extension, while "v1.2/pic.tar.gz" has "gz".
    const std::size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : segment.substr(dot + 1);
}

bool is_svg_target(std::string_view url) {
    return equals_ignoring_ascii_case(target_extension(url), "svg");
}

// A picture format that \includegraphics cannot place under any engine: the document would stop
// at "Unknown graphics extension".
bool is_unplaceable_picture(std::string_view url) {
    // A target without an extension matches none of the names, so render_image goes on and
    // includes it.
    const std::string_view extension = target_extension(url);
    for (std::string_view name : {"gif", "webp", "bmp", "tif", "tiff"})
        if (equals_ignoring_ascii_case(extension, name)) return true;
    return false;
}

// The first attribute with the key decides. If its value does not parse, the result is empty and a
// later attribute with the same key is not tried.
std::optional<LatexDimension> attribute_dimension(const Attr& attr, std::string_view key) {
    for (const auto& [k, v] : attr.attributes)
        if (k.view() == key) return parse_latex_dimension(v.view());
    return std::nullopt;
}

// A target with a URI scheme other than "file" (http:, https:, data: ...): a picture that
// pdflatex cannot read, since it reads local files only. A one-letter scheme is a drive letter.
bool is_remote_target(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    const std::string_view scheme = url.substr(0, colon);
    if (!is_uri_scheme_syntax(scheme)) return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "FILE:" counts as a local
    // file just as "file:" does.
    return !(scheme.size() == 4 && (scheme[0] | 0x20) == 'f' && (scheme[1] | 0x20) == 'i' &&
             (scheme[2] | 0x20) == 'l' && (scheme[3] | 0x20) == 'e');
}

// A picture ends up either as a link or text, when it cannot be included, or as one word piece
// with the whole graphics command. The test for the first case must come before any command is
// built.
void render_image(const Inline::Image& image, FillPieces& pieces, const LatexRenderState& state,
                  LatexInlineContext context) {
    if (is_remote_target(image.target->url.view()) || is_unplaceable_picture(image.target->url.view())) {
        // Including it would stop the document from compiling: it becomes a link to the picture
        // with its description (or its address) as the text. Inside a link it is that text
        // alone: a link inside a link would take the outer link's place.
        Inlines content = image.content;
        if (content.empty()) content.push_back(Inline::Text{image.target->url});
        if (context.in_link) return render_latex_inlines(content, pieces, state, context);
        // The link takes over the picture's attributes, so render_link still writes the anchor for
        // the picture's identifier and references to it keep working.
        const Inline::Link link{image.attr, std::move(content), image.target};
        return render_link(link, pieces, state, context);
    }
    const bool svg = is_svg_target(image.target->url.view());
    const std::string_view command = svg ? "includesvg" : "includegraphics";
    std::string alt;
    // \includesvg takes no "alt" key: an unknown key stops the document.
    if (!image.content.empty() && !svg) {
        // The key takes the description as flat text without its formatting. The braces around it
        // keep a comma in the description from being read as the start of the next key.
        alt = ",alt={";
        append_latex_text(alt, stringify_inlines(image.content).view(), false, state.smart);
        alt.push_back('}');
    }
    const std::string source = latex_file_name(image.target->url.view());
    // A size that parse_latex_dimension rejects is treated like a missing one, so a bad attribute
    // does not reach the LaTeX output.
    const std::optional<LatexDimension> width = attribute_dimension(*image.attr, "width");
    const std::optional<LatexDimension> height = attribute_dimension(*image.attr, "height");
    std::string word;
    if (!width && !height) {
        word = "\\varnebounded{\\";
        word += command;
        word += "[keepaspectratio";
        word += alt;
        word += "]{";
        word += source;
        word += "}}";
    } else {
        // With one size given, the other is set to the full \linewidth or \textheight and
        // keepaspectratio is added, so the picture is fitted into that box without distortion. A
        // width of "50%" alone gives [width=0.5\linewidth,height=\textheight,keepaspectratio].
        // With both sizes given, the picture is stretched to exactly these.
        word = "\\";
        word += command;
        word += "[width=";
        word += width ? latex_dimension_text(*width, "\\linewidth") : "\\linewidth";
        word += ",height=";
        word += height ? latex_dimension_text(*height, "\\textheight") : "\\textheight";
        if (!(width && height)) word += ",keepaspectratio";
        word += alt;
        word += "]{";
        word += source;
        word.push_back('}');
    }
    pieces.push_back(FillPiece::word(std::move(word)));
}

// The blocks are written into a body of their own, which is then wrapped in \footnote as one word
// piece. The function takes no inline context, so an enclosing link, heading or underline does not
// affect what the note contains.
void render_note(const Inline::Note& note, FillPieces& pieces, const LatexRenderState& state) {
    LatexRenderState inner = state.narrowed();
    // A list in the note starts at the outermost level, whatever list the note itself stands in.
    inner.list_depth = 0;
    std::string body;
    LatexSink out(body);
    bool wrote = false;
    bool last_was_code = false;
    for (const Block& block : note.blocks.get()) {
        // The mark is taken before the separating blank line, and the start after it. A block that
        // writes nothing is seen by the unchanged size, and the rewind then removes its separator
        // too, so no stray paragraph break stays in the note.
        const LatexSink::Mark before = out.mark();
        if (wrote) out.put("\n\n");
        const std::size_t start = out.size();
        if (const auto* code = block.get_if<Block::CodeBlock>()) {
            // Code lines stay as they are: indentation would become part of the code.
            out.indent = 0;
            // Highlighted code is preferred. When the highlighter gives no result, the plain code
            // block is written with "Verbatim" as the environment.
            std::optional<std::string> text =
                render_highlighted_latex_code(*code->attr, code->text.view(), inner.highlighter);
            out.put(text ? *text : render_latex_code_block(*code->attr, code->text.view(), inner.listings, "Verbatim"));
            last_was_code = true;
        } else {
            out.indent = inner.item_indent;
            // The first block follows "\footnote{" on the same line, so it must not begin as a
            // fresh line would.
            if (!wrote) out.continue_line();
            write_latex_block(out, block, inner);
            if (out.size() == start) {
                out.rewind(before);
                continue;
            }
            last_was_code = false;
        }
        wrote = true;
    }
    std::string word;
    // Equal positions mean no line feed at all (both npos) or a single one. Such a short body is
    // kept whole in the word.
    const std::size_t first_line_feed = body.find('\n');
    const std::size_t last_line_feed = body.rfind('\n');
    if (state.note_bodies != nullptr && first_line_feed != last_line_feed) {
        // Three lines or more: the inner ones wait in the note bodies (see LatexNoteBodies).
        std::vector<std::string>& inner_lines = state.note_bodies->inner_lines;
        const std::string_view body_view(body);
        inner_lines.emplace_back(body_view.substr(first_line_feed + 1, last_line_feed - first_line_feed));
        const std::string_view last_line = body_view.substr(last_line_feed);
        word.reserve(first_line_feed + last_line.size() + 40);
        word = "\\footnote{";
        word += body_view.substr(0, first_line_feed + 1);
        // The index between two 0xFF bytes stands in for the inner lines. That byte cannot occur
        // in well-formed UTF-8, so text cannot be mistaken for it. The index is a position in
        // inner_lines, so entries must keep their places until the notes are expanded.
        word.push_back('\xFF');
        append_decimal(word, static_cast<std::uint64_t>(inner_lines.size() - 1));
        word.push_back('\xFF');
        word += last_line;
    } else {
        word.reserve(body.size() + 12);
        word = "\\footnote{";
        word += body;
    }
    // The \end line of a verbatim environment must have nothing else on it, so after code the
    // closing brace moves to the next line.
    word += last_was_code ? "\n}" : "}";
    pieces.push_back(FillPiece::word(std::move(word)));
}

}  // namespace

// The second argument is empty, so the target marks a place without printing text. \protect keeps
// the command whole when a heading is copied to the table of contents.
std::string latex_hypertarget_anchor(std::string_view identifier) {
    return "\\protect\\hypertarget{" + latex_label_text(identifier) + "}{}";
}

// \phantomsection sets an anchor right here. Without it a link to the \label would lead to the
// last numbered item or heading before it.
std::string latex_phantom_label(std::string_view identifier) {
    return "\\protect\\phantomsection\\label{" + latex_label_text(identifier) + "}";
}

// Accepts digits and dots followed by a unit, and returns nothing for all else. A sign leaves the
// number empty, and a space between number and unit becomes part of the unit, so "-5cm" and "5 cm"
// are both refused.
std::optional<LatexDimension> parse_latex_dimension(std::string_view text) {
    text = unicode::trim_white_space(text);
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    const std::string_view number_text = text.substr(0, n);
    double number = 0;
    const auto [end, ec] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number,
                                           std::chars_format::fixed);
    // The number has to be used up completely: for "1.2.3" the conversion stops at the second dot,
    // so the end does not match and the value is refused.
    if (number_text.empty() || ec != std::errc() || end != number_text.data() + number_text.size()) return std::nullopt;
    std::string unit(text.substr(n));
    for (char& c : unit)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A bare number counts as pixels, at 96 to the inch: "480" and "480px" both give 5in.
    if (unit.empty() || unit == "px") {
        return LatexDimension{LatexDimension::Length{format_decimal_trimmed(number / 96).str() + "in"}};
    }
    // The percentage is kept as it was written, 50 for "50%". What it is a part of is known only
    // to the caller, so latex_dimension_text divides by 100 and adds the base.
    if (unit == "%") {
        LatexDimension percent;  // built in place: GCC's sanitizer builds misread the aggregate form
        percent.value.emplace<LatexDimension::Percent>(LatexDimension::Percent{number});
        return percent;
    }
    if (unit == "in" || unit == "cm" || unit == "mm" || unit == "pt" || unit == "pc" || unit == "em") {
        return LatexDimension{LatexDimension::Length{format_decimal_trimmed(number).str() + unit}};
    }
    return std::nullopt;
}

std::string latex_dimension_text(const LatexDimension& dimension, std::string_view base) {
    // A percentage becomes a factor before the base, so 50 with "\linewidth" gives 0.5\linewidth.
    // A length already has its unit and ignores the base.
    if (const auto* percent = std::get_if<LatexDimension::Percent>(&dimension.value)) {
        std::string out = format_decimal_trimmed(percent->value / 100).str();
        out += base;
        return out;
    }
    return std::get<LatexDimension::Length>(dimension.value).text;
}

void render_latex_inline_sequence(const Inlines& inlines, FillPieces& pieces, const LatexRenderState& state,
                                  LatexInlineContext context) {
    const bool rendered = with_latex_nesting(state, [&] {
        for (const Inline& inline_ : inlines) render_latex_inline(inline_, pieces, state, context);
    });
    // When the guard refuses, the loop has not run and no piece was pushed, so the flat text does
    // not repeat anything. Formatting is lost from this depth on, but the words stay.
    if (!rendered) push_escaped(pieces, stringify_inlines(inlines).view(), state);
}

// The renderers of nested inlines come back through here or through render_latex_inline_sequence,
// so this is where the depth is counted and recursion on deep input is bounded.
void render_latex_inlines(const Inlines& inlines, FillPieces& pieces, const LatexRenderState& state,
                          LatexInlineContext context) {
    const bool rendered = with_latex_nesting(state, [&] {
        for (std::size_t i = 0; i < inlines.size(); ++i) {
            render_latex_inline(inlines[i], pieces, state, context);
            // A quotation mark right after a closing one would read as one ligature with it.
            if (inlines[i].is<Inline::Quoted>() && i + 1 < inlines.size()) {
                // Only a Text directly behind the quotation is looked at. A Space in between
                // already keeps the two marks apart.
                const auto* text = inlines[i + 1].get_if<Inline::Text>();
                if (text != nullptr && begins_with_quote_mark(text->text.view()))
                    pieces.push_back(FillPiece::fixed_word("\\,"));
            }
        }
    });
    if (!rendered) push_escaped(pieces, stringify_inlines(inlines).view(), state);
}

// Appends the pieces of one inline to the end of what is there. Words with no space or break piece
// between them are joined in the output, which is how commands and their braces stay attached to
// the content.
void render_latex_inline(const Inline& inline_, FillPieces& pieces, const LatexRenderState& state,
                         LatexInlineContext context) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
            return push_escaped(pieces, inline_.as<Inline::Text>().text.view(), state);
        case Inline::Kind::Emphasis:
            return render_braced("\\emph{", inline_.as<Inline::Emphasis>().content, pieces, state, context);
        case Inline::Kind::Underline: {
            LatexInlineContext inner = context;
            inner.in_underline_or_strikeout = true;
            return render_braced("\\ul{", inline_.as<Inline::Underline>().content, pieces, state, inner);
        }
        case Inline::Kind::Strong:
            return render_braced("\\textbf{", inline_.as<Inline::Strong>().content, pieces, state, context);
        case Inline::Kind::Strikeout: {
            LatexInlineContext inner = context;
            inner.in_underline_or_strikeout = true;
            return render_braced("\\st{", inline_.as<Inline::Strikeout>().content, pieces, state, inner);
        }
        case Inline::Kind::Superscript:
            return render_script("\\textsuperscript{", inline_.as<Inline::Superscript>().content, pieces, state,
                                 context);
        case Inline::Kind::Subscript:
            return render_script("\\textsubscript{", inline_.as<Inline::Subscript>().content, pieces, state, context);
        case Inline::Kind::SmallCaps:
            return render_braced("\\textsc{", inline_.as<Inline::SmallCaps>().content, pieces, state, context);
        case Inline::Kind::Quoted: {
            const auto& quoted = inline_.as<Inline::Quoted>();
            const bool single = quoted.kind == QuoteKind::Single;
            // The marks go through the same escaping as text, so state.smart has its say in how
            // they are written.
            push_escaped(pieces, single ? "\u2018" : "\u201C", state);
            render_latex_inlines(quoted.content, pieces, state, context);
            push_escaped(pieces, single ? "\u2019" : "\u201D", state);
            return;
        }
        case Inline::Kind::Citations:
            return render_latex_inlines(inline_.as<Inline::Citations>().content, pieces, state, context);
        case Inline::Kind::Code: {
            const auto& code = inline_.as<Inline::Code>();
            pieces.push_back(FillPiece::word(render_latex_inline_code(*code.attr, code.text.view(), state)));
            return;
        }
        case Inline::Kind::Space:
            pieces.push_back(FillPiece::space());
            return;
        case Inline::Kind::SoftBreak:
            pieces.push_back(FillPiece::soft_break());
            return;
        case Inline::Kind::LineBreak: {
            // A break before anything of its paragraph has no line to end (LaTeX stops there):
            // an empty box gives it one.
            const auto word = std::find_if(pieces.rbegin(), pieces.rend(), [](const FillPiece& p) {
                // Spaces, breaks and empty words do not count as something to end. This needs
                // pieces to hold the paragraph from its beginning, not just the current inline.
                return p.kind() == FillPiece::Kind::Word && !p.text().empty();
            });
            pieces.push_back(FillPiece::fixed_word(word == pieces.rend() ? "\\mbox{}\\\\" : "\\\\"));
            pieces.push_back(FillPiece::line_break());
            return;
        }
        case Inline::Kind::Math: {
            const auto& math = inline_.as<Inline::Math>();
            const bool display = math.kind == MathKind::Display;
            std::string word;
            word.reserve(math.text.size() + 4);
            if (context.in_underline_or_strikeout) {
                word = display ? "$$" : "$";
            } else {
                word = display ? "\\[" : "\\(";
            }
            word += math.text.view();
            if (context.in_underline_or_strikeout) {
                word += display ? "$$" : "$";
            } else {
                word += display ? "\\]" : "\\)";
            }
            pieces.push_back(FillPiece::word(std::move(word)));
            return;
        }
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            // Raw content in any other format is left out without a trace.
            if (is_tex_format(raw.format.view())) pieces.push_back(FillPiece::word(raw.text.str()));
            return;
        }
        case Inline::Kind::Link:
            return render_link(inline_.as<Inline::Link>(), pieces, state, context);
        case Inline::Kind::Image:
            return render_image(inline_.as<Inline::Image>(), pieces, state, context);
        case Inline::Kind::Note:
            return render_note(inline_.as<Inline::Note>(), pieces, state);
        case Inline::Kind::Span: {
            const auto& span = inline_.as<Inline::Span>();
            // Only the identifier of the span's attributes is used. The braces are written even
            // without one, so a span always forms a LaTeX group.
            std::string opening = anchor_for(span.attr->identifier, context);
            opening.push_back('{');
            pieces.push_back(FillPiece::word(std::move(opening)));
            render_latex_inlines(span.content, pieces, state, context);
            pieces.push_back(FillPiece::fixed_word("}"));
            return;
        }
    }
}

bool is_latex_raw_format(std::string_view format) { return is_tex_format(format); }

}  // namespace varne
