// The MediaWiki reader's private interface: the per-document parser state, the character
// sequences every stage works on, the lookups that keep the searches linear, and the stages
// (blocks, lists and tags, tables, identifiers, inline tokens, emphasis, paragraphs, links).
//
// Text is handled as Unicode scalar values; every index counts characters. Nested content (tag
// contents, link labels, list items, cells, notes) is a view into the sequence it came from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/unicode.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/mediawiki/mediawiki_limits.h"
#include "varne-readers/table_padding.h"

namespace varne::mediawiki {

using Chars = std::u32string;
using CharView = std::u32string_view;

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

inline bool is_space(char32_t c) noexcept { return unicode::is_white_space(c); }
inline bool is_ascii_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char32_t c) noexcept { return is_ascii_letter(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Unicode letters and numbers of any script.
bool is_alnum(char32_t c) noexcept;

Chars to_chars(std::string_view text);
SmallString chars_to_text(CharView chars);
void append_chars(SmallString& out, CharView chars);
CharView trim(CharView chars) noexcept;
bool is_blank(CharView chars) noexcept;
// An optional sign, then decimal digits only, within 32 bits; nothing for any other text.
std::optional<std::int32_t> parse_i32(CharView text);
// The index of the line feed ending the line that holds `from`, or the length.
std::size_t line_end(CharView chars, std::size_t from) noexcept;

// Answers for the positions [0, n) of a sequence that change only at a few marked positions:
// the answer at a position is the one at the first marked position at or after it, and none
// (kNoAnswer) past the last. Held as a bit per position, a count per 64 positions and one answer
// per marked position, so that a long text's lookups take a small part of the text's own size,
// and a lookup costs constant time.
class MarkedAnswers {
public:
    static constexpr std::uint32_t kNoAnswer = 0xFFFFFFFFu;

    // Marks the positions that pass `marked` and gives each its own position as its answer.
    template <class Marked>
    void mark(std::size_t n, Marked marked) {
        words_.assign(n / 64 + 1, 0);
        ranks_.assign(n / 64 + 1, 0);
        answers_.clear();
        for (std::size_t w = 0; w * 64 < n; ++w) {
            ranks_[w] = static_cast<std::uint32_t>(answers_.size());
            std::uint64_t bits = 0;
            const std::size_t end = std::min(n, w * 64 + 64);
            for (std::size_t p = w * 64; p < end; ++p) {
                if (!marked(p)) continue;
                bits |= std::uint64_t{1} << (p - w * 64);
                answers_.push_back(static_cast<std::uint32_t>(p));
            }
            words_[w] = bits;
        }
        ranks_[n / 64] = n % 64 == 0 ? static_cast<std::uint32_t>(answers_.size()) : ranks_[n / 64];
        answers_.push_back(kNoAnswer);
        built_ = true;
    }
    bool built() const noexcept { return built_; }
    // The number of marked positions.
    std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(answers_.size() - 1); }
    // The rank among the marked positions of the first one at or after `from` (count() when none).
    std::uint32_t rank_from(std::size_t from) const noexcept {
        const std::size_t w = from / 64;
        const std::uint64_t below = (std::uint64_t{1} << (from % 64)) - 1;
        return ranks_[w] + static_cast<std::uint32_t>(__builtin_popcountll(words_[w] & below));
    }
    // The answer at `from` (< n).
    std::uint32_t at(std::size_t from) const noexcept { return answers_[rank_from(from)]; }
    // The answers by rank, the marked positions until replaced; the one at count() is kNoAnswer.
    std::vector<std::uint32_t>& answers() noexcept { return answers_; }

private:
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> ranks_;
    std::vector<std::uint32_t> answers_;
    bool built_ = false;
};

// Lookups over one character sequence, each built on first use in one pass, so that searches
// repeated from many positions cost constant time per query. A sequence that lies inside the
// sequence of a root index asks the root and keeps the answers that fall inside it: nested
// content (notes, tag contents, list items) builds no tables of its own.
class CharIndex {
public:
    explicit CharIndex(CharView chars, CharIndex* root = nullptr) noexcept;
    CharIndex(const CharIndex&) = delete;
    CharIndex& operator=(const CharIndex&) = delete;

    CharView chars() const noexcept { return chars_; }
    bool has_root() const noexcept { return root_ != nullptr; }
    std::size_t size() const noexcept { return chars_.size(); }

    // The first position at or after `from` of ">", "]", "|" or "]]"; kNotFound when none.
    std::size_t next_gt(std::size_t from);
    std::size_t next_bracket_close(std::size_t from);
    std::size_t next_pipe(std::size_t from);
    std::size_t next_double_bracket_close(std::size_t from);
    std::size_t next_space(std::size_t from);
    // The first ">" from `from` outside quotations (a quote opens a quotation that only the same
    // quote closes); kNotFound when none.
    std::size_t tag_gt(std::size_t from);
    // Scanning from `from` with "{{" and "}}" (or "[[" and "]]") taken as pairs: the start of the
    // closing pair that is not matched by an opening one after `from`; kNotFound when none.
    std::size_t brace_close(std::size_t from);
    std::size_t bracket_close(std::size_t from);
    // The closing tag of `name` (ASCII lower case) matching from `start`, counting nested opening
    // tags of the name: the "<" of the closing tag and the index after its ">".
    std::optional<std::pair<std::size_t, std::size_t>> closing_tag(std::size_t start, std::string_view name);
    // The end of the table whose "{|" line starts at `start` (after its leading spaces and tabs):
    // the index after the "|}" that balances it; kNotFound when none does.
    std::size_t table_end(std::size_t start);

private:
    struct TagEvents {
        std::vector<std::uint32_t> positions;
        std::vector<bool> closing;
        std::vector<std::uint32_t> match;  // built on first query of the name
        bool matched = false;
    };

    const MarkedAnswers& next_table(int which);
    // Per position, whether it lies inside a protected element (nowiki, pre, math, source,
    // syntaxhighlight), whose content the wiki hides from link and template syntax; empty when
    // none does. Built on first use, on the root sequence only.
    const std::vector<bool>& protected_positions();
    void build_pair_close(MarkedAnswers& table, char32_t open, char32_t close);
    void build_tag_events();

    // The root's answer at `from` moved into this sequence; kNotFound when it is none or when the
    // `width` characters it stands for do not all lie inside.
    std::size_t from_root(std::size_t answer, std::size_t width) const noexcept;

    CharView chars_;
    CharIndex* root_ = nullptr;
    std::size_t offset_ = 0;
    MarkedAnswers next_[5];
    MarkedAnswers tag_gt_;
    MarkedAnswers brace_close_;
    MarkedAnswers bracket_close_;
    bool tag_events_built_ = false;
    std::map<std::string, TagEvents, std::less<>> tag_events_;
    bool protected_built_ = false;
    std::vector<bool> protected_;
    const std::vector<bool> no_positions_;
    bool table_ends_built_ = false;
    std::unordered_map<std::size_t, std::size_t> table_ends_;  // by the position of "{|"
};

struct MediaWikiParser {
    Inlines categories;
    Extensions extensions;
    std::uint64_t external_link_count = 0;
    HeadingIdRegistry heading_ids;
    std::uint32_t depth = 0;         // nested parse_mediawiki_blocks
    std::uint32_t inline_depth = 0;  // nested inline parses of contents and labels
    CharIndex* root_index = nullptr;  // the index of the outermost sequence being parsed
    std::uint64_t table_text_left = 0;        // see kTableTextPerInputChar
    TablePaddingAllowance table_padding{0};  // for short rows of tables
};

// Memo maps of one block-parser call, keyed by line start.
struct BlockScanCaches {
    std::unordered_map<std::size_t, std::size_t> paragraph_ends;
    std::unordered_map<std::size_t, bool> heading_lines;
};

// --- Blocks (mediawiki_blocks.cpp) ---

Blocks parse_mediawiki_blocks(MediaWikiParser& parser, CharView chars);
bool starts_mediawiki_block(CharIndex& index, std::size_t pos, BlockScanCaches& caches);
std::size_t mediawiki_paragraph_end(CharIndex& index, std::size_t line_start, BlockScanCaches& caches);
bool is_mediawiki_heading_line(CharIndex& index, std::size_t line_start, BlockScanCaches& caches);
// The end of the construct at `pos`, or nothing.
std::optional<std::size_t> skip_mediawiki_construct(CharIndex& index, std::size_t pos);
bool is_mediawiki_rule_line(CharView chars, std::size_t line_start) noexcept;

// --- Lists, block tags and tag routines (mediawiki_tags.cpp) ---

struct ListLine {
    CharView markers;
    CharView text;
};

Blocks build_mediawiki_lists(MediaWikiParser& parser, std::span<const ListLine> lines, std::size_t level);

struct WikiTag {
    std::string name;  // ASCII lower case
    std::size_t start = 0;
    std::size_t end = 0;  // after ">"
    bool self_closing = false;
};

std::optional<WikiTag> parse_wiki_tag(CharIndex& index, std::size_t i);
std::optional<WikiTag> parse_wiki_closing_tag(CharIndex& index, std::size_t i);
bool wiki_tag_name_matches(CharView chars, std::size_t i, std::string_view name) noexcept;
std::optional<std::pair<std::size_t, std::size_t>> find_wiki_closing_tag(CharIndex& index, std::size_t start,
                                                                         std::string_view name);
// The body up to the matching closing tag (or to the end) and the index after the element.
std::pair<CharView, std::size_t> extract_wiki_tag_body(CharIndex& index, std::size_t start, std::string_view name);
bool is_wiki_block_tag_start(CharView chars, std::size_t i) noexcept;
// The attributes of a tag's text, in order: each name (ASCII lower case) with its value, or none
// for a name without one. The tag's own name comes first, without a value.
struct WikiTagAttribute {
    std::string name;
    std::optional<Chars> value;
};
std::vector<WikiTagAttribute> wiki_tag_attributes(CharView tag_text);
std::optional<Chars> find_wiki_tag_attribute(CharView tag_text, std::string_view name);
CharView strip_outer_line_breaks(CharView text) noexcept;
std::optional<std::pair<Block, std::size_t>> parse_mediawiki_block_tag(MediaWikiParser& parser, CharIndex& index,
                                                                       std::size_t i);

// --- Tables (mediawiki_tables.cpp) ---

std::pair<Block, std::size_t> parse_mediawiki_table(MediaWikiParser& parser, CharIndex& index, std::size_t start);

// --- Heading identifiers (mediawiki_identifiers.cpp) ---

SmallString mediawiki_heading_identifier(MediaWikiParser& parser, const Inlines& content);
SmallString make_mediawiki_slug(std::string_view text);
// One character of the reader's ASCII folding table, or 0 when it has no entry.
char mediawiki_ascii_fold(char32_t c) noexcept;

// --- Inline tokens (mediawiki_inlines.cpp) ---

struct InlineToken {
    struct Apostrophes {
        std::size_t count;
    };
    struct RawTag {
        SmallString text;
    };
    struct ParagraphTag {};
    // Rare among the tokens: kept apart, so that a token is no larger than an inline and its kind.
    struct BlockToken {
        Box<Block> block;
    };
    std::variant<Inline, Apostrophes, RawTag, ParagraphTag, BlockToken> value;
};
using InlineTokens = std::vector<InlineToken>;

enum class TagClass : std::uint8_t { Inline = 0, Block = 1, Paragraph = 2, Unknown = 255 };

TagClass classify_mediawiki_tag(std::string_view name) noexcept;
InlineTokens parse_mediawiki_inlines(MediaWikiParser& parser, CharView chars, bool keep_whitespace,
                                     bool allow_blocks);
// The character reference at the "&" at `i`: its text and the index after the ";".
std::optional<std::pair<SmallString, std::size_t>> parse_mediawiki_entity(CharView chars, std::size_t i);
// The text of an element whose content the wiki shows as written (code, pre): character
// references decoded and nowiki tags taken away, their content kept as written.
SmallString decode_literal_text(CharView text);
Blocks parse_note_blocks(MediaWikiParser& parser, CharView chars);
// Raw HTML of a tag's source, without event-handler attributes and script URLs.
Inline raw_html_inline(std::string_view text);
SmallString sanitize_raw_tag(std::string_view text);
// An attribute that HTML would run as script: an event handler (on...), or a value that is or
// holds a javascript: or vbscript: URL, also behind character references or white space.
bool is_unsafe_html_attribute(std::string_view name, std::string_view value);

// --- Emphasis and clean-up (mediawiki_emphasis.cpp) ---

Inlines parse_mediawiki_inline_text(MediaWikiParser& parser, CharView chars);
Inlines resolve_mediawiki_emphasis(InlineTokens tokens);
Inlines normalize_mediawiki_inlines(Inlines inlines);
Inlines drop_east_asian_soft_breaks(Inlines inlines);
Inlines apply_mediawiki_smart_quotes(Inlines inlines);
// Applies `fn` to every inline list of the tree whose container kind `descend` accepts, children
// before their parents, the root list last; no recursion, so any depth is fine.
void for_each_inline_list(Inlines& root, bool (*descend)(Inline::Kind), void (*fn)(Inlines&));

// --- Paragraphs (mediawiki_paragraphs.cpp) ---

std::pair<Blocks, std::size_t> parse_mediawiki_paragraph(MediaWikiParser& parser, CharIndex& index, std::size_t start,
                                                          BlockScanCaches& caches);
std::optional<Block> make_implicit_figure(const Inlines& inlines);
std::optional<std::size_t> skip_protected_element(CharIndex& index, std::size_t i);

// --- Links (mediawiki_links.cpp) ---

struct LinkOutcome {
    enum class Kind : std::uint8_t { NotLink, Consumed, Link } kind = Kind::NotLink;
    std::optional<Inline> link;
    std::size_t end = 0;
};

LinkOutcome parse_wiki_link(MediaWikiParser& parser, CharIndex& index, std::size_t i);
LinkOutcome parse_external_link(MediaWikiParser& parser, CharIndex& index, std::size_t i);
std::optional<std::pair<Inline, std::size_t>> parse_bare_url(CharView chars, std::size_t i);
SmallString mediawiki_plain_text(const Inlines& inlines);
SmallString wiki_link_url(CharView text);
SmallString escape_external_url(CharView text);

}  // namespace varne::mediawiki
