// The built-in templates of the text writers, one operation per format, usable directly as a
// writer table's default_template operation. Each returns the same constant text on every call.
#pragma once

#include <optional>
#include <string_view>

namespace varne {

std::optional<std::string_view> markdown_default_template();  // gfm
std::optional<std::string_view> man_default_template();
std::optional<std::string_view> rst_default_template();
std::optional<std::string_view> plain_default_template();
std::optional<std::string_view> asciidoc_default_template();
std::optional<std::string_view> org_default_template();
std::optional<std::string_view> opml_default_template();
std::optional<std::string_view> rtf_default_template();
std::optional<std::string_view> typst_default_template();
std::optional<std::string_view> latex_default_template();
std::optional<std::string_view> html_default_template();  // html and html5

// The built-in template of an output format, by its bare name (no extension suffixes); none for
// formats without one (commonmark, ipynb, mediawiki) and for unknown names.
std::optional<std::string_view> default_template_for(std::string_view output_name);

}  // namespace varne
