// MediaWiki blocks: separation, code, headers, wiki and HTML lists, divisions, and the entry.
#include "varne-writers/mediawiki/mediawiki_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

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

bool is_syntaxhighlight_language(std::string_view name) {
    return std::find(kSyntaxhighlightLanguages.begin(), kSyntaxhighlightLanguages.end(), name) !=
           kSyntaxhighlightLanguages.end();
}

void strip_trailing_lf(std::string& text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
}

std::string raw_for_mediawiki(std::string_view format, std::string_view text) {
    if (format == "html") {
        // A block starts a line: as on the lines after it, blanks there would make a pre.
        std::string html = wiki_html(text);
        const std::size_t start = html.find_first_not_of(" \t");
        html.erase(0, start == std::string::npos ? html.size() : start);
        return protect_wiki_line_start(std::move(html));
    }
    return format == "mediawiki" ? std::string(text) : std::string();
}

bool is_list_kind(Block::Kind kind) {
    return kind == Block::Kind::OrderedList || kind == Block::Kind::BulletList || kind == Block::Kind::DefinitionList;
}

// Renders blocks one at a time and writes each after the separator its predecessor asks for: of
// the block before, only its kind is kept.
template <class Out>
class MediawikiBlockJoiner {
public:
    MediawikiBlockJoiner(MediawikiState& state, Out& out, bool html_context)
        : state_(state), out_(out), html_context_(html_context) {}

    void add(const Block& c) {
        const std::string text = render_mediawiki_block(state_, c, html_context_);
        if (text.empty()) return;
        const bool c_rule = c.is<Block::HorizontalRule>();
        if (!written_) {
            if (html_context_ && c_rule) out_.append("\n\n");
        } else {
            const Block::Kind p = last_;
            bool single;
            if (!html_context_) {
                single = (p == Block::Kind::CodeBlock || p == Block::Kind::Raw || p == Block::Kind::BlockQuote) &&
                         !c_rule;
            } else {
                single = !(is_list_kind(p) || p == Block::Kind::Header || p == Block::Kind::HorizontalRule || c_rule);
            }
            out_.append(single ? "\n" : "\n\n");
        }
        out_.append(text);
        written_ = true;
        last_ = c.kind();
    }

    // The kind of the last block that wrote something; nothing before the first.
    std::optional<Block::Kind> last_kind() const { return written_ ? std::optional<Block::Kind>(last_) : std::nullopt; }

private:
    MediawikiState& state_;
    Out& out_;
    bool html_context_;
    bool written_ = false;
    Block::Kind last_ = Block::Kind::Plain;
};

std::string render_code_block(const Block::CodeBlock& code) {
    const Attr& attr = *code.attr;
    const std::string_view x = code.text.view();
    if (attr.classes.empty()) return "<pre>" + escape_wiki_text(x) + "</pre>";
    const std::string_view language = attr.classes.front().view();
    // Code holding the element's own closing tag would end it early: it goes into the escaped
    // "<pre>" form instead.
    if (is_syntaxhighlight_language(language) && !holds_closing_tag(x, "syntaxhighlight")) {
        std::string out = "<syntaxhighlight lang=\"";
        out += language;
        out += '"';
        bool numbered = false;
        for (const SmallString& c : attr.classes)
            numbered = numbered || c.view() == "number-lines" || c.view() == "numberLines" || c.view() == "numberlines";
        if (numbered) {
            out += " line";
            for (const auto& [key, value] : attr.attributes) {
                if (key.view() != "startFrom") continue;
                out += " start=\"";
                out += escape_html(value.view());
                out += '"';
                break;
            }
        }
        out += '>';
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
    const std::string marks(static_cast<std::size_t>(level), '=');
    // A heading is one line: line breaks and soft breaks stay inside it.
    state.single_line = true;
    state.in_heading = true;
    const std::string t = render_mediawiki_inlines(state, header.content, false);
    state.single_line = false;
    state.in_heading = false;
    // An identifier other than the one the wiki makes of the text is an anchor opening the
    // heading's text (on a line of its own it would make a paragraph of its own).
    std::string anchor;
    const std::string_view id = header.attr->identifier.view();
    if (!id.empty()) {
        std::string plain(stringify_inlines(header.content).view());
        std::replace(plain.begin(), plain.end(), ' ', '_');
        if (plain != id) anchor = "<span id=\"" + escape_html(id) + "\"></span>";
    }
    std::string h = marks;
    h += ' ';
    if (!anchor.empty() || !t.empty()) {
        h += anchor;
        h += t;
        h += ' ';
    }
    h += marks;
    return h;
}

bool is_text_block(const Block& b) { return b.is<Block::Plain>() || b.is<Block::Paragraph>(); }

bool is_qualifying_list(const Block& b) {
    return (b.is<Block::OrderedList>() || b.is<Block::BulletList>()) && can_write_wiki_list(b);
}

std::string render_wiki_list(MediawikiState& state, std::string_view marker, const std::vector<Blocks>& items,
                             std::string_view prefix) {
    std::string p(prefix);
    p += marker;
    std::string out;
    auto line = [&](std::string text) {
        if (!out.empty()) out += '\n';
        out += text;
    };
    for (const Blocks& item : items) {
        if (item.empty()) {
            line(p);
            continue;
        }
        bool written = false;
        for (const Block& block : item) {
            if (is_text_block(block)) {
                state.single_line = true;
                const Inlines& content =
                    block.is<Block::Plain>() ? block.as<Block::Plain>().content : block.as<Block::Paragraph>().content;
                std::string t = render_mediawiki_inlines(state, content, false);
                state.single_line = false;
                line(t.empty() ? p : p + " " + t);
                written = true;
            } else if (block.is<Block::OrderedList>() || block.is<Block::BulletList>()) {
                const bool ordered = block.is<Block::OrderedList>();
                const std::vector<Blocks>& nested_items =
                    ordered ? block.as<Block::OrderedList>().items : block.as<Block::BulletList>().items;
                std::string n = render_wiki_list(state, ordered ? "#" : "*", nested_items, p);
                line(written ? n : p + " " + n);
                written = true;
            } else {
                line(render_mediawiki_block(state, block, false));
            }
        }
    }
    return out;
}

std::string render_html_list(MediawikiState& state, const Block& block) {
    std::string open;
    std::string_view close;
    const std::vector<Blocks>* items = nullptr;
    if (const auto* list = block.get_if<Block::OrderedList>()) {
        open = "<ol";
        const ListAttributes& la = list->list_attributes;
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
        return {};
    }
    std::string out = open;
    out += '\n';
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0) out += '\n';
        std::string body = render_mediawiki_blocks_in_context(state, (*items)[i], true);
        strip_trailing_lf(body);
        out += "<li>";
        out += body;
        out += "</li>";
    }
    out += close;
    return out;
}

std::string render_definition_list(MediawikiState& state, const Block::DefinitionList& list) {
    std::string out;
    auto line = [&](std::string_view text) {
        if (!out.empty()) out += '\n';
        out += text;
    };
    for (const DefinitionItem& item : list.items) {
        state.in_term = true;
        state.single_line = true;
        std::string t = render_mediawiki_inlines(state, item.term, false);
        state.in_term = false;
        state.single_line = false;
        line(t.empty() ? std::string(";") : "; " + t);
        for (const Blocks& definition : item.definitions) {
            state.single_line = true;
            std::string d = render_mediawiki_blocks_in_context(state, definition, false);
            state.single_line = false;
            strip_trailing_lf(d);
            line(": " + d);
        }
    }
    return out;
}

std::string render_div(MediawikiState& state, const Block::Div& div) {
    std::string out = "<div" + render_html_attributes(*div.attr, escape_html) + ">\n";
    if (div.blocks.empty()) return out + "</div>";
    MediawikiBlockJoiner<std::string> joiner(state, out, false);
    for (const Block& block : div.blocks) joiner.add(block);
    if (const std::optional<Block::Kind> last = joiner.last_kind()) {
        const bool double_lf = *last == Block::Kind::Div || *last == Block::Kind::Paragraph || is_list_kind(*last) ||
                               *last == Block::Kind::Header || *last == Block::Kind::HorizontalRule;
        out += double_lf ? "\n\n" : "\n";
    }
    out += "</div>";
    return out;
}

std::string render_figure(MediawikiState& state, const Block::Figure& figure) {
    Attr attr = *figure.attr;
    attr.classes.insert(attr.classes.begin(), SmallString("figure"));
    return "<div" + render_html_attributes(attr, escape_html) + ">\n" + render_mediawiki_blocks(state, figure.blocks) +
           "\n</div>";
}

std::string text_block(MediawikiState& state, const Inlines& content) {
    return protect_wiki_line_start(render_mediawiki_inlines(state, content, false));
}

}  // namespace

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
        if (la.start != 1 || (la.style != ListNumberStyle::Default && la.style != ListNumberStyle::Decimal))
            return false;
        items = &list->items;
    } else if (const auto* list = block.get_if<Block::BulletList>()) {
        items = &list->items;
    } else {
        return false;
    }
    for (const Blocks& item : *items) {
        if (item.empty()) continue;
        if (item.size() == 1 && (is_text_block(item[0]) || is_qualifying_list(item[0]))) continue;
        if (item.size() == 2 && is_text_block(item[0]) && is_qualifying_list(item[1])) continue;
        return false;
    }
    return true;
}

std::string render_mediawiki_blocks(MediawikiState& state, const Blocks& blocks) {
    return render_mediawiki_blocks_in_context(state, blocks, false);
}

std::string render_mediawiki_blocks_in_context(MediawikiState& state, const Blocks& blocks, bool html_context) {
    std::string out;
    MediawikiBlockJoiner<std::string> joiner(state, out, html_context);
    for (const Block& block : blocks) joiner.add(block);
    return out;
}

std::string render_mediawiki_block(MediawikiState& state, const Block& block, bool html_context) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return text_block(state, block.as<Block::Plain>().content);
        case Block::Kind::Paragraph: {
            const Inlines& content = block.as<Block::Paragraph>().content;
            if (html_context) return "<p>" + render_mediawiki_inlines(state, content, false) + "</p>";
            return text_block(state, content);
        }
        case Block::Kind::LineBlock: {
            std::string out;
            const auto& lines = block.as<Block::LineBlock>().lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) out += "<br />\n";
                out += protect_wiki_line_start(render_mediawiki_inlines(state, lines[i], false));
            }
            return out;
        }
        case Block::Kind::CodeBlock:
            return render_code_block(block.as<Block::CodeBlock>());
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            std::string text = raw_for_mediawiki(raw.format.view(), raw.text.view());
            if (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        }
        case Block::Kind::BlockQuote: {
            std::string body = render_mediawiki_blocks_in_context(state, block.as<Block::BlockQuote>().blocks, html_context);
            strip_trailing_lf(body);
            return "<blockquote>" + body + "\n</blockquote>";
        }
        case Block::Kind::OrderedList:
            if (!html_context && can_write_wiki_list(block))
                return render_wiki_list(state, "#", block.as<Block::OrderedList>().items, "");
            return render_html_list(state, block);
        case Block::Kind::BulletList:
            if (!html_context && can_write_wiki_list(block))
                return render_wiki_list(state, "*", block.as<Block::BulletList>().items, "");
            return render_html_list(state, block);
        case Block::Kind::DefinitionList:
            return render_definition_list(state, block.as<Block::DefinitionList>());
        case Block::Kind::Header:
            return render_header(state, block.as<Block::Header>());
        case Block::Kind::HorizontalRule:
            return "-----";
        case Block::Kind::Table:
            return render_mediawiki_table(state, *block.as<Block::Table>().table);
        case Block::Kind::Figure:
            return render_figure(state, block.as<Block::Figure>());
        case Block::Kind::Div:
            return render_div(state, block.as<Block::Div>());
    }
    return {};
}

Result<std::string> write_mediawiki(const Document& document, const WriterOptions& options) {
    MediawikiState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    std::string out = render_mediawiki_blocks(state, document.blocks);
    finish_mediawiki_output(out, state.has_notes);
    return out;
}

namespace {

Result<OutputBuffer> write_mediawiki_streamed(BlockStream& blocks, const WriterOptions& options) {
    MediawikiState state;
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    OutputBuffer out = streamed_output_buffer(options);
    MediawikiBlockJoiner<OutputBuffer> joiner(state, out, false);
    write_each_block(blocks, out, [&](const Block& block) { joiner.add(block); });
    finish_mediawiki_output(out, state.has_notes);
    return out;
}

constexpr Writer mediawiki_writer_table() {
    return with_streamed_write<write_mediawiki_streamed>(
        make_text_writer<kMediawikiAnswers, write_mediawiki>());
}

}  // namespace

const Writer kMediawikiWriterTable = mediawiki_writer_table();

}  // namespace varne
