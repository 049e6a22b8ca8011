#include "varne-readers/markdown/reader_entry.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/block_arena.h"
#include "varne-readers/markdown/title_blocks.h"
#include "varne-readers/markdown/yaml_values.h"

namespace varne {

NormalizedText prepare_markdown_input(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    // U+0000 becomes U+FFFD, as CommonMark asks: a NUL must not reach the output.
    auto is_special = [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    if (text.find_first_of(std::string_view("\r\t\0", 3)) == std::string_view::npos) return NormalizedText{text};
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Runs without TAB, CR or LF are copied whole. The column of a TAB counts the characters
    // (not continuation bytes) written since the line start, counted only once per stretch.
    std::size_t column = 0;
    std::size_t counted = 0;  // out position up to which `column` is counted
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && !is_special(text[j])) ++j;
        out.append(text.data() + i, j - i);
        if (j == text.size()) break;
        const char c = text[j];
        i = j + 1;
        if (c == '\0') {
            out += "\xEF\xBF\xBD";  // counted as one character by the next TAB
            continue;
        }
        if (c == '\t') {
            for (std::size_t k = counted; k < out.size(); ++k)
                if ((static_cast<unsigned char>(out[k]) & 0xC0) != 0x80) ++column;
            const std::size_t width = 4 - column % 4;
            out.append(width, ' ');
            column += width;
        } else {
            out.push_back('\n');
            if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
            column = 0;
        }
        counted = out.size();
    }
    return NormalizedText{std::move(out)};
}

namespace {

std::string_view drop_byte_order_mark(std::string_view text) noexcept {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    return text;
}

// The start of the text that front matter can take, prepared as prepare_markdown_input would
// prepare it: whole lines up to the last one that any enabled kind of front matter reads. The
// body after the front matter stays a view of the caller's text; only a start holding a tab, CR
// or NUL is copied.
class FrontMatterText {
public:
    FrontMatterText(std::string_view text, const Extensions& extensions) : text_(text) {
        bool yaml = extensions.has(Extension::yaml_metadata_block);
        bool title = extensions.has(Extension::varne_title_block);
        bool mmd = extensions.has(Extension::mmd_title_block);
        bool yaml_closed = false;
        std::string scratch;
        std::size_t end = 0;       // after the last line some kind of front matter reads
        bool special = false;      // a tab, CR or NUL so far
        bool special_to_end = false;
        for (std::size_t pos = 0, k = 0; pos < text.size() && (yaml || title || mmd); ++k) {
            const SourceLine line = next_source_line(text, pos);
            std::string_view view = line.raw;
            if (line.needs_expansion) {
                scratch.clear();
                expand_source_line(line.raw, scratch);
                view = scratch;
            }
            // Anything but a plain LF (or no end at all) after the line is a CR.
            const std::size_t line_end = pos + line.raw.size();
            const bool has_end = line_end < text.size();
            if (line.needs_expansion || (has_end && text[line_end] != '\n')) special = true;
            pos = line.next;
            if (k == 0) {
                // Which kinds this first line can start; the others read no further.
                end = pos;
                special_to_end = special;
                yaml = yaml && is_delimiter(view, false) && has_end;
                title = title && !view.empty() && view.front() == '%';
                if (mmd) {
                    std::optional<MmdMetadataLine> first = parse_mmd_metadata_line(view);
                    mmd = first && !unicode::trim_white_space_start(first->value).empty();
                }
                continue;
            }
            // The title and MMD blocks read each line up to the one that ends them; a YAML block
            // counts only once its closing line is found.
            bool reads = title || mmd;
            if (yaml && is_delimiter(view, true)) {
                yaml = false;
                yaml_closed = true;
                reads = true;
            }
            if (title && (view.empty() || (view.front() != '%' && view.front() != ' ' && view.front() != '\t')))
                title = false;
            if (mmd && (is_white_text(view) ||
                        (view.front() != ' ' && view.front() != '\t' && !parse_mmd_metadata_line(view))))
                mmd = false;
            if (reads) {
                end = pos;
                special_to_end = special;
            }
        }
        // A YAML block without its closing line is no block: nothing reads past the first line.
        yaml_possible_ = yaml_closed;
        special = special_to_end;
        if (!special) {
            prepared_ = text.substr(0, end);
            return;
        }
        for (std::size_t pos = 0; pos < end;) {
            const SourceLine line = next_source_line(text, pos);
            starts_.push_back({copy_.size(), pos});
            expand_source_line(line.raw, copy_);
            // The prepared text ends each line with LF; only a last line without any end has none.
            if (line.next > pos + line.raw.size()) copy_.push_back('\n');
            pos = line.next;
        }
        starts_.push_back({copy_.size(), end});
        prepared_ = copy_;
    }

    std::string_view prepared() const noexcept { return prepared_; }
    bool yaml_possible() const noexcept { return yaml_possible_; }

    // The caller's text from the place of `rest`, a line start in the prepared text (the empty
    // view stands for its end); nothing when it is no line start.
    std::optional<std::string_view> body_after(std::string_view rest) const {
        const std::size_t offset =
            rest.data() == nullptr ? prepared_.size() : static_cast<std::size_t>(rest.data() - prepared_.data());
        if (copy_.empty() && starts_.empty()) return text_.substr(offset);
        for (const auto& [prepared_at, text_at] : starts_)
            if (prepared_at == offset) return text_.substr(text_at);
        return std::nullopt;
    }

private:
    // The opening (and, with `closing`, the closing) line of a YAML block.
    static bool is_delimiter(std::string_view line, bool closing) {
        if (line.size() < 3) return false;
        std::string_view head = line.substr(0, 3);
        if (head != "---" && !(closing && head == "...")) return false;
        return is_white_text(line.substr(3));
    }

    std::string_view text_;
    std::string_view prepared_;
    std::string copy_;
    std::vector<std::pair<std::size_t, std::size_t>> starts_;  // line starts: prepared, text
    bool yaml_possible_ = false;
};

// Reads the front matter at the start of a prepared text into `meta`; the text after it, a view
// of `prepared`, or nothing when there is none.
Result<std::optional<std::string_view>> take_front_matter(std::string_view prepared, bool yaml_possible,
                                                          const ReaderOptions& options, const InlinePhase& phase,
                                                          Metadata& meta) {
    using Found = std::optional<std::string_view>;
    if (yaml_possible && options.extensions.has(Extension::yaml_metadata_block)) {
        Result<std::optional<YamlFrontMatter>> yaml = take_yaml_metadata_block(prepared, options, phase);
        if (!yaml.ok()) return std::move(yaml).error();
        if (yaml.value()) {
            meta = std::move(yaml.value()->meta);
            return Found{yaml.value()->rest};
        }
    }
    if (options.extensions.has(Extension::varne_title_block))
        if (std::optional<std::string_view> rest = take_title_block(prepared, options, phase, meta)) return Found{*rest};
    if (options.extensions.has(Extension::mmd_title_block))
        if (std::optional<std::string_view> rest = take_mmd_title_block(prepared, meta)) return Found{*rest};
    return Found{};
}

}  // namespace

Result<std::unique_ptr<ParsedMarkdown>> parse_markdown_document(std::string_view text,
                                                                const ReaderOptions& options,
                                                                const InlinePhase& phase) {
    // Line ends, tabs and NULs are handled line by line in the block phase; only the lines that
    // front matter reads are prepared here.
    text = drop_byte_order_mark(text);
    std::string_view body = text;
    auto document = std::make_unique<ParsedMarkdown>();
    if (options.extensions.has(Extension::yaml_metadata_block) ||
        options.extensions.has(Extension::varne_title_block) || options.extensions.has(Extension::mmd_title_block)) {
        const FrontMatterText front(text, options.extensions);
        Result<std::optional<std::string_view>> taken =
            take_front_matter(front.prepared(), front.yaml_possible(), options, phase, document->meta);
        if (!taken.ok()) return std::move(taken).error();
        if (taken.value()) {
            if (std::optional<std::string_view> rest = front.body_after(*taken.value())) {
                body = *rest;
            } else {
                // Front matter that ends inside a line: the whole text is prepared, and the
                // records view that copy, which the parsed document keeps.
                document->meta = Metadata();
                document->whole = prepare_markdown_input(text);
                Result<std::optional<std::string_view>> again =
                    take_front_matter(document->whole.view(), true, options, phase, document->meta);
                if (!again.ok()) return std::move(again).error();
                body = again.value() ? *again.value() : document->whole.view();
            }
        }
    }

    // The block phase's texts and lists come from the conversion's arena too: its chunks are
    // already faulted in, where a thread's own heap would grow page by page, and what the records
    // free as the tree is built is taken again by the tree.
    // The records view the body where they can: the caller's text outlives them, and so does the
    // prepared copy, which the parsed document holds.
    document->parsed = parse_markdown_blocks(body, options, options.markdown_family, true);
    return document;
}

Result<Document> read_markdown_with(std::string_view text, const ReaderOptions& options,
                                    const InlinePhase& phase) {
    Result<std::unique_ptr<ParsedMarkdown>> parsed = parse_markdown_document(text, options, phase);
    if (!parsed.ok()) return std::move(parsed).error();
    ParsedMarkdown& markdown = *parsed.value();
    Document document;
    document.meta = std::move(markdown.meta);
    document.blocks =
        phase.resolve(std::move(markdown.parsed.blocks), std::move(markdown.parsed.link_definitions),
                      markdown.parsed.footnote_definitions, markdown.parsed.example_labels, options,
                      options.markdown_family);
    return document;
}

void assign_heading_identifiers(Blocks& blocks, HeadingIdRegistry& registry, std::size_t first) {
    // Depth first in document order with an explicit stack of positions in block lists: trees
    // from any reader may nest deeper than the call stack allows. A list of leaf blocks, the
    // common case, needs no stack at all.
    struct Position {
        Blocks* list;
        std::size_t next;
    };
    // Paragraphs, plain text and code, most blocks of a document, hold no header: a run of them
    // is passed over before the stack is set up.
    while (first < blocks.size()) {
        const Block::Kind kind = blocks[first].kind();
        if (kind != Block::Kind::Paragraph && kind != Block::Kind::Plain && kind != Block::Kind::CodeBlock) break;
        ++first;
    }
    if (first >= blocks.size()) return;
    constexpr std::size_t kKeptPositions = 1024;
    // The stack's room is kept for the thread's next call (one per top-level block).
    [[gnu::tls_model("initial-exec")]] static thread_local std::vector<Position> kept;
    std::vector<Position> stack = std::move(kept);
    stack.clear();
    Position here{&blocks, first};
    for (;;) {
        if (here.next >= here.list->size()) {
            if (stack.empty()) {
                if (stack.capacity() <= kKeptPositions) kept = std::move(stack);
                return;
            }
            here = stack.back();
            stack.pop_back();
            continue;
        }
        Block& block = (*here.list)[here.next++];
        if (auto* header = block.get_if<Block::Header>()) {
            header->attr->identifier =
                assign_heading_identifier(registry, header->attr->identifier, header->content);
            continue;
        }
        // The block's own lists go on the stack above the place to resume, the first on top.
        std::size_t inner = 0;
        auto enter = [&](Blocks& list) {
            if (inner++ == 0) stack.push_back(here);
            stack.push_back(Position{&list, 0});
        };
        auto enter_rows = [&](std::vector<Row>& rows) {
            for (Row& row : rows)
                for (Cell& cell : row.cells) enter(cell.blocks);
        };
        if (auto* quote = block.get_if<Block::BlockQuote>()) {
            enter(quote->blocks);
        } else if (auto* div = block.get_if<Block::Div>()) {
            enter(div->blocks);
        } else if (auto* figure = block.get_if<Block::Figure>()) {
            enter(figure->blocks);
        } else if (auto* ordered = block.get_if<Block::OrderedList>()) {
            for (Blocks& item : ordered->items) enter(item);
        } else if (auto* bullets = block.get_if<Block::BulletList>()) {
            for (Blocks& item : bullets->items) enter(item);
        } else if (auto* definitions = block.get_if<Block::DefinitionList>()) {
            for (DefinitionItem& item : definitions->items)
                for (Blocks& definition : item.definitions) enter(definition);
        } else if (auto* table = block.get_if<Block::Table>()) {
            Table& t = *table->table;
            enter_rows(t.head.rows);
            for (TableBody& body : t.bodies) {
                enter_rows(body.head_rows);
                enter_rows(body.body_rows);
            }
            enter_rows(t.foot.rows);
        }
        if (inner == 0) continue;
        std::reverse(stack.end() - static_cast<std::ptrdiff_t>(inner), stack.end());
        here = stack.back();
        stack.pop_back();
    }
}

}  // namespace varne
