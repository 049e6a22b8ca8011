/*
 * Renders document blocks and inlines as HTML by walking the tree and appending to one string.
 * Each render function builds a fresh HtmlFallback, runs the walk, then calls finish() to list the
 * notes and take() to hand over the string, in that order. During the walk, blocks and inlines
 * call each other for nested content, sharing the output buffer and the list of rendered notes.
 * Text and attribute values pass through one escaping routine, which, like the attribute builder,
 * can also be called on its own.
 */
#include "varne-writers/common/html_fallback.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/dimensions.h"

namespace varne {
namespace {

// Sorted byte-wise for the bisection in is_html_fallback_attribute_name.
constexpr std::array<std::string_view, 208> kHtmlAttributeNames = {
    "abbr", "accept", "accept-charset", "accesskey", "action", "allow", "allowfullscreen",
    "allowpaymentrequest", "alt", "as", "async", "autocapitalize", "autocomplete", "autofocus", "autoplay",
    "charset", "checked", "cite", "class", "color", "cols", "colspan", "content", "contenteditable",
    "controls", "coords", "crossorigin", "data", "datetime", "decoding", "default", "defer", "dir", "dirname",
    "disabled", "download", "draggable", "enctype", "enterkeyhint", "fetchpriority", "for", "form",
    "formaction", "formenctype", "formmethod", "formnovalidate", "formtarget", "headers", "height", "hidden",
    "high", "href", "hreflang", "http-equiv", "id", "imagesizes", "imagesrcset", "inputmode", "integrity",
    "is", "ismap", "itemid", "itemprop", "itemref", "itemscope", "itemtype", "kind", "lang", "list",
    "loading", "loop", "low", "manifest", "max", "maxlength", "media", "method", "min", "minlength",
    "multiple", "muted", "name", "nomodule", "nonce", "novalidate", "onabort", "onafterprint", "onauxclick",
    "onbeforeprint", "onbeforeunload", "onblur", "oncancel", "oncanplay", "oncanplaythrough", "onchange",
    "onclick", "onclose", "oncontextmenu", "oncopy", "oncuechange", "oncut", "ondblclick", "ondrag",
    "ondragend", "ondragenter", "ondragexit", "ondragleave", "ondragover", "ondragstart", "ondrop",
    "ondurationchange", "onemptied", "onended", "onerror", "onfocus", "onhashchange", "oninput", "oninvalid",
    "onkeydown", "onkeypress", "onkeyup", "onlanguagechange", "onload", "onloadeddata", "onloadedmetadata",
    "onloadend", "onloadstart", "onmessage", "onmessageerror", "onmousedown", "onmouseenter", "onmouseleave",
    "onmousemove", "onmouseout", "onmouseover", "onmouseup", "onoffline", "ononline", "onpagehide",
    "onpageshow", "onpaste", "onpause", "onplay", "onplaying", "onpopstate", "onprogress", "onratechange",
    "onrejectionhandled", "onreset", "onresize", "onscroll", "onsecuritypolicyviolation", "onseeked",
    "onseeking", "onselect", "onstalled", "onstorage", "onsubmit", "onsuspend", "ontimeupdate", "ontoggle",
    "onunhandledrejection", "onunload", "onvolumechange", "onwaiting", "onwheel", "open", "optimum",
    "pattern", "ping", "placeholder", "playsinline", "poster", "preload", "readonly", "referrerpolicy", "rel",
    "required", "rev", "reversed", "role", "rows", "rowspan", "sandbox", "scope", "selected", "shape", "size",
    "sizes", "slot", "span", "spellcheck", "src", "srcdoc", "srclang", "srcset", "start", "step", "style",
    "tabindex", "target", "title", "translate", "type", "usemap", "value", "width", "wrap",
};

// Rejects keys that would end or split the attribute name inside a start tag. The cast to unsigned
// char matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the "<=
// 0x20" test and get valid non-ASCII keys rejected.
bool can_be_attribute_name(std::string_view key) noexcept {
    if (key.empty()) return false;
    return std::none_of(key.begin(), key.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '/' || c == '=';
    });
}

// The comparison is exact and case-sensitive, so raw content marked "HTML" is dropped just like
// content for another format.
bool is_html_raw_format(std::string_view format) noexcept {
    return format == "html" || format == "html4" || format == "html5";
}

// Holds the state of one rendering. Block output follows a convention: a block calls line() before
// its first tag and leaves no line feed after its last one, so neighbours are separated by exactly
// one line feed. A new block kind should do the same, or empty lines may appear between blocks.
class HtmlFallback {
public:
    // Nested content is reached only through this method and inlines(), so guarding these two
    // covers the whole recursion, including table cells and notes. New code that descends into
    // children should go through them too rather than loop over block() itself.
    void blocks(const Blocks& list) {
        with_stack_guard([&] {
            for (const Block& b : list) block(b);
        });
    }

    void inlines(const Inlines& list) {
        with_stack_guard([&] {
            for (const Inline& i : list) inline_(i);
        });
    }

    // Appends the collected notes; notes met while a note is rendered are listed after it.
    void finish() {
        // Must run after the whole body has been walked, because the list is written from the
        // notes gathered by then. The notes are already finished HTML, so nothing is rendered here
        // and notes_ cannot grow during the loop.
        if (notes_.empty()) return;
        line();
        out_ += "<ol class=\"footnotes\">";
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            line();
            // The id is the note's index plus one, which is the same number footnote() put into
            // its "#fn" link; reordering notes_ would break the links.
            out_ += "<li id=\"fn";
            out_ += std::to_string(i + 1);
            out_ += "\">";
            out_ += notes_[i];
            out_ += "</li>";
        }
        line();
        out_ += "</ol>";
    }

    std::string take() {
        while (!out_.empty() && out_.back() == '\n') out_.pop_back();
        // Moves the buffer out, so out_ must be assigned or cleared before anything else is
        // appended. footnote() does this by restoring its saved text; the render functions drop
        // the object.
        return std::move(out_);
    }

private:
    // Starts a new line unless the output is empty or already at a line start.
    void line() {
        // Calling this twice in a row adds just one line feed, which is why callers can ask for a
        // line start without knowing what was written before.
        if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
    }

    // Leaves apostrophes as they are, but does escape the double quote, so the result also fits
    // inside a double-quoted attribute value, as the citation ids need.
    void text(std::string_view t) { append_html_fallback_escaped(out_, t); }

    // The tag name is written unescaped, so it must be a fixed name chosen by the code and not
    // text from the document. A null attr gives a bare tag.
    void open(std::string_view tag, const Attr* attr = nullptr) {
        out_.push_back('<');
        out_ += tag;
        if (attr != nullptr) out_ += html_fallback_attributes(*attr);
        out_.push_back('>');
    }
    void close(std::string_view tag) {
        out_ += "</";
        out_ += tag;
        out_.push_back('>');
    }

    void wrapped_inlines(std::string_view tag, const Inlines& content, const Attr* attr = nullptr) {
        open(tag, attr);
        inlines(content);
        close(tag);
    }

    // The line feed before the closing tag is added only if the content did not end with one. An
    // empty list of blocks therefore gives the opening and closing tags on two adjacent lines.
    void wrapped_blocks(std::string_view tag, const Blocks& content, const Attr* attr = nullptr) {
        line();
        open(tag, attr);
        blocks(content);
        line();
        close(tag);
    }

    // Code keeps its line feeds; an empty line would end the HTML block in Markdown, so the line
    // feed that makes it is written as a character reference.
    void code_text(std::string_view code) {
        // The test looks at what has been written, not at the previous input byte. For "a\n\n\nb"
        // the first line feed is copied, the second becomes "&#10;", and the third is copied again
        // because the output now ends in ";". The three lines written are "a", "&#10;" and "b",
        // none of them empty, and a browser still sees three line feeds.
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (code[i] == '\n' && !out_.empty() && out_.back() == '\n') {
                out_ += "&#10;";
            } else {
                append_html_fallback_escaped(out_, code.substr(i, 1));
            }
        }
    }

    // Dispatches on the kind of block; a kind that matches no branch writes nothing.
    void block(const Block& b) {
        if (const auto* p = b.get_if<Block::Plain>()) {
            // Plain content gets no element of its own, so only the line start separates it from
            // what precedes it.
            line();
            inlines(p->content);
        } else if (const auto* para = b.get_if<Block::Paragraph>()) {
            line();
            wrapped_inlines("p", para->content);
        } else if (const auto* lb = b.get_if<Block::LineBlock>()) {
            line();
            out_ += "<div class=\"line-block\">";
            bool first = true;
            for (const Inlines& l : lb->lines) {
                // The break goes between lines and not after the last one, so three lines give two
                // breaks.
                if (!first) out_ += "<br />\n";
                first = false;
                inlines(l);
            }
            out_ += "</div>";
        } else if (const auto* code = b.get_if<Block::CodeBlock>()) {
            line();
            open("pre", &*code->attr);
            out_ += "<code>";
            std::string_view t = code->text;
            // Removes one final line feed at most: "a\n" is shown as "a", while "a\n\n" keeps one
            // line feed before the closing tag.
            if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
            code_text(t);
            out_ += "</code></pre>";
        } else if (const auto* raw = b.get_if<Block::Raw>()) {
            // The line start is requested only after the format has matched, so a skipped raw
            // block leaves no trace in the output.
            if (is_html_raw_format(raw->format)) {
                line();
                out_ += std::string_view(raw->text);
            }
        } else if (const auto* q = b.get_if<Block::BlockQuote>()) {
            wrapped_blocks("blockquote", q->blocks);
        } else if (const auto* ol = b.get_if<Block::OrderedList>()) {
            ordered_list(*ol);
        } else if (const auto* ul = b.get_if<Block::BulletList>()) {
            line();
            out_ += "<ul>";
            for (const Blocks& item : ul->items) wrapped_blocks("li", item);
            line();
            out_ += "</ul>";
        } else if (const auto* dl = b.get_if<Block::DefinitionList>()) {
            line();
            out_ += "<dl>";
            for (const DefinitionItem& item : dl->items) {
                line();
                wrapped_inlines("dt", item.term);
                for (const Blocks& d : item.definitions) wrapped_blocks("dd", d);
            }
            line();
            out_ += "</dl>";
        } else if (const auto* h = b.get_if<Block::Header>()) {
            // HTML has only h1 to h6, so level 0 becomes "h1" and level 9 becomes "h6". The clamp
            // also keeps the sum with '0' a single digit, and the final '\0' lets the array
            // convert to a string_view.
            const char tag[3] = {'h', static_cast<char>('0' + std::clamp(h->level, 1, 6)), '\0'};
            line();
            wrapped_inlines(tag, h->content, &*h->attr);
        } else if (b.is<Block::HorizontalRule>()) {
            line();
            out_ += "<hr />";
        } else if (const auto* t = b.get_if<Block::Table>()) {
            table(*t->table);
        } else if (const auto* f = b.get_if<Block::Figure>()) {
            line();
            open("figure", &*f->attr);
            blocks(f->blocks);
            // The caption is placed after the content, and an empty one is left out so that no
            // empty figcaption appears.
            if (!f->caption->blocks.empty()) wrapped_blocks("figcaption", f->caption->blocks);
            line();
            out_ += "</figure>";
        } else if (const auto* d = b.get_if<Block::Div>()) {
            wrapped_blocks("div", d->blocks, &*d->attr);
        }
    }

    void ordered_list(const Block::OrderedList& ol) {
        line();
        out_ += "<ol";
        // A list starts at 1 by default in HTML, so the attribute is written only for other
        // numbers, including 0.
        if (ol.list_attributes.start != 1) {
            out_ += " start=\"";
            out_ += std::to_string(ol.list_attributes.start);
            out_ += "\"";
        }
        switch (ol.list_attributes.style) {
            case ListNumberStyle::LowerRoman: out_ += " type=\"i\""; break;
            case ListNumberStyle::UpperRoman: out_ += " type=\"I\""; break;
            case ListNumberStyle::LowerAlpha: out_ += " type=\"a\""; break;
            case ListNumberStyle::UpperAlpha: out_ += " type=\"A\""; break;
            // The remaining styles get no type attribute and so take the browser's default
            // numbering.
            default: break;
        }
        out_ += ">";
        for (const Blocks& item : ol.items) wrapped_blocks("li", item);
        line();
        out_ += "</ol>";
    }

    // Returns an empty view for the default alignment, which row() takes as a sign to write no
    // style.
    static std::string_view alignment_name(Alignment a) noexcept {
        switch (a) {
            case Alignment::Left: return "left";
            case Alignment::Right: return "right";
            case Alignment::Center: return "center";
            case Alignment::Default: break;
        }
        return {};
    }

    // Writes the parts in the order HTML requires: caption, column group, head, bodies, foot.
    void table(const Table& t) {
        line();
        open("table", &t.attr);
        if (!t.caption.blocks.empty()) wrapped_blocks("caption", t.caption.blocks);
        const bool has_widths = std::any_of(t.column_specs.begin(), t.column_specs.end(),
                                            [](const ColumnSpec& c) { return c.width.is_relative(); });
        // Once a single column has a relative width, each column gets a col element, because col
        // elements are matched to columns by position. Leaving out the ones without a width would
        // move later widths to the wrong column.
        if (has_widths) {
            line();
            out_ += "<colgroup>";
            for (const ColumnSpec& c : t.column_specs) {
                line();
                if (c.width.is_relative()) {
                    // The fraction is limited to the range 0 to 1 before it is scaled: 0.25 gives
                    // 25 percent and 1.5 gives 100.
                    const double percent = std::clamp(c.width.fraction, 0.0, 1.0) * 100.0;
                    out_ += "<col style=\"width: ";
                    out_ += format_decimal_trimmed(percent).view();
                    out_ += "%\" />";
                } else {
                    out_ += "<col />";
                }
            }
            line();
            out_ += "</colgroup>";
        }
        if (!t.head.rows.empty()) {
            line();
            open("thead", &t.head.attr);
            for (const Row& r : t.head.rows) row(t, r, true, 0);
            line();
            out_ += "</thead>";
        }
        for (const TableBody& body : t.bodies) {
            // A body without rows is left out completely, along with its attributes.
            if (body.head_rows.empty() && body.body_rows.empty()) continue;
            line();
            open("tbody", &body.attr);
            // The body's own head rows consist of header cells throughout, so the count of head
            // columns is irrelevant for them and passed as 0.
            for (const Row& r : body.head_rows) row(t, r, true, 0);
            for (const Row& r : body.body_rows) row(t, r, false, body.row_head_columns);
            line();
            out_ += "</tbody>";
        }
        if (!t.foot.rows.empty()) {
            line();
            open("tfoot", &t.foot.attr);
            for (const Row& r : t.foot.rows) row(t, r, false, 0);
            line();
            out_ += "</tfoot>";
        }
        line();
        out_ += "</table>";
    }

    // `head_columns`: how many leading columns of a body row are header cells.
    void row(const Table& t, const Row& r, bool header, std::int32_t head_columns) {
        line();
        open("tr", &r.attr);
        std::size_t column = 0;
        for (const Cell& c : r.cells) {
            // The comparison is done in signed 64-bit arithmetic. Comparing as unsigned would turn
            // a negative head_columns into a huge number and make each cell a header.
            const bool th = header || static_cast<std::int64_t>(column) < head_columns;
            const std::string_view tag = th ? "th" : "td";
            line();
            out_.push_back('<');
            out_ += tag;
            out_ += html_fallback_attributes(c.attr);
            Alignment a = c.alignment;
            // An alignment set on the cell wins; otherwise the column's is used. The size test
            // covers rows with more cells than the table has columns.
            if (a == Alignment::Default && column < t.column_specs.size()) a = t.column_specs[column].alignment;
            if (const std::string_view name = alignment_name(a); !name.empty()) {
                out_ += " style=\"text-align: ";
                out_ += name;
                out_ += ";\"";
            }
            // Spans beyond the table cannot be laid out; they are cut to the columns left.
            const std::size_t columns_left =
                column < t.column_specs.size() ? t.column_specs.size() - column : std::size_t{1};
            // The span is raised to at least 1 and then cut. In a table of three columns, a cell
            // at column 1 with a span of 5 has two columns left and gets colspan 2. A cell beyond
            // the last column gets a span of 1.
            const std::size_t column_span =
                std::min<std::size_t>(static_cast<std::size_t>(std::max(c.column_span, 1)), columns_left);
            if (c.row_span > 1) {
                out_ += " rowspan=\"";
                out_ += std::to_string(c.row_span);
                out_ += "\"";
            }
            if (column_span > 1) {
                out_ += " colspan=\"";
                out_ += std::to_string(column_span);
                out_ += "\"";
            }
            out_.push_back('>');
            cell_content(c.blocks);
            close(tag);
            // Advances by the span after cutting, so the next cell looks up the alignment and
            // header state of the column that follows the one just written.
            column += column_span;
        }
        line();
        out_ += "</tr>";
    }

    // A cell holding a single Plain or Paragraph is written inline; anything else as blocks.
    void cell_content(const Blocks& content) {
        if (content.size() == 1) {
            // Leaving out the paragraph element keeps simple cells on one line, as in
            // "<td>text</td>".
            if (const auto* p = content.front().get_if<Block::Plain>()) return inlines(p->content);
            if (const auto* p = content.front().get_if<Block::Paragraph>()) return inlines(p->content);
        }
        blocks(content);
        line();
    }

    // The trailing underscore is needed because "inline" is a C++ keyword. As in block(), an
    // unmatched kind writes nothing.
    void inline_(const Inline& i) {
        if (const auto* t = i.get_if<Inline::Text>()) {
            text(t->text);
        } else if (const auto* e = i.get_if<Inline::Emphasis>()) {
            wrapped_inlines("em", e->content);
        } else if (const auto* u = i.get_if<Inline::Underline>()) {
            wrapped_inlines("u", u->content);
        } else if (const auto* s = i.get_if<Inline::Strong>()) {
            wrapped_inlines("strong", s->content);
        } else if (const auto* st = i.get_if<Inline::Strikeout>()) {
            wrapped_inlines("del", st->content);
        } else if (const auto* sup = i.get_if<Inline::Superscript>()) {
            wrapped_inlines("sup", sup->content);
        } else if (const auto* sub = i.get_if<Inline::Subscript>()) {
            wrapped_inlines("sub", sub->content);
        } else if (const auto* sc = i.get_if<Inline::SmallCaps>()) {
            out_ += "<span class=\"smallcaps\">";
            inlines(sc->content);
            out_ += "</span>";
        } else if (const auto* q = i.get_if<Inline::Quoted>()) {
            const bool single = q->kind == QuoteKind::Single;
            // The quotation marks are written as curly characters chosen by kind, not as a q
            // element.
            out_ += single ? "\u2018" : "\u201C";
            inlines(q->content);
            out_ += single ? "\u2019" : "\u201D";
        } else if (const auto* c = i.get_if<Inline::Citations>()) {
            out_ += "<span class=\"citation\" data-cites=\"";
            bool first = true;
            for (const Citation& cit : c->citations) {
                if (!first) out_.push_back(' ');
                first = false;
                // The ids are joined by single spaces within one attribute value, so two citations
                // "a" and "b" give data-cites="a b".
                text(cit.id);
            }
            out_ += "\">";
            inlines(c->content);
            out_ += "</span>";
        } else if (const auto* code = i.get_if<Inline::Code>()) {
            open("code", &*code->attr);
            text(code->text);
            out_ += "</code>";
        } else if (i.is<Inline::Space>()) {
            out_.push_back(' ');
        } else if (i.is<Inline::SoftBreak>()) {
            out_.push_back('\n');
        } else if (i.is<Inline::LineBreak>()) {
            out_ += "<br />\n";
        } else if (const auto* m = i.get_if<Inline::Math>()) {
            const bool display = m->kind == MathKind::Display;
            // The formula is not converted; it stays as source between \[ \] or \( \), the
            // delimiters MathJax looks for. Its escaping is undone when the page is parsed, so a
            // script reads the original characters.
            out_ += display ? "<span class=\"math display\">\\[" : "<span class=\"math inline\">\\(";
            text(m->text);
            out_ += display ? "\\]</span>" : "\\)</span>";
        } else if (const auto* raw = i.get_if<Inline::Raw>()) {
            if (is_html_raw_format(raw->format)) out_ += std::string_view(raw->text);
        } else if (const auto* link = i.get_if<Inline::Link>()) {
            out_ += "<a href=\"";
            append_html_fallback_escaped(out_, link->target->url, true);
            out_ += "\"";
            out_ += html_fallback_attributes(*link->attr, true);
            title(link->target->title);
            out_ += ">";
            inlines(link->content);
            out_ += "</a>";
        } else if (const auto* img = i.get_if<Inline::Image>()) {
            out_ += "<img src=\"";
            append_html_fallback_escaped(out_, img->target->url, true);
            out_ += "\"";
            title(img->target->title);
            out_ += html_fallback_attributes(dimension_attributes(*img->attr), true);
            out_ += " alt=\"";
            // An attribute cannot hold elements, so the description is flattened to a string. It
            // does not pass through inlines(), so a note inside it takes no number and is not
            // listed.
            append_html_fallback_escaped(out_, stringify_inlines(img->content), true);
            out_ += "\" />";
        } else if (const auto* note = i.get_if<Inline::Note>()) {
            footnote(note->blocks);
        } else if (const auto* span = i.get_if<Inline::Span>()) {
            // A span without attributes would add nothing, so only its content is written.
            if (span->attr->empty()) {
                inlines(span->content);
            } else {
                wrapped_inlines("span", span->content, &*span->attr);
            }
        }
    }

    void title(std::string_view t) {
        if (t.empty()) return;
        out_ += " title=\"";
        append_html_fallback_escaped(out_, t, true);
        out_ += "\"";
    }

    // The note's number is taken before its blocks are rendered, so notes inside it follow it.
    void footnote(const Blocks& content) {
        // Adding the empty entry first reserves the number. If note 1 contains a note, that one
        // becomes 2, and the next note in the body becomes 3.
        notes_.emplace_back();
        const std::size_t number = notes_.size();
        const std::string label = std::to_string(number);
        out_ += "<sup><a href=\"#fn";
        out_ += label;
        out_ += "\">";
        out_ += label;
        out_ += "</a></sup>";
        // The same rendering methods serve notes by swapping the buffer: the text so far is set
        // aside, the note is rendered into an empty one, and the text is put back. Nested notes
        // work because each call keeps its own saved copy. The clear() is needed since a
        // moved-from string has no guaranteed content.
        std::string saved = std::move(out_);
        out_.clear();
        blocks(content);
        // The entry is reached by index and not through a reference kept from above, because
        // nested notes may have made the vector reallocate.
        notes_[number - 1] = take();
        out_ = std::move(saved);
    }

    std::string out_;
    std::vector<std::string> notes_;
};

}  // namespace

// Copies unchanged stretches in one go, with "run" marking where the pending stretch begins. For
// "a<b", the "<" at index 1 appends "a" and "&lt;" and sets run to 2; the last append adds "b".
// The text must not point into out, which may reallocate while growing. Existing references are
// escaped again ("&amp;" becomes "&amp;amp;"), so text should pass through once.
void append_html_fallback_escaped(std::string& out, std::string_view text, bool apostrophe) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'':
                if (apostrophe) entity = "&#39;";
                break;
            default: break;
        }
        if (entity.empty()) continue;
        out.append(text.substr(run, i - run));
        out += entity;
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string html_fallback_escape(std::string_view text, bool apostrophe) {
    std::string out;
    // A lower bound, since each replacement is longer than the character it stands for.
    out.reserve(text.size());
    append_html_fallback_escaped(out, text, apostrophe);
    return out;
}

bool is_html_fallback_attribute_name(std::string_view name) noexcept {
    if (name.size() >= 5 && (name.starts_with("data-") || name.starts_with("aria-"))) return true;
    if (name == "xmlns" || name == "xml:lang" || name == "epub:type") return true;
    // The bisection relies on the table's order. When adding a name, insert it in its sorted place
    // and raise the array size; a size larger than the list would fill the end with empty views
    // and break the order.
    return std::binary_search(kHtmlAttributeNames.begin(), kHtmlAttributeNames.end(), name);
}

// The result is either empty or begins with a space, so callers append it directly after the tag
// name or after another attribute.
std::string html_fallback_attributes(const Attr& attr, bool apostrophe) {
    std::string out;
    if (!attr.identifier.empty()) {
        out += " id=\"";
        append_html_fallback_escaped(out, attr.identifier, apostrophe);
        out += "\"";
    }
    if (!attr.classes.empty()) {
        out += " class=\"";
        bool first = true;
        for (const SmallString& c : attr.classes) {
            if (!first) out.push_back(' ');
            first = false;
            append_html_fallback_escaped(out, c, apostrophe);
        }
        out += "\"";
    }
    for (const auto& [key, value] : attr.attributes) {
        // Must be tested before the prefix is added, since "data-" would not repair a key such as
        // "a b". Of the usable keys, "width" stays as it is and "foo" becomes "data-foo".
        if (!can_be_attribute_name(key)) continue;
        out.push_back(' ');
        if (!is_html_fallback_attribute_name(key)) out += "data-";
        out += std::string_view(key);
        out += "=\"";
        append_html_fallback_escaped(out, value, apostrophe);
        out += "\"";
    }
    return out;
}

std::string render_html_fallback_blocks(const Blocks& blocks) {
    HtmlFallback r;
    r.blocks(blocks);
    r.finish();
    return r.take();
}

std::string render_html_fallback_inlines(const Inlines& inlines) {
    HtmlFallback r;
    r.inlines(inlines);
    // The list of notes starts on a new line after the inline text, so a result with notes spans
    // several lines even if the inlines do not.
    r.finish();
    return r.take();
}

}  // namespace varne
