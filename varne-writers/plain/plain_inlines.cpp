// Inlines of the plain-text writer: markup disappears, typographic characters may become ASCII,
// scripts become Unicode script characters where they can, math Unicode text (or its TeX source
// between dollar signs where it has no such form), notes numbered labels whose texts are collected for the end of the document.
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/notes.h"
#include "varne-writers/common/writer_text.h"
#include "varne-math/inlines.h"
#include "varne-writers/plain/plain_writer.h"

namespace varne {

namespace {

// Blanks that map_to_script_characters copies unchanged, so that "1 2" can still become script
// characters. Zero-width characters such as U+200B are not in the set; as they have no script form
// either, one of them makes the whole mapping fail.
bool is_script_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The superscript or subscript form of a character, or 0 when it has none.
char32_t script_character(char32_t c, bool subscript) noexcept {
    // The digits 4 to 9 are consecutive in both Unicode script blocks, so an offset suffices:
    // superscript "7" is U+2074 + 3 = U+2077. Superscript 1, 2 and 3 lie in Latin-1 instead, which
    // is why 0 to 3 are listed one by one below.
    if (c >= U'4' && c <= U'9') return (subscript ? U'\u2084' : U'\u2074') + (c - U'4');
    switch (c) {
        case U'(': return subscript ? U'\u208D' : U'\u207D';
        case U')': return subscript ? U'\u208E' : U'\u207E';
        case U'+': return subscript ? U'\u208A' : U'\u207A';
        case U'-': return subscript ? U'\u208B' : U'\u207B';
        // The real minus sign shares the superscript of the hyphen. As a subscript it counts as
        // having no form, so a subscript with U+2212 in it is written as "_(...)", while one with
        // an ASCII hyphen can be mapped.
        case U'\u2212': return subscript ? 0 : U'\u207B';
        case U'=': return subscript ? U'\u208C' : U'\u207C';
        case U'0': return subscript ? U'\u2080' : U'\u2070';
        case U'1': return subscript ? U'\u2081' : U'\u00B9';
        case U'2': return subscript ? U'\u2082' : U'\u00B2';
        case U'3': return subscript ? U'\u2083' : U'\u00B3';
        default: return 0;
    }
}

// Nested content goes back through the list function, not straight to the single-inline one, so
// each level of nesting passes the stack guard there.
void push_content(PlainWriterState& state, const Inlines& content, FillPieces& pieces) {
    plain_inlines_to_pieces(state, content, pieces);
}

// The content's pieces as one text, hard breaks as line feeds.
std::string content_text(PlainWriterState& state, const Inlines& content) {
    // The pieces are local, but rendering still acts on the state: notes inside the content take
    // their numbers and an image being collected receives the text. Rendering the same content
    // twice would do both twice.
    FillPieces pieces;
    push_content(state, content, pieces);
    return pieces_to_text(pieces, '\n');
}

// Tries script characters first and falls back to "^(...)" or "_(...)". The content is rendered
// once, before the choice, and both outcomes use that text.
void push_script(PlainWriterState& state, const Inlines& content, bool subscript, FillPieces& pieces) {
    const std::string text = content_text(state, content);
    // A subscript is mapped when its content is nothing but text and spaces: text "2" gives
    // U+2082, but an emphasised "2" gives "_(2)". A superscript is tried whatever its content,
    // since what counts there is the rendered text.
    const bool mappable = !subscript || std::all_of(content.begin(), content.end(), [](const Inline& i) {
                              return i.is<Inline::Text>() || i.is<Inline::Space>();
                          });
    std::optional<std::string> mapped;
    if (mappable) mapped = map_to_script_characters(text, subscript);
    // Tests whether a mapping exists, not whether it has characters: empty content maps to an
    // empty string and so adds an empty word, not "^()".
    if (mapped) {
        pieces.push_back(FillPiece::word(std::move(*mapped)));
        return;
    }
    // The parentheses mark where the script ends, and the whole goes out as one word piece, blanks
    // included: "a b" raised becomes the single word "^(a b)".
    std::string word = subscript ? "_(" : "^(";
    word += text;
    word.push_back(')');
    pieces.push_back(FillPiece::word(std::move(word)));
}

// Upper-cases the output after the fact: the content is rendered first, then the words it added
// are rewritten. Text collected for an enclosing image was taken during rendering and so keeps its
// original case.
void push_small_caps(PlainWriterState& state, const Inlines& content, FillPieces& pieces) {
    // Pieces before this index belong to earlier inlines and must keep their case.
    const std::size_t from = pieces.size();
    push_content(state, content, pieces);
    for (std::size_t k = from; k < pieces.size(); ++k) {
        if (!pieces[k].is_word()) continue;
        const std::string_view text = pieces[k].text();
        // Built in a separate string because an upper-case form can take a different number of
        // UTF-8 bytes than the original, and because `text` views the piece that is replaced
        // below.
        std::string upper;
        upper.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            unicode::append_uppercase(upper, d.code_point);
            i += d.length;
        }
        pieces[k] = FillPiece::word(std::move(upper));
    }
}

void push_quoted(PlainWriterState& state, const Inline::Quoted& quoted, FillPieces& pieces) {
    const bool single = quoted.kind == QuoteKind::Single;
    std::string_view open;
    std::string_view close;
    // With smart on, quotes are written in ASCII, in line with the folding of text inlines. Either
    // way the marks go into the pieces alone, so an enclosing image's collected text has the
    // content without them.
    if (state.smart) {
        open = close = single ? "'" : "\"";
    } else {
        open = single ? "\u2018" : "\u201C";
        close = single ? "\u2019" : "\u201D";
    }
    pieces.push_back(FillPiece::fixed_word(open));
    push_content(state, quoted.content, pieces);
    pieces.push_back(FillPiece::fixed_word(close));
}

// A formula as Unicode text where the math engine gives inlines for it, else its TeX source
// between dollar signs.
void push_math(PlainWriterState& state, const Inline::Math& math, FillPieces& pieces) {
    const bool display = math.kind == MathKind::Display;
    // A display formula stands between two hard breaks, which puts it on a line of its own even in
    // the middle of a paragraph.
    if (display) pieces.push_back(FillPiece::line_break());
    if (const std::optional<Inlines> inlines = render_math_as_inlines(math.text)) {
        // An image's text holds the formula's TeX source (as its plain text has it), not the
        // rendering.
        const bool collecting = state.collecting_image_text;
        // The caller has already added the TeX source to the image text. Left on, the flag would
        // make the inlines rendered below add the formula a second time.
        state.collecting_image_text = false;
        for (const Inline& inline_ : *inlines) plain_inline_to_pieces(state, inline_, pieces);
        state.collecting_image_text = collecting;
    } else {
        std::string word;
        // Display source is kept as it is, while inline source is trimmed: " x " gives "$$ x $$"
        // here and "$x$" in the other branch.
        if (display) {
            word = "$$";
            word += math.text;
            word += "$$";
        } else {
            word = "$";
            word += unicode::trim_white_space(math.text);
            word += "$";
        }
        pieces.push_back(FillPiece::word(std::move(word)));
    }
    if (display) pieces.push_back(FillPiece::line_break());
}

// A link is written as its content, and the address is dropped. The exception is a link whose
// single text inline matches its address: there the address itself is written, without smart
// folding, so its characters stay exact.
void push_link(PlainWriterState& state, const Inline::Link& link, FillPieces& pieces) {
    const std::string_view url = link.target->url;
    if (link.content.size() == 1) {
        if (const auto* text = link.content.front().get_if<Inline::Text>();
            text != nullptr && is_known_scheme_uri(url) && text_matches_url(text->text, url)) {
            // This path bypasses the text case that normally collects, so it has to add the text
            // itself. It adds the link's text, not the address.
            if (state.collecting_image_text) state.image_text += text->text.view();
            pieces.push_back(FillPiece::word(std::string(url)));
            return;
        }
    }
    push_content(state, link.content, pieces);
}

// The content's plain text is collected while its pieces are made (see
// PlainWriterState.image_text), so a nested image costs no second walk. When that text is the
// image's address, the content is taken back out, the notes numbered inside it included.
void push_image(PlainWriterState& state, const Inline::Image& image, FillPieces& pieces) {
    pieces.push_back(FillPiece::fixed_word("["));
    const bool enclosing = state.collecting_image_text;
    // The buffer may already hold text of an enclosing image, so this image's share starts here.
    // The three marks must be taken before the content is rendered, as they are what the removal
    // below goes back to.
    const std::size_t text_from = state.image_text.size();
    const std::size_t pieces_from = pieces.size();
    const std::size_t notes_from = state.notes.size();
    state.collecting_image_text = true;
    push_content(state, image.content, pieces);
    // Restored, not cleared: inside another image, collecting has to go on for the inlines that
    // follow this one.
    state.collecting_image_text = enclosing;
    // Taken after rendering, because appending to the buffer can move its storage, and used before
    // the buffer is cut back below.
    const std::string_view text = std::string_view(state.image_text).substr(text_from);
    // An image of "a.png" whose text is also "a.png" becomes "[]", while one with the text "A cat"
    // becomes "[A cat]". The comparison uses the collected source text, so smart folding or
    // strikeout marks in the pieces do not affect it.
    if (text == image.target->url.view()) {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(pieces_from), pieces.end());
        // Cutting the vector also frees the numbers: the next note reuses them, so labels in the
        // text and entries at the end stay in step. This relies on the notes added since the mark
        // all coming from this image's content.
        state.notes.resize(notes_from);
    }
    // The text stays part of an enclosing image's.
    if (!enclosing) state.image_text.resize(text_from);
    pieces.push_back(FillPiece::fixed_word("]"));
}

// Reserves the note's number, renders its blocks at the document's width and stores its text;
// the running text gets the label.
void push_note(PlainWriterState& state, const Inline::Note& note, FillPieces& pieces) {
    // A note adds nothing to the plain text of an image around it.
    const bool collecting = state.collecting_image_text;
    state.collecting_image_text = false;
    // Both callbacks work on the same state, so notes nested in the blocks are numbered while this
    // one is being rendered. With the outer slot reserved first, a note inside note 1 becomes note
    // 2 although its text is finished earlier.
    RenderedNote rendered = render_note_parts(
        state.notes, note.blocks,
        [&](const Inlines& content, std::uint64_t start) {
            // The start column accounts for what already stands on the line, so the first line of
            // the paragraph is filled to the same right edge as the others.
            return fill_note_paragraph_plain(state, content, state.columns, start);
        },
        [&](const Block& block) { return render_plain_block(state, block, state.columns, false); });
    // Copied, not moved, since the label is needed again for the running text.
    std::string text = rendered.label;
    // A leading paragraph continues on the label's line; other blocks start on the next line. A
    // note with an empty body is stored as its bare label, so the numbering has no gap.
    if (!rendered.body.empty()) {
        text.push_back(rendered.first_is_paragraph ? ' ' : '\n');
        text += rendered.body;
    }
    // Stored by index, not through a reference kept from before: nested notes may have grown the
    // vector and moved its entries. Numbers start at 1, indexes at 0.
    state.notes[rendered.number - 1] = std::move(text);
    pieces.push_back(FillPiece::word(std::move(rendered.label)));
    state.collecting_image_text = collecting;
}

}  // namespace

void plain_inlines_to_pieces(PlainWriterState& state, const Inlines& inlines, FillPieces& pieces) {
    // Plain text has no image syntax, so a "!" before a link or a span is written as it is.
    const bool converted = with_plain_stack_guard(state, [&] {
        for (const Inline& inline_ : inlines) plain_inline_to_pieces(state, inline_, pieces);
    });
    // A false result means the loop did not run, so nothing has been pushed yet and the fallback
    // below cannot duplicate output.
    if (converted) return;
    // Nested too deep: the plain text as one word.
    const SmallString text = stringify_inlines(inlines);
    // The cases that collect image text were not reached, so the fallback adds the text here.
    if (state.collecting_image_text) state.image_text += text.view();
    pieces.push_back(FillPiece::word(std::string(text.view())));
}

// Turns one inline into pieces and, inside an image, also collects its source text. Inlines that
// carry text themselves add it here; those that wrap others leave it to the recursion, so nothing
// is counted twice.
void plain_inline_to_pieces(PlainWriterState& state, const Inline& inline_, FillPieces& pieces) {
    switch (inline_.kind()) {
        case Inline::Kind::Text: {
            const std::string_view text = inline_.as<Inline::Text>().text;
            // Collected before folding, so the comparison with an image's address sees the
            // characters as they stand in the document.
            if (state.collecting_image_text) state.image_text += text;
            pieces.push_back(FillPiece::word(state.smart ? fold_smart_punctuation(text) : std::string(text)));
            return;
        }
        case Inline::Kind::Emphasis:
            return push_content(state, inline_.as<Inline::Emphasis>().content, pieces);
        case Inline::Kind::Underline:
            return push_content(state, inline_.as<Inline::Underline>().content, pieces);
        case Inline::Kind::Strong:
            return push_content(state, inline_.as<Inline::Strong>().content, pieces);
        case Inline::Kind::Span:
            return push_content(state, inline_.as<Inline::Span>().content, pieces);
        case Inline::Kind::Citations:
            return push_content(state, inline_.as<Inline::Citations>().content, pieces);
        case Inline::Kind::Strikeout:
            pieces.push_back(FillPiece::fixed_word("~~"));
            push_content(state, inline_.as<Inline::Strikeout>().content, pieces);
            pieces.push_back(FillPiece::fixed_word("~~"));
            return;
        case Inline::Kind::Superscript:
            return push_script(state, inline_.as<Inline::Superscript>().content, false, pieces);
        case Inline::Kind::Subscript:
            return push_script(state, inline_.as<Inline::Subscript>().content, true, pieces);
        case Inline::Kind::SmallCaps:
            return push_small_caps(state, inline_.as<Inline::SmallCaps>().content, pieces);
        case Inline::Kind::Quoted:
            return push_quoted(state, inline_.as<Inline::Quoted>(), pieces);
        case Inline::Kind::Code: {
            const std::string_view code = inline_.as<Inline::Code>().text;
            if (state.collecting_image_text) state.image_text += code;
            pieces.push_back(FillPiece::word(std::string(code)));
            return;
        }
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
            // The three kinds differ as pieces but count alike in an image's text: one blank each,
            // a hard break included.
            if (state.collecting_image_text) state.image_text.push_back(' ');
            if (inline_.is<Inline::Space>()) {
                pieces.push_back(FillPiece::space());
            } else if (inline_.is<Inline::SoftBreak>()) {
                pieces.push_back(FillPiece::soft_break());
            } else {
                pieces.push_back(FillPiece::line_break());
            }
            return;
        case Inline::Kind::Math:
            // Has to happen before push_math, which switches collecting off while it renders the
            // formula.
            if (state.collecting_image_text) state.image_text += inline_.as<Inline::Math>().text.view();
            return push_math(state, inline_.as<Inline::Math>(), pieces);
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            // Raw content for another format vanishes without a trace. Even when it is written, it
            // adds nothing to an enclosing image's text.
            if (is_plain_format(raw.format)) pieces.push_back(FillPiece::word(std::string(raw.text)));
            return;
        }
        case Inline::Kind::Link:
            return push_link(state, inline_.as<Inline::Link>(), pieces);
        case Inline::Kind::Image:
            return push_image(state, inline_.as<Inline::Image>(), pieces);
        case Inline::Kind::Note:
            return push_note(state, inline_.as<Inline::Note>(), pieces);
    }
}

// Joins pieces without filling: a soft break becomes a blank whatever the wrap mode, and the
// caller chooses the character for a hard break.
std::string pieces_to_text(std::span<const FillPiece> pieces, char line_break) {
    std::string out;
    for (const FillPiece& piece : pieces) {
        switch (piece.kind()) {
            case FillPiece::Kind::Word: out += piece.text(); break;
            case FillPiece::Kind::Space:
            case FillPiece::Kind::SoftBreak: out.push_back(' '); break;
            case FillPiece::Kind::LineBreak: out.push_back(line_break); break;
        }
    }
    return out;
}

bool is_plain_format(std::string_view format) noexcept {
    constexpr std::string_view kPlain = "plain";
    // The sizes are compared first because std::equal is given no end for the second range. Case
    // is ignored for ASCII letters, so "Plain" matches, and "plain2" fails on its length.
    return format.size() == kPlain.size() && std::equal(format.begin(), format.end(), kPlain.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// All or nothing: one character without a form gives nullopt, so a text is never half mapped. "12"
// becomes U+00B9 U+00B2 as a superscript, but "2n" fails at "n" and push_script writes "^(2n)".
std::optional<std::string> map_to_script_characters(std::string_view text, bool subscript) {
    std::string out;
    // No result is longer than this: a one-byte character maps to at most three bytes, the
    // three-byte minus sign to three, and blanks are copied.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (is_script_white_space(d.code_point)) {
            out.append(text, i, d.length);
        } else if (const char32_t mapped = script_character(d.code_point, subscript); mapped != 0) {
            unicode::append_utf8(out, mapped);
        } else {
            return std::nullopt;
        }
        i += d.length;
    }
    return out;
}

// Fills one paragraph of a note for push_note. Converting the inlines can itself number further
// notes in the state. `start_column` is where the first line begins, after whatever the caller
// puts in front.
std::string fill_note_paragraph_plain(PlainWriterState& state, const Inlines& inlines, std::uint64_t width,
                                      std::uint64_t start_column) {
    FillPieces pieces;
    plain_inlines_to_pieces(state, inlines, pieces);
    // The wrap mode can change the width as well as the treatment of soft breaks, so the filling
    // below uses the width from the settings, not the parameter.
    const FillSettings settings = fill_settings(width, state.wrap);
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, settings.width, start_column, settings.preserve_soft_breaks, false, {});
    return out;
}

}  // namespace varne
