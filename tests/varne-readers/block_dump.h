// Test-only: an indented text form of the block phase's records, so that tests can state the
// expected block structure of an input in a few readable lines.
#pragma once

#include <string>
#include <string_view>

#include "varne-readers/markdown/block_parser.h"

namespace varne::testing {

// Turns parsed Markdown blocks into text, one line for a simple block and deeper-indented lines
// for the children of a container. dump_result owns the string and starts at indent 0; dump_blocks
// walks a list and dump_block writes one block, calling dump_blocks again for nested lists, so the
// recursion is as deep as the nesting of the input. Block text, labels and attribute values pass
// through dump_quoted, which escapes newlines, quotes and backslashes: a newline between a and b
// comes out as "a\nb" on one line. That keeps such values from being mistaken for the layout of
// the dump.
inline void dump_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '\n')
            out.append("\\n");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\\')
            out.append("\\\\");
        else
            out.push_back(c);
    }
    out.push_back('"');
}

// The order is fixed as identifier, classes, then key and value pairs, whatever order the source
// used: identifier a, class b and k=v give {#a .b k="v"}. An empty attribute set gives {}. Only
// the values are quoted and escaped; the other parts are written as they are.
inline void dump_attr(std::string& out, const Attr& attr) {
    out.push_back('{');
    bool first = true;
    // The flag is captured by reference and shared by all three groups, so the first part present
    // gets no leading space even when there is no identifier.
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
        dump_quoted(out, v);
    }
    out.push_back('}');
}

inline const char* style_name(ListNumberStyle s) {
    switch (s) {
        case ListNumberStyle::Default:
            return "Default";
        case ListNumberStyle::Example:
            return "Example";
        case ListNumberStyle::Decimal:
            return "Decimal";
        case ListNumberStyle::LowerRoman:
            return "LowerRoman";
        case ListNumberStyle::UpperRoman:
            return "UpperRoman";
        case ListNumberStyle::LowerAlpha:
            return "LowerAlpha";
        case ListNumberStyle::UpperAlpha:
            return "UpperAlpha";
    }
    // Reached only by a value that matches no case; without it control would run off the end of a
    // function that must return a pointer.
    return "?";
}

inline const char* delimiter_name(ListNumberDelimiter d) {
    switch (d) {
        case ListNumberDelimiter::Default:
            return "Default";
        case ListNumberDelimiter::Period:
            return "Period";
        case ListNumberDelimiter::CloseParen:
            return "CloseParen";
        case ListNumberDelimiter::EnclosingParens:
            return "EnclosingParens";
    }
    return "?";
}

// One letter per alignment lets a table's columns be written without separators, as in LRC for
// left, right and center.
inline const char* alignment_name(Alignment a) {
    switch (a) {
        case Alignment::Left:
            return "L";
        case Alignment::Right:
            return "R";
        case Alignment::Center:
            return "C";
        case Alignment::Default:
            return "D";
    }
    return "?";
}

// Declared ahead of its definition because dump_block and dump_blocks call each other.
void dump_blocks(std::string& out, const ParsedBlock::List& blocks, int indent);

// Each part brings its own leading space, so a table with neither adds nothing to its line. A
// caption that is present but empty still prints caption="", which keeps it distinct from an
// absent one.
inline void dump_caption(std::string& out, const Attr& attr, const std::optional<SmallString>& caption) {
    if (!attr.empty()) {
        out.push_back(' ');
        dump_attr(out, attr);
    }
    if (caption) {
        out.append(" caption=");
        dump_quoted(out, *caption);
    }
}

// Tries the block kinds in turn, with get_if yielding a pointer only for the kind the block holds.
// Simple kinds fall through to the newline at the end, while containers finish their own first
// line, write their children and return. The indent must not be negative, since the cast would
// turn it into a huge count.
inline void dump_block(std::string& out, const ParsedBlock& block, int indent) {
    out.append(static_cast<std::size_t>(indent), ' ');
    if (auto* b = block.get_if<ParsedBlock::Paragraph>()) {
        out.append("Para ");
        dump_quoted(out, b->text);
    } else if (auto* b = block.get_if<ParsedBlock::Plain>()) {
        out.append("Plain ");
        dump_quoted(out, b->text);
    } else if (auto* b = block.get_if<ParsedBlock::Heading>()) {
        out.append("H").append(std::to_string(b->level)).append(" ");
        dump_quoted(out, b->text);
    } else if (auto* b = block.get_if<ParsedBlock::CodeBlock>()) {
        out.append("Code ");
        // Empty attributes are left out here, so a plain code block reads Code "x"; a Div below
        // prints its braces even when they are empty.
        if (!b->attr.empty()) {
            dump_attr(out, b->attr);
            out.push_back(' ');
        }
        dump_quoted(out, b->text);
    } else if (auto* b = block.get_if<ParsedBlock::HtmlBlock>()) {
        out.append("Html ");
        dump_quoted(out, b->text);
    } else if (auto* b = block.get_if<ParsedBlock::RawBlock>()) {
        out.append("Raw ").append(b->format.view()).append(" ");
        dump_quoted(out, b->text);
    } else if (block.is<ParsedBlock::ThematicBreak>()) {
        out.append("HR");
    } else if (auto* b = block.get_if<ParsedBlock::Div>()) {
        out.append("Div ");
        dump_attr(out, b->attr);
        out.push_back('\n');
        dump_blocks(out, b->blocks, indent + 2);
        // The heading line and the children have already written their newlines, so falling
        // through would add a blank line.
        return;
    } else if (auto* b = block.get_if<ParsedBlock::BlockQuote>()) {
        out.append("Quote\n");
        dump_blocks(out, b->blocks, indent + 2);
        return;
    } else if (auto* b = block.get_if<ParsedBlock::LineBlock>()) {
        out.append("LineBlock");
        for (const auto& line : b->lines) {
            out.push_back(' ');
            dump_quoted(out, line);
        }
    } else if (auto* b = block.get_if<ParsedBlock::DefinitionList>()) {
        out.append("DefList\n");
        // Each level steps in by two: in a list at indent 0, terms stand at 2, Def lines at 4 and
        // the blocks of a definition at 6.
        for (const auto& item : b->items) {
            out.append(static_cast<std::size_t>(indent + 2), ' ');
            out.append("Term ");
            dump_quoted(out, item.term);
            out.push_back('\n');
            for (const auto& definition : item.definitions) {
                out.append(static_cast<std::size_t>(indent + 4), ' ');
                out.append("Def\n");
                dump_blocks(out, definition, indent + 6);
            }
        }
        return;
    } else if (auto* b = block.get_if<ParsedBlock::BulletList>()) {
        out.append("Bullets\n");
        // The Item line keeps one item with two paragraphs distinct from two items with one each,
        // and makes an empty item visible.
        for (const auto& item : b->items) {
            out.append(static_cast<std::size_t>(indent + 2), ' ');
            out.append("Item\n");
            dump_blocks(out, item, indent + 4);
        }
        return;
    } else if (auto* b = block.get_if<ParsedBlock::OrderedList>()) {
        // A decimal list that starts at 3 and uses periods reads Ordered 3 Decimal Period.
        out.append("Ordered ").append(std::to_string(b->start)).append(" ");
        out.append(style_name(b->style)).append(" ").append(delimiter_name(b->delimiter)).append("\n");
        for (const auto& item : b->items) {
            out.append(static_cast<std::size_t>(indent + 2), ' ');
            out.append("Item\n");
            dump_blocks(out, item, indent + 4);
        }
        return;
    } else if (auto* b = block.get_if<ParsedBlock::PipeTable>()) {
        out.append("PipeTable ");
        for (Alignment a : b->alignments) out.append(alignment_name(a));
        for (const auto& cell : b->header) {
            out.push_back(' ');
            dump_quoted(out, cell);
        }
        // The bar opens each row, so rows of unequal length stay apart: a left and a right column
        // with header a, b and one row 1, 2 give PipeTable LR "a" "b" | "1" "2".
        for (const auto& row : b->rows) {
            out.append(" |");
            for (const auto& cell : row) {
                out.push_back(' ');
                dump_quoted(out, cell);
            }
        }
        dump_caption(out, b->attr, b->caption);
    } else if (auto* b = block.get_if<ParsedBlock::GridTable>()) {
        // Only the column and row counts are written, so two grid tables that differ just in cell
        // content dump alike. The table pointer is dereferenced unchecked and must be set.
        const GridTable& t = *b->table;
        out.append("GridTable cols=").append(std::to_string(t.columns.size()));
        out.append(" head=").append(std::to_string(t.head_rows.size()));
        out.append(" body=").append(std::to_string(t.body_rows.size()));
        out.append(" foot=").append(std::to_string(t.foot_rows.size()));
        dump_caption(out, t.attr, t.caption);
    } else if (auto* b = block.get_if<ParsedBlock::TextTable>()) {
        const TextTable& t = *b->table;
        out.append("TextTable cols=").append(std::to_string(t.columns.size()));
        // The header is reduced to whether it has any content, and rows to their number, so cell
        // texts do not show here either.
        out.append(" header=").append(t.header.empty() ? "no" : "yes");
        out.append(" rows=").append(std::to_string(t.rows.size()));
        dump_caption(out, t.attr, t.caption);
    }
    out.push_back('\n');
}

// Siblings share one indent and keep their list order; an empty list writes nothing.
inline void dump_blocks(std::string& out, const ParsedBlock::List& blocks, int indent) {
    for (const ParsedBlock& block : blocks) dump_block(out, block, indent);
}

// The blocks, then one line per link definition, footnote and example label.
inline std::string dump_result(const ParsedBlockResult& result) {
    std::string out;
    dump_blocks(out, result.blocks, 0);
    for (const auto& [label, definition] : result.link_definitions) {
        out.append("Link ");
        dump_quoted(out, label);
        out.append(" -> ");
        dump_quoted(out, definition.destination);
        // An empty title is dropped, so label a with destination /u gives Link "a" -> "/u" and
        // nothing after it.
        if (!definition.title.empty()) {
            out.push_back(' ');
            dump_quoted(out, definition.title);
        }
        out.push_back('\n');
    }
    for (const auto& [label, blocks] : result.footnote_definitions) {
        out.append("Note ");
        dump_quoted(out, label);
        out.push_back('\n');
        // A note's blocks start at indent 2, beneath their label, which sets them apart from the
        // document's top-level blocks at indent 0.
        dump_blocks(out, blocks, 2);
    }
    for (const auto& [label, number] : result.example_labels) {
        out.append("Example ");
        dump_quoted(out, label);
        out.append(" = ").append(std::to_string(number)).append("\n");
    }
    return out;
}

}  // namespace varne::testing
