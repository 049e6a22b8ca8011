// What the writer tables need of the HTML, LaTeX, Typst and notebook renderers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"

namespace varne {

enum class HtmlFlavor : std::uint8_t { Html5 = 0, Epub3 = 1, Epub2 = 2 };

// HTML of the blocks with the collected notes appended as the end-of-document notes section.
std::string render_html_blocks(const Blocks& blocks, HtmlFlavor flavor, WrapMode wrap, std::uint32_t columns,
                               bool math_without_delimiters, std::shared_ptr<Highlighter> highlighter);

std::string render_latex_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart,
                                std::shared_ptr<Highlighter> highlighter, bool listings);

std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart);

class JsonValue;  // a notebook JSON value: members keep their insertion order

Result<std::vector<JsonValue>> build_notebook(const Blocks& blocks, const WriterOptions& options);

// Pretty-prints with one space of indent per level; "[]" and "{}" for empty containers.
void write_json_pretty(const JsonValue& value, std::string& out, unsigned indent);

}  // namespace varne
