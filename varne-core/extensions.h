// Extensions: the set of named syntax extensions (128 bits, 80 of them named).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varne {

// The named extensions with their fixed bit numbers.
enum class Extension : std::uint8_t {
    // Each number is both a bit position in Extensions and an index into kExtensionNames, so
    // renumbering a member means moving its name as well.
    smart = 0,
    strikeout = 1,
    superscript = 2,
    subscript = 3,
    pipe_tables = 4,
    footnotes = 5,
    task_lists = 6,
    autolink_bare_uris = 7,
    tex_math_dollars = 8,
    fenced_divs = 9,
    bracketed_spans = 10,
    hard_line_breaks = 11,
    raw_html = 12,
    header_attributes = 13,
    fenced_code_attributes = 14,
    inline_code_attributes = 15,
    link_attributes = 16,
    attributes = 17,
    definition_lists = 18,
    grid_tables = 19,
    multiline_tables = 20,
    simple_tables = 21,
    table_captions = 22,
    line_blocks = 23,
    fancy_lists = 24,
    example_lists = 25,
    startnum = 26,
    yaml_metadata_block = 27,
    varne_title_block = 28,
    auto_identifiers = 29,
    gfm_auto_identifiers = 30,
    ascii_identifiers = 31,
    mmd_header_identifiers = 32,
    implicit_header_references = 33,
    implicit_figures = 34,
    raw_attribute = 35,
    inline_notes = 36,
    native_divs = 37,
    native_spans = 38,
    markdown_in_html_blocks = 39,
    markdown_attribute = 40,
    raw_tex = 41,
    citations = 42,
    table_attributes = 43,
    blank_before_blockquote = 44,
    blank_before_header = 45,
    mark = 46,
    emoji = 47,
    alerts = 48,
    tex_math_single_backslash = 49,
    tex_math_double_backslash = 50,
    fenced_code_blocks = 51,
    backtick_code_blocks = 52,
    tex_math_gfm = 53,
    escaped_line_breaks = 54,
    intraword_underscores = 55,
    lists_without_preceding_blankline = 56,
    abbreviations = 57,
    all_symbols_escapable = 58,
    angle_brackets_escapable = 59,
    east_asian_line_breaks = 60,
    four_space_rule = 61,
    gutenberg = 62,
    ignore_line_breaks = 63,
    // From here on the bits lie in the second word: 64 / 64 is word 1 and 64 % 64 is its bit 0.
    latex_macros = 64,
    literate_haskell = 65,
    mmd_link_attributes = 66,
    mmd_title_block = 67,
    old_dashes = 68,
    raw_markdown = 69,
    rebase_relative_paths = 70,
    short_subsuperscripts = 71,
    shortcut_reference_links = 72,
    space_in_atx_header = 73,
    spaced_reference_links = 74,
    wikilinks_title_after_pipe = 75,
    wikilinks_title_before_pipe = 76,
    styles = 77,
    native_numbering = 78,
    // The highest named bit; kExtensionCount must stay one above it.
    empty_paragraphs = 79,
};

// Sizes the name table and bounds the search in extension_from_name, so it has to grow with each
// new member. It may not pass 128, the number of bits a set can hold.
inline constexpr std::size_t kExtensionCount = 80;

// Names indexed by bit number; names match exactly (lower case, underscores).
extern const std::array<std::string_view, kExtensionCount> kExtensionNames;

// A plain value type: bit b is kept in words[b / 64] at position b % 64, and a default set is
// empty. Bits 80 to 127 have no name but can still be set, read and compared by number.
struct Extensions {
    std::uint64_t words[2] = {0, 0};

    constexpr bool has(Extension e) const noexcept { return has_bit(static_cast<unsigned>(e)); }
    // Bit 70 is read from words[1] at position 6. The range test comes first, so a number of 128
    // or more reads as absent and never indexes past the array.
    constexpr bool has_bit(unsigned bit) const noexcept {
        return bit < 128 && ((words[bit / 64] >> (bit % 64)) & 1u) != 0;
    }
    constexpr void set(Extension e) noexcept { set_bit(static_cast<unsigned>(e)); }
    constexpr void clear(Extension e) noexcept { clear_bit(static_cast<unsigned>(e)); }
    // Setting a bit twice changes nothing, and a number of 128 or more is ignored.
    constexpr void set_bit(unsigned bit) noexcept {
        // The one must be 64 bits wide, since shifting a 32-bit one by 32 or more is undefined.
        if (bit < 128) words[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    constexpr void clear_bit(unsigned bit) noexcept {
        // The inverted mask keeps the other 63 bits of the word as they were.
        if (bit < 128) words[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
    }
    // Compares both words whole, so two sets that differ only in an unnamed bit are unequal.
    constexpr bool operator==(const Extensions&) const = default;
};

// The bit number of an extension name, or nothing for any other text.
std::optional<Extension> extension_from_name(std::string_view name) noexcept;

// Takes copies and returns a new set; unnamed bits are carried over like named ones.
constexpr Extensions extensions_union(Extensions a, Extensions b) noexcept {
    return Extensions{{a.words[0] | b.words[0], a.words[1] | b.words[1]}};
}

// Unnamed bits count too: a set holding only bit 100 is not empty.
constexpr bool extensions_is_empty(Extensions e) noexcept { return e.words[0] == 0 && e.words[1] == 0; }

// A set built from a list of members.
constexpr Extensions extensions_of(std::initializer_list<Extension> members) noexcept {
    Extensions e;
    // A repeated member does no harm, since set() only ors its bit in.
    for (Extension m : members) e.set(m);
    return e;
}

}  // namespace varne
