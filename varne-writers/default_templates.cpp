// The built-in templates of the text writers (the files under templates/), each ending with one
// line feed.
#include "varne-writers/default_templates.h"

#include "varne-writers/default_template_texts.h"

namespace varne {

namespace {

// Gives each text output format its built-in template as a view of a constant embedded in the
// program. One small function per format returns the view, so that it can stand in a writer's
// operation table, and default_template_for reaches the same functions by format name. Nothing is
// allocated or changed at run time, so the calls depend on no order.
constexpr std::string_view kMarkdownTemplate = embedded::kMarkdownTemplate;

constexpr std::string_view kManTemplate = embedded::kManTemplate;

constexpr std::string_view kRstTemplate = embedded::kRstTemplate;

constexpr std::string_view kPlainTemplate = embedded::kPlainTemplate;

constexpr std::string_view kAsciidocTemplate = embedded::kAsciidocTemplate;

constexpr std::string_view kOrgTemplate = embedded::kOrgTemplate;

constexpr std::string_view kOpmlTemplate = embedded::kOpmlTemplate;

constexpr std::string_view kRtfTemplate = embedded::kRtfTemplate;

constexpr std::string_view kTypstTemplate = embedded::kTypstTemplate;

constexpr std::string_view kLatexTemplate = embedded::kLatexTemplate;

constexpr std::string_view kHtmlTemplate = embedded::kHtmlTemplate;

}  // namespace

// The result always holds a value. The optional type is kept because it must match the function
// pointer type in default_template_for's table.
std::optional<std::string_view> markdown_default_template() {
    return kMarkdownTemplate;
}
std::optional<std::string_view> man_default_template() {
    return kManTemplate;
}
std::optional<std::string_view> rst_default_template() {
    return kRstTemplate;
}
std::optional<std::string_view> plain_default_template() {
    return kPlainTemplate;
}
std::optional<std::string_view> asciidoc_default_template() {
    return kAsciidocTemplate;
}
std::optional<std::string_view> org_default_template() {
    return kOrgTemplate;
}
std::optional<std::string_view> opml_default_template() {
    return kOpmlTemplate;
}
std::optional<std::string_view> rtf_default_template() {
    return kRtfTemplate;
}
std::optional<std::string_view> typst_default_template() {
    return kTypstTemplate;
}
std::optional<std::string_view> latex_default_template() {
    return kLatexTemplate;
}
std::optional<std::string_view> html_default_template() {
    return kHtmlTemplate;
}

// The whole name is compared, case included: "gfm" finds the Markdown template, while "GFM" or
// "markdown" finds nothing.
std::optional<std::string_view> default_template_for(std::string_view output_name) {
    struct Entry {
        std::string_view name;
        std::optional<std::string_view> (*get)();
    };
    // "html" and "html5" share one function and so give the same text. A new format needs an entry
    // here as well as its own function, or the lookup by name will not find it.
    static constexpr Entry kEntries[] = {
        {"gfm", markdown_default_template},      {"man", man_default_template},
        {"rst", rst_default_template},           {"plain", plain_default_template},
        {"asciidoc", asciidoc_default_template}, {"org", org_default_template},
        {"opml", opml_default_template},         {"rtf", rtf_default_template},
        {"typst", typst_default_template},       {"latex", latex_default_template},
        {"html", html_default_template},         {"html5", html_default_template},
    };
    for (const Entry& e : kEntries) {
        if (e.name == output_name) return e.get();
    }
    return std::nullopt;
}

}  // namespace varne
