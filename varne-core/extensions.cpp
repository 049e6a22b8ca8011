// Extension names and their lookup.
#include "varne-core/extensions.h"

namespace varne {

// The position of a name is its bit number, so the order must match enum Extension exactly: a
// swapped pair would compile and silently switch on the wrong extension. Too many entries fail to
// compile, but too few leave empty views at the end without any error.
const std::array<std::string_view, kExtensionCount> kExtensionNames = {
    "smart",
    "strikeout",
    "superscript",
    "subscript",
    "pipe_tables",
    "footnotes",
    "task_lists",
    "autolink_bare_uris",
    "tex_math_dollars",
    "fenced_divs",
    "bracketed_spans",
    "hard_line_breaks",
    "raw_html",
    "header_attributes",
    "fenced_code_attributes",
    "inline_code_attributes",
    "link_attributes",
    "attributes",
    "definition_lists",
    "grid_tables",
    "multiline_tables",
    "simple_tables",
    "table_captions",
    "line_blocks",
    "fancy_lists",
    "example_lists",
    "startnum",
    "yaml_metadata_block",
    "varne_title_block",
    "auto_identifiers",
    "gfm_auto_identifiers",
    "ascii_identifiers",
    "mmd_header_identifiers",
    "implicit_header_references",
    "implicit_figures",
    "raw_attribute",
    "inline_notes",
    "native_divs",
    "native_spans",
    "markdown_in_html_blocks",
    "markdown_attribute",
    "raw_tex",
    "citations",
    "table_attributes",
    "blank_before_blockquote",
    "blank_before_header",
    "mark",
    "emoji",
    "alerts",
    "tex_math_single_backslash",
    "tex_math_double_backslash",
    "fenced_code_blocks",
    "backtick_code_blocks",
    "tex_math_gfm",
    "escaped_line_breaks",
    "intraword_underscores",
    "lists_without_preceding_blankline",
    "abbreviations",
    "all_symbols_escapable",
    "angle_brackets_escapable",
    "east_asian_line_breaks",
    "four_space_rule",
    "gutenberg",
    "ignore_line_breaks",
    "latex_macros",
    "literate_haskell",
    "mmd_link_attributes",
    "mmd_title_block",
    "old_dashes",
    "raw_markdown",
    "rebase_relative_paths",
    "short_subsuperscripts",
    "shortcut_reference_links",
    "space_in_atx_header",
    "spaced_reference_links",
    "wikilinks_title_after_pipe",
    "wikilinks_title_before_pipe",
    "styles",
    "native_numbering",
    "empty_paragraphs",
};

// A linear scan over the table. The length limits are those of "mark" (4) and
// "lists_without_preceding_blankline" (33); a new name outside them must widen the check, or it
// could never be found.
std::optional<Extension> extension_from_name(std::string_view name) noexcept {
    // Names are 4 to 33 bytes long; anything else cannot match.
    if (name.size() < 4 || name.size() > 33) return std::nullopt;
    for (std::size_t bit = 0; bit < kExtensionCount; ++bit) {
        const std::string_view candidate = kExtensionNames[bit];
        // The index can be cast directly because table and enum share their order: "mark" is found
        // at index 46, which is Extension::mark.
        if (candidate.size() == name.size() && candidate == name) return static_cast<Extension>(bit);
    }
    // Matching is exact, so "Smart" ends here although "smart" is bit 0.
    return std::nullopt;
}

}  // namespace varne
