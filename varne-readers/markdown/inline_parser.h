// The inline phase of the Markdown-family reader: the parser state that every inline construct
// works on, the items it collects before delimiters are paired, the per-document context that
// nested parses share, and the entry points of the constructs that live in their own sources.
//
// One InlineParser reads one text left to right. Finished constructs become PendingItem::Inline;
// literal pieces grow one PendingItem::Text; emphasis-like runs and bracket openers become
// PendingItem::Delimiter, resolved at "]" (brackets) and at the end (emphasis). Nothing here
// fails: whatever does not complete stays literal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"
#include "varne-core/work_meter.h"
#include "varne-readers/markdown/html_scanners.h"
#include "varne-readers/markdown/link_scanners.h"
#include "varne-readers/markdown/parsed_block.h"
#include "varne-readers/heading_ids.h"

namespace varne {

// ---------------------------------------------------------------------------------------------
// Limits

// How deep inline parses may nest inside one another: inline notes in inline notes, citation
// prefixes and suffixes in citation groups. Every level is a whole parser on the caller's stack
// (the reader runs on the caller's thread, whose stack may be as small as 512 KiB), so past this
// level the construct stays literal text. Ordinary documents nest two or three levels.
inline constexpr std::uint32_t kMaxInlineNesting = 32;

// How deep block records may nest (quotes, lists, divs, definitions) before build_block stops
// wrapping them: deeper containers give their leaf blocks in order, without the container.
inline constexpr std::uint32_t kMaxBlockNesting = 128;

// How deep the elements made of bracket pairs (links, images, bracketed spans, citation groups,
// note references) may nest in one text. Every level is a level of the tree that writers later
// descend; a pair whose content already nests this deep stays literal text, brackets and all.
inline constexpr std::uint32_t kMaxBracketNesting = kMaxInlineNesting;

// Bracket content longer than this is never used as a collapsed or shortcut reference label.
inline constexpr std::size_t kMaxShortcutLabelBytes = 3996;

// ---------------------------------------------------------------------------------------------
// Per-document context

using NoteLabelSet = std::set<SmallString, std::less<>>;
using NoteContentMap = std::map<SmallString, SharedBlocks, std::less<>>;

// The footnote definitions of one document while they are built (defined in inline_resolve.cpp).
class NoteDefinitionBuilder;

// The body of the note `label` for a reference inside another footnote definition, built now if
// it is not yet; nothing when it cannot nest there.
std::optional<SharedBlocks> nested_note_body(NoteDefinitionBuilder& builder, const SmallString& label);

// Footnote definitions nest through their references at most this deep; a reference deeper
// down, or one that would close a cycle, is read like any other bracket pair.
inline constexpr std::uint32_t kMaxNestedNoteDepth = 64;

// What every inline parse of one document receives besides its text, the link references and
// the extensions. The pointers refer to state owned by resolve_markdown_inlines (or by
// parse_inline_text) and are never null while a parse runs; copies share that state.
struct InlineContext {
    const NoteLabelSet* note_labels = nullptr;        // every footnote label with a definition
    const NoteContentMap* note_contents = nullptr;    // built footnote contents by label
    const ExampleLabelMap* example_numbers = nullptr; // example label to item number
    std::int32_t* citation_counter = nullptr;         // note number of the last citation
    std::uint8_t in_note_definition = 0;              // 1 while footnote definitions are built
    std::uint8_t markdown_family = 0;                 // ReaderOptions.markdown_family
    // The context of the document around this one when this one is a grid-table cell: note
    // references in the cell also find the footnotes defined there. Null for a whole document.
    const InlineContext* enclosing = nullptr;
    // While footnote definitions are built: the builder that gives a reference inside one of
    // them the body of the note it names. Null otherwise.
    NoteDefinitionBuilder* note_builder = nullptr;
};

// The context, this one or an enclosing one, whose footnotes define `label` (its own first);
// nothing when none does.
const InlineContext* note_definition_scope(const InlineContext& context, std::string_view label) noexcept;
// Whether any footnote is defined for this context or an enclosing one.
bool has_note_definitions(const InlineContext& context) noexcept;

// Adds one to the shared citation counter, stopping at 2147483647; returns the new value.
std::int32_t advance_citation_counter(const InlineContext& context) noexcept;

// Raw heading content (attribute block removed) to the inline lists already parsed for it, in
// document order; a heading takes the first one instead of parsing its content again.
using HeadingContentCache = std::map<SmallString, std::deque<Inlines>, std::less<>>;

// ---------------------------------------------------------------------------------------------
// Pending items

class PendingItem {
public:
    // Whether an inline holds white space anywhere inside (text with a space or TAB, a space or
    // break inline), remembered so that nested elements are not searched again and again.
    enum class WhiteSpace : std::uint8_t { Unknown = 0, No = 1, Yes = 2 };

    // A slot whose item was moved into an element or dropped. When `skip_to` is above its own
    // index, every slot before `skip_to` is empty too, so walks over the list jump the whole run
    // that a pair emptied instead of stepping through it again at every enclosing pair.
    struct Empty {
        std::size_t skip_to;  // Empty{} leaves it 0: no run
    };
    // A finished inline, held out of line so that every item stays small (pending items are
    // made per trigger character, and a text can hold millions of them). Its storage comes from
    // the conversion's arena like the tree's.
    struct Inline {
        explicit Inline(varne::Inline inline_value, WhiteSpace known = WhiteSpace::Unknown)
            : white_space(known) {
            void* block = allocate_tree_storage(sizeof(varne::Inline), in_arena_);
            held_ = ::new (block) varne::Inline(std::move(inline_value));
        }
        Inline(Inline&& other) noexcept
            : white_space(other.white_space), held_(std::exchange(other.held_, nullptr)), in_arena_(other.in_arena_) {}
        Inline& operator=(Inline&& other) noexcept {
            if (this != &other) {
                release();
                white_space = other.white_space;
                held_ = std::exchange(other.held_, nullptr);
                in_arena_ = other.in_arena_;
            }
            return *this;
        }
        ~Inline() { release(); }

        varne::Inline& value() noexcept { return *held_; }
        const varne::Inline& value() const noexcept { return *held_; }

        WhiteSpace white_space = WhiteSpace::Unknown;

    private:
        void release() noexcept {
            if (held_ == nullptr) return;
            held_->~Inline();
            release_tree_storage(held_, sizeof(varne::Inline), in_arena_);
            held_ = nullptr;
        }
        varne::Inline* held_ = nullptr;
        bool in_arena_ = false;
    };
    // Literal text: a slice of the text being parsed as long as it is one (no copy), text of
    // its own once something that does not continue the slice is joined to it.
    struct Text {
        Text() = default;
        explicit Text(std::string_view text) : owned(text) {}
        static Text slice(std::string_view text) {
            Text t;
            t.view = text;
            return t;
        }
        // A slice of the parsed text (an empty slice reads like empty text of its own).
        bool borrowed() const noexcept { return view.data() != nullptr; }
        std::string_view str() const noexcept { return borrowed() ? view : owned.view(); }
        SmallString& own() {
            if (borrowed()) {
                owned = view;
                view = {};
            }
            return owned;
        }
        void truncate(std::size_t size) {
            if (borrowed()) {
                view = view.substr(0, size);
            } else {
                owned.truncate(size);
            }
        }

        std::string_view view;  // the slice, while the text is one
        SmallString owned;
    };
    struct SoftBreak {};
    struct LineBreak {};
    // A run of "*", "_", "~", "^", "=" or (with smart) straight quotes, or a bracket opener
    // ("[" or "![", both with ch '[').
    struct Delimiter {
        std::uint64_t count = 0;  // characters left in the run; 1 for a bracket opener
        std::uint64_t end = 0;    // byte position just after the run or opener
        // For a bracket opener: InlineParser::live_openers when it was read, which holds again
        // once the opener and everything after it leave the pending items.
        std::size_t openers_before = 0;
        std::uint32_t citation_mark = 0;  // citation counter when a bracket opener was read
        // For a bracket opener: how deep the links, images, spans and other elements made of
        // bracket pairs inside it already nest (0: none inside; never above kMaxBracketNesting).
        std::uint8_t inner_depth = 0;
        char ch = 0;
        bool can_open : 1 = false;
        bool can_close : 1 = false;
        bool is_image : 1 = false;  // "!["
        bool active : 1 = false;    // a bracket opener that may still become a link, image or note
    };

    using Variant = std::variant<Empty, Inline, Text, SoftBreak, LineBreak, Delimiter>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, PendingItem>>>
    PendingItem(T&& payload) : value(std::forward<T>(payload)) {}
    PendingItem() = default;

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    Variant value;
};

static_assert(sizeof(PendingItem) <= 40, "a pending item is made per trigger character: keep it small");
static_assert(kMaxBracketNesting < 255, "Delimiter::inner_depth is one byte");

// Pending items hold no pointer into themselves (the finished inline is held by pointer, the
// text's own bytes by SmallString): a long list of them grows without being copied.
template <>
struct moves_by_bytes<PendingItem> : std::true_type {};

using PendingItems = NodeList<PendingItem>;

// A list borrowed from a per-thread pool for one parse or one finishing step. It keeps its
// capacity from use to use, so that building a list costs no growth once the pool is warm; a
// list grown past `kMaxKept` elements is freed on return, so no peak stays allocated.
template <class List, std::size_t kMaxKept>
class ScratchList {
public:
    ScratchList() {
        auto& free = pool();
        if (!free.empty()) {
            list_ = std::move(free.back());
            free.pop_back();
        }
    }
    ~ScratchList() { give_back(std::move(list_)); }
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;

    List& operator*() noexcept { return list_; }
    List* operator->() noexcept { return &list_; }

    // Hands a list taken out of a ScratchList back to the pool.
    static void give_back(List&& list) {
        list.clear();
        if (list.capacity() == 0 || list.capacity() > kMaxKept) return;
        // Storage from a conversion's arena ends with the conversion; the arena itself reuses it.
        if constexpr (requires { list.arena_storage(); }) {
            if (list.arena_storage()) return;
        }
        auto& free = pool();
        if (free.size() < kMaxPooled) free.push_back(std::move(list));
    }
    // A list from the pool (empty, perhaps with capacity).
    static List take() {
        ScratchList scratch;
        return std::move(*scratch);
    }

private:
    // Nested parses hold a list or two each; past this many the extra lists are simply freed.
    static constexpr std::size_t kMaxPooled = 8;
    static std::vector<List>& pool() {
        [[gnu::tls_model("initial-exec")]] thread_local std::vector<List> free;
        return free;
    }
    List list_;
};

// A few hundred kilobytes per list at most stay in a pool: a paragraph's worth of items.
using PendingScratch = ScratchList<PendingItems, 4096>;
using InlineScratch = ScratchList<Inlines, 4096>;

// The elements of `list` moved into a list of exactly their number, or for a list of a megabyte
// or more the list itself; `list` is left empty.
Inlines take_exact(Inlines& list);

// ---------------------------------------------------------------------------------------------
// Parser state

// Every maximal run of backticks of the text.
struct CodeSpanIndex {
    bool built = false;
    // Bytes read by code spans' direct searches for their closers while the index is not built
    // (see parse_code_span); once they pass the text's length, the index answers instead.
    std::uint64_t direct_scanned = 0;
    // (run length, start position) of every run, ascending.
    NodeList<std::pair<std::uint64_t, std::uint64_t>> runs;
    // The code spans of the text as a reading from its start pairs the runs (a run pairs with the
    // next run of its length; one without a partner is literal): start of the opening run and
    // end of the closing one, ascending. Built on first use (see code_spans_of).
    bool spans_built = false;
    NodeList<std::pair<std::uint64_t, std::uint64_t>> spans;
    // The last search for a math closer ("$$", and "$") outside those spans: where it started
    // and what it found.
    struct Search {
        bool valid = false;
        std::size_t from = 0;
        std::optional<std::size_t> found;
    };
    Search display_closer;
    Search inline_closer;
};

// A position computed on first use: `computed` tells whether it was, `position` whether it exists.
struct LazyPosition {
    bool computed = false;
    std::optional<std::size_t> position;
};

// Look-ahead indexes over one text, built on first use: the partners of the brackets that inline
// notes open, and the ends of markdown-dialect link tails.
struct NoteBracketIndex;
struct LinkTailIndex;

struct InlineParser {
    InlineParser() = default;
    InlineParser(const InlineParser&) = delete;
    InlineParser& operator=(const InlineParser&) = delete;

    CodeSpanIndex code_span_index;
    PendingItems pending;
    NodeList<std::size_t> bracket_stack;  // indexes into `pending`, innermost last
    // True at every byte that starts a construct under `extensions`, one entry per byte value:
    // "\n" and ASCII punctuation only, never a letter, digit, space or byte of a multi-byte
    // character.
    const bool* triggers = nullptr;
    InlineContext context;
    std::string_view text;
    const LinkDefinitionMap* references = nullptr;
    std::size_t pos = 0;
    Extensions extensions;
    // Bytes that find_matching_bracket (and the TeX environment search) may still scan.
    std::uint64_t match_budget = 0;
    // Bytes that attribute blocks after links, spans and code may still read (see
    // parse_trailing_attributes); like match_budget, 8 x length + 64.
    std::uint64_t attribute_budget = 0;
    LazyPosition last_close_brace;    // last "}" of the text
    LazyPosition last_close_bracket;  // last "]" of the text
    // TeX environment name to (its "\end{name}" occurs, start of the last occurrence).
    std::map<SmallString, std::pair<bool, std::uint64_t>, std::less<>> environment_cache;

    // How many parses enclose this one (0 for a block's own text).
    std::uint32_t depth = 0;
    // The finished inlines of the text so far. While it is set, the pending items are moved into
    // it whenever nothing pending can still pair with what follows (see settle_pending_items);
    // null keeps every item pending until the end.
    Inlines* out = nullptr;
    // How many pending delimiter runs could open emphasis (or quotes, marks, scripts): runs read
    // as able to open and not yet taken out of `pending`. Never less than the true number.
    std::size_t live_openers = 0;
    // Bracket openers below this many entries of bracket_stack were deactivated by a link made
    // above them (image openers excepted); kept as a mark so that a link costs no walk.
    std::size_t inactive_below = 0;
    // Scanner memories over `text`; they only save time.
    HtmlScanMemo html_memo;
    LinkScanCache link_cache;
    std::shared_ptr<NoteBracketIndex> note_brackets;
    std::size_t note_brackets_offset = 0;  // where text[0] stands in note_brackets' positions
    std::shared_ptr<LinkTailIndex> link_tails;
    // Where the word around a short superscript or subscript was last counted up to, and how
    // many "^" and "~" it held, so that a long word full of markers is read once.
    std::size_t script_scan_pos = 0;
    std::uint64_t script_carets = 0;
    std::uint64_t script_tildes = 0;
    // Free for the TeX environment search to keep an index of its own over `text`.
    std::shared_ptr<void> environment_index;
};

// ---------------------------------------------------------------------------------------------
// The inline parser

// The inlines of one text. Only the extension set of the options matters to the parser.
Inlines parse_markdown_inlines(std::string_view text, const LinkDefinitionMap& references,
                               const InlineContext& context, const Extensions& extensions);

// A parse nested inside `parent` (an inline note's content, a citation prefix or suffix): the
// same references, context and extensions, one level deeper. Nothing when that level would pass
// kMaxInlineNesting; the caller then leaves its construct literal.
std::optional<Inlines> parse_nested_inlines(const InlineParser& parent, std::string_view text);

// Literal text appended to the last pending item when it is text, else as a new text item (an
// empty text still starts one).
void push_pending_text(InlineParser& parser, std::string_view text);
void push_pending_char(InlineParser& parser, char32_t character);
// A finished inline as a new item.
void push_pending_inline(InlineParser& parser, Inline value);
// Before an item that ends a text run (a break or an inline) is pushed: when parser.out is set,
// no bracket is open and no pending run could open, the pending items are finished into
// parser.out, since nothing read later can pair across them.
void settle_pending_items(InlineParser& parser);
// Drops the pending items from `from` on, with the bracket_stack entries at or after it, and
// brings live_openers back to what it was before them.
void truncate_pending(InlineParser& parser, std::size_t from);

// The "[" or "{" at `start` and its balancing `close`: the position after the close character,
// or nothing. Backslashes play no part. Scans are refused once match_budget is spent.
std::optional<std::size_t> find_matching_bracket(InlineParser& parser, std::size_t start, char open, char close);

struct Flanking {
    bool can_open = false;
    bool can_close = false;
};
// The open and close flags of a run of "*", "_", "~", "^" or "=" between `before` and `after`
// (nothing: the text's start or end).
Flanking delimiter_flanking(char ch, std::optional<char32_t> before, std::optional<char32_t> after) noexcept;

// ASCII punctuation, or a character of the P or S general categories.
bool is_unicode_punctuation(char32_t c) noexcept;
// ASCII letter or digit, Alphabetic, or a Nd, Nl or No character.
bool is_inline_alphanumeric(char32_t c) noexcept;

// The character that starts at `pos`, and the one that ends there; nothing at the ends of the
// text and off character boundaries.
std::optional<char32_t> character_at(std::string_view text, std::size_t pos) noexcept;
std::optional<char32_t> character_before(std::string_view text, std::size_t pos) noexcept;

// A superscript or subscript of one word ("^" or "~" at parser.pos); true when one was pushed.
bool parse_short_script(InlineParser& parser, char marker);

// ---------------------------------------------------------------------------------------------
// Finishing pending items and emphasis

Inlines finish_pending_items(PendingItems items, const Extensions& extensions, bool markdown_family);
// The same for items[first..] in place: they are finished into the result and removed.
Inlines finish_pending_range(PendingItems& items, std::size_t first, const Extensions& extensions,
                             bool markdown_family);
// The items, paired, appended to `out`; `items` is left empty.
void finish_pending_into(PendingItems& items, const Extensions& extensions, bool markdown_family, Inlines& out);
// The items become inlines; their slots are left empty.
Inlines pending_items_to_inlines(PendingItems& items);
Inlines pending_range_to_inlines(PendingItems& items, std::size_t first, std::size_t last);
void delimiter_item_to_text(PendingItems& items, std::size_t index);
// Words become Text and runs of spaces Space. A word that holds "://", "@" or "www." adds one to
// bare_address_hints().
void split_text_at_spaces(Inlines& out, std::string_view text);
// A per-thread count of the words split_text_at_spaces made that may hold a bare address: a
// parse during which it did not change has no text for link_bare_uris to look at.
namespace inline_detail {
// Thread-local storage the inline phase reads on every parse: in the static block, which the
// library takes anyway, so that a read is a load.
[[gnu::tls_model("initial-exec")]] inline thread_local std::uint64_t address_hints = 0;
}  // namespace inline_detail
inline std::uint64_t bare_address_hints() noexcept { return inline_detail::address_hints; }
// Whether the text holds "://", "@" or "www.": only such a text can hold a bare address.
bool may_hold_bare_address(std::string_view text) noexcept;
void process_emphasis(PendingItems& items, const Extensions& extensions, bool markdown_family);
void process_emphasis_range(PendingItems& items, std::size_t first, const Extensions& extensions,
                            bool markdown_family);
void apply_mark_pairs(PendingItems& items, const Extensions& extensions, bool markdown_family);
// Whether the inline holds white space (see PendingItem::WhiteSpace); code, math, raw inlines
// and notes hold none.
bool contains_white_space(const Inline& value);
// Whether items[from, to) hold white space; remembers the answer of each inline item.
PendingItem::WhiteSpace pending_white_space(PendingItems& items, std::size_t from, std::size_t to);

// ---------------------------------------------------------------------------------------------
// Links, images and references

void close_bracket(InlineParser& parser);
void make_link_or_image(InlineParser& parser, std::size_t opener, bool image, Target target, std::size_t end);
// Attribute blocks directly at parser.pos, merged, and the position after the last; nothing when
// none parse or all are empty. parser.pos does not move. The bytes read are charged to
// attribute_budget: once that is spent, no further attribute block is recognised in the text.
std::optional<std::pair<Attr, std::size_t>> parse_trailing_attributes(InlineParser& parser);
void bracket_opener_to_text(PendingItems& items, std::size_t index);
Target reference_target(const LinkDefinition& definition);
// Moves the items from `from` on out of the parser (leaving `pending` shorter) and drops the
// bracket_stack entries at or after `from`.
PendingItems take_pending_from(InlineParser& parser, std::size_t from);

// ---------------------------------------------------------------------------------------------
// Block building

Blocks build_blocks(const ParsedBlockList& records, const LinkDefinitionMap& references,
                    const InlineContext& context, const ReaderOptions& options, HeadingContentCache& cache);
void build_block(const ParsedBlock& record, const LinkDefinitionMap& references, const InlineContext& context,
                 const ReaderOptions& options, HeadingContentCache& cache, Blocks& out);
Row build_inline_cell_row(const std::vector<SmallString>& cells, const LinkDefinitionMap& references,
                          const InlineContext& context, const ReaderOptions& options);
Caption build_inline_caption(std::string_view caption, const LinkDefinitionMap& references,
                             const InlineContext& context, const ReaderOptions& options);
std::optional<SmallString> mark_task_item(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Constructs defined in their own sources. The dispatcher calls them at their trigger
// characters; each moves parser.pos past what it consumed.

// At "`": a code span, a raw inline (raw attribute) or the literal backtick run. Always consumes.
void parse_code_span(InlineParser& parser);
// At "$" (tex_math_dollars): true when math was pushed; false leaves the parser unchanged.
bool parse_dollar_math(InlineParser& parser);
// At "\" with one or two backslashes: true when math was pushed; false leaves it unchanged.
bool parse_backslash_math(InlineParser& parser, int backslashes);
// At "\" followed by an ASCII letter (raw_tex): true when raw TeX was pushed.
bool parse_raw_tex_command(InlineParser& parser);
SmallString normalize_code_span(std::string_view content, bool markdown_family);
// Builds parser.code_span_index when it is not built yet: every maximal run of backticks of the
// whole text, its start listed under its length.
void build_code_span_index(InlineParser& parser);
// The start of the first run of exactly `length` backticks that starts at or after `from`, from
// the built index; nothing when there is none.
std::optional<std::uint64_t> next_code_run(const CodeSpanIndex& index, std::uint64_t length, std::uint64_t from);
// A finder returns the first position at or after `from` where what it looks for starts.
// find_forward_memoized: a forward search whose answer is remembered per slot: a later search from a position the
// remembered one walked through gets the same answer without scanning again. Finders must be
// pure functions of (text, from) that would go on in step with an earlier search: searches for a
// fixed substring, and escape-aware scans started right after a character that is not a backslash.
using ForwardFinder = std::optional<std::size_t> (*)(std::string_view text, std::size_t from);
std::optional<std::size_t> find_forward_memoized(InlineParser& parser, std::size_t slot, std::size_t from,
                                                 ForwardFinder find);
// `after_begin` is the position after "\begin"; true when the environment was pushed.
bool parse_tex_environment(InlineParser& parser, std::size_t after_begin);

// A heading's raw text split into its content and the attributes written at its end.
std::pair<std::string_view, Attr> parse_heading_attributes(std::string_view text, const Extensions& extensions);
void collect_heading_references(const ParsedBlockList& records, LinkDefinitionMap& references,
                                const InlineContext& context, const ReaderOptions& options,
                                HeadingIdRegistry& registry, HeadingContentCache& cache);

// Bare URIs and e-mail addresses in the texts of the list become links.
void link_bare_uris(Inlines& inlines, bool markdown_family);

// With parser.pos just after the "]" whose opener is bracket_stack.back() == opener: true when
// a citation group replaced the opener and everything after it.
bool parse_bracketed_citation(InlineParser& parser, std::size_t opener);
// A citation key starting at `pos` (just after "@"): the key and the position after it.
std::optional<std::pair<std::string_view, std::size_t>> scan_citation_key(std::string_view text, std::size_t pos);

// The emoji of a shortcode (the name between the colons), or nothing.
std::optional<std::string_view> lookup_emoji(std::string_view name) noexcept;
// Every (shortcode, emoji) entry in ascending byte order of the shortcodes.
using EmojiEntry = std::pair<std::string_view, std::string_view>;
std::span<const EmojiEntry> emoji_table() noexcept;

// Raw "<span ...>" and "</span>" inlines of one list paired into spans.
Inlines resolve_native_spans(Inlines inlines);

// ---------------------------------------------------------------------------------------------
// The reader

// The inline phase for read_markdown_with.
struct InlinePhase;
extern const InlinePhase kMarkdownInlinePhase;

// Whether the parser's dialect has the extension.
inline bool has(const InlineParser& parser, Extension e) noexcept { return parser.extensions.has(e); }

}  // namespace varne
