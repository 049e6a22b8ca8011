// Stateless text services over the document tree shared by readers and writers: plain text of
// inlines, identifier generation, ASCII folding, input normalisation, number texts, the HTML
// entity and URI scheme tables, and walkers over link and image targets.
//
// Everything that descends the tree works on trees of any depth; none of it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "varne-core/ast.h"

namespace varne {

// --- Text of inlines ---

// The plain text of an inline list: texts, math sources and code as written, one space for
// every space or break, nothing for raw inlines and notes, and the content of every container
// (citations contribute their content only, quotations get no quotation marks).
SmallString stringify_inlines(std::span<const Inline> inlines);
// The same text appended to `buffer`.
void append_inlines_text(std::span<const Inline> inlines, SmallString& buffer);

// The inlines without formatting: text, math and code become Text; spaces and breaks become
// Text " "; quotations stay (with flattened content); raw inlines and notes are dropped; every
// other container is replaced by its flattened content. Adjacent texts are not merged.
Inlines flatten_inlines(const Inlines& inlines);
// The same, appended to `out`.
void flatten_inlines_into(const Inlines& inlines, Inlines& out);

// --- Identifiers ---

// Lower-cased letters, numbers, "-", "." and "_", words joined by single "-", and everything
// before the first letter cut: "Hello, World!" gives "hello-world", "1. Introduction" gives
// "introduction", "3.14" gives "".
SmallString make_auto_identifier(std::string_view text);

// The GitHub style: lower-cased alphanumerics, marks, "-" and "_" kept, each white-space
// character turned into "-", everything else dropped; no trimming or collapsing.
// " a  b " gives "-a--b-".
SmallString make_gfm_identifier(std::string_view text);
// The per-character step of make_gfm_identifier: appends to `buffer` what each of the
// (already lower-cased) characters contributes.
void push_gfm_identifier_chars(std::u32string_view characters, SmallString& buffer);

// ASCII kept as is, accented Latin letters replaced by their plain lower-case letter, every
// other character dropped ("Ł", "Ø" and "ß" included).
SmallString fold_to_ascii(std::string_view text);

// --- Other text services ---

// Each character of the text that is white space separates two Text pieces; empty pieces are
// kept, so "a  b" gives Text "a", Space, Text "", Space, Text "b" and "" gives one empty Text.
Inlines text_to_inlines(std::string_view text);

// The list without its leading and trailing Space and SoftBreak inlines (LineBreak stays).
Inlines trim_inline_spaces(Inlines inlines);

// Result of normalize_input_text: either a view of the caller's text (nothing needed changing
// but perhaps a leading byte-order mark) or a new text. A borrowed result lives as long as the
// input does.
struct NormalizedText {
    std::variant<std::string_view, std::string> text;

    std::string_view view() const noexcept {
        if (const auto* v = std::get_if<std::string_view>(&text)) return *v;
        return std::get<std::string>(text);
    }
    bool is_borrowed() const noexcept { return std::holds_alternative<std::string_view>(text); }
    std::string to_string() const { return std::string(view()); }
};

// Drops one leading UTF-8 byte-order mark and turns CR LF and lone CR into LF. Without a CR
// the result borrows the input (no copy).
NormalizedText normalize_input_text(std::string_view text);

// The number as text: "0.0" for zero and non-finite values; otherwise the shortest digits that
// read back to the same value, written positionally for decimal exponents -1 to 6 ("0.15",
// "12.5", "1500.0") and as d.ddd "e" exponent outside that range ("1.0e7", "9.9e-2").
SmallString format_float_text(double x);

// Five decimals, rounded to nearest, then trailing zeros and a trailing "." removed: 2.5 gives
// "2.5", 3 gives "3", -0.000001 gives "-0". Infinities give "inf" and "-inf", NaN gives "NaN".
SmallString format_decimal_trimmed(double x);

// --- Byte searches ---

// A set of bytes whose membership test is one table lookup. Searches on hot paths use it in
// place of std::string_view::find_first_of, which calls memchr once per byte of the text.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes) noexcept {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
    }
    constexpr bool contains(char c) const noexcept {
        const auto b = static_cast<unsigned char>(c);
        return ((bits_[b >> 6] >> (b & 63)) & 1) != 0;
    }

private:
    std::uint64_t bits_[4] = {};
};

// The first position at or after `from` whose byte is in `set`; npos when there is none.
constexpr std::size_t find_first_in(std::string_view text, const ByteSet& set, std::size_t from = 0) noexcept {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (set.contains(text[i])) return i;
    }
    return std::string_view::npos;
}

// --- Fixed tables ---

struct HtmlEntity {
    std::string_view name;   // without "&" and ";"
    std::string_view value;  // its replacement, one or two code points in UTF-8
};

// The 2,125 HTML5 named character references, sorted by name bytes.
std::span<const HtmlEntity> html_entities() noexcept;

// The replacement text of a named character reference, matched exactly and case-sensitively
// ("amp" and "AMP" give "&"; "amp;" gives nothing). The view points into a static table.
std::optional<std::string_view> lookup_html_entity(std::string_view name) noexcept;

// The 253 known URI scheme names, sorted by bytes.
std::span<const std::string_view> known_uri_schemes() noexcept;

// Exact, case-sensitive membership in known_uri_schemes().
bool is_known_uri_scheme(std::string_view scheme) noexcept;

// True for a relative reference that names a path next to the document: no scheme, only the
// bytes a URI reference may hold, no ":" in its first segment, not a network-path reference
// ("//host/..."), and a path before any "?" or "#". Packages that keep the document one level
// below their root write such references with "../" in front and read them back without it.
bool is_document_relative_path(std::string_view url) noexcept;

// Equality with ASCII letters compared without case (tag, attribute and format names, URI
// schemes); other bytes compare exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// --- Walkers ---

// Called with each link target (is_link true) or image target (is_link false); the target may
// be changed in place.
using TargetVisitor = std::function<void(Target& target, bool is_link)>;

// Visits every Link and Image in document order. A link or image is visited before its own
// content, so an image inside a link text comes after the link. Descends into every container:
// inline content, citation prefixes and suffixes (before the group's content), notes, block
// quotes, divisions, list items, line-block lines, definition terms and definitions, table and
// figure captions (short then long), table cells (head, each body's head rows then body rows,
// foot) and figure contents.
void walk_inline_targets(Inlines& inlines, const TargetVisitor& visitor);
void walk_block_targets(Blocks& blocks, const TargetVisitor& visitor);

// walk_block_targets restricted to links, or to images.
void for_each_link_target(Blocks& blocks, const std::function<void(Target&)>& callback);
void for_each_image_target(Blocks& blocks, const std::function<void(Target&)>& callback);

}  // namespace varne
