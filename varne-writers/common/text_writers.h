// What the writer tables need of the CommonMark, Markdown and plain-text renderers and of the
// shared text layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/extensions.h"
#include "varne-core/options.h"

namespace varne {

struct Writer;
struct CommonMarkState;  // notes collected for placement after the body, and layout settings
struct PlainState;

std::string render_commonmark_blocks(CommonMarkState& state, const Blocks& blocks, std::uint64_t width,
                                     bool continues_line);
std::string render_plain_blocks(PlainState& state, const Blocks& blocks, std::uint32_t columns, bool nested);

// Markdown text of the blocks with the notes placed after it; never ends with a line feed.
// gfm_style writes hard line breaks as a backslash before the line end.
std::string render_markdown(const Blocks& blocks, Extensions extensions, bool gfm_style, std::uint32_t columns,
                            WrapMode wrap);
std::string render_markdown_with_options(const Blocks& blocks, const WriterOptions& options,
                                         Extensions default_extensions, bool gfm_style);

// The metadata as a YAML block between "---" lines, or nothing for empty metadata.
Result<std::optional<std::string>> render_yaml_metadata(const Writer& writer, const Metadata& meta,
                                                        const WriterOptions& options);

// The body, then the notes joined with blank lines; no trailing line feed.
std::string join_rendered_blocks(std::string body, const std::vector<std::string>& notes);

// Display columns of a text: 0 for control, combining and zero-width characters, 2 for East
// Asian wide and full-width characters, 1 otherwise.
std::size_t display_width(std::string_view text);

}  // namespace varne
