// Conversion of the block-node tree into the ParsedBlock records of the inline phase: list
// tightness, code attributes, raw blocks, HTML elements and table captions.

#include "varne-core/unicode.h"
#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/block_arena.h"
#include "varne-readers/markdown/grid_tables.h"
#include "varne-readers/markdown/line_cursor.h"
#include "varne-readers/markdown/pipe_tables.h"
#include "varne-readers/markdown/text_tables.h"

namespace varne {

namespace {

// The result holds views into `text`, so it must not outlive it. There is at least one line even
// for empty input, and a final LF adds an empty last line: "a\n" gives "a" and "". Callers that
// want lines without that tail drop it themselves.
std::vector<std::string_view> split_at_lf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

// The paragraphs directly in a list become plain blocks.
void make_plain(ParsedBlock::List& blocks) {
    // Nested lists and quotes keep their paragraphs, as the loop looks just at the direct blocks.
    // The Plain record takes the text before the assignment replaces the paragraph that
    // `paragraph` points into.
    for (ParsedBlock& block : blocks)
        if (auto* paragraph = block.get_if<ParsedBlock::Paragraph>())
            block = ParsedBlock(ParsedBlock::Plain{std::move(paragraph->text)});
}

// A blank line after a nested list may be recorded on its deepest last item rather than on the
// list, so the walk follows last children down through lists and list items. It stops at other
// kinds: a blank inside a block quote says nothing about the list around it.
bool has_blank_after_along_last_children(const BlockNodeStore& arena, std::size_t index) {
    for (;;) {
        const BlockNode& node = arena[index];
        if (node.blank_after) return true;
        if (node.kind != BlockNodeKind::List && node.kind != BlockNodeKind::ListItem) return false;
        if (node.children.empty()) return false;
        index = node.children.back();
    }
}

// Loose means a blank line between two items or between two blocks directly in one item. With
// items "a", blank, "b", the first item has a blank after it and is not last, so the list is
// loose.
bool list_is_loose(const BlockNodeStore& arena, std::size_t list) {
    const auto& items = arena[list].children;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool last_item = i + 1 == items.size();
        if (!last_item && has_blank_after_along_last_children(arena, items[i])) return true;
        const auto& children = arena[items[i]].children;
        for (std::size_t j = 0; j < children.size(); ++j) {
            // A blank after the last block of the last item follows the whole list and separates
            // nothing within it.
            if (last_item && j + 1 == children.size()) break;
            if (has_blank_after_along_last_children(arena, children[j])) return true;
        }
    }
    return false;
}

// A line with a leading bar starts a new entry, while one without continues the entry before it.
// "| a\n  b\n|   c" gives "a b" and then "c" behind two no-break spaces: the bar and one space go,
// and the other two spaces are kept as indentation.
std::vector<SmallString> line_block_lines(std::string_view content) {
    std::vector<SmallString> lines;
    std::vector<std::string_view> raw = split_at_lf(content);
    if (!raw.empty() && raw.back().empty()) raw.pop_back();
    for (std::string_view line : raw) {
        if (!line.empty() && line.front() == '|') {
            line.remove_prefix(1);
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            // Trimming comes before the leading spaces are counted, so a bar followed by nothing
            // but spaces gives an empty entry and not a row of no-break spaces.
            line = trim_spaces_tabs_end(line);
            SmallString out;
            std::size_t spaces = 0;
            while (spaces < line.size() && line[spaces] == ' ') ++spaces;
            // These two bytes are U+00A0 in UTF-8. Ordinary leading spaces would not survive as
            // indentation once the text is read as inline content.
            for (std::size_t i = 0; i < spaces; ++i) out.append("\xC2\xA0");
            out.append(line.substr(spaces));
            lines.push_back(std::move(out));
        } else {
            std::string_view trimmed = unicode::trim_white_space(line);
            // Without an entry to continue, the text becomes the first one instead of reaching for
            // the back of an empty vector.
            if (lines.empty()) {
                lines.emplace_back(trimmed);
            } else {
                lines.back().push_back(' ');
                lines.back().append(trimmed);
            }
        }
    }
    // A continuation line of white space alone still added its joining space above, as in "a"
    // becoming "a ", so the ends are trimmed once more after all joins.
    for (SmallString& line : lines) line.truncate(trim_spaces_tabs_end(line.view()).size());
    return lines;
}

// Looseness is a property of the whole list: in a tight list the paragraphs of all items turn
// plain, in a loose one they all stay paragraphs.
std::optional<ParsedBlock> convert_list(BlockParserState& state, std::size_t index) {
    const auto& arena = state.arena;
    const bool loose = list_is_loose(arena, index);
    ParsedBlock::Lists items;
    for (std::size_t item : arena[index].children) {
        if (arena[item].kind != BlockNodeKind::ListItem) continue;
        ParsedBlock::List blocks = convert_block_nodes(state, item);
        if (!loose) make_plain(blocks);
        items.push_back(std::move(blocks));
    }
    const ListNodeInfo& info = arena[index].info<ListNodeInfo>();
    if (info.is_bullet) return ParsedBlock(ParsedBlock::BulletList{std::move(items)});
    ParsedBlock::OrderedList list;
    // In the Markdown family the source numbering counts only as far as extensions allow: without
    // startnum the list starts at 1, and without fancy_lists style and delimiter keep the record's
    // defaults. Other formats take all three from the source.
    if (state.markdown_family) {
        list.start = state.has(Extension::startnum) ? info.start : 1;
        if (state.has(Extension::fancy_lists)) {
            list.style = info.style;
            list.delimiter = info.delimiter;
        }
    } else {
        list.start = info.start;
        list.style = info.style;
        list.delimiter = info.delimiter;
    }
    list.items = std::move(items);
    return ParsedBlock(std::move(list));
}

// Tightness is stored per entry here, unlike in convert_list, so one definition list can mix plain
// and paragraph definitions.
std::optional<ParsedBlock> convert_definition_list(BlockParserState& state, std::size_t index) {
    const auto& arena = state.arena;
    ParsedBlock::DefinitionList list;
    for (std::size_t entry : arena[index].children) {
        if (arena[entry].kind != BlockNodeKind::DefinitionEntry) continue;
        const DefinitionEntryNodeInfo& info = arena[entry].info<DefinitionEntryNodeInfo>();
        ParsedDefinitionItem item;
        item.term = info.term;
        for (std::size_t definition : arena[entry].children) {
            ParsedBlock::List blocks = convert_block_nodes(state, definition);
            if (info.tight) make_plain(blocks);
            item.definitions.push_back(std::move(blocks));
        }
        list.items.push_back(std::move(item));
    }
    return ParsedBlock(std::move(list));
}

// A record's text: the node's own text when it starts there (a node gives its text up to its
// record, see convert_block_node), a copy otherwise; a part of a node's text that views the
// document's text views it too.
SmallString take_node_text(BlockNode& node, std::string_view text) {
    // Three ways out, from cheapest to dearest in the common cases: view the document again, move
    // the node's string, or copy. `text` is expected to be a part of the node's content for the
    // first two, and the pointer comparisons establish that.
    const std::string_view content = node.content;
    if (node.content.is_view() && !text.empty() && text.data() >= content.data() &&
        text.data() + text.size() <= content.data() + content.size())
        return SmallString::viewing(text);
    // Moving works just for a prefix, because truncation can cut the end but not the start. For
    // content "  ab" and text "ab" the pointers differ and the text is copied.
    if (text.data() != node.content.data() || text.size() > node.content.size()) return SmallString(text);
    // From here on `text` may point into a string that has been moved from, so nothing but its
    // size may be used. The node's content is spent as well: callers must have finished reading
    // it.
    SmallString taken = std::move(node.content);
    taken.truncate(text.size());
    return taken;
}

// Tables are recognised here, from the finished paragraph text, with the grid form tried before
// the pipe form. A paragraph of white space alone gives no record.
std::optional<ParsedBlock> convert_paragraph(BlockParserState& state, BlockNode& node) {
    std::string_view text = trim_paragraph_space(node.content);
    if (text.empty()) return std::nullopt;
    if (state.has(Extension::grid_tables))
        if (std::optional<GridTable> grid = parse_grid_table(text))
            return ParsedBlock(ParsedBlock::GridTable{Box<GridTable>(std::move(*grid))});
    // A pipe table's first lines hold bars; most paragraphs have none at all.
    if (state.has(Extension::pipe_tables) && text.find('|') != std::string_view::npos)
        if (std::optional<PipeTable> pipe = parse_pipe_table(text, state.markdown_family, &state.table_padding)) {
            ParsedBlock::PipeTable table;
            // The record extends the parser's PipeTable, so the parsed result is moved into that
            // base part.
            static_cast<PipeTable&>(table) = std::move(*pipe);
            return ParsedBlock(std::move(table));
        }
    if (node.plain) return ParsedBlock(ParsedBlock::Plain{take_node_text(node, text)});
    return ParsedBlock(ParsedBlock::Paragraph{take_node_text(node, text)});
}

}  // namespace

// Differs from make_plain in touching one block: earlier paragraphs stay as they are, and so does
// a last block of another kind.
void make_last_paragraph_plain(ParsedBlock::List& blocks) {
    if (blocks.empty()) return;
    if (auto* paragraph = blocks.back().get_if<ParsedBlock::Paragraph>())
        blocks.back() = ParsedBlock(ParsedBlock::Plain{std::move(paragraph->text)});
}

// Accepts the info string when the braces enclose "=" and a name and nothing else: "{ =html }"
// gives "html". White space between "=" and the name stays in `format` and fails the character
// check, so "{= html}" is refused.
std::optional<SmallString> parse_raw_attribute(std::string_view info) {
    std::string_view text = unicode::trim_white_space(info);
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::string_view inner = unicode::trim_white_space_start(text.substr(1, text.size() - 2));
    if (inner.empty() || inner.front() != '=') return std::nullopt;
    std::string_view format = unicode::trim_white_space_end(inner.substr(1));
    if (format.empty()) return std::nullopt;
    for (char c : format) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return std::nullopt;
    }
    return SmallString(format);
}

// The info string becomes either a full attribute block or a single class made of its first word:
// "python numbered" gives the class "python". Empty info gives empty attributes, not an empty
// class.
Attr code_block_attributes(std::string_view info, Extensions extensions) {
    std::string_view text = unicode::trim_white_space(info);
    Attr attr;
    if (text.empty()) return attr;
    if ((extensions.has(Extension::fenced_code_attributes) || extensions.has(Extension::attributes)) &&
        text.front() == '{') {
        // The block counts only if nothing but white space follows it. Otherwise control falls
        // through, and the first word, brace included, becomes the class.
        if (auto parsed = parse_attribute_block(text, 0, 1);
            parsed && is_white_text(text.substr(parsed->second)))
            return std::move(parsed->first);
    }
    // Finds the first white space, Unicode kinds included: trimming the rest shortens it exactly
    // when it starts with white space. `text` is trimmed and not empty, so the loop passes at
    // least one character.
    std::size_t end = 0;
    while (end < text.size()) {
        const std::string_view rest = text.substr(end);
        if (unicode::trim_white_space_start(rest).size() != rest.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[end]);
        // Stepping by whole characters keeps the test off the middle of a UTF-8 sequence. The
        // minimum of 1 guarantees progress even if decoding reports length 0.
        end += c < 0x80 ? 1 : std::max<std::size_t>(1, unicode::decode_utf8(text, end).length);
    }
    attr.classes.emplace_back(text.substr(0, end));
    return attr;
}

// Appends to `out` instead of returning a record because an HTML element that is not a native div
// flattens into several: its opening text, its converted children, and its closing text, all at
// the level of the element itself.
void append_converted_child(BlockParserState& state, std::size_t child, ParsedBlock::List& out) {
    const auto& arena = state.arena;
    if (child >= arena.size()) return;
    const BlockNode& node = arena[child];
    if (node.kind != BlockNodeKind::HtmlElement || node.info<HtmlElementNodeInfo>().data->native_div) {
        if (std::optional<ParsedBlock> block = convert_block_node(state, child))
            out.push_back(std::move(*block));
        return;
    }
    const HtmlElementData& data = *node.info<HtmlElementNodeInfo>().data;
    out.emplace_back(ParsedBlock::HtmlBlock{data.opening_text});
    ParsedBlock::List inner = convert_block_nodes(state, child);
    // Must run while the children are still in their own list. After the closing text is appended
    // to `out`, the last block there would no longer be the element's last paragraph.
    if (data.last_paragraph_plain) make_last_paragraph_plain(inner);
    for (ParsedBlock& block : inner) out.push_back(std::move(block));
    // An element without closing text gets no closing record, rather than an empty HTML block.
    if (!data.closing_text.empty()) out.emplace_back(ParsedBlock::HtmlBlock{data.closing_text});
}

// Recurses with convert_block_node through append_converted_child, so the nesting of the records
// follows that of the nodes. Children without a record are left out, and an index outside the
// arena gives an empty list.
ParsedBlock::List convert_block_nodes(BlockParserState& state, std::size_t index) {
    ParsedBlock::List blocks;
    if (index >= state.arena.size()) return blocks;
    const auto& children = state.arena[index].children;
    blocks.reserve(children.size());  // one record per child but for HTML elements' parts
    for (std::size_t child : children) append_converted_child(state, child, blocks);
    return blocks;
}

namespace {

std::optional<ParsedBlock> convert_node_record(BlockParserState& state, std::size_t index);

}  // namespace

// Each node's text is released once its record holds it, so that the node texts and the records
// do not both hold the document's text.
std::optional<ParsedBlock> convert_block_node(BlockParserState& state, std::size_t index) {
    // A node is to be converted once: its text may have been moved into the record, and what
    // remains is dropped below. A second conversion could find the content empty.
    std::optional<ParsedBlock> block = convert_node_record(state, index);
    // Most records took the text along; an inline text holds no memory.
    if (index < state.arena.size() && !state.arena[index].content.is_inline()) state.arena[index].content = SmallString();
    return block;
}

namespace {

std::optional<ParsedBlock> convert_node_record(BlockParserState& state, std::size_t index) {
    const auto& arena = state.arena;
    if (index >= arena.size()) return std::nullopt;
    // Taken through `state` and not through the const `arena`, since the cases below move the text
    // out of the node.
    BlockNode& node = state.arena[index];
    switch (node.kind) {
        case BlockNodeKind::Paragraph:
            return convert_paragraph(state, node);
        case BlockNodeKind::Heading:
            return ParsedBlock(ParsedBlock::Heading{take_node_text(node, trim_paragraph_space(node.content)),
                                                    node.info<HeadingNodeInfo>().level});
        case BlockNodeKind::IndentedCode: {
            // The lines up to the last one that is not white, joined by LF: the text up to that
            // line's end, copied once into the record.
            const std::string_view content = node.content;
            // Walks back line by line, with `end` at the end of the line under test. For "a\n\n"
            // it goes 3, 2, 1 and stops at the line "a". Blank lines before the last code line are
            // kept.
            std::size_t end = content.size();
            for (;;) {
                // At 0, `end - 1` would wrap round to the largest index and the search would begin
                // at the end of the content again.
                const std::size_t lf = end == 0 ? std::string_view::npos : content.rfind('\n', end - 1);
                const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
                if (!unicode::trim_white_space(content.substr(start, end - start)).empty()) break;
                // The first line is white too, so the whole block is. It still gives a code block,
                // with empty text.
                if (start == 0) {
                    end = 0;
                    break;
                }
                end = start - 1;
            }
            return ParsedBlock(ParsedBlock::CodeBlock{Attr{}, take_node_text(node, content.substr(0, end))});
        }
        case BlockNodeKind::FencedCode: {
            std::string_view code = node.content;
            // The last line's end, also of a block left open at the end of the text: it reads as
            // the same code as when its closing fence follows.
            if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
            const FencedCodeNodeInfo& info = node.info<FencedCodeNodeInfo>();
            // The raw form has to be tried first: code_block_attributes turns any info it cannot
            // read as an attribute block into a class.
            if (state.has(Extension::raw_attribute))
                if (std::optional<SmallString> format = parse_raw_attribute(info.info))
                    return ParsedBlock(ParsedBlock::RawBlock{std::move(*format), take_node_text(node, code)});
            Attr attributes = code_block_attributes(info.info, state.extensions);
            return ParsedBlock(ParsedBlock::CodeBlock{std::move(attributes), take_node_text(node, code)});
        }
        case BlockNodeKind::HtmlBlock: {
            // A block that runs to its closing marker and lacks one ends with its container,
            // taking in the blank lines before that end: they separate blocks and are no part of
            // the HTML. The text ends with one line feed (none in the Markdown family).
            std::string_view content = node.content;
            // Each round drops the last line if it is blank, keeping the line feed before it.
            // "<p>\n\n\n" shrinks to "<p>\n\n" and then "<p>\n", where no earlier line feed is
            // left and the loop ends.
            while (content.size() >= 2 && content.back() == '\n') {
                const std::size_t previous = content.rfind('\n', content.size() - 2);
                if (previous == std::string_view::npos) break;
                if (!is_blank_text(content.substr(previous + 1, content.size() - previous - 2))) break;
                content.remove_suffix(content.size() - previous - 1);
            }
            if (state.markdown_family && content.ends_with('\n')) content.remove_suffix(1);
            return ParsedBlock(ParsedBlock::HtmlBlock{take_node_text(node, content)});
        }
        case BlockNodeKind::RawHtmlBlock: {
            // Unlike the case above, this removes every trailing line feed, whatever the format
            // family.
            std::string_view text = node.content;
            while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            return ParsedBlock(ParsedBlock::HtmlBlock{take_node_text(node, text)});
        }
        case BlockNodeKind::TexEnvironment: {
            // An environment still open when its node is converted never met its end, so it is not
            // passed on as raw TeX. Its trimmed text becomes a paragraph, or nothing if it is all
            // white space.
            if (!node.open)
                return ParsedBlock(ParsedBlock::RawBlock{SmallString("tex"), SmallString(node.content)});
            std::string_view text = unicode::trim_white_space(node.content);
            if (text.empty()) return std::nullopt;
            return ParsedBlock(ParsedBlock::Paragraph{SmallString(text)});
        }
        case BlockNodeKind::ThematicBreak:
            return ParsedBlock(ParsedBlock::ThematicBreak{});
        case BlockNodeKind::LineBlock:
            return ParsedBlock(ParsedBlock::LineBlock{line_block_lines(node.content)});
        case BlockNodeKind::BlockQuote:
            // An alert has to be settled before the quote's children are converted, because
            // conversion takes their text away.
            if (state.has(Extension::alerts))
                if (std::optional<ParsedBlock> alert = convert_alert(state, index)) return alert;
            return ParsedBlock(ParsedBlock::BlockQuote{convert_block_nodes(state, index)});
        case BlockNodeKind::FencedDiv:
            return ParsedBlock(ParsedBlock::Div{*node.info<FencedDivNodeInfo>().attributes,
                                                convert_block_nodes(state, index)});
        case BlockNodeKind::HtmlElement: {
            const HtmlElementData& data = *node.info<HtmlElementNodeInfo>().data;
            // Such an element needs several records, which one return value cannot hold.
            // append_converted_child handles it before coming here.
            if (!data.native_div) return std::nullopt;
            ParsedBlock::List blocks = convert_block_nodes(state, index);
            if (data.last_paragraph_plain) make_last_paragraph_plain(blocks);
            return ParsedBlock(ParsedBlock::Div{data.attributes, std::move(blocks)});
        }
        case BlockNodeKind::List:
            return convert_list(state, index);
        case BlockNodeKind::DefinitionList:
            return convert_definition_list(state, index);
        case BlockNodeKind::TextTable: {
            std::vector<std::string_view> lines = split_at_lf(node.content);
            // The line feed that ends the content would otherwise count as one more, empty table
            // line.
            if (!lines.empty() && lines.back().empty()) lines.pop_back();
            if (std::optional<TextTable> table = parse_text_table(lines, state.extensions, state.table_padding))
                return ParsedBlock(ParsedBlock::TextTable{Box<TextTable>(std::move(*table))});
            return std::nullopt;
        }
        // List items and definition entries land here if converted on their own. Their parents
        // read them directly and convert just their contents.
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Table captions

namespace {

// Has to cover the same kinds of block as table_caption: attach_caption_to checks the caption slot
// for null and then dereferences this result unchecked.
Attr* table_attr(ParsedBlock& block) {
    if (auto* pipe = block.get_if<ParsedBlock::PipeTable>()) return &pipe->attr;
    if (auto* grid = block.get_if<ParsedBlock::GridTable>()) return &grid->table->attr;
    if (auto* text = block.get_if<ParsedBlock::TextTable>()) return &text->table->attr;
    return nullptr;
}

std::optional<SmallString>* table_caption(ParsedBlock& block) {
    if (auto* pipe = block.get_if<ParsedBlock::PipeTable>()) return &pipe->caption;
    if (auto* grid = block.get_if<ParsedBlock::GridTable>()) return &grid->table->caption;
    if (auto* text = block.get_if<ParsedBlock::TextTable>()) return &text->table->caption;
    return nullptr;
}

}  // namespace

namespace {

// Returns false, changing nothing, for a block that is no table or a table that already has a
// caption. The first caption to reach a table therefore stays.
bool attach_caption_to(ParsedBlock& block, std::string_view caption, Extensions extensions) {
    std::optional<SmallString>* slot = table_caption(block);
    if (slot == nullptr || slot->has_value()) return false;
    std::string_view text = caption;
    std::string_view trimmed = unicode::trim_white_space_end(caption);
    if (extensions.has(Extension::table_attributes) && !trimmed.empty() && trimmed.back() == '}') {
        // Tries each "{" from the left and takes the first block that runs exactly to the end. For
        // "Sales {a} {#t}" the block at "{a}" stops short, so "{#t}" supplies the attributes and
        // the caption is "Sales {a}". If none fits, the caption keeps its braces as text.
        for (std::size_t at = trimmed.find('{'); at != std::string_view::npos;
             at = trimmed.find('{', at + 1)) {
            std::string_view candidate = trimmed.substr(at);
            auto parsed = parse_attribute_block(candidate, 0, 1);
            if (parsed && parsed->second == candidate.size()) {
                *table_attr(block) = std::move(parsed->first);
                text = unicode::trim_white_space_end(trimmed.substr(0, at));
                break;
            }
        }
    }
    *slot = SmallString(text);
    return true;
}

}  // namespace

bool attach_table_caption(ParsedBlock::List& blocks, std::size_t index, std::string_view caption,
                          Extensions extensions) {
    return index < blocks.size() && attach_caption_to(blocks[index], caption, extensions);
}

// Nested lists of blocks are handled first, each by its own call, so a caption can join only a
// table that stands beside it in the same list.
void attach_table_captions(ParsedBlock::List& blocks, Extensions extensions) {
    for (ParsedBlock& block : blocks) {
        if (auto* div = block.get_if<ParsedBlock::Div>()) {
            attach_table_captions(div->blocks, extensions);
        } else if (auto* quote = block.get_if<ParsedBlock::BlockQuote>()) {
            attach_table_captions(quote->blocks, extensions);
        } else if (auto* list = block.get_if<ParsedBlock::DefinitionList>()) {
            for (auto& item : list->items)
                for (auto& definition : item.definitions) attach_table_captions(definition, extensions);
        } else if (auto* bullets = block.get_if<ParsedBlock::BulletList>()) {
            for (auto& item : bullets->items) attach_table_captions(item, extensions);
        } else if (auto* ordered = block.get_if<ParsedBlock::OrderedList>()) {
            for (auto& item : ordered->items) attach_table_captions(item, extensions);
        }
    }
    if (!extensions.has(Extension::table_captions)) return;
    // Kept records move to `kept`; the record before a caption is the last one kept, the record
    // after it the next one still in `blocks`. Removing captions in place would shift the rest of
    // the list once per caption.
    ParsedBlock::List kept;
    kept.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Plain blocks are not considered, so a caption line in a tight list item, whose
        // paragraphs were made plain, stays ordinary text.
        const auto* paragraph = blocks[i].get_if<ParsedBlock::Paragraph>();
        std::size_t prefix = 0;
        std::string_view text;
        if (paragraph != nullptr) {
            text = paragraph->text;
            if (text.starts_with("Table:") || text.starts_with("table:"))
                prefix = 6;
            else if (text.starts_with(":"))
                prefix = 1;
        }
        if (prefix == 0) {
            kept.push_back(std::move(blocks[i]));
            continue;
        }
        // Just the first line loses its prefix and the white space after it. "Table: Sales\nby
        // year" becomes "Sales\nby year".
        const std::size_t lf = text.find('\n');
        std::string_view first = text.substr(0, lf == std::string_view::npos ? text.size() : lf);
        std::string caption(unicode::trim_white_space_start(first.substr(prefix)));
        if (lf != std::string_view::npos) {
            caption.push_back('\n');
            caption.append(text.substr(lf + 1));
        }
        bool accepted = false;
        // The table before wins over the table after. An accepted caption is not kept, so the
        // table stays last in `kept`: in table, caption A, caption B, table, A goes to the first,
        // which then refuses B, and B goes to the second.
        if (!kept.empty()) accepted = attach_caption_to(kept.back(), caption, extensions);
        if (!accepted && i + 1 < blocks.size())
            accepted = attach_table_caption(blocks, i + 1, caption, extensions);
        // A paragraph that found no table remains in the output whole, prefix included, since
        // `caption` was a copy.
        if (!accepted) kept.push_back(std::move(blocks[i]));
    }
    blocks = std::move(kept);
}

}  // namespace varne
