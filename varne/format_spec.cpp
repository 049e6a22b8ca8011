// Format specifications and the default and supported extension sets of each format name.
#include "varne/format_spec.h"

#include <initializer_list>

namespace varne {

namespace {

// One row of the lookup tables below: an exact format name and the whole extension set it stands
// for. parse_format_spec draws on these rows twice, first for the set a format starts with and
// then for the set its modifiers are checked against. The name is a view, so it must point at text
// that outlives the table, as the string literals used here do.
struct NamedSet {
    std::string_view name;
    Extensions set;
};

// Builds a set by exclusion, for formats that accept nearly everything. A set made this way grows
// with kExtensionCount: a new extension is accepted by its formats until it is named in the
// excluded list, whereas the sets written with extensions_of leave it out until it is added.
constexpr Extensions all_named_except(std::initializer_list<Extension> excluded) noexcept {
    Extensions e;
    // Fills bits 0 to kExtensionCount - 1 and nothing above them, so the set holds no bit without
    // a named extension.
    for (unsigned bit = 0; bit < kExtensionCount; ++bit) e.set_bit(bit);
    // The removals must follow the fill, which would otherwise set the excluded bits again.
    for (Extension x : excluded) e.clear(x);
    return e;
}

// Members are listed in bit order; names that share a set share one constant.
namespace tables {

using enum Extension;

// clang-format off
constexpr Extensions kGfmDefaults = extensions_of({
    strikeout, pipe_tables, footnotes, task_lists, autolink_bare_uris, tex_math_dollars,
    raw_html, gfm_auto_identifiers, emoji, alerts, backtick_code_blocks, tex_math_gfm});
// Shared by six names whose supported sets are not all the same, so an extension added here should
// also be checked against the supported set of each of them.
constexpr Extensions kIdentifierDefaults = extensions_of({
    auto_identifiers});
constexpr Extensions kOrgDefaults = extensions_of({
    task_lists, auto_identifiers, citations});
constexpr Extensions kHtmlDefaults = extensions_of({
    line_blocks, auto_identifiers, native_divs, native_spans});
constexpr Extensions kEpubDefaults = extensions_of({
    raw_html, native_divs, native_spans});
constexpr Extensions kTypstDefaults = extensions_of({
    smart, citations});
constexpr Extensions kLatexDefaults = extensions_of({
    smart, auto_identifiers, latex_macros});
// There is no ipynb row in kInputDefaultsTable, so this set serves reading as well as writing. It
// holds both auto_identifiers and gfm_auto_identifiers.
constexpr Extensions kIpynbDefaults = extensions_of({
    strikeout, pipe_tables, task_lists, autolink_bare_uris, tex_math_dollars, raw_html,
    auto_identifiers, gfm_auto_identifiers, fenced_code_blocks, backtick_code_blocks,
    intraword_underscores, lists_without_preceding_blankline, all_symbols_escapable,
    shortcut_reference_links, space_in_atx_header});
// Used in both directions, since plain has no input row of its own.
constexpr Extensions kPlainDefaults = extensions_of({
    strikeout, definition_lists, grid_tables, multiline_tables, simple_tables, table_captions,
    fancy_lists, example_lists, startnum, implicit_figures, blank_before_blockquote,
    blank_before_header, intraword_underscores, latex_macros});
// Also the base of kMarkdownInputDefaults, so a change here reaches the reading of markdown and
// opml too. The other input sets are written out in full and do not follow their output sets.
constexpr Extensions kMarkdownDefaults = extensions_of({
    smart, strikeout, superscript, subscript, pipe_tables, footnotes, task_lists,
    tex_math_dollars, fenced_divs, bracketed_spans, raw_html, header_attributes,
    fenced_code_attributes, inline_code_attributes, link_attributes, definition_lists,
    grid_tables, multiline_tables, simple_tables, table_captions, line_blocks, fancy_lists,
    example_lists, startnum, yaml_metadata_block, varne_title_block, auto_identifiers,
    implicit_header_references, implicit_figures, raw_attribute, inline_notes, native_divs,
    native_spans, markdown_in_html_blocks, raw_tex, citations, table_attributes,
    blank_before_blockquote, blank_before_header, fenced_code_blocks, backtick_code_blocks,
    escaped_line_breaks, intraword_underscores, all_symbols_escapable, space_in_atx_header});
constexpr Extensions kDokuwikiDefaults = extensions_of({
    smart});
// Stands for both commonmark and markdown_strict on output. On input they part: commonmark falls
// back to this set, while markdown_strict has its own row.
constexpr Extensions kRawHtmlDefaults = extensions_of({
    raw_html});
constexpr Extensions kCommonmarkXDefaults = extensions_of({
    smart, strikeout, superscript, subscript, pipe_tables, footnotes, task_lists,
    tex_math_dollars, fenced_divs, bracketed_spans, raw_html, header_attributes,
    fenced_code_attributes, inline_code_attributes, link_attributes, attributes,
    definition_lists, fancy_lists, gfm_auto_identifiers, implicit_header_references,
    raw_attribute, emoji, alerts, backtick_code_blocks});
constexpr Extensions kMarkdownMmdDefaults = extensions_of({
    superscript, subscript, pipe_tables, footnotes, tex_math_dollars, raw_html, definition_lists,
    auto_identifiers, mmd_header_identifiers, implicit_header_references, implicit_figures,
    raw_attribute, markdown_attribute, backtick_code_blocks, intraword_underscores});
constexpr Extensions kMarkdownGithubDefaults = extensions_of({
    strikeout, pipe_tables, footnotes, task_lists, autolink_bare_uris, raw_html,
    auto_identifiers, gfm_auto_identifiers, emoji, alerts, fenced_code_blocks,
    backtick_code_blocks, intraword_underscores});
constexpr Extensions kMarkdownPhpextraDefaults = extensions_of({
    pipe_tables, footnotes, raw_html, header_attributes, link_attributes, definition_lists,
    markdown_attribute, fenced_code_blocks, intraword_underscores});

// Output defaults, and input defaults of the names kInputDefaultsTable does not list. Every
// other name defaults to the empty set.
constexpr NamedSet kDefaultsTable[] = {
    {"gfm", kGfmDefaults},
    {"rst", kIdentifierDefaults}, {"man", kIdentifierDefaults}, {"odt", kIdentifierDefaults},
    {"docx", kIdentifierDefaults}, {"asciidoc", kIdentifierDefaults},
    {"mediawiki", kIdentifierDefaults},
    {"org", kOrgDefaults},
    {"html", kHtmlDefaults}, {"html5", kHtmlDefaults}, {"html4", kHtmlDefaults},
    {"epub", kEpubDefaults}, {"epub2", kEpubDefaults}, {"epub3", kEpubDefaults},
    {"typst", kTypstDefaults},
    {"latex", kLatexDefaults}, {"beamer", kLatexDefaults},
    {"ipynb", kIpynbDefaults},
    {"plain", kPlainDefaults},
    {"markdown", kMarkdownDefaults},
    {"dokuwiki", kDokuwikiDefaults},
    {"commonmark", kRawHtmlDefaults}, {"markdown_strict", kRawHtmlDefaults},
    {"commonmark_x", kCommonmarkXDefaults},
    {"markdown_mmd", kMarkdownMmdDefaults},
    {"markdown_github", kMarkdownGithubDefaults},
    {"markdown_phpextra", kMarkdownPhpextraDefaults},
};

// Names whose input default differs from their output default.
constexpr Extensions kGfmInputDefaults = extensions_of({
    strikeout, pipe_tables, footnotes, task_lists, autolink_bare_uris, tex_math_dollars,
    raw_html, yaml_metadata_block, gfm_auto_identifiers, emoji, alerts, backtick_code_blocks,
    tex_math_gfm});
// Markdown reads with two extensions more than it writes with.
constexpr Extensions kMarkdownInputDefaults =
    extensions_union(kMarkdownDefaults, extensions_of({latex_macros, shortcut_reference_links}));
// The output set plus yaml_metadata_block. The two lists are separate, so a change meant for both
// directions has to be made in each.
constexpr Extensions kCommonmarkXInputDefaults = extensions_of({
    smart, strikeout, superscript, subscript, pipe_tables, footnotes, task_lists,
    tex_math_dollars, fenced_divs, bracketed_spans, raw_html, header_attributes,
    fenced_code_attributes, inline_code_attributes, link_attributes, attributes,
    definition_lists, fancy_lists, yaml_metadata_block, gfm_auto_identifiers,
    implicit_header_references, raw_attribute, emoji, alerts, backtick_code_blocks});
// Everything in kMarkdownMmdDefaults plus seven extensions that are on for reading alone, among
// them mmd_title_block and mmd_link_attributes.
constexpr Extensions kMarkdownMmdInputDefaults = extensions_of({
    superscript, subscript, pipe_tables, footnotes, tex_math_dollars, raw_html, definition_lists,
    auto_identifiers, mmd_header_identifiers, implicit_header_references, implicit_figures,
    raw_attribute, markdown_attribute, tex_math_double_backslash, backtick_code_blocks,
    intraword_underscores, all_symbols_escapable, mmd_link_attributes, mmd_title_block,
    short_subsuperscripts, shortcut_reference_links, spaced_reference_links});
constexpr Extensions kMarkdownStrictInputDefaults = extensions_of({
    raw_html, shortcut_reference_links, spaced_reference_links});
// Adds four extensions to the output set: lists_without_preceding_blankline,
// all_symbols_escapable, shortcut_reference_links and space_in_atx_header.
constexpr Extensions kMarkdownGithubInputDefaults = extensions_of({
    strikeout, pipe_tables, footnotes, task_lists, autolink_bare_uris, raw_html,
    auto_identifiers, gfm_auto_identifiers, emoji, alerts, fenced_code_blocks,
    backtick_code_blocks, intraword_underscores, lists_without_preceding_blankline,
    all_symbols_escapable, shortcut_reference_links, space_in_atx_header});
// Adds abbreviations, shortcut_reference_links and spaced_reference_links to the output set.
constexpr Extensions kMarkdownPhpextraInputDefaults = extensions_of({
    pipe_tables, footnotes, raw_html, header_attributes, link_attributes, definition_lists,
    markdown_attribute, fenced_code_blocks, intraword_underscores, abbreviations,
    shortcut_reference_links, spaced_reference_links});

// A row here replaces the output default outright; the two sets are not merged. opml has no row in
// kDefaultsTable, so it starts empty as an output format but with the Markdown set as an input
// format.
constexpr NamedSet kInputDefaultsTable[] = {
    {"gfm", kGfmInputDefaults},
    {"opml", kMarkdownInputDefaults},  // its notes are Markdown
    {"markdown", kMarkdownInputDefaults},
    {"commonmark_x", kCommonmarkXInputDefaults},
    {"markdown_mmd", kMarkdownMmdInputDefaults},
    {"markdown_strict", kMarkdownStrictInputDefaults},
    {"markdown_github", kMarkdownGithubInputDefaults},
    {"markdown_phpextra", kMarkdownPhpextraInputDefaults},
};

// Names absent from kSupportedTable accept any named extension as a modifier.
constexpr Extensions kCommonmarkSupported = extensions_of({
    smart, strikeout, superscript, subscript, pipe_tables, footnotes, task_lists,
    autolink_bare_uris, tex_math_dollars, fenced_divs, bracketed_spans, hard_line_breaks,
    raw_html, attributes, definition_lists, fancy_lists, yaml_metadata_block,
    gfm_auto_identifiers, ascii_identifiers, implicit_header_references, implicit_figures,
    raw_attribute, emoji, alerts, tex_math_gfm, east_asian_line_breaks, rebase_relative_paths,
    wikilinks_title_after_pipe, wikilinks_title_before_pipe});
constexpr Extensions kRstSupported = extensions_of({
    smart, auto_identifiers, gfm_auto_identifiers, ascii_identifiers, east_asian_line_breaks,
    literate_haskell});
constexpr Extensions kOdtSupported = extensions_of({
    auto_identifiers, gfm_auto_identifiers, ascii_identifiers, east_asian_line_breaks,
    native_numbering, empty_paragraphs});
constexpr Extensions kOrgSupported = extensions_of({
    smart, task_lists, fancy_lists, auto_identifiers, gfm_auto_identifiers, ascii_identifiers,
    citations, east_asian_line_breaks});
constexpr Extensions kIdentifierSupported = extensions_of({
    auto_identifiers, gfm_auto_identifiers, ascii_identifiers, east_asian_line_breaks});
// The names that use this set have no default row, so they start empty and accept a single
// modifier: "csv+east_asian_line_breaks" parses, "csv+smart" is an error.
constexpr Extensions kLineBreakSupported = extensions_of({
    east_asian_line_breaks});
// Shared by the html and epub names although their defaults differ: auto_identifiers is on from
// the start for html, while epub needs "epub+auto_identifiers".
constexpr Extensions kHtmlSupported = extensions_of({
    smart, task_lists, tex_math_dollars, raw_html, line_blocks, auto_identifiers,
    gfm_auto_identifiers, ascii_identifiers, native_divs, native_spans, raw_tex,
    tex_math_single_backslash, tex_math_double_backslash, east_asian_line_breaks,
    literate_haskell, empty_paragraphs});
constexpr Extensions kLatexSupported = extensions_of({
    smart, task_lists, auto_identifiers, gfm_auto_identifiers, ascii_identifiers, raw_tex,
    east_asian_line_breaks, latex_macros, literate_haskell, empty_paragraphs});
constexpr Extensions kTypstSupported = extensions_of({
    smart, citations, east_asian_line_breaks});
constexpr Extensions kDokuwikiSupported = extensions_of({
    smart, tex_math_dollars, raw_html, auto_identifiers, gfm_auto_identifiers, ascii_identifiers,
    east_asian_line_breaks});
constexpr Extensions kMediawikiSupported = extensions_of({
    smart, auto_identifiers, gfm_auto_identifiers, ascii_identifiers, east_asian_line_breaks});
constexpr Extensions kDocxSupported = extensions_of({
    auto_identifiers, gfm_auto_identifiers, ascii_identifiers, citations, east_asian_line_breaks,
    styles, native_numbering, empty_paragraphs});
// Differs from kMarkdownSupported in one extension: raw_markdown is accepted for ipynb and refused
// for the Markdown names.
constexpr Extensions kIpynbSupported = all_named_except({
    attributes, tex_math_gfm, styles, native_numbering, empty_paragraphs});
constexpr Extensions kMarkdownSupported = all_named_except({
    attributes, tex_math_gfm, raw_markdown, styles, native_numbering, empty_paragraphs});

// Limits which modifiers a name takes, in either direction and for "+" and "-" alike. Giving a
// name its first row here turns it from accepting every named extension into accepting just the
// listed ones.
constexpr NamedSet kSupportedTable[] = {
    {"gfm", kCommonmarkSupported}, {"commonmark", kCommonmarkSupported},
    {"commonmark_x", kCommonmarkSupported},
    {"rst", kRstSupported},
    {"odt", kOdtSupported},
    {"org", kOrgSupported},
    {"man", kIdentifierSupported}, {"asciidoc", kIdentifierSupported},
    {"csv", kLineBreakSupported}, {"tsv", kLineBreakSupported}, {"rtf", kLineBreakSupported},
    {"native", kLineBreakSupported}, {"revealjs", kLineBreakSupported},
    {"jira", kLineBreakSupported}, {"json", kLineBreakSupported},
    {"html", kHtmlSupported}, {"html4", kHtmlSupported}, {"html5", kHtmlSupported},
    {"epub", kHtmlSupported}, {"epub2", kHtmlSupported}, {"epub3", kHtmlSupported},
    {"latex", kLatexSupported}, {"beamer", kLatexSupported},
    {"typst", kTypstSupported},
    {"dokuwiki", kDokuwikiSupported},
    {"mediawiki", kMediawikiSupported},
    {"docx", kDocxSupported},
    {"ipynb", kIpynbSupported},
    {"plain", kMarkdownSupported}, {"markdown", kMarkdownSupported}, {"opml", kMarkdownSupported},
    {"markdown_mmd", kMarkdownSupported}, {"markdown_github", kMarkdownSupported},
    {"markdown_strict", kMarkdownSupported}, {"markdown_phpextra", kMarkdownSupported},
};

// clang-format on

}  // namespace tables

// Linear search by exact, case-sensitive name; the first matching row wins, so a second row with
// the same name would never be reached. The result points into the table itself, or is null when
// the name is not listed.
template <std::size_t N>
const NamedSet* find_set(const NamedSet (&table)[N], std::string_view name) noexcept {
    for (const NamedSet& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

using DefaultsFn = Extensions (*)(std::string_view) noexcept;

// Splits a specification into a base name and signed modifiers, then applies them to the defaults
// from left to right. For output, "markdown-smart+emoji" has its first sign at 8, giving the base
// "markdown"; "smart" is cleared from the default set, then "emoji" is set. The first bad modifier
// ends the parse with an error, and no partial result is returned.
Result<FormatSpec> parse_format_spec(std::string_view spec, DefaultsFn defaults_of_name) {
    constexpr std::string_view kSigns = "+-";
    // Without a sign, pos is npos: substr(0, npos) then takes the whole text as the base and the
    // loop below does not run.
    std::size_t pos = spec.find_first_of(kSigns);
    const std::string_view base = spec.substr(0, pos);
    // A base name found in no table is not an error here; it starts with the empty set.
    FormatSpec result{std::string(base), defaults_of_name(base)};
    // Modifiers alone are tested against this set, not the defaults. gfm starts with
    // backtick_code_blocks, which its supported set does not list, so "gfm-backtick_code_blocks"
    // is refused.
    const std::optional<Extensions> supported = supported_extensions_for(base);

    while (pos != std::string_view::npos) {
        const bool add = spec[pos] == '+';
        // The search starts after the current sign, so the name is the text between two signs. In
        // "markdown-smart+emoji", pos 8 and next 14 give a length of 14 - 8 - 1 = 5, "smart".
        const std::size_t next = spec.find_first_of(kSigns, pos + 1);
        // An empty name (a sign at the end, or two in a row) is a modifier like any other and
        // fails the lookup below.
        const std::string_view ext_name =
            spec.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
        const std::optional<Extension> ext = extension_from_name(ext_name);
        // A name without a supported set can fail just on an unknown extension. With a set, an
        // unknown extension and a known but unlisted one give the same error, which also carries
        // the format name.
        if (!supported) {
            if (!ext) return ConvertError(ConvertError::UnknownExtension, std::string(ext_name));
        } else if (!ext || !supported->has(*ext)) {
            return ConvertError::extension_not_supported(std::string(ext_name), std::string(base));
        }
        // When an extension is named twice, the later modifier wins: "gfm+smart-smart" ends with
        // smart off.
        if (add) {
            result.extensions.set(*ext);
        } else {
            result.extensions.clear(*ext);
        }
        // After the last modifier next is npos, which ends the loop.
        pos = next;
    }
    return result;
}

}  // namespace

Extensions default_extensions_for(std::string_view name) noexcept {
    const NamedSet* found = find_set(tables::kDefaultsTable, name);
    // An unlisted name yields the empty set, so callers cannot tell it from a format that has no
    // defaults.
    return found ? found->set : Extensions{};
}

Extensions default_input_extensions_for(std::string_view name) noexcept {
    const NamedSet* found = find_set(tables::kInputDefaultsTable, name);
    // The fallback keeps kInputDefaultsTable down to the exceptions: "html" has no row there and
    // reads with its output defaults.
    return found ? found->set : default_extensions_for(name);
}

// Nothing and an empty set mean opposite things to parse_format_spec: nothing lets every named
// extension through, while an empty set would refuse them all.
std::optional<Extensions> supported_extensions_for(std::string_view name) noexcept {
    const NamedSet* found = find_set(tables::kSupportedTable, name);
    if (!found) return std::nullopt;
    return found->set;
}

// Differs from parse_input_format_spec in the starting set alone; splitting, checks and errors are
// shared.
Result<FormatSpec> parse_output_format_spec(std::string_view spec) {
    return parse_format_spec(spec, default_extensions_for);
}

Result<FormatSpec> parse_input_format_spec(std::string_view spec) {
    return parse_format_spec(spec, default_input_extensions_for);
}

}  // namespace varne
