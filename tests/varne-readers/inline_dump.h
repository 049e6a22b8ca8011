// A compact one-line dump of inlines and blocks, so that inline tests can state whole trees:
//   "a" sp sb lb              text, space, soft break, line break
//   em(..) strong(..) del(..) sup(..) sub(..) u(..) sc(..) q1(..) q2(..)
//   code{attr}"x" math"x" dmath"x" raw:fmt"x"
//   link{attr}<url|title>(..) img{attr}<url|title>(..) span{attr}(..) note[blocks]
//   cite[@id:mode:n pre(..) suf(..); ...](..)
//   Para(..) Plain(..) H1{attr}(..) Code{attr}"x" Raw:fmt"x" Quote[..] Bullets[[..] [..]]
//   Ordered:start[[..]] Defs[term(..)=>[[..]]] HR LineBlock[(..) (..)] Div{attr}[..]
//   Figure{attr}cap[..][..] Table{attr}cap[..]cols[..]head[..]body[..]foot[..]
// An attribute block prints only when it is not empty: {#id .class k=v}.
#pragma once

#include <string>
#include <string_view>

#include "varne-core/ast.h"

namespace varne::inline_dump {

// Flattens inline and block trees into one line of text by appending to a single string that
// dump() creates and passes down by reference. dump_inlines and dump_blocks walk a list, put one
// space between neighbours and hand each element to dump_inline or dump_block, which switch on its
// kind and call the list walkers again for its children. Notes lead from inlines into blocks, and
// paragraphs, headers and terms lead back, so the recursion is as deep as the tree. Text, code,
// math, raw content and attribute values are quoted with escapes; URLs, titles, identifiers and
// class names are written as they stand.
inline void dump_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        // A newline becomes a backslash and an "n" to keep the dump on one line, and the continue
        // keeps the real newline out. The text a"b, newline, c comes out as "a\"b\nc".
        if (c == '\n') {
            out.append("\\n");
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
}

inline void dump_attr(std::string& out, const Attr& attr) {
    // An empty attribute block leaves no trace, so a span without attributes reads span("t") and
    // not span{}("t"). Tests also compare the bare result with "" to state that there are no
    // attributes.
    if (attr.empty()) return;
    out.push_back('{');
    bool first = true;
    // One flag spans the identifier, the classes and the attributes, so the space goes before each
    // item but the first, whichever group that comes from. The order of groups is fixed here:
    // source written as {.c #i} dumps as {#i .c}.
    auto sep = [&] {
        if (!first) out.push_back(' ');
        first = false;
    };
    if (!attr.identifier.empty()) {
        sep();
        out.append("#").append(attr.identifier.view());
    }
    for (const auto& c : attr.classes) {
        sep();
        out.append(".").append(c.view());
    }
    for (const auto& [k, v] : attr.attributes) {
        sep();
        out.append(k.view()).append("=");
        dump_quoted(out, v.view());
    }
    out.push_back('}');
}

// dump_inline below calls both of these before their definitions, since inlines hold blocks
// through notes and blocks hold inlines.
void dump_inlines(std::string& out, const Inlines& inlines);
void dump_blocks(std::string& out, const Blocks& blocks);

inline void dump_inline(std::string& out, const Inline& in) {
    // The name may be empty: links, spans and citations print their own head first and then use
    // this for the bracketed content alone.
    auto container = [&](const char* name, const Inlines& content) {
        out.append(name).append("(");
        dump_inlines(out, content);
        out.append(")");
    };
    // There is no default case, so a kind without a case here would print nothing and leave just
    // the separator written by dump_inlines. A new inline kind needs a case before tests can see
    // it.
    switch (in.kind()) {
    case Inline::Kind::Text: dump_quoted(out, in.as<Inline::Text>().text.view()); break;
    case Inline::Kind::Emphasis: container("em", in.as<Inline::Emphasis>().content); break;
    case Inline::Kind::Underline: container("u", in.as<Inline::Underline>().content); break;
    case Inline::Kind::Strong: container("strong", in.as<Inline::Strong>().content); break;
    case Inline::Kind::Strikeout: container("del", in.as<Inline::Strikeout>().content); break;
    case Inline::Kind::Superscript: container("sup", in.as<Inline::Superscript>().content); break;
    case Inline::Kind::Subscript: container("sub", in.as<Inline::Subscript>().content); break;
    case Inline::Kind::SmallCaps: container("sc", in.as<Inline::SmallCaps>().content); break;
    case Inline::Kind::Quoted: {
        const auto& q = in.as<Inline::Quoted>();
        container(q.kind == QuoteKind::Single ? "q1" : "q2", q.content);
        break;
    }
    case Inline::Kind::Citations: {
        const auto& c = in.as<Inline::Citations>();
        out.append("cite[");
        bool first = true;
        for (const Citation& citation : c.citations) {
            if (!first) out.append("; ");
            first = false;
            out.append("@").append(citation.id.view()).append(":");
            // "t" stands for an in-text citation, "s" for one with the author suppressed, and "n"
            // for the remaining mode.
            out.append(citation.mode == CitationMode::InText ? "t" : citation.mode == CitationMode::NoAuthor ? "s" : "n");
            out.append(":").append(std::to_string(citation.note_number));
            // The space is part of the name, which sets the prefix off from the number: @doe:n:1
            // pre("see"). An empty prefix or suffix is left out altogether.
            if (!citation.prefix.empty()) container(" pre", citation.prefix);
            if (!citation.suffix.empty()) container(" suf", citation.suffix);
        }
        out.append("]");
        // The content is the literal reading of the citation's source text, so [@doe] gives
        // cite[@doe:n:1]("[@doe]").
        container("", c.content);
        break;
    }
    case Inline::Kind::Code: {
        const auto& c = in.as<Inline::Code>();
        out.append("code");
        dump_attr(out, *c.attr);
        dump_quoted(out, c.text.view());
        break;
    }
    case Inline::Kind::Space: out.append("sp"); break;
    case Inline::Kind::SoftBreak: out.append("sb"); break;
    case Inline::Kind::LineBreak: out.append("lb"); break;
    case Inline::Kind::Math: {
        const auto& m = in.as<Inline::Math>();
        out.append(m.kind == MathKind::Display ? "dmath" : "math");
        dump_quoted(out, m.text.view());
        break;
    }
    case Inline::Kind::Raw: {
        const auto& r = in.as<Inline::Raw>();
        out.append("raw:").append(r.format.view());
        dump_quoted(out, r.text.view());
        break;
    }
    case Inline::Kind::Link:
    case Inline::Kind::Image: {
        // Links and images have the same shape and differ just in the word printed, so one branch
        // reads the attributes, target and content from whichever type is present. Asking as<> for
        // the other type would be wrong, which is why each access is guarded by this flag.
        const bool link = in.kind() == Inline::Kind::Link;
        const Attr& attr = link ? *in.as<Inline::Link>().attr : *in.as<Inline::Image>().attr;
        const Target& target = link ? *in.as<Inline::Link>().target : *in.as<Inline::Image>().target;
        out.append(link ? "link" : "img");
        dump_attr(out, attr);
        out.append("<").append(target.url.view());
        if (!target.title.empty()) out.append("|").append(target.title.view());
        out.append(">");
        container("", link ? in.as<Inline::Link>().content : in.as<Inline::Image>().content);
        break;
    }
    case Inline::Kind::Note:
        out.append("note[");
        // Square brackets mark a list of blocks and parentheses a list of inlines, here as in the
        // block dump.
        dump_blocks(out, in.as<Inline::Note>().blocks);
        out.append("]");
        break;
    case Inline::Kind::Span: {
        const auto& s = in.as<Inline::Span>();
        out.append("span");
        dump_attr(out, *s.attr);
        container("", s.content);
        break;
    }
    }
}

inline void dump_inlines(std::string& out, const Inlines& inlines) {
    bool first = true;
    for (const Inline& in : inlines) {
        if (!first) out.push_back(' ');
        first = false;
        dump_inline(out, in);
    }
}

// Rows are parenthesised and cells are split by " | ", so a row of two cells reads (Plain("a") |
// Plain("b")). An empty cell prints nothing between its separators, which still shows that it
// exists.
inline void dump_rows(std::string& out, const char* name, const std::vector<Row>& rows) {
    out.append(name).append("[");
    bool first_row = true;
    for (const Row& row : rows) {
        if (!first_row) out.push_back(' ');
        first_row = false;
        out.append("(");
        bool first_cell = true;
        for (const Cell& cell : row.cells) {
            if (!first_cell) out.append(" | ");
            first_cell = false;
            dump_blocks(out, cell.blocks);
        }
        out.append(")");
    }
    out.append("]");
}

inline void dump_block(std::string& out, const Block& b) {
    auto inline_block = [&](const char* name, const Inlines& content) {
        out.append(name).append("(");
        dump_inlines(out, content);
        out.append(")");
    };
    auto block_list = [&](const Blocks& blocks) {
        out.append("[");
        dump_blocks(out, blocks);
        out.append("]");
    };
    // Gives two levels of brackets, the outer for the list and the inner for one item, so two
    // items read [[..] [..]] and an empty item still shows as [].
    auto items = [&](const std::vector<Blocks>& list) {
        out.append("[");
        bool first = true;
        for (const Blocks& item : list) {
            if (!first) out.push_back(' ');
            first = false;
            block_list(item);
        }
        out.append("]");
    };
    switch (b.kind()) {
    case Block::Kind::Plain: inline_block("Plain", b.as<Block::Plain>().content); break;
    case Block::Kind::Paragraph: inline_block("Para", b.as<Block::Paragraph>().content); break;
    case Block::Kind::LineBlock: {
        out.append("LineBlock[");
        bool first = true;
        for (const Inlines& line : b.as<Block::LineBlock>().lines) {
            if (!first) out.push_back(' ');
            first = false;
            // An empty line of the block prints as (), so blank lines stay countable.
            inline_block("", line);
        }
        out.append("]");
        break;
    }
    case Block::Kind::CodeBlock: {
        const auto& c = b.as<Block::CodeBlock>();
        out.append("Code");
        dump_attr(out, *c.attr);
        dump_quoted(out, c.text.view());
        break;
    }
    case Block::Kind::Raw: {
        const auto& r = b.as<Block::Raw>();
        out.append("Raw:").append(r.format.view());
        dump_quoted(out, r.text.view());
        break;
    }
    case Block::Kind::BlockQuote:
        out.append("Quote");
        block_list(b.as<Block::BlockQuote>().blocks);
        break;
    case Block::Kind::OrderedList: {
        const auto& o = b.as<Block::OrderedList>();
        // Of the list attributes just the start number is printed; a difference in another one
        // does not show in the dump.
        out.append("Ordered:").append(std::to_string(o.list_attributes.start));
        items(o.items);
        break;
    }
    case Block::Kind::BulletList:
        out.append("Bullets");
        items(b.as<Block::BulletList>().items);
        break;
    case Block::Kind::DefinitionList: {
        out.append("Defs[");
        bool first = true;
        for (const DefinitionItem& item : b.as<Block::DefinitionList>().items) {
            if (!first) out.push_back(' ');
            first = false;
            inline_block("term", item.term);
            out.append("=>");
            // One term can have several definitions, each a block list of its own, hence the
            // double brackets after "=>".
            items(item.definitions);
        }
        out.append("]");
        break;
    }
    case Block::Kind::Header: {
        const auto& h = b.as<Block::Header>();
        out.append("H").append(std::to_string(h.level));
        dump_attr(out, *h.attr);
        inline_block("", h.content);
        break;
    }
    case Block::Kind::HorizontalRule: out.append("HR"); break;
    case Block::Kind::Table: {
        const Table& t = *b.as<Block::Table>().table;
        out.append("Table");
        dump_attr(out, t.attr);
        out.append("cap");
        block_list(t.caption.blocks);
        out.append("cols[");
        bool first = true;
        for (const ColumnSpec& spec : t.column_specs) {
            if (!first) out.push_back(' ');
            first = false;
            static const char* kAlign[] = {"L", "R", "C", "D"};
            // The letters are indexed by the numeric value of the alignment, so their order must
            // follow the enum's. The mask keeps the index within the four entries.
            out.append(kAlign[static_cast<int>(spec.alignment) & 3]);
            if (spec.width.is_relative()) {
                // The width is rounded to whole thousandths, which keeps floating-point digits out
                // of expected strings: 2/3 gives 666.67 + 0.5, cut to 667. A column without a
                // relative width prints its letter alone.
                out.append(":").append(std::to_string(static_cast<int>(spec.width.fraction * 1000 + 0.5)));
            }
        }
        out.append("]");
        dump_rows(out, "head", t.head.rows);
        // Each table body gets its own body[..], so two bodies of one row differ from one body of
        // two rows.
        for (const TableBody& body : t.bodies) dump_rows(out, "body", body.body_rows);
        dump_rows(out, "foot", t.foot.rows);
        break;
    }
    case Block::Kind::Figure: {
        const auto& f = b.as<Block::Figure>();
        out.append("Figure");
        dump_attr(out, *f.attr);
        out.append("cap");
        // The caption's brackets come straight before those of the content, so cap[..][..] reads
        // as caption first, then blocks.
        block_list(f.caption->blocks);
        block_list(f.blocks);
        break;
    }
    case Block::Kind::Div: {
        const auto& d = b.as<Block::Div>();
        out.append("Div");
        dump_attr(out, *d.attr);
        block_list(d.blocks);
        break;
    }
    }
}

inline void dump_blocks(std::string& out, const Blocks& blocks) {
    bool first = true;
    for (const Block& b : blocks) {
        if (!first) out.push_back(' ');
        first = false;
        dump_block(out, b);
    }
}

inline std::string dump(const Inlines& inlines) {
    std::string out;
    dump_inlines(out, inlines);
    return out;
}

inline std::string dump(const Blocks& blocks) {
    std::string out;
    dump_blocks(out, blocks);
    return out;
}

}  // namespace varne::inline_dump
