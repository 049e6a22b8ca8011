// Headings in the inline phase: the attributes written at the end of a heading ("{#id .c}" or
// a bracketed identifier), and the implicit link references from each heading's text to its
// identifier, collected before any block is built.
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {
namespace {

bool is_white(char32_t c) noexcept { return unicode::is_white_space(c); }

// The start of the UTF-8 character that ends at `end` (end > 0).
std::size_t character_start_before(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

// The text without its trailing white space; leading white space always stays.
std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = character_start_before(text, end);
        const unicode::Decoded d = unicode::decode_utf8(text, start);
        if (start + d.length != end || !is_white(d.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool white_before(std::string_view text, std::size_t pos) noexcept {
    const std::optional<char32_t> c = character_before(text, pos);
    return c && is_white(*c);
}

// A trailing attribute block: the "{" candidates from the last to the first. Each failed candidate
// reads up to where its block stopped; a heading full of "{" that each read far would make that
// quadratic, so the reading is charged to a budget of 8 x length + 64 bytes, after which the
// remaining candidates are not tried and the text stays content.
std::optional<std::pair<std::string_view, Attr>> trailing_attribute_block(std::string_view trimmed) {
    const std::uint64_t length = trimmed.size();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t budget = length > (kMax - 64) / 8 ? kMax : 8 * length + 64;
    std::size_t pos = trimmed.size();
    while (pos > 0) {
        pos = trimmed.rfind('{', pos - 1);
        if (pos == std::string_view::npos) break;
        if (pos != 0 && !white_before(trimmed, pos)) continue;
        if (budget == 0) break;
        AttributeBlockScan scan = scan_attribute_block(trimmed, pos, true);
        const std::uint64_t read = scan.stop > pos ? scan.stop - pos : 1;
        budget = read >= budget ? 0 : budget - read;
        count_work(read);
        if (scan.block && scan.block->second == trimmed.size() && !scan.block->first.empty()) {
            return std::pair<std::string_view, Attr>{trim_end(trimmed.substr(0, pos)), std::move(scan.block->first)};
        }
    }
    return std::nullopt;
}

// A trailing "[identifier]": white space dropped, the rest lower-cased.
std::optional<std::pair<std::string_view, Attr>> trailing_bracketed_identifier(std::string_view trimmed) {
    std::size_t open = std::string_view::npos;
    std::uint64_t count = 0;
    for (std::size_t i = trimmed.size(); i > 0; --i) {
        count_work(1);
        const char c = trimmed[i - 1];
        if (c == ']') {
            ++count;
        } else if (c == '[') {
            if (--count == 0) {
                open = i - 1;
                break;
            }
        }
    }
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view before = trim_end(trimmed.substr(0, open));
    if (!before.empty() && before.back() == ']') return std::nullopt;

    Attr attr;
    std::string_view inside = trimmed.substr(open + 1, trimmed.size() - open - 2);
    for (std::size_t i = 0; i < inside.size();) {
        const unicode::Decoded d = unicode::decode_utf8(inside, i);
        if (!is_white(d.code_point)) unicode::append_lowercase(attr.identifier, d.code_point);
        i += d.length;
    }
    return std::pair<std::string_view, Attr>{before, std::move(attr)};
}

void collect_heading(const ParsedBlock::Heading& heading, LinkDefinitionMap& references,
                     const InlineContext& context, const ReaderOptions& options, HeadingIdRegistry& registry,
                     HeadingContentCache& cache) {
    auto [content, attr] = parse_heading_attributes(heading.text.view(), options.extensions);
    Inlines inlines = parse_markdown_inlines(content, references, context, options.extensions);
    const SmallString identifier = assign_heading_identifier(registry, attr.identifier.view(), inlines);
    SmallString label = normalize_link_label(content);
    if (references.find(label) == references.end()) {
        SmallString url("#");
        url.append(identifier.view());
        references.emplace(std::move(label), LinkDefinition{std::move(url), SmallString()});
    }
    if (content.find_first_of("@[^") == std::string_view::npos) {
        auto entry = cache.find(content);
        if (entry == cache.end()) entry = cache.emplace(SmallString(content), std::deque<Inlines>{}).first;
        entry->second.push_back(std::move(inlines));
    }
}

}  // namespace

std::pair<std::string_view, Attr> parse_heading_attributes(std::string_view text, const Extensions& extensions) {
    std::string_view trimmed = trim_end(text);
    if ((extensions.has(Extension::header_attributes) || extensions.has(Extension::attributes)) &&
        trimmed.ends_with('}')) {
        if (auto found = trailing_attribute_block(trimmed)) return std::move(*found);
    }
    if (extensions.has(Extension::mmd_header_identifiers) && trimmed.ends_with(']')) {
        if (auto found = trailing_bracketed_identifier(trimmed)) return std::move(*found);
    }
    return {text, Attr{}};
}

void collect_heading_references(const ParsedBlockList& records, LinkDefinitionMap& references,
                                const InlineContext& context, const ReaderOptions& options,
                                HeadingIdRegistry& registry, HeadingContentCache& cache) {
    // Document order without recursion: container records can nest as deep as the input does.
    struct Frame {
        const ParsedBlockList* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&records, 0}};
    std::vector<const ParsedBlockList*> children;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            continue;
        }
        const ParsedBlock& record = (*frame.list)[frame.next++];
        children.clear();
        if (const auto* heading = record.get_if<ParsedBlock::Heading>()) {
            collect_heading(*heading, references, context, options, registry, cache);
        } else if (const auto* div = record.get_if<ParsedBlock::Div>()) {
            children.push_back(&div->blocks);
        } else if (const auto* quote = record.get_if<ParsedBlock::BlockQuote>()) {
            children.push_back(&quote->blocks);
        } else if (const auto* definitions = record.get_if<ParsedBlock::DefinitionList>()) {
            for (const ParsedDefinitionItem& item : definitions->items) {
                for (const auto& definition : item.definitions) children.push_back(&definition);
            }
        } else if (const auto* bullets = record.get_if<ParsedBlock::BulletList>()) {
            for (const auto& item : bullets->items) children.push_back(&item);
        } else if (const auto* ordered = record.get_if<ParsedBlock::OrderedList>()) {
            for (const auto& item : ordered->items) children.push_back(&item);
        }
        // `frame` may dangle once the stack grows; the children go on top in reverse so that the
        // first is visited first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, 0});
    }
}

}  // namespace varne
