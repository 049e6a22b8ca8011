// Block content of the ODT body: paragraphs and their styles, headings, code, line blocks,
// quotations, divisions, figures, captions and definition lists.
#include <algorithm>

#include "varne-core/stack_runner.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

using Style = std::optional<std::string_view>;

// Passed by each call of write_odt_inlines below, so the content of paragraphs, headings, line
// blocks and captions starts from the same default value.
const OdtCodes kNoCodes;

// Decides whether a paragraph is worth writing. White space and raw inlines of formats the ODT
// output does not take count as nothing; any other inline counts, without a look inside it.
bool is_content_inline(const Inline& inline_) {
    if (inline_.is<Inline::Space>() || inline_.is<Inline::SoftBreak>()) return false;
    if (const auto* raw = inline_.get_if<Inline::Raw>()) return is_odt_raw_format(raw->format);
    return true;
}

bool is_display_math(const Inline& inline_) {
    const auto* math = inline_.get_if<Inline::Math>();
    return math != nullptr && math->kind == MathKind::Display;
}

bool is_white(const Inline& inline_) { return inline_.is<Inline::Space>() || inline_.is<Inline::SoftBreak>(); }

std::string_view take_paragraph_style(OdtContext& context) {
    const bool first = context.first_paragraph_pending;
    // Reading the style uses it up: after a heading the first call gives "First_20_paragraph", the
    // next "Text_20_body". Call it once per paragraph actually written.
    context.first_paragraph_pending = false;
    return first ? "First_20_paragraph" : "Text_20_body";
}

// A paragraph holding display math: the formulas in paragraphs of their own, the text around
// them in others, each trimmed of the white space next to the formulas.
void write_split_paragraph(OdtContext& context, const Inlines& inlines) {
    std::size_t i = 0;
    while (i < inlines.size()) {
        const bool display = is_display_math(inlines[i]);
        // Takes the longest run of the same sort. For a, space, M1, M2, space, b, with M1 and M2
        // display formulas, the runs give three paragraphs: "a", both formulas together, and "b".
        // The inline at i always matches itself, so the loop moves on.
        std::size_t end = i;
        while (end < inlines.size() && is_display_math(inlines[end]) == display) ++end;
        if (display) {
            write_odt_paragraph(context, Inlines(inlines.begin() + static_cast<std::ptrdiff_t>(i),
                                                 inlines.begin() + static_cast<std::ptrdiff_t>(end)));
        } else {
            std::size_t b = i;
            std::size_t e = end;
            while (b < e && is_white(inlines[b])) ++b;
            while (e > b && is_white(inlines[e - 1])) --e;
            // A run of white space or foreign raw inlines between two formulas would leave an
            // empty paragraph, so it is skipped.
            const bool has_content = std::any_of(inlines.begin() + static_cast<std::ptrdiff_t>(b),
                                                 inlines.begin() + static_cast<std::ptrdiff_t>(e), is_content_inline);
            if (has_content) {
                write_odt_paragraph(context, Inlines(inlines.begin() + static_cast<std::ptrdiff_t>(b),
                                                     inlines.begin() + static_cast<std::ptrdiff_t>(e)));
            }
        }
        i = end;
    }
}

void write_paragraph_block(OdtContext& context, const Inlines& inlines, Style style) {
    // Display math is tested first, so the paragraphs of such a block take their style from the
    // pending flag even when a style was passed in.
    if (std::any_of(inlines.begin(), inlines.end(), is_display_math)) {
        write_split_paragraph(context, inlines);
    } else if (style) {
        write_styled_paragraph(context, *style, inlines);
    } else if (context.keep_empty_paragraphs || std::any_of(inlines.begin(), inlines.end(), is_content_inline)) {
        write_odt_paragraph(context, inlines);
    }
}

void write_line_block(OdtContext& context, const std::vector<Inlines>& lines, Style style) {
    // The pending flag is used up only when no style is given; a line block in a quotation leaves
    // it as it was.
    const std::string_view name = style ? *style : take_paragraph_style(context);
    context.body += "<text:p text:style-name=\"";
    escape_xml_attribute(name, context.body);
    context.body += "\">";
    with_stack_guard([&] {
        bool first = true;
        for (const Inlines& line : lines) {
            // The break goes between lines, so three lines give two breaks, and an empty line
            // still shows as one.
            if (!first) context.body += "<text:line-break />";
            first = false;
            write_odt_inlines(context, line, kNoCodes);
        }
    });
    context.body += "</text:p>";
}

void write_odt_code_block(OdtContext& context, std::string_view code) {
    // One final line feed ends the last line rather than starting another: "a\n\nb\n" gives three
    // paragraphs, the middle one empty.
    if (code.ends_with('\n')) code.remove_suffix(1);
    // The body still ending where the last code block ended means that nothing was written since.
    // An empty paragraph then parts the two, which would otherwise read as one block, all their
    // lines having the same style. Zero stands for no code block yet.
    if (context.code_block_end != 0 && context.code_block_end == context.body.size())
        context.body += "<text:p text:style-name=\"Text_20_body\" />";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = code.find('\n', start);
        const std::string_view line = code.substr(start, end == std::string_view::npos ? code.npos : end - start);
        context.body += "<text:p text:style-name=\"Preformatted_20_Text\">";
        write_odt_text(context, line);
        context.body += "</text:p>";
        // Tested after the line is written, so empty code still gives one empty paragraph.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    context.code_block_end = context.body.size();
}

void write_heading(OdtContext& context, const Block::Header& header) {
    // The two numbers have different limits: level 8 takes the style of heading 6 but keeps
    // outline level 8, and level 0 becomes 1 in both.
    const std::int32_t style_number = std::clamp(header.level, 1, 6);
    const std::int32_t outline = std::max(header.level, 1);
    context.body += "<text:h text:style-name=\"Heading_20_" + std::to_string(style_number) +
                    "\" text:outline-level=\"" + std::to_string(outline) + "\">";
    const std::string_view id = header.attr->identifier;
    if (!id.empty()) {
        context.body += "<text:bookmark-start text:name=\"";
        escape_xml_attribute(id, context.body);
        context.body += "\" />";
    }
    with_stack_guard([&] { write_odt_inlines(context, header.content, kNoCodes); });
    // The end mark must carry the same escaped name as the start mark, as the name is what pairs
    // them around the heading's text.
    if (!id.empty()) {
        context.body += "<text:bookmark-end text:name=\"";
        escape_xml_attribute(id, context.body);
        context.body += "\" />";
    }
    context.body += "</text:h>";
}

void write_division(OdtContext& context, const Block::Div& div, Style style) {
    const std::string_view id = div.attr->identifier;
    // child_style is only a view of this string, so it has to live until the children are written.
    std::string custom;
    for (const auto& [key, value] : div.attr->attributes) {
        if (key.view() == "custom-style") {
            if (!value.empty()) custom = odt_custom_paragraph_style(context, value);
            // The first custom-style attribute decides, and an empty value leaves the style of the
            // surroundings in force.
            break;
        }
    }
    const Style child_style = custom.empty() ? style : Style(custom);
    const auto write_children = [&] {
        with_stack_guard([&] { write_odt_blocks_styled(context, div.blocks, child_style); });
    };
    // The section exists to carry the identifier; without one the children are written straight
    // into the body.
    if (id.empty()) {
        write_children();
        return;
    }
    // A section may not stand inside a list item.
    write_outside_lists(context, [&] {
        context.body += "<text:section text:name=\"";
        escape_xml_attribute(id, context.body);
        context.body += "\">";
        write_children();
        context.body += "</text:section>";
    });
}

// A block quote's blocks in the quotation style. A list cannot take that style (the list's own
// style sets its indentation), so it stands in a section indented as the quotation style indents
// paragraphs, which keeps the quote around it; inside a list item, where no section may stand, it
// is written as it is.
void write_quote_blocks(OdtContext& context, const Blocks& blocks) {
    for (const Block& block : blocks) {
        const bool list = block.is<Block::BulletList>() || block.is<Block::OrderedList>();
        // Tests for a list around the quote, not for one inside it: any open list rules the
        // section out, and the list is then written with the quotation style passed along.
        if (!list || !context.open_lists.empty()) {
            write_odt_block(context, block, std::string_view("Quotations"));
            continue;
        }
        context.body += "<text:section text:style-name=\"QuotationSection\" text:name=\"Quotation";
        // The counter lives in the context and goes up before use, so the names run Quotation1,
        // Quotation2 and so on across all quotes and do not repeat.
        context.body += std::to_string(++context.quotation_sections);
        context.body += "\">";
        write_odt_block(context, block, std::nullopt);
        context.body += "</text:section>";
    }
}

void write_odt_figure(OdtContext& context, const Block::Figure& figure) {
    with_stack_guard([&] { write_odt_blocks_styled(context, figure.blocks, std::string_view("FigureWithCaption")); });
    if (!figure.caption->blocks.empty()) write_odt_caption(context, "FigureCaption", figure.caption->blocks);
}

void write_odt_definition_list(OdtContext& context, const std::vector<DefinitionItem>& items) {
    if (items.empty()) return;
    bool loose = false;
    const auto& first_definitions = items.front().definitions;
    if (!first_definitions.empty() && !first_definitions.front().empty()) {
        // The first block of the first definition sets the spacing for the whole list: a Plain
        // makes it tight, any other block loose. If the first item has no definition, or an empty
        // one, the list is tight.
        loose = !first_definitions.front().front().is<Block::Plain>();
    }
    const std::string_view term_style = loose ? "Definition_20_Term" : "Definition_20_Term_20_Tight";
    const std::string_view definition_style = loose ? "Definition_20_Definition" : "Definition_20_Definition_20_Tight";
    for (const DefinitionItem& item : items) {
        write_styled_paragraph(context, term_style, item.term);
        for (const Blocks& definition : item.definitions) {
            const std::size_t start = context.body.size();
            with_stack_guard([&] { write_odt_blocks_styled(context, definition, definition_style); });
            // An unchanged body size means that the definition wrote nothing, for example because
            // it has no blocks. An empty paragraph takes its place, so the definition is still
            // there under its term.
            if (context.body.size() == start) write_styled_paragraph(context, definition_style, {});
        }
    }
}

}  // namespace

// Does not touch first_paragraph_pending, unlike write_odt_paragraph: a paragraph with a fixed
// style neither uses the flag nor clears it for the next one.
void write_styled_paragraph(OdtContext& context, std::string_view style, const Inlines& inlines) {
    context.body += "<text:p text:style-name=\"";
    escape_xml_attribute(style, context.body);
    context.body += "\">";
    with_stack_guard([&] { write_odt_inlines(context, inlines, kNoCodes); });
    context.body += "</text:p>";
}

void write_odt_paragraph(OdtContext& context, const Inlines& inlines) {
    // The style is taken after the content, so that blocks inside it (notes) act on it first. The
    // tag is written beforehand with the style the paragraph has unless they do, and corrected in
    // the rare case that they did.
    const bool pending_before = context.first_paragraph_pending;
    context.body += "<text:p text:style-name=\"";
    const std::size_t style_at = context.body.size();
    const std::string_view guess = pending_before ? "First_20_paragraph" : "Text_20_body";
    context.body += guess;
    context.body += "\">";
    with_stack_guard([&] { write_odt_inlines(context, inlines, kNoCodes); });
    const std::string_view style = take_paragraph_style(context);
    // The position is kept as an offset because the body may be reallocated while the content is
    // appended. If a note took the first-paragraph style meanwhile, "First_20_paragraph" is
    // replaced here by "Text_20_body".
    if (style != guess) context.body.replace(style_at, guess.size(), style);
    context.body += "</text:p>";
}

void write_odt_blocks_styled(OdtContext& context, const Blocks& blocks, Style style) {
    for (const Block& block : blocks) write_odt_block(context, block, style);
}

// All the caption's paragraphs become one, with line breaks between them. The style goes into the
// attribute unescaped, so callers must pass a name that can stand there as it is.
void write_odt_caption(OdtContext& context, std::string_view style, const Blocks& blocks) {
    std::vector<const Inlines*> lines;
    collect_paragraph_inlines(blocks, lines);
    context.body += "<text:p text:style-name=\"";
    context.body += style;
    context.body += "\">";
    with_stack_guard([&] {
        bool first = true;
        for (const Inlines* line : lines) {
            if (!first) context.body += "<text:line-break />";
            first = false;
            write_odt_inlines(context, *line, kNoCodes);
        }
    });
    context.body += "</text:p>";
}

// The style reaches only Plain, Paragraph, LineBlock and Div; the other kinds set their own. A
// case that returns leaves the pending flag as its text or children left it, while one that breaks
// makes the next unstyled paragraph a first paragraph. A new kind has to choose between the two.
void write_odt_block(OdtContext& context, const Block& block, Style style) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            write_paragraph_block(context, block.as<Block::Plain>().content, style);
            return;
        case Block::Kind::Paragraph:
            write_paragraph_block(context, block.as<Block::Paragraph>().content, style);
            return;
        case Block::Kind::LineBlock:
            write_line_block(context, block.as<Block::LineBlock>().lines, style);
            return;
        case Block::Kind::CodeBlock:
            write_odt_code_block(context, block.as<Block::CodeBlock>().text);
            break;
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            if (is_odt_raw_format(raw.format)) context.body += raw.text.view();
            break;
        }
        case Block::Kind::BlockQuote:
            // Set before the quote as well as after it, for paragraphs inside that are written
            // without the quotation style, such as those around display math.
            context.first_paragraph_pending = true;
            with_stack_guard([&] { write_quote_blocks(context, block.as<Block::BlockQuote>().blocks); });
            break;
        case Block::Kind::OrderedList: {
            const auto& list = block.as<Block::OrderedList>();
            write_odt_ordered_list(context, list.list_attributes, list.items);
            break;
        }
        case Block::Kind::BulletList:
            write_odt_bullet_list(context, block.as<Block::BulletList>().items);
            break;
        case Block::Kind::DefinitionList:
            write_odt_definition_list(context, block.as<Block::DefinitionList>().items);
            break;
        case Block::Kind::Header:
            write_heading(context, block.as<Block::Header>());
            break;
        case Block::Kind::HorizontalRule:
            context.body += "<text:p text:style-name=\"Horizontal_20_Line\" />";
            break;
        case Block::Kind::Table:
            // A table may not stand inside a list item.
            write_outside_lists(context, [&] { write_odt_table(context, *block.as<Block::Table>().table); });
            break;
        case Block::Kind::Figure:
            write_odt_figure(context, block.as<Block::Figure>());
            break;
        case Block::Kind::Div:
            write_division(context, block.as<Block::Div>(), style);
            // Returns so that a division does not count as an interruption: after one ending in a
            // body paragraph, the next paragraph is a body paragraph too.
            return;
    }
    context.first_paragraph_pending = true;
}

}  // namespace varne
