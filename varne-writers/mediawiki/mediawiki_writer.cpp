// MediaWiki blocks: separation, code, headers, wiki and HTML lists, divisions, and the entry.
#include "varne-writers/mediawiki/mediawiki_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "varne-core/text_utils.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/writer_entries.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

// Languages written as a syntaxhighlight element (exact, case-sensitive names).
constexpr std::array<std::string_view, 176> kSyntaxhighlightLanguages = {
    "abc", "actionscript", "ada", "agda", "apache", "asn1", "asp", "ats", "awk", "bash", "bibtex", "boo", "c",
    "changelog", "clojure", "cmake", "coffee", "coldfusion", "comments", "commonlisp", "cpp", "crystal", "cs", "css",
    "curry", "d", "dart", "debiancontrol", "default", "diff", "djangotemplate", "dockerfile", "dosbat", "dot",
    "doxygen", "doxygenlua", "dtd", "eiffel", "elixir", "elm", "email", "erlang", "fasm", "fortranfixed",
    "fortranfree", "fsharp", "gap", "gcc", "gdscript", "gleam", "glsl", "gnuassembler", "go", "gpr", "graphql",
    "groovy", "hamlet", "haskell", "haxe", "html", "idris", "ini", "isocpp", "j", "java", "javadoc", "javascript",
    "javascriptreact", "json", "jsp", "julia", "kotlin", "latex", "lex", "lilypond", "literatecurry",
    "literatehaskell", "llvm", "lua", "m4", "makefile", "mandoc", "markdown", "mathematica", "matlab", "maxima",
    "mediawiki", "metafont", "mips", "modelines", "modula2", "modula3", "monobasic", "mustache", "nasm", "nim", "nix",
    "noweb", "objectivec", "objectivecpp", "ocaml", "octave", "odin", "opencl", "orgmode", "pascal", "perl", "php",
    "pike", "postscript", "povray", "powershell", "prolog", "protobuf", "pure", "purebasic", "purescript", "python",
    "qml", "r", "racket", "raku", "relaxng", "relaxngcompact", "rest", "rhtml", "roff", "ruby", "rust", "sass",
    "scala", "scheme", "sci", "scss", "sed", "sgml", "sml", "spdxcomments", "sql", "sqlmysql", "sqlpostgresql",
    "stan", "stata", "swift", "systemverilog", "tcl", "tcsh", "terraform", "texinfo", "tlaplus", "toml",
    "typescript", "typst", "verilog", "vhdl", "xml", "xorg", "xslt", "xul", "yacc", "yaml", "zig", "zsh", "js", "ts",
    "py", "rb", "c++", "c#", "objective-c", "shell", "console", "pl", "ps1", "docker", "make",
};

// The table is not in sorted order ("js" and "ts" come after "zsh"), so it is scanned from the
// front; a binary search would miss names. The scan runs once per code block that has a class.
bool is_syntaxhighlight_language(std::string_view name) {
    return std::find(kSyntaxhighlightLanguages.begin(), kSyntaxhighlightLanguages.end(), name) !=
           kSyntaxhighlightLanguages.end();
}

// HTML goes through wiki_html, wiki text is taken as it stands, and any other format gives an
// empty string. Empty is a meaningful answer: the block then counts as having written nothing, so
// no separator stays behind for it.
std::string raw_for_mediawiki(std::string_view format, std::string_view text) {
    if (format == "html") {
        // A block starts a line: as on the lines after it, blanks there would make a pre.
        std::string html = wiki_html(text);
        const std::size_t start = html.find_first_not_of(" \t");
        // A text of blanks alone has no first non-blank, so npos erases all of it; "  text" loses
        // its two leading blanks. A line feed is not in the set, so trimming stops there.
        html.erase(0, start == std::string::npos ? html.size() : start);
        return protect_wiki_line_start(std::move(html));
    }
    return format == "mediawiki" ? std::string(text) : std::string();
}

// Definition lists count here, for the separators and the end of a division, although
// is_qualifying_list leaves them out.
bool is_list_kind(Block::Kind kind) {
    return kind == Block::Kind::OrderedList || kind == Block::Kind::BulletList || kind == Block::Kind::DefinitionList;
}

// The separator in front of block c: nothing before the first block that writes something (but a
// rule in an HTML context), else what the kind of the last block that wrote something asks for.
std::string_view separator_before(bool written, Block::Kind last, const Block& c, bool html_context) {
    const bool c_rule = c.is<Block::HorizontalRule>();
    // A rule is only read at the start of a line. As the first block of an HTML list item it would
    // stand right behind the item's opening tag, so it brings its own line feeds.
    if (!written) return html_context && c_rule ? "\n\n" : "";
    bool single;
    if (!html_context) {
        // Outside HTML a blank line is the rule and a single line feed the exception. Only the
        // earlier block counts: a paragraph after code gets "\n", but code after a paragraph gets
        // "\n\n". A rule gets the blank line after either.
        single = (last == Block::Kind::CodeBlock || last == Block::Kind::Raw || last == Block::Kind::BlockQuote) && !c_rule;
    } else {
        // In an HTML context the default turns round: two paragraphs are parted by one line feed,
        // and the blank line is kept for what follows a list, a header or a rule, and for what
        // precedes a rule.
        single = !(is_list_kind(last) || last == Block::Kind::Header || last == Block::Kind::HorizontalRule || c_rule);
    }
    return single ? "\n" : "\n\n";
}

// Renders blocks one at a time and writes each after the separator its predecessor asks for: of
// the block before, only its kind is kept. For a buffer that blocks of a stream go to.
class MediawikiBlockJoiner {
public:
    // Both arguments are held by reference, so the state and the buffer must outlive the joiner.
    // The state carries facts such as has_notes from one block to the next.
    MediawikiBlockJoiner(MediawikiState& state, OutputBuffer& out) : state_(state), out_(out) {}

    void add(const Block& c) {
        // The block is rendered aside because its separator may only be written once it is known
        // to have produced text. MediawikiBlockAppender does the reverse and takes the separator
        // back, which a plain string allows.
        std::string text;
        append_mediawiki_block(state_, c, false, text);
        // Returning before last_ is set keeps a dropped block out of the choice: with a raw block
        // of another format between two paragraphs, the second paragraph is still separated as
        // after a paragraph.
        if (text.empty()) return;
        out_.append(separator_before(written_, last_, c, false));
        out_.append(text);
        written_ = true;
        last_ = c.kind();
    }

private:
    MediawikiState& state_;
    OutputBuffer& out_;
    bool written_ = false;
    // Means nothing until written_ is true; separator_before looks at the flag first.
    Block::Kind last_ = Block::Kind::Plain;
};

// Only the first class is tried as the language. With classes "numberLines" and "python" in that
// order, the first is no table entry, so the block becomes a pre element carrying both classes.
// Without classes the pre element is bare, and the other attributes are not written.
std::string render_code_block(const Block::CodeBlock& code) {
    const Attr& attr = *code.attr;
    const std::string_view x = code.text.view();
    if (attr.classes.empty()) return "<pre>" + escape_wiki_text(x) + "</pre>";
    const std::string_view language = attr.classes.front().view();
    // Code holding the element's own closing tag would end it early: it goes into the escaped
    // "<pre>" form instead.
    if (is_syntaxhighlight_language(language) && !holds_closing_tag(x, "syntaxhighlight")) {
        std::string out = "<syntaxhighlight lang=\"";
        // No escaping is needed: the name equals a table entry, and no entry holds a quote, an
        // ampersand or an angle bracket.
        out += language;
        out += '"';
        bool numbered = false;
        for (const SmallString& c : attr.classes)
            numbered = numbered || c.view() == "number-lines" || c.view() == "numberLines" || c.view() == "numberlines";
        if (numbered) {
            out += " line";
            // startFrom counts only together with one of the numbering classes, and the first such
            // attribute wins. Classes "python" and "numberLines" with startFrom "5" give
            // lang="python" line start="5".
            for (const auto& [key, value] : attr.attributes) {
                if (key.view() != "startFrom") continue;
                out += " start=\"";
                out += escape_html(value.view());
                out += '"';
                break;
            }
        }
        out += '>';
        // The code is copied unescaped, since entities would show up literally in the highlighted
        // text. That is why the branch is closed to code holding the element's closing tag.
        out += x;
        out += "</syntaxhighlight>";
        return out;
    }
    std::string classes;
    for (std::size_t i = 0; i < attr.classes.size(); ++i) {
        if (i > 0) classes += ' ';
        classes += attr.classes[i].view();
    }
    return "<pre class=\"" + escape_html(classes) + "\">" + escape_wiki_text(x) + "</pre>";
}

std::string render_header(MediawikiState& state, const Block::Header& header) {
    // Level 1 is "=", so that headings read back at the level they were written.
    const int level = std::clamp(header.level, 1, 6);
    // Levels outside the range are pulled in: 9 gives "======" as 6 does, and 0 gives "=".
    const std::string marks(static_cast<std::size_t>(level), '=');
    // A heading is one line: line breaks and soft breaks stay inside it.
    state.single_line = true;
    state.in_heading = true;
    // Both flags must be set before this call, since the inline renderer reads them while it
    // builds the text, and cleared after it so that the blocks that follow are not rendered as
    // heading text.
    const std::string t = render_mediawiki_inlines(state, header.content, false);
    state.single_line = false;
    state.in_heading = false;
    // An identifier other than the one the wiki makes of the text is an anchor opening the
    // heading's text (on a line of its own it would make a paragraph of its own).
    std::string anchor;
    const std::string_view id = header.attr->identifier.view();
    if (!id.empty()) {
        std::string plain(stringify_inlines(header.content).view());
        // The comparison is exact, case included: for the heading "My title" the identifier
        // "My_title" needs no anchor, while "my-title" gets one.
        std::replace(plain.begin(), plain.end(), ' ', '_');
        if (plain != id) anchor = "<span id=\"" + escape_html(id) + "\"></span>";
    }
    std::string h = marks;
    h += ' ';
    // With neither anchor nor text the second blank is left out, so an empty level 2 heading is
    // "== ==". An empty heading with an identifier still gets its anchor, as "" differs from the
    // identifier.
    if (!anchor.empty() || !t.empty()) {
        h += anchor;
        h += t;
        h += ' ';
    }
    h += marks;
    return h;
}

bool is_text_block(const Block& b) { return b.is<Block::Plain>() || b.is<Block::Paragraph>(); }

// Calls can_write_wiki_list, which calls this again for lists inside items, so the answer covers
// the whole nested tree.
bool is_qualifying_list(const Block& b) {
    return (b.is<Block::OrderedList>() || b.is<Block::BulletList>()) && can_write_wiki_list(b);
}

// The bound keeps the trimming inside what the caller has just written: line feeds before the
// given position belong to the surrounding output and stay.
void strip_trailing_lf_after(std::string& out, std::size_t from) {
    while (out.size() > from && out.back() == '\n') out.pop_back();
}

// Blocks inside lists, quotes, divisions and notes are written into the output of the block
// around them, not returned and copied: a level that copied everything inside it made deep
// nesting cost the output's size once per level.

// Appends blocks one at a time, each after the separator its predecessor asks for, in place: a
// block that writes nothing takes its separator back.
class MediawikiBlockAppender {
public:
    // The appender starts with nothing written, whatever the string already holds, so the first
    // block of a container gets no separator from the text before it. The string is held by
    // reference and must outlive the appender.
    MediawikiBlockAppender(MediawikiState& state, std::string& out, bool html_context)
        : state_(state), out_(out), html_context_(html_context) {}

    void add(const Block& c) {
        // Two positions are kept, before and after the separator. If the output has 3 characters
        // and "\n\n" is added, start is 5; a block that writes nothing leaves the size at 5, and
        // the output is cut back to 3.
        const std::size_t mark = out_.size();
        out_ += separator_before(written_, last_, c, html_context_);
        const std::size_t start = out_.size();
        append_mediawiki_block(state_, c, html_context_, out_);
        if (out_.size() == start) {
            out_.resize(mark);
            return;
        }
        written_ = true;
        last_ = c.kind();
    }

    // Empty when no block wrote anything, which append_div uses to tell a division without visible
    // content from one ending in a Plain block, the initial value of last_.
    std::optional<Block::Kind> last_kind() const { return written_ ? std::optional<Block::Kind>(last_) : std::nullopt; }

private:
    MediawikiState& state_;
    std::string& out_;
    bool html_context_;
    bool written_ = false;
    Block::Kind last_ = Block::Kind::Plain;
};

// The prefix holds the markers of all the lists around this one, and each level adds its own. An
// ordered item with text "a" and a nested bullet "b" gives the line "# a", then "#* b".
void append_wiki_list(MediawikiState& state, std::string_view marker, const std::vector<Blocks>& items,
                      std::string_view prefix, std::string& out) {
    std::string p(prefix);
    p += marker;
    // The lines of this list are joined by line feeds: one goes before every line but its first.
    const std::size_t base = out.size();
    auto line = [&] {
        if (out.size() > base) out += '\n';
    };
    for (const Blocks& item : items) {
        // An empty item is written as its markers alone; skipping it would change the number of
        // items and, in a numbered list, the numbers after it.
        if (item.empty()) {
            line();
            out += p;
            continue;
        }
        bool written = false;
        for (const Block& block : item) {
            if (is_text_block(block)) {
                // An item lasts only to the end of its source line, so a line feed from a soft
                // break would push the rest of the text out of the list.
                state.single_line = true;
                const Inlines& content =
                    block.is<Block::Plain>() ? block.as<Block::Plain>().content : block.as<Block::Paragraph>().content;
                std::string t = render_mediawiki_inlines(state, content, false);
                state.single_line = false;
                line();
                out += p;
                if (!t.empty()) {
                    out += ' ';
                    out += t;
                }
                written = true;
            } else if (block.is<Block::OrderedList>() || block.is<Block::BulletList>()) {
                const bool ordered = block.is<Block::OrderedList>();
                const std::vector<Blocks>& nested_items =
                    ordered ? block.as<Block::OrderedList>().items : block.as<Block::BulletList>().items;
                // The line feed before the nested list is written here. The nested call measures
                // its own base after it, so its first line adds no second one.
                line();
                if (!written) {
                    out += p;
                    out += ' ';
                }
                append_wiki_list(state, ordered ? "#" : "*", nested_items, p, out);
                written = true;
            } else {
                line();
                append_mediawiki_block(state, block, false, out);
            }
        }
    }
}

void append_html_list(MediawikiState& state, const Block& block, std::string& out) {
    std::string open;
    std::string_view close;
    const std::vector<Blocks>* items = nullptr;
    if (const auto* list = block.get_if<Block::OrderedList>()) {
        open = "<ol";
        const ListAttributes& la = list->list_attributes;
        // Only what differs from the browser's default is written: start 1 and the default style
        // leave the tag bare. Start 3 with lower roman numbers gives start="3"
        // style="list-style-type: lower-roman;".
        if (la.start != 1) {
            open += " start=\"";
            append_decimal(open, la.start);
            open += '"';
        }
        std::string_view style;
        switch (la.style) {
            case ListNumberStyle::Default: break;
            case ListNumberStyle::Example: style = "example"; break;
            case ListNumberStyle::Decimal: style = "decimal"; break;
            case ListNumberStyle::LowerRoman: style = "lower-roman"; break;
            case ListNumberStyle::UpperRoman: style = "upper-roman"; break;
            case ListNumberStyle::LowerAlpha: style = "lower-alpha"; break;
            case ListNumberStyle::UpperAlpha: style = "upper-alpha"; break;
        }
        if (!style.empty()) {
            open += " style=\"list-style-type: ";
            open += style;
            open += ";\"";
        }
        open += '>';
        close = "</ol>";
        items = &list->items;
    } else if (const auto* list = block.get_if<Block::BulletList>()) {
        open = "<ul>";
        close = "</ul>";
        items = &list->items;
    } else {
        return;
    }
    out += open;
    out += '\n';
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0) out += '\n';
        out += "<li>";
        const std::size_t body = out.size();
        // The HTML context is passed on, so lists nested directly in the item are HTML lists too,
        // even those that wiki markers could express, and paragraphs become elements.
        append_mediawiki_blocks(state, (*items)[i], true, out);
        strip_trailing_lf_after(out, body);
        out += "</li>";
    }
    out += close;
}

void append_definition_list(MediawikiState& state, const Block::DefinitionList& list, std::string& out) {
    const std::size_t base = out.size();
    auto line = [&] {
        if (out.size() > base) out += '\n';
    };
    for (const DefinitionItem& item : list.items) {
        // On a term line the wiki takes a colon as the start of the definition, so a colon in the
        // term's own text has to be protected while this is rendered.
        state.in_term = true;
        state.single_line = true;
        std::string t = render_mediawiki_inlines(state, item.term, false);
        state.in_term = false;
        state.single_line = false;
        line();
        out += ';';
        if (!t.empty()) {
            out += ' ';
            out += t;
        }
        for (const Blocks& definition : item.definitions) {
            // Each definition gets a line of its own: term "T" with definitions "a" and "b" gives
            // "; T", ": a" and ": b".
            line();
            out += ": ";
            const std::size_t body = out.size();
            state.single_line = true;
            append_mediawiki_blocks(state, definition, false, out);
            state.single_line = false;
            strip_trailing_lf_after(out, body);
        }
    }
}

void append_div(MediawikiState& state, const Block::Div& div, std::string& out) {
    out += "<div";
    out += render_html_attributes(*div.attr, escape_html);
    out += ">\n";
    if (div.blocks.empty()) {
        out += "</div>";
        return;
    }
    // The context starts again as wiki text, even for a division inside an HTML list item, so
    // simple lists in it are written with markers.
    MediawikiBlockAppender joiner(state, out, false);
    for (const Block& block : div.blocks) joiner.add(block);
    // What counts is the last block that wrote something, not the last in the division. After a
    // Paragraph the closing tag follows a blank line, after a Plain or a code block a single line
    // feed. If nothing was written, the line feed after the opening tag is enough.
    if (const std::optional<Block::Kind> last = joiner.last_kind()) {
        const bool double_lf = *last == Block::Kind::Div || *last == Block::Kind::Paragraph || is_list_kind(*last) ||
                               *last == Block::Kind::Header || *last == Block::Kind::HorizontalRule;
        out += double_lf ? "\n\n" : "\n";
    }
    out += "</div>";
}

void append_figure(MediawikiState& state, const Block::Figure& figure, std::string& out) {
    // The document is const, so the extra class goes into a copy. It is put in front: a figure
    // with class "wide" gets "figure wide".
    Attr attr = *figure.attr;
    attr.classes.insert(attr.classes.begin(), SmallString("figure"));
    out += "<div";
    out += render_html_attributes(attr, escape_html);
    out += ">\n";
    append_mediawiki_blocks(state, figure.blocks, false, out);
    out += "\n</div>";
}

std::string text_block(MediawikiState& state, const Inlines& content) {
    return protect_wiki_line_start(render_mediawiki_inlines(state, content, false));
}

}  // namespace

// No ">" is asked for behind the name, so a longer tag name that begins with it matches too. Such
// a match only costs the caller its preferred form, while a missed closing tag would end the
// element early.
bool holds_closing_tag(std::string_view text, std::string_view name) {
    for (std::size_t i = text.find("</"); i != std::string_view::npos; i = text.find("</", i + 1)) {
        const std::string_view rest = text.substr(i + 2);
        if (rest.size() >= name.size() && equals_ignoring_ascii_case(rest.substr(0, name.size()), name)) return true;
    }
    return false;
}

bool can_write_wiki_list(const Block& block) {
    const std::vector<Blocks>* items = nullptr;
    if (const auto* list = block.get_if<Block::OrderedList>()) {
        const ListAttributes& la = list->list_attributes;
        // "#" can express neither another first number nor another number style, so such a list
        // needs the attributes of the HTML form.
        if (la.start != 1 || (la.style != ListNumberStyle::Default && la.style != ListNumberStyle::Decimal))
            return false;
        items = &list->items;
    } else if (const auto* list = block.get_if<Block::BulletList>()) {
        items = &list->items;
    } else {
        return false;
    }
    // Three shapes fit on marker lines: an empty item, a single text block or qualifying list, and
    // a text followed by a qualifying list. Two paragraphs do not fit. One item that fails sends
    // the whole list to HTML, as does a nested list starting at 3.
    for (const Blocks& item : *items) {
        if (item.empty()) continue;
        if (item.size() == 1 && (is_text_block(item[0]) || is_qualifying_list(item[0]))) continue;
        if (item.size() == 2 && is_text_block(item[0]) && is_qualifying_list(item[1])) continue;
        return false;
    }
    // A list without items also gets here. append_wiki_list then writes nothing, and the separator
    // before it is taken back.
    return true;
}

std::string render_mediawiki_blocks(MediawikiState& state, const Blocks& blocks) {
    std::string out;
    append_mediawiki_blocks(state, blocks, false, out);
    return out;
}

// Each call has its own appender, so separators are placed only between the blocks of this call;
// whatever must stand before the first or after the last is the caller's to write.
void append_mediawiki_blocks(MediawikiState& state, const Blocks& blocks, bool html_context, std::string& out) {
    MediawikiBlockAppender appender(state, out, html_context);
    for (const Block& block : blocks) appender.add(block);
}

// Writes no separator of its own. Both classes above take an unchanged output to mean that the
// block wrote nothing, so a case must not append stray characters for an empty block.
void append_mediawiki_block(MediawikiState& state, const Block& block, bool html_context, std::string& out) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            out += text_block(state, block.as<Block::Plain>().content);
            return;
        case Block::Kind::Paragraph: {
            const Inlines& content = block.as<Block::Paragraph>().content;
            // Inside the p element the text does not stand at the beginning of a line, so it needs
            // no protection there; the other branch goes through text_block, which adds it.
            if (html_context) {
                out += "<p>";
                out += render_mediawiki_inlines(state, content, false);
                out += "</p>";
            } else {
                out += text_block(state, content);
            }
            return;
        }
        case Block::Kind::LineBlock: {
            const auto& lines = block.as<Block::LineBlock>().lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) out += "<br />\n";
                // After the line feed each line begins a source line, so each is protected by
                // itself, not just the first.
                out += protect_wiki_line_start(render_mediawiki_inlines(state, lines[i], false));
            }
            return;
        }
        case Block::Kind::CodeBlock:
            out += render_code_block(block.as<Block::CodeBlock>());
            return;
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            std::string text = raw_for_mediawiki(raw.format.view(), raw.text.view());
            // Only one line feed is dropped, the usual end of a raw block; "x\n\n" keeps one.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            out += text;
            return;
        }
        case Block::Kind::BlockQuote: {
            out += "<blockquote>";
            const std::size_t body = out.size();
            // The context is handed down unchanged, so a list in a quote in an HTML list item is
            // still an HTML list.
            append_mediawiki_blocks(state, block.as<Block::BlockQuote>().blocks, html_context, out);
            strip_trailing_lf_after(out, body);
            out += "\n</blockquote>";
            return;
        }
        case Block::Kind::OrderedList:
            // Marker lines must begin at the start of a line, which the content of an HTML list
            // item does not, so in that context the check is not even made.
            if (!html_context && can_write_wiki_list(block))
                append_wiki_list(state, "#", block.as<Block::OrderedList>().items, "", out);
            else
                append_html_list(state, block, out);
            return;
        case Block::Kind::BulletList:
            if (!html_context && can_write_wiki_list(block))
                append_wiki_list(state, "*", block.as<Block::BulletList>().items, "", out);
            else
                append_html_list(state, block, out);
            return;
        case Block::Kind::DefinitionList:
            append_definition_list(state, block.as<Block::DefinitionList>(), out);
            return;
        case Block::Kind::Header:
            out += render_header(state, block.as<Block::Header>());
            return;
        case Block::Kind::HorizontalRule:
            out += "-----";
            return;
        case Block::Kind::Table:
            out += render_mediawiki_table(state, *block.as<Block::Table>().table);
            return;
        case Block::Kind::Figure:
            append_figure(state, block.as<Block::Figure>(), out);
            return;
        case Block::Kind::Div:
            append_div(state, block.as<Block::Div>(), out);
            return;
    }
}

Result<std::string> write_mediawiki(const Document& document, const WriterOptions& options) {
    MediawikiState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    std::string out;
    append_mediawiki_blocks(state, document.blocks, false, out);
    // Must come after all blocks: has_notes is only settled once the last of them has been
    // rendered.
    finish_mediawiki_output(out, state.has_notes);
    return out;
}

namespace {

// Must give the same text as write_mediawiki: the options are copied into the state in the same
// way, and the joiner chooses separators with the same function, outside any HTML context. One
// state serves the whole stream, so a note in any block is remembered to the end.
Result<OutputBuffer> write_mediawiki_streamed(BlockStream& blocks, const WriterOptions& options) {
    MediawikiState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    OutputBuffer out = streamed_output_buffer(options);
    MediawikiBlockJoiner joiner(state, out);
    write_each_block(blocks, out, [&](const Block& block) { joiner.add(block); });
    finish_mediawiki_output(out, state.has_notes);
    return out;
}

constexpr Writer mediawiki_writer_table() {
    return with_streamed_write<write_mediawiki_streamed>(
        make_text_writer<kMediawikiAnswers, write_mediawiki>());
}

}  // namespace

// A const at namespace scope would be local to this source file; the extern declaration in the
// header gives it external linkage.
const Writer kMediawikiWriterTable = mediawiki_writer_table();

}  // namespace varne
