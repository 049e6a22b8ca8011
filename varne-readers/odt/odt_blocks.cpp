// ODT block content: paragraphs, indented paragraphs as block quotes, preformatted paragraphs as
// code blocks, headers, lists, tables and captioned pictures as figures.
#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/odt/odt_limits.h"
#include "varne-readers/odt/odt_reader.h"
#include "varne-readers/odt/odt_utils.h"

namespace varne {

namespace {

// Paragraphs indented further than this read as block quotes.
constexpr double kQuoteIndentInches = 0.2165;

// Elements whose content never reaches the document: generated indexes and tables of contents,
// form definitions, change records, and notes met outside a paragraph.
bool is_skipped_block(std::string_view name) {
    static constexpr std::string_view kSkipped[] = {
        "note",          "forms",          "user-index",        "table-index",        "bibliography",
        "object-index",  "sequence-decls", "soft-page-break",   "tracked-changes",    "table-of-content",
        "table-of-contents", "alphabetical-index", "illustration-index",
    };
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

bool has_draw_prefix(std::string_view name) { return name.substr(0, name.find(':')) == "draw"; }

void plain_if_single_paragraph(Blocks& blocks) {
    if (blocks.size() == 1 && blocks[0].is<Block::Paragraph>())
        blocks[0] = Block::Plain{std::move(blocks[0].as<Block::Paragraph>().content)};
}

std::int32_t span_attribute(const XmlDomElement& element, std::string_view name) {
    auto value = odt_attribute(element, name);
    const std::int32_t span = value ? parse_odt_int32(*value).value_or(1) : 1;
    return std::max(span, 1);
}

class BlockConverter {
public:
    BlockConverter(OdtReaderState& state, std::int32_t level, const std::optional<std::string>& list_style,
                   bool in_list_item)
        : state_(state), level_(level), list_style_(list_style), in_list_item_(in_list_item) {}

    Blocks run(std::span<const XmlDomNode> nodes) {
        for (const XmlDomNode& node : nodes) {
            const XmlDomElement* child = node.get_if<XmlDomElement>();
            if (child == nullptr) {
                stray_text(node.get_if<XmlDomNode::Text>()->text);
                continue;
            }
            if (has_draw_prefix(child->name)) {
                page_frame(*child);
                continue;
            }
            const std::string_view name = odt_local_name(child->name);
            if (name == "p") {
                paragraph(*child);
            } else if (name == "h") {
                header(*child);
            } else if (name == "list") {
                flush();
                list(*child);
            } else if (name == "table") {
                flush();
                result_.push_back(convert_odt_table(state_, *child));
            } else if (name == "section" && indented_section(*child)) {
                // Indented like a quotation, its content is quoted, with the quotation
                // paragraphs around it.
                flush_code_lines(result_, code_lines_);
                for (Block& block : convert_odt_block_content(state_, *child, 1, std::nullopt, false))
                    quote_.push_back(std::move(block));
            } else if (!is_skipped_block(name)) {
                flush();
                Blocks inner = convert_odt_block_content(state_, *child, 1, std::nullopt, false);
                for (Block& block : inner) result_.push_back(std::move(block));
            }
        }
        flush();
        return std::move(result_);
    }

private:
    void flush_quote() {
        if (quote_.empty()) return;
        result_.push_back(Block::BlockQuote{std::move(quote_)});
        quote_ = Blocks{};
    }
    void flush() {
        flush_code_lines(result_, code_lines_);
        flush_quote();
    }

    // Text between blocks is layout white space in a well-formed document. Other text comes from
    // a damaged part or from a paragraph nested past the parser's depth cap, whose content the
    // parser hands to the element around it: it is kept as a paragraph of its own.
    void stray_text(std::string_view text) {
        if (unicode::trim_white_space(text).empty()) return;
        flush();
        Inlines inlines;
        odt_text_to_inlines(text, inlines);
        result_.push_back(Block::Paragraph{std::move(inlines)});
    }

    // A paragraph holding nothing but a frame whose text box holds a captioned picture.
    bool figure(const XmlDomElement& paragraph) {
        const XmlDomElement* frame = nullptr;
        for (const XmlDomNode& node : paragraph.children) {
            if (const XmlDomElement* element = node.get_if<XmlDomElement>()) {
                if (frame != nullptr || odt_local_name(element->name) != "frame") return false;
                frame = element;
            } else if (!unicode::trim_white_space(node.get_if<XmlDomNode::Text>()->text).empty()) {
                return false;
            }
        }
        const XmlDomElement* text_box = frame != nullptr ? odt_child(*frame, "text-box") : nullptr;
        if (text_box == nullptr) return false;
        std::optional<OdtTextBoxFigure> found = find_odt_text_box_figure(state_, *text_box);
        if (!found) return false;
        std::optional<Inline> image =
            convert_odt_frame_image(state_.parts, state_.media, *found->frame, found->caption, SmallString());
        if (!image) return false;
        flush();
        Caption caption;
        caption.blocks.push_back(Block::Plain{std::move(found->caption)});
        result_.push_back(Block::Figure{{}, Box<Caption>(std::move(caption)), Blocks{Block::Plain{Inlines{std::move(*image)}}}});
        return true;
    }

    // A frame anchored to the page stands among the blocks: a box of text gives its blocks there.
    // Pictures and the figures of such frames give nothing.
    void page_frame(const XmlDomElement& frame) {
        if (odt_local_name(frame.name) != "frame") return;
        const XmlDomElement* text_box = odt_child(frame, "text-box");
        if (text_box == nullptr || odt_child(frame, "image") != nullptr || odt_child(frame, "object") != nullptr) return;
        if (find_odt_text_box_figure(state_, *text_box)) return;
        flush();
        for (Block& block : convert_odt_block_content(state_, *text_box, 1, std::nullopt, false))
            result_.push_back(std::move(block));
    }

    // The inline content of one paragraph or header is converted in a scope of its own: the text
    // boxes anchored in it are gathered for it alone, and it is code only when it says so.
    class InlineScope {
    public:
        explicit InlineScope(OdtReaderState& state)
            : state_(state),
              outer_blocks_(std::exchange(state.anchored_blocks, Blocks{})),
              outer_code_line_(std::exchange(state.in_code_line, false)),
              outer_code_depth_(std::exchange(state.code_depth, 0)) {}
        InlineScope(const InlineScope&) = delete;
        InlineScope& operator=(const InlineScope&) = delete;
        ~InlineScope() {
            state_.anchored_blocks = std::move(outer_blocks_);
            state_.in_code_line = outer_code_line_;
            state_.code_depth = outer_code_depth_;
        }
        // The blocks of the text boxes met so far.
        Blocks take_anchored() { return std::exchange(state_.anchored_blocks, Blocks{}); }

    private:
        OdtReaderState& state_;
        Blocks outer_blocks_;
        bool outer_code_line_;
        int outer_code_depth_;
    };

    // The blocks of the text boxes anchored in the block just converted follow it.
    void add_anchored(Blocks blocks) {
        if (blocks.empty()) return;
        flush();
        for (Block& block : blocks) result_.push_back(std::move(block));
    }

    void paragraph(const XmlDomElement& paragraph) {
        InlineScope scope(state_);
        place_paragraph(paragraph);
        add_anchored(scope.take_anchored());
    }

    void place_paragraph(const XmlDomElement& paragraph) {
        if (figure(paragraph)) return;
        std::optional<double> margin;
        bool preformatted = false;
        if (auto style = odt_attribute(paragraph, "style-name"))
            std::tie(margin, preformatted) = resolve_odt_paragraph_style(state_, *style);
        const bool indented = margin && *margin > kQuoteIndentInches;
        state_.in_code_line = preformatted;
        Inlines inlines = convert_odt_node_inlines(state_, paragraph.children);
        state_.in_code_line = false;
        if (preformatted) {
            flush_quote();
            code_lines_.push_back(odt_plain_text(inlines));
        } else if (indented && (!in_list_item_ || is_quotation(paragraph))) {
            flush_code_lines(result_, code_lines_);
            quote_.push_back(Block::Paragraph{std::move(inlines)});
        } else if (in_list_item_ && list_paragraph_spacing(paragraph) == ListSpacing::Tight) {
            flush();
            result_.push_back(Block::Plain{std::move(inlines)});
        } else {
            flush();
            result_.push_back(Block::Paragraph{std::move(inlines)});
        }
    }

    // The first of the paragraph's style and the styles it derives from that `test` gives a value
    // for; none when no style does.
    template <class Test>
    auto style_chain_find(const XmlDomElement& paragraph, Test test) const -> decltype(test(std::string_view())) {
        std::string_view style = odt_attribute(paragraph, "style-name").value_or("");
        for (int i = 0; i < kOdtMaxStyleChain; ++i) {
            if (auto result = test(style)) return result;
            auto entry = state_.paragraph_styles.find(style);
            if (entry == state_.paragraph_styles.end() || !entry->second.parent) break;
            style = *entry->second.parent;
        }
        return {};
    }

    // What the paragraph's style says of the list it stands in: tight list items have no space
    // between their paragraphs, loose ones do.
    enum class ListSpacing : std::uint8_t { Unstated, Tight, Loose };
    ListSpacing list_paragraph_spacing(const XmlDomElement& paragraph) const {
        const std::optional<ListSpacing> spacing = style_chain_find(paragraph, [](std::string_view style) -> std::optional<ListSpacing> {
            if (style == "List_20_Bullet_20_Tight" || style == "List_20_Number_20_Tight") return ListSpacing::Tight;
            if (style == "List_20_Bullet" || style == "List_20_Number") return ListSpacing::Loose;
            return std::nullopt;
        });
        return spacing.value_or(ListSpacing::Unstated);
    }

    bool indented_section(const XmlDomElement& section) const {
        const std::optional<std::string_view> style = odt_attribute(section, "style-name");
        if (!style) return false;
        const auto margin = state_.section_margins.find(*style);
        return margin != state_.section_margins.end() && margin->second > kQuoteIndentInches;
    }

    // A paragraph in the quotation style: indented inside a list item too, where indentation
    // alone may be the list's own.
    bool is_quotation(const XmlDomElement& paragraph) const {
        return style_chain_find(paragraph, [](std::string_view style) { return style == "Quotations"; });
    }

    // The first paragraph of a list item.
    static const XmlDomElement* first_paragraph(const XmlDomElement& item) {
        for (const XmlDomNode& node : item.children) {
            const XmlDomElement* child = node.get_if<XmlDomElement>();
            if (child != nullptr && odt_local_name(child->name) == "p") return child;
        }
        return nullptr;
    }

    // The name of a bookmark that opens the header (its first node), which names the header; a
    // name that already marked a header does not mark another.
    std::optional<std::string_view> leading_bookmark(const XmlDomElement& header) {
        if (header.children.empty()) return std::nullopt;
        const XmlDomElement* first = header.children.front().get_if<XmlDomElement>();
        if (first == nullptr) return std::nullopt;
        const std::string_view name = odt_local_name(first->name);
        if (name != "bookmark-start" && name != "bookmark") return std::nullopt;
        const std::optional<std::string_view> mark = odt_attribute(*first, "name");
        if (!mark || mark->empty() || !state_.heading_bookmarks.emplace(*mark).second) return std::nullopt;
        return mark;
    }

    void header(const XmlDomElement& header) {
        flush();
        std::int32_t level = 1;
        if (auto value = odt_attribute(header, "outline-level")) level = parse_odt_int32(*value).value_or(1);
        level = std::clamp(level, kOdtMinHeadingLevel, kOdtMaxHeadingLevel);
        // A header inside a note inside a header: the outer one is current again afterwards.
        const XmlDomElement* outer_heading = std::exchange(state_.current_heading, &header);
        std::optional<SmallString> outer_id = std::exchange(state_.current_heading_id, std::nullopt);
        const std::optional<std::string_view> mark = leading_bookmark(header);
        std::optional<std::string_view> outer_mark = std::exchange(state_.heading_bookmark, mark);
        InlineScope scope(state_);
        Inlines inlines = convert_odt_node_inlines(state_, header.children);
        Blocks anchored = scope.take_anchored();
        state_.current_heading = outer_heading;
        state_.current_heading_id = std::move(outer_id);
        state_.heading_bookmark = outer_mark;
        Attr attr;
        if (mark) {
            const SmallString base = identifier_of_name(*mark);
            attr.identifier = identifier_for_name(state_.bookmark_ids, state_.identifiers, *mark, base.view());
        }
        else
            attr.identifier = unique_identifier(state_.identifiers, make_auto_identifier(odt_plain_text(inlines)), U'-');
        result_.push_back(Block::Header{level, Box<Attr>(std::move(attr)), std::move(inlines)});
        add_anchored(std::move(anchored));
    }

    void list(const XmlDomElement& list) {
        std::optional<std::string> style = list_style_;
        if (auto own = odt_attribute(list, "style-name")) style = std::string(*own);
        std::vector<Blocks> items;
        for (const XmlDomNode& node : list.children) {
            // Only items belong in a list; anything else that holds content (a paragraph moved up
            // past the depth cap) is read as an item of its own rather than lost.
            const XmlDomElement* item = node.get_if<XmlDomElement>();
            const std::string_view name = item != nullptr ? odt_local_name(item->name) : std::string_view();
            Blocks blocks;
            // An item of one paragraph is tight unless its style says the list is loose.
            bool loose = false;
            if (name == "list-item" || name == "list-header") {
                blocks = convert_odt_block_content(state_, *item, level_ + 1, style, true);
                const XmlDomElement* paragraph = first_paragraph(*item);
                loose = paragraph != nullptr && list_paragraph_spacing(*paragraph) == ListSpacing::Loose;
            } else {
                blocks = BlockConverter(state_, level_ + 1, style, true).run(std::span<const XmlDomNode>(&node, 1));
                if (blocks.empty()) continue;
            }
            if (!loose) plain_if_single_paragraph(blocks);
            items.push_back(std::move(blocks));
        }
        std::optional<OdtListLevel> level = resolve_odt_list_level(state_, style, level_);
        std::optional<ListAttributes> numbering;
        if (!level)
            numbering = ListAttributes{1, ListNumberStyle::Default, ListNumberDelimiter::Default};
        else if (level->number_style)
            numbering = ListAttributes{level->start, *level->number_style, level->delimiter};
        // An item that holds nothing but a header is a numbered header (outline numbering): the
        // header stands in its place, and the items around it make lists of their own, numbered
        // on from where they stand.
        const bool any_header = std::any_of(items.begin(), items.end(), is_header_item);
        if (items.empty() || !any_header) {
            add_list(numbering, std::move(items));
            return;
        }
        std::vector<Blocks> run;
        std::int64_t number = numbering ? numbering->start : 0;
        std::int64_t run_start = number;
        for (Blocks& item : items) {
            if (is_header_item(item)) {
                add_list_part(numbering, run_start, std::move(run));
                run = {};
                result_.push_back(std::move(item.front()));
                run_start = number + 1;
            } else {
                run.push_back(std::move(item));
            }
            ++number;
        }
        add_list_part(numbering, run_start, std::move(run));
    }

    static bool is_header_item(const Blocks& item) { return item.size() == 1 && item.front().is<Block::Header>(); }

    void add_list(const std::optional<ListAttributes>& numbering, std::vector<Blocks> items) {
        if (numbering)
            result_.push_back(Block::OrderedList{*numbering, std::move(items)});
        else
            result_.push_back(Block::BulletList{std::move(items)});
    }

    // Items between numbered headers: a list when there are any, starting at its first item's
    // number.
    void add_list_part(std::optional<ListAttributes> numbering, std::int64_t start, std::vector<Blocks> items) {
        if (items.empty()) return;
        if (numbering)
            numbering->start = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(start, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        add_list(numbering, std::move(items));
    }

    OdtReaderState& state_;
    std::int32_t level_;
    const std::optional<std::string>& list_style_;
    bool in_list_item_;
    Blocks result_;
    std::vector<std::string> code_lines_;
    Blocks quote_;
};

void add_rows(OdtReaderState& state, const XmlDomElement& group, std::vector<Row>& rows) {
    for (const XmlDomNode& node : group.children) {
        const XmlDomElement* row = node.get_if<XmlDomElement>();
        if (row != nullptr && odt_local_name(row->name) == "table-row") rows.push_back(convert_odt_table_row(state, *row));
    }
}

}  // namespace

Blocks convert_odt_block_content(OdtReaderState& state, const XmlDomElement& element, std::int32_t level,
                                 const std::optional<std::string>& list_style, bool in_list_item) {
    return BlockConverter(state, level, list_style, in_list_item).run(element.children);
}

Row convert_odt_table_row(OdtReaderState& state, const XmlDomElement& row) {
    Row out;
    for (const XmlDomNode& node : row.children) {
        const XmlDomElement* cell = node.get_if<XmlDomElement>();
        if (cell == nullptr || odt_local_name(cell->name) != "table-cell") continue;
        Cell made;
        made.column_span = span_attribute(*cell, "number-columns-spanned");
        made.row_span = span_attribute(*cell, "number-rows-spanned");
        made.blocks = convert_odt_block_content(state, *cell, 1, std::nullopt, false);
        plain_if_single_paragraph(made.blocks);
        out.cells.push_back(std::move(made));
    }
    return out;
}

Block convert_odt_table(OdtReaderState& state, const XmlDomElement& table) {
    std::vector<Row> head;
    std::vector<Row> body;
    for (const XmlDomNode& node : table.children) {
        const XmlDomElement* child = node.get_if<XmlDomElement>();
        if (child == nullptr) continue;
        const std::string_view name = odt_local_name(child->name);
        if (name == "table-row")
            body.push_back(convert_odt_table_row(state, *child));
        else if (name == "table-rows" || name == "table-row-group")
            add_rows(state, *child, body);
        else if (name == "table-header-rows")
            add_rows(state, *child, head);
    }
    std::int64_t columns = 0;
    std::uint64_t cells = 0;
    for (const std::vector<Row>* rows : {&head, &body}) {
        for (const Row& row : *rows) {
            std::int64_t width = 0;
            for (const Cell& cell : row.cells)
                width = std::min<std::int64_t>(width + std::max(cell.column_span, 1), std::numeric_limits<std::int32_t>::max());
            columns = std::max(columns, width);
            cells += row.cells.size();
        }
    }
    columns = std::min<std::int64_t>(columns, kOdtMaxTableColumns);
    // A span reaches at most to the last column.
    for (std::vector<Row>* rows : {&head, &body}) {
        for (Row& row : *rows) {
            std::int64_t at = 0;
            for (Cell& cell : row.cells) {
                if (at < columns) cell.column_span = static_cast<std::int32_t>(std::min<std::int64_t>(cell.column_span, columns - at));
                at += cell.column_span;
            }
        }
    }
    TablePadding padding(state.table_padding, cells);
    OdtPaddingBudget budget{cells + kOdtMaxSpanSteps, false};
    pad_table_rows_for_spans(head, static_cast<std::uint32_t>(columns), padding, budget);
    pad_table_rows_for_spans(body, static_cast<std::uint32_t>(columns), padding, budget);

    Table out;
    out.column_specs.assign(static_cast<std::size_t>(columns), ColumnSpec{});
    out.head.rows = std::move(head);
    TableBody table_body;
    table_body.body_rows = std::move(body);
    out.bodies.push_back(std::move(table_body));
    return Block::Table{Box<Table>(std::move(out))};
}

std::optional<OdtTextBoxFigure> find_odt_text_box_figure(OdtReaderState& state, const XmlDomElement& text_box) {
    for (const XmlDomNode& node : text_box.children) {
        const XmlDomElement* paragraph = node.get_if<XmlDomElement>();
        if (paragraph == nullptr || odt_local_name(paragraph->name) != "p" || paragraph->children.empty()) continue;
        const std::vector<XmlDomNode>& children = paragraph->children;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const XmlDomElement* frame = children[i].get_if<XmlDomElement>();
            if (frame == nullptr || odt_local_name(frame->name) != "frame" || odt_child(*frame, "image") == nullptr)
                continue;
            std::span<const XmlDomNode> after(children.data() + i + 1, children.size() - i - 1);
            return OdtTextBoxFigure{frame, convert_odt_node_inlines(state, after)};
        }
    }
    return std::nullopt;
}

}  // namespace varne
