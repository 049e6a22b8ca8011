// HTML inline rendering: one inline into the output; notes leave a reference here and
// their entry in the render state.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "varne-core/text_utils.h"
#include "varne-highlight/highlighter.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/html/html_code.h"
#include "varne-writers/html/html_internal.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

using html_detail::render_block_range;

// Writes one inline node as HTML markup and document text, choosing tags and attributes by the
// flavor in the render state. render_html_inlines at the end is the entry point: it switches on
// the node's kind and hands the larger kinds to the helpers above it, which pass nested content to
// the list and block renderers with the same state. That state carries what must outlive one node:
// whether a link is open, the note entries collected so far, and whether highlighted code was
// written. A note produces two pieces, a reference in the current output and an entry built in a
// separate output and stored in the state.
constexpr std::string_view kBackLinkArrow = "\xE2\x86\xA9\xEF\xB8\x8E";  // U+21A9 U+FE0E

// The tag is written unescaped into both the start and the end tag, so it must be a plain element
// name; the callers here pass literals.
void wrap_content(HtmlRenderState& state, HtmlOutput& out, std::string_view tag, const Inlines& content) {
    out.push_back('<');
    out += tag;
    out.push_back('>');
    render_html_inline_list(state, out, content);
    out += "</";
    out += tag;
    out.push_back('>');
}

// XHTML 1.1 (EPUB 2) has no u element: there underlined text is a span of the class the
// stylesheet underlines.
[[gnu::noinline]] void write_underlined(HtmlRenderState& state, HtmlOutput& out, const Inlines& content) {
    if (state.flavor != HtmlFlavor::Epub2) {
        wrap_content(state, out, "u", content);
        return;
    }
    out += "<span class=\"underline\">";
    render_html_inline_list(state, out, content);
    out += "</span>";
}

// The wrapper span always gets class "citation", but the cited ids are written only outside EPUB
// 2, because data-* attributes belong to HTML 5 and are not valid XHTML 1.1.
[[gnu::noinline]] void render_citations(HtmlRenderState& state, HtmlOutput& out, const Inline::Citations& citations) {
    if (state.flavor == HtmlFlavor::Epub2) {
        out += "<span class=\"citation\">";
    } else {
        out += "<span class=\"citation\"";
        // The break supplies the space between the tag name and the attribute, so without it the
        // output would read "<spandata-cites". The same holds for the other brk() calls inside
        // tags.
        out.brk();
        out += "data-cites=\"";
        for (std::size_t i = 0; i < citations.citations.size(); ++i) {
            // Ids are joined by a plain space and not by brk(), so filling never puts a line feed
            // inside the value. Ids a and b give data-cites="a b".
            if (i > 0) out.push_back(' ');
            out.escaped(citations.citations[i].id, true, true);
        }
        out += "\">";
    }
    render_html_inline_list(state, out, citations.content);
    out += "</span>";
}

// Inline code in a language the highlighter knows is written as highlighted code; any other code
// plain.
[[gnu::noinline]] void render_code(HtmlRenderState& state, HtmlOutput& out, const Inline::Code& code) {
    // The language found below is an index into these classes, not a name. It stays empty when the
    // state has no highlighter, and the code is then written plain with its attributes unchanged.
    const Attr& attr = *code.attr;
    const std::optional<std::size_t> language =
        state.highlighter ? find_html_code_language(*state.highlighter, attr.classes) : std::nullopt;
    if (!language) {
        out += "<code";
        write_html_attr(out, attr, false, state.flavor);
        out.push_back('>');
        // Quotes and apostrophes can stay as they are in element content; only "&", "<" and ">"
        // are replaced.
        out.escaped(code.text, false, false);
        out += "</code>";
        return;
    }
    const std::string_view name = attr.classes[*language];
    std::optional<HighlightedLines> lines = highlight_code(*state.highlighter, name, code.text);
    // Set before the result is looked at, so the flag is raised even when highlight_code returns
    // no lines and the text is written unhighlighted below.
    state.highlighted_code = true;
    out += "<code";
    out.brk();
    out += "class=\"sourceCode ";
    out.escaped(name, true, true);
    for (std::size_t i = 0; i < attr.classes.size(); ++i) {
        // The language class already stands right after "sourceCode", so it is skipped here, as
        // are empty names, which would leave double spaces. Classes numberLines, "" and cpp with
        // language index 2 give "sourceCode cpp numberLines".
        if (i == *language || attr.classes[i].empty()) continue;
        out.push_back(' ');
        out.escaped(attr.classes[i], true, true);
    }
    // This must run while the class value is still open: what it writes lands inside the quotes
    // that the next line closes.
    write_html_class_pairs(out, attr.attributes, state.flavor);
    out.push_back('"');
    write_html_id(out, attr.identifier);
    write_html_key_values(out, attr.attributes, state.flavor);
    out.push_back('>');
    // Without token lines the code text is still written, escaped, inside the same sourceCode
    // element, so no content is lost.
    if (lines)
        write_html_token_lines(out, *lines);
    else
        out.escaped(code.text, true, true);
    out += "</code>";
}

// The TeX source is escaped and put in a span, not converted. Its spaces become break points, so
// long formulas can be filled like ordinary text.
[[gnu::noinline]] void render_math(HtmlRenderState& state, HtmlOutput& out, const Inline::Math& math) {
    const bool display = math.kind == MathKind::Display;
    out += "<span";
    out.brk();
    out += display ? "class=\"math display\">" : "class=\"math inline\">";
    // The delimiters written are \[ and \] for display math, \( and \) for inline math. The flag
    // is tested again after the text, so both are present or both absent.
    if (!state.math_without_delimiters) out += display ? "\\[" : "\\(";
    const std::string_view tex = math.text;
    std::size_t run = 0;
    // The loop runs one step past the last character so that the final piece is written too. For
    // "a + b" it writes a, + and b with two breaks between them; empty text writes one empty piece
    // and no break.
    for (std::size_t i = 0; i <= tex.size(); ++i) {
        // Only the space character splits the text; a tab or line feed inside the formula stays in
        // its piece and is written as it is.
        if (i < tex.size() && tex[i] != ' ') continue;
        out.escaped(tex.substr(run, i - run), true, true);
        if (i < tex.size()) out.brk();
        // The next piece starts after the space. When the text ends in a space, run equals the
        // size, which substr still accepts, and the last piece is empty.
        run = i + 1;
    }
    if (!state.math_without_delimiters) out += display ? "\\]" : "\\)";
    out += "</span>";
}

// HTML does not allow an a element inside another. A link met while one is open therefore becomes
// a span that keeps its attributes and content but loses its address and title.
[[gnu::noinline]] void render_link(HtmlRenderState& state, HtmlOutput& out, const Inline::Link& link) {
    if (state.in_link) {
        out += "<span";
        write_html_attr(out, *link.attr, false, state.flavor);
        out.push_back('>');
        render_html_inline_list(state, out, link.content);
        out += "</span>";
        return;
    }
    out += "<a";
    out.brk();
    out += "href=\"";
    out.escaped(link.target->url, true, true);
    out.push_back('"');
    // The title written after the pairs leaves out pairs of its name (the address is on the tag).
    static constexpr std::string_view kOwned[] = {"title"};
    // With an empty title the list of left-out names is empty, so a "title" pair among the link's
    // own attributes is still written. With a title set, that pair is dropped and the attribute
    // appears once.
    write_html_attr(out, *link.attr, false, state.flavor,
                    std::span(kOwned).first(link.target->title.empty() ? 0 : 1));
    write_html_title(out, link.target->title);
    out.push_back('>');
    // The flag covers exactly the content of this link. Resetting it to false afterwards is
    // enough, without saving the old value, because this path is reached only when it was false.
    state.in_link = true;
    render_html_inline_list(state, out, link.content);
    state.in_link = false;
    out += "</a>";
}

// Image content never becomes markup: it is flattened to plain text for the alt attribute, since
// an attribute value cannot hold elements.
[[gnu::noinline]] void render_image(HtmlRenderState& state, HtmlOutput& out, const Inline::Image& image) {
    out += "<img";
    out.brk();
    out += "src=\"";
    out.escaped(image.target->url, true, true);
    out.push_back('"');
    write_html_title(out, image.target->title);
    // XHTML requires alt on every img, so the EPUB flavors write it even when empty. HTML 5 output
    // omits it when the image has no content, and an "alt" pair of the image's own is then kept.
    const bool alt = !image.content.empty() || state.flavor != HtmlFlavor::Html5;
    if (!image.attr->empty()) {
        // The alternative text written after the pairs leaves out pairs of its name.
        static constexpr std::string_view kOwned[] = {"alt"};
        write_html_attr(out, dimension_attributes(*image.attr), false, state.flavor,
                        std::span(kOwned).first(alt ? 1 : 0));
    }
    if (alt) {
        out.brk();
        out += "alt=\"";
        out.escaped(stringify_inlines(image.content), true, true);
        out.push_back('"');
    }
    out += " />";
}

// The note's body in the HTML 5 dialect: the back-link goes at the end of its last paragraph.
template <class BackLink>
void render_html5_note_body(HtmlRenderState& state, HtmlOutput& body, const Blocks& blocks,
                            const BackLink& back_link) {
    // The null pointer stands for a note without blocks, for which back() must not be called; both
    // tests below are then false.
    const Block* last = blocks.empty() ? nullptr : &blocks.back();
    const bool last_plain = last != nullptr && last->is<Block::Plain>();
    const bool last_paragraph = last != nullptr && last->is<Block::Paragraph>();
    std::span<const Block> before(blocks);
    // The last block is cut off here because it is written by hand below, with the back-link
    // inside it. Any other kind of last block stays in the range.
    if (last_plain || last_paragraph) before = before.first(blocks.size() - 1);
    const std::uint64_t start = body.position();
    render_block_range(state, body, before);
    // The line feed separates the earlier blocks from what follows, and is left out when they
    // wrote nothing. Paragraphs A and B give "<p>A</p>", a line feed, then "<p>B", the back-link
    // and "</p>".
    if (body.position() != start) body.push_back('\n');
    if (last_plain) {
        render_html_inline_list(state, body, last->as<Block::Plain>().content);
        back_link(body);
    } else if (last_paragraph) {
        body += "<p>";
        render_html_inline_list(state, body, last->as<Block::Paragraph>().content);
        back_link(body);
        body += "</p>";
    } else {
        // A note that ends in something like a list or table, or has no blocks, gets the back-link
        // on its own after whatever was written.
        back_link(body);
    }
}

// The body of a note with `leading` placed at the start of its first paragraph (or in a
// paragraph of its own when the note does not start with one).
template <class Leading>
void render_html_note_body(HtmlRenderState& state, HtmlOutput& body, const Blocks& blocks, const Leading& leading) {
    // This case must come first, as front() below needs at least one block. The back-link still
    // gets a paragraph.
    if (blocks.empty()) {
        body += "<p>";
        leading(body);
        body += "</p>\n";
        return;
    }
    const Block& first = blocks.front();
    if (const auto* plain = first.get_if<Block::Plain>()) {
        leading(body);
        render_html_inline_list(state, body, plain->content);
    } else if (const auto* paragraph = first.get_if<Block::Paragraph>()) {
        body += "<p>";
        leading(body);
        render_html_inline_list(state, body, paragraph->content);
        body += "</p>";
    } else {
        // The first block was not written by hand here, so the whole list is rendered after the
        // extra paragraph, and the return keeps the code below from writing the later blocks
        // twice.
        body += "<p>";
        leading(body);
        body += "</p>\n";
        render_html_block_list(state, body, blocks);
        return;
    }
    // The first block is already out, so only the rest is rendered, starting on a new line.
    if (blocks.size() > 1) {
        body.push_back('\n');
        render_block_range(state, body, std::span<const Block>(blocks).subspan(1));
    }
}

// Builds the note's entry in an output of its own, stores it in the state, then writes the
// numbered reference into the running text. Both pieces derive their ids from the same number,
// which is what makes the two links meet.
[[gnu::noinline]] void render_note(HtmlRenderState& state, HtmlOutput& out, const Inline::Note& note) {
    // The note's slot is taken before its content is rendered, so a note inside it gets the next
    // number rather than this one.
    const std::size_t index = state.notes.size();
    state.notes.emplace_back();
    // Numbers start at 1 and go on from the offset: offset 4 and index 2 give 7.
    const std::string number = std::to_string(state.note_offset + index + 1);
    // The ids of the entry and of the reference; the href of each points at the other.
    auto write_id = [&](HtmlOutput& to, std::string_view kind) {
        // With prefix "ch1-" and number 7 the entry is "ch1-fn7" and the reference "ch1-fnref7".
        // Only the prefix needs escaping; the kind is a literal and the number is digits.
        to.escaped(state.note_id_prefix, true, true);
        to += kind;
        to += number;
    };
    // The body stands in the notes section, outside any link around the reference.
    const bool in_link = state.in_link;
    // If the flag stayed set, links inside the note's body would be written as spans just because
    // the reference stands in a link.
    state.in_link = false;
    // The entry is filled on its own: in the notes section it starts a line and a line feed
    // follows it.
    HtmlOutput entry = out.sibling();
    switch (state.flavor) {
        case HtmlFlavor::Html5: {
            auto back_link = [&](HtmlOutput& to) {
                to += "<a";
                to.brk();
                to += "href=\"#";
                write_id(to, "fnref");
                to += "\"";
                to.brk();
                to += "class=\"footnote-back\"";
                to.brk();
                to += "role=\"doc-backlink\">";
                // U+FE0E asks for the text form of the arrow, where some systems would otherwise
                // show an emoji.
                to += kBackLinkArrow;
                to += "</a>";
            };
            entry += "<li";
            entry.brk();
            entry += "id=\"";
            write_id(entry, "fn");
            entry += "\">";
            render_html5_note_body(state, entry, note.blocks, back_link);
            entry += "</li>";
            break;
        }
        // This flavor writes no back-link. The epub:type "footnote" here pairs with "noteref" on
        // the reference below.
        case HtmlFlavor::Epub3: {
            entry += "<aside";
            entry.brk();
            entry += "epub:type=\"footnote\"";
            entry.brk();
            entry += "role=\"doc-footnote\"";
            entry.brk();
            entry += "id=\"";
            write_id(entry, "fn");
            entry += "\">\n";
            render_html_block_list(state, entry, note.blocks);
            entry += "\n</aside>";
            break;
        }
        // The back-link leads the note here and shows its number, as in "7. ". The role and
        // epub:type attributes are left out because XHTML 1.1 has neither.
        case HtmlFlavor::Epub2: {
            auto back_link = [&](HtmlOutput& to) {
                to += "<a";
                to.brk();
                to += "href=\"#";
                write_id(to, "fnref");
                to += "\"";
                to.brk();
                to += "class=\"footnote-back\">";
                to += number;
                to += "</a>. ";
            };
            entry += "<div";
            entry.brk();
            entry += "id=\"";
            write_id(entry, "fn");
            entry += "\">\n";
            render_html_note_body(state, entry, note.blocks, back_link);
            entry += "\n</div>";
            break;
        }
    }
    // Restored before the reference is written, because the content of an enclosing link may go on
    // after this note.
    state.in_link = in_link;
    // The slot is reached by index, not through a reference kept from emplace_back, since notes
    // nested in the body may have grown the vector and moved its elements.
    state.notes[index] = entry.finish(false);

    out += "<a";
    out.brk();
    out += "href=\"#";
    write_id(out, "fn");
    out += "\"";
    out.brk();
    out += "class=\"footnote-ref\"";
    out.brk();
    out += "id=\"";
    write_id(out, "fnref");
    out += "\"";
    // The opening tag is still unfinished at this point; each case adds its own attributes and
    // closes it. Only HTML 5 wraps the number in sup.
    switch (state.flavor) {
        case HtmlFlavor::Html5:
            out.brk();
            out += "role=\"doc-noteref\"><sup>";
            out += number;
            out += "</sup></a>";
            break;
        case HtmlFlavor::Epub3:
            out.brk();
            out += "epub:type=\"noteref\"";
            out.brk();
            out += "role=\"doc-noteref\">";
            out += number;
            out += "</a>";
            break;
        case HtmlFlavor::Epub2:
            out += ">";
            out += number;
            out += "</a>";
            break;
    }
}

// XHTML 1.1 (EPUB 2) has no mark element: there "mark" stays a class.
bool is_element_class(std::string_view name, HtmlFlavor flavor) noexcept {
    // The comparison is exact, so "Mark" stays a class. kbd and dfn exist in all three flavors,
    // and only mark depends on the flavor.
    return name == "kbd" || name == "dfn" || (name == "mark" && flavor != HtmlFlavor::Epub2);
}

// The underline is always the innermost wrapper, directly around the content, whatever elements or
// span stand outside it.
void render_span_inner(HtmlRenderState& state, HtmlOutput& out, const Inlines& content, bool underlined) {
    if (underlined) {
        write_underlined(state, out, content);
    } else {
        render_html_inline_list(state, out, content);
    }
}

// Turns certain classes into elements. In HTML 5, classes kbd, x, underline and mark give a kbd
// with class x, holding a mark, holding a u around the content. In EPUB 2 the kbd keeps both x and
// mark as classes and holds the underline span.
[[gnu::noinline]] void render_span(HtmlRenderState& state, HtmlOutput& out, const Inline::Span& span) {
    const Attr& attr = *span.attr;
    const bool underlined = std::any_of(attr.classes.begin(), attr.classes.end(),
                                        [](const SmallString& name) { return name == "underline"; });
    const bool has_elements = std::any_of(attr.classes.begin(), attr.classes.end(),
                                          [&](const SmallString& name) { return is_element_class(name, state.flavor); });
    // A span without special classes is written with its attributes as they are, which avoids
    // copying the Attr below.
    if (!underlined && !has_elements) {
        out += "<span";
        write_html_attr(out, attr, false, state.flavor);
        out.push_back('>');
        render_html_inline_list(state, out, span.content);
        out += "</span>";
        return;
    }
    // The Attr without "underline"; element classes name elements and the first of those
    // carries the identifier, the remaining classes and the pairs.
    Attr reduced;
    reduced.identifier = attr.identifier;
    reduced.attributes = attr.attributes;
    // These are views into the span's own class names, which outlive them. The loop must go on
    // taking each name by reference, as views of a copy would dangle.
    std::vector<std::string_view> elements;
    for (const SmallString& name : attr.classes) {
        if (name == "underline") continue;
        if (is_element_class(name, state.flavor)) {
            elements.push_back(name);
        } else {
            reduced.classes.push_back(name);
        }
    }
    // Without element classes the span can only be here because it is underlined. If "underline"
    // was all it had, the outer span would carry nothing and is left out.
    if (elements.empty()) {
        if (reduced.empty()) {
            render_span_inner(state, out, span.content, underlined);
            return;
        }
        out += "<span";
        write_html_attr(out, reduced, false, state.flavor);
        out.push_back('>');
        render_span_inner(state, out, span.content, underlined);
        out += "</span>";
        return;
    }
    out.push_back('<');
    out += elements.front();
    write_html_attr(out, reduced, false, state.flavor);
    out.push_back('>');
    // Starts at 1 because the first element is already open with the attributes. The others are
    // written bare, so the identifier appears only once.
    for (std::size_t k = 1; k < elements.size(); ++k) {
        out.push_back('<');
        out += elements[k];
        out.push_back('>');
    }
    render_span_inner(state, out, span.content, underlined);
    // Closes in reverse order so the elements nest properly. The decrement sits in the condition
    // because k is unsigned: with two elements it visits 1, then 0, and stops without wrapping.
    for (std::size_t k = elements.size(); k-- > 0;) {
        out += "</";
        out += elements[k];
        out.push_back('>');
    }
}

}  // namespace

// Handles exactly one node and adds nothing around it, so spacing between words comes only from
// the Space and SoftBreak nodes. The larger cases are kept in functions that are not inlined, so
// their locals do not enlarge this frame, which stays on the stack while nested content is
// rendered.
void render_html_inlines(HtmlRenderState& state, HtmlOutput& out, const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
            out.word(inline_.as<Inline::Text>().text);
            break;
        case Inline::Kind::Emphasis:
            wrap_content(state, out, "em", inline_.as<Inline::Emphasis>().content);
            break;
        case Inline::Kind::Underline:
            write_underlined(state, out, inline_.as<Inline::Underline>().content);
            break;
        case Inline::Kind::Strong:
            wrap_content(state, out, "strong", inline_.as<Inline::Strong>().content);
            break;
        case Inline::Kind::Strikeout:
            wrap_content(state, out, "del", inline_.as<Inline::Strikeout>().content);
            break;
        case Inline::Kind::Superscript:
            wrap_content(state, out, "sup", inline_.as<Inline::Superscript>().content);
            break;
        case Inline::Kind::Subscript:
            wrap_content(state, out, "sub", inline_.as<Inline::Subscript>().content);
            break;
        case Inline::Kind::SmallCaps:
            out += "<span";
            out.brk();
            out += "class=\"smallcaps\">";
            render_html_inline_list(state, out, inline_.as<Inline::SmallCaps>().content);
            out += "</span>";
            break;
        case Inline::Kind::Quoted: {
            const auto& quoted = inline_.as<Inline::Quoted>();
            const bool single = quoted.kind == QuoteKind::Single;
            // Quotation marks are written as UTF-8 characters, U+2018 and U+2019 for single,
            // U+201C and U+201D for double, so they need no entities.
            out += single ? "\xE2\x80\x98" : "\xE2\x80\x9C";
            render_html_inline_list(state, out, quoted.content);
            out += single ? "\xE2\x80\x99" : "\xE2\x80\x9D";
            break;
        }
        case Inline::Kind::Citations:
            render_citations(state, out, inline_.as<Inline::Citations>());
            break;
        case Inline::Kind::Code:
            render_code(state, out, inline_.as<Inline::Code>());
            break;
        case Inline::Kind::Space:
            out.brk();
            break;
        case Inline::Kind::SoftBreak:
            // Kept apart from Space because under WrapMode::Preserve a source line break is
            // written as a line feed, while a space stays a space.
            out.soft_break();
            break;
        case Inline::Kind::LineBreak:
            // The line feed in the markup also starts a new output line, so filling counts its
            // columns from there.
            out += "<br />\n";
            break;
        case Inline::Kind::Math:
            render_math(state, out, inline_.as<Inline::Math>());
            break;
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            write_html_raw(out, raw.format, raw.text);
            break;
        }
        case Inline::Kind::Link:
            render_link(state, out, inline_.as<Inline::Link>());
            break;
        case Inline::Kind::Image:
            render_image(state, out, inline_.as<Inline::Image>());
            break;
        case Inline::Kind::Note:
            render_note(state, out, inline_.as<Inline::Note>());
            break;
        case Inline::Kind::Span:
            render_span(state, out, inline_.as<Inline::Span>());
            break;
    }
}

}  // namespace varne
