/*
 * Pins down how a specification such as "gfm+smart" is split into a base name and a set of
 * extensions, and what the per-name extension tables hold. The parse tests compare each result
 * with a set built from the matching default lookup, so they check the modifiers and not the
 * tables. The failure tests check which modifier is reported and in what words. The tables have
 * their own tests at the end: set sizes first, then chosen members, since a right size can still
 * hide a wrong member.
 */
#include "varne/format_spec.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace varne {
namespace {

using enum Extension;

// The set is stored as two words, so its size is the sum of the set bits in both.
int count(Extensions e) {
    return std::popcount(e.words[0]) + std::popcount(e.words[1]);
}

// base is a by-value copy, so the caller's set stays as it was. Additions run before removals: an
// extension named in both lists would end up absent.
Extensions adjusted(Extensions base, std::initializer_list<Extension> added,
                    std::initializer_list<Extension> removed) {
    for (Extension x : added) base.set(x);
    for (Extension x : removed) base.clear(x);
    return base;
}

using Parser = Result<FormatSpec> (*)(std::string_view);

// One row of the parse table. The two lists refer to arrays that live as long as the table built
// around them, so copying a row to somewhere that outlives the table would leave them dangling.
struct ParseCase {
    std::string_view spec;
    bool input;
    std::string_view name;
    std::initializer_list<Extension> added;  // relative to the base name's default set
    std::initializer_list<Extension> removed;
};

// Modifiers apply from left to right and the last one for an extension wins: "gfm-smart+smart"
// ends with smart on, "gfm+smart-smart" with it off. Adding a member that is already there changes
// nothing, which is why "gfm+strikeout" expects the bare default set.
TEST(FormatSpec, ParsesModifiersOntoTheDefaultSet) {
    const ParseCase cases[] = {
        {"gfm+smart", false, "gfm", {smart}, {}},
        {"gfm+strikeout", false, "gfm", {}, {}},
        {"gfm-strikeout", true, "gfm", {}, {strikeout}},
        {"gfm+smart-smart", false, "gfm", {}, {smart}},
        {"gfm-smart+smart", false, "gfm", {smart}, {}},
        {"html-native_divs+raw_tex-line_blocks", false, "html", {raw_tex}, {native_divs, line_blocks}},
        {"markdown-smart+mark", true, "markdown", {mark}, {smart}},
        {"markdown-smart+mark", false, "markdown", {mark}, {smart}},
        {"csv+east_asian_line_breaks", true, "csv", {east_asian_line_breaks}, {}},
        {"ipynb+mark+raw_markdown", false, "ipynb", {mark, raw_markdown}, {}},
        {"docx+styles-auto_identifiers", false, "docx", {styles}, {auto_identifiers}},
        // Names without a supported set accept every named extension.
        {"nosuchformat+mark+styles", false, "nosuchformat", {mark, styles}, {}},
        {"HTML+mark", false, "HTML", {mark}, {}},
        {"+smart", true, "", {smart}, {}},
        {"-smart", false, "", {}, {}},
        {"", false, "", {}, {}},
        {"", true, "", {}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + (c.input ? " (input)" : " (output)"));
        const Parser parse = c.input ? parse_input_format_spec : parse_output_format_spec;
        // The starting set must come from the same direction as the parser, because the two
        // defaults can differ for one name. The empty name starts from an empty set, so "+smart"
        // yields just smart.
        const Extensions base =
            c.input ? default_input_extensions_for(c.name) : default_extensions_for(c.name);
        Result<FormatSpec> r = parse(c.spec);
        // A failed parse has no FormatSpec to look into, so this assertion has to come before the
        // reads through r. It also ends the test at the first row that fails to parse.
        ASSERT_TRUE(r.ok()) << convert_error_message(r.error());
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->extensions, adjusted(base, c.added, c.removed));
    }
}

TEST(FormatSpec, InputAndOutputStartFromDifferentDefaults) {
    Result<FormatSpec> in = parse_input_format_spec("markdown");
    Result<FormatSpec> out = parse_output_format_spec("markdown");
    ASSERT_TRUE(in.ok() && out.ok());
    EXPECT_EQ(in->extensions, default_input_extensions_for("markdown"));
    EXPECT_EQ(out->extensions, default_extensions_for("markdown"));
    // latex_macros is one of the members that separate the two sets. Without these two checks the
    // test would still pass if both lookups returned the same set.
    EXPECT_TRUE(in->extensions.has(latex_macros));
    EXPECT_FALSE(out->extensions.has(latex_macros));
}

struct FailCase {
    std::string_view spec;
    ConvertError expected;
};

// Parsing stops at the first modifier that fails: "gfm+smart+mark+foo" reports mark, and foo goes
// unmentioned. A base name with a supported set gives an error carrying both extension and format;
// one without gives UnknownExtension with the extension alone. A sign with no name after it is a
// bad modifier too, so "html+-smart" fails on the empty name.
TEST(FormatSpec, FirstBadModifierFailsTheParse) {
    const ConvertError::Kind unknown = ConvertError::UnknownExtension;
    const auto not_supported = ConvertError::extension_not_supported;
    const FailCase cases[] = {
        {"gfm+mark", not_supported("mark", "gfm")},
        {"gfm+Smart", not_supported("Smart", "gfm")},
        {"gfm-backtick_code_blocks", not_supported("backtick_code_blocks", "gfm")},
        {"commonmark_x-header_attributes", not_supported("header_attributes", "commonmark_x")},
        {"html-foo", not_supported("foo", "html")},
        {"csv-foo", not_supported("foo", "csv")},
        {"json+smart", not_supported("smart", "json")},
        {"markdown+raw_markdown", not_supported("raw_markdown", "markdown")},
        {"ipynb-styles", not_supported("styles", "ipynb")},
        {"html+", not_supported("", "html")},
        {"html+-smart", not_supported("", "html")},
        {"gfm+smart+mark+foo", not_supported("mark", "gfm")},
        {"nosuchformat-foo", ConvertError(unknown, "foo")},
        {"nosuchformat+foo+bar", ConvertError(unknown, "foo")},
        {"Gfm+smart+", ConvertError(unknown, "")},
        {"-foo", ConvertError(unknown, "foo")},
        {"+", ConvertError(unknown, "")},
    };
    for (const FailCase& c : cases) {
        // Both parsers must give the same error for a row, whatever their default sets are.
        for (const Parser parse : {parse_input_format_spec, parse_output_format_spec}) {
            SCOPED_TRACE(std::string(c.spec));
            Result<FormatSpec> r = parse(c.spec);
            ASSERT_FALSE(r.ok()) << r->name;
            EXPECT_EQ(r.error(), c.expected) << convert_error_message(r.error());
        }
    }
}

TEST(FormatSpec, NotSupportedMessageNamesTheFormatTwice) {
    Result<FormatSpec> r = parse_output_format_spec("gfm+mark");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(convert_error_message(r.error()),
              "The extension 'mark' is not supported for gfm.\n"
              "Use --list-extensions=gfm to list supported extensions.");
}

// The specification grows to 600,009 characters. The last loop step has i = 99999, an odd number,
// so it appends "-smart" and smart ends up off. A parser that called itself once per modifier
// could run out of stack on such input.
TEST(FormatSpec, LongSpecificationParses) {
    std::string spec = "gfm";
    for (int i = 0; i < 100000; ++i) spec += (i % 2 == 0) ? "+smart" : "-smart";
    spec += "+emoji";
    Result<FormatSpec> r = parse_output_format_spec(spec);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->extensions.has(smart));
}

// Member counts of every listed name, counted independently from the format tables; a
// transcription slip in one set shows up here.
struct CountCase {
    std::string_view name;
    int output_defaults;
    int input_defaults;
    int supported;  // -1: no supported set
};

// Lookups match names exactly: "Markdown" and "gfm " with its trailing space count as unknown. The
// two directions can lie far apart, as for opml, which has no output defaults but 47 input
// defaults.
TEST(FormatSpec, SetSizesPerName) {
    const CountCase cases[] = {
        {"gfm", 12, 13, 29},
        {"commonmark", 1, 1, 29},
        {"commonmark_x", 24, 25, 29},
        {"markdown", 45, 47, 74},
        {"markdown_mmd", 15, 22, 74},
        {"markdown_strict", 1, 3, 74},
        {"markdown_github", 13, 17, 74},
        {"markdown_phpextra", 9, 12, 74},
        {"opml", 0, 47, 74},
        {"plain", 14, 14, 74},
        {"ipynb", 15, 15, 75},
        {"rst", 1, 1, 6},
        {"man", 1, 1, 4},
        {"asciidoc", 1, 1, 4},
        {"odt", 1, 1, 6},
        {"docx", 1, 1, 8},
        {"mediawiki", 1, 1, 5},
        {"org", 3, 3, 8},
        {"html", 4, 4, 16},
        {"html4", 4, 4, 16},
        {"html5", 4, 4, 16},
        {"epub", 3, 3, 16},
        {"epub2", 3, 3, 16},
        {"epub3", 3, 3, 16},
        {"typst", 2, 2, 3},
        {"latex", 3, 3, 10},
        {"beamer", 3, 3, 10},
        {"dokuwiki", 1, 1, 7},
        {"csv", 0, 0, 1},
        {"tsv", 0, 0, 1},
        {"rtf", 0, 0, 1},
        {"native", 0, 0, 1},
        {"revealjs", 0, 0, 1},
        {"jira", 0, 0, 1},
        {"json", 0, 0, 1},
        {"", 0, 0, -1},
        {"nosuchformat", 0, 0, -1},
        {"Markdown", 0, 0, -1},
        {"gfm ", 0, 0, -1},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(count(default_extensions_for(c.name)), c.output_defaults);
        EXPECT_EQ(count(default_input_extensions_for(c.name)), c.input_defaults);
        const std::optional<Extensions> supported = supported_extensions_for(c.name);
        // The -1 keeps a name without a supported set apart from one whose set is empty, which
        // would count 0.
        EXPECT_EQ(supported ? count(*supported) : -1, c.supported);
    }
}

struct MemberCase {
    std::string_view name;
    Extensions (*set_of)(std::string_view) noexcept;
    Extension member;
    bool present;
};

// Gives the supported lookup the plain return type that MemberCase::set_of needs. A name without a
// supported set reads as an empty set here; SetSizesPerName is where the two are told apart.
Extensions supported_set(std::string_view name) noexcept {
    return supported_extensions_for(name).value_or(Extensions{});
}

// Sizes alone miss a swap of one member for another. The gfm rows show the use:
// yaml_metadata_block is absent from the 12 output defaults and present among the 13 input
// defaults.
TEST(FormatSpec, SpotCheckedMembers) {
    const auto out = default_extensions_for;
    const auto in = default_input_extensions_for;
    const auto sup = supported_set;
    const MemberCase cases[] = {
        {"gfm", out, tex_math_gfm, true},
        {"gfm", out, yaml_metadata_block, false},
        {"gfm", in, yaml_metadata_block, true},
        {"gfm", sup, backtick_code_blocks, false},
        {"gfm", sup, wikilinks_title_before_pipe, true},
        {"commonmark_x", out, attributes, true},
        {"commonmark_x", in, yaml_metadata_block, true},
        {"markdown", out, space_in_atx_header, true},
        {"markdown", out, shortcut_reference_links, false},
        {"markdown", in, shortcut_reference_links, true},
        {"markdown_mmd", out, tex_math_double_backslash, false},
        {"markdown_mmd", in, tex_math_double_backslash, true},
        {"markdown_mmd", in, mmd_title_block, true},
        {"markdown_phpextra", in, abbreviations, true},
        {"markdown_github", in, lists_without_preceding_blankline, true},
        {"opml", in, latex_macros, true},
        {"plain", out, latex_macros, true},
        {"plain", sup, raw_markdown, false},
        {"plain", sup, mark, true},
        {"ipynb", sup, raw_markdown, true},
        {"ipynb", sup, attributes, false},
        {"ipynb", out, lists_without_preceding_blankline, true},
        {"html4", out, native_spans, true},
        {"epub3", out, raw_html, true},
        {"beamer", out, latex_macros, true},
        {"typst", out, citations, true},
        {"dokuwiki", out, smart, true},
        {"docx", sup, styles, true},
        {"odt", sup, styles, false},
        {"odt", sup, native_numbering, true},
        {"epub2", sup, tex_math_single_backslash, true},
        {"latex", sup, empty_paragraphs, true},
        {"rst", sup, literate_haskell, true},
        {"org", sup, fancy_lists, true},
        {"asciidoc", out, auto_identifiers, true},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " bit " + std::to_string(static_cast<int>(c.member)));
        EXPECT_EQ(c.set_of(c.name).has(c.member), c.present);
    }
}

}  // namespace
}  // namespace varne
