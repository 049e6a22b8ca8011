// Code blocks of the HTML writer, and the highlighted-code pieces that inline code shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-highlight/highlight_token.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

// Appends a code block: the code-block case of render_html_block. Every code block advances
// HtmlRenderState::code_block_count, whatever form it is written in.
//
// Without a highlighter, or when no class names a language the highlighter knows and none asks
// for line numbers ("numberLines", "number-lines"), the block is written plain: "<pre" + its
// attributes + "><code>" + a measure stop + the code escaped + "</code></pre>". The measure stop
// keeps the first line of code out of the width of the last attribute when lines are filled,
// and the code itself holds no breaks, so it is never refilled. Otherwise it takes the
// highlighted form of write_html_source_code_block, with the lines of the first known language,
// or the plain token lines of a numbered block without one.
void render_html_code_block(HtmlRenderState& state, HtmlOutput& out, const Block::CodeBlock& block);

// The highlighted form of a code block: a "sourceCode" division around a pre and a code element,
// one span per line with an anchor whose id is the prefix (the block's identifier, else "cb" +
// `number`), "-" and the line number; numbered blocks count from their "startFrom" value.
void write_html_source_code_block(HtmlRenderState& state, HtmlOutput& out, const Block::CodeBlock& block,
                                  std::uint64_t number, std::optional<std::string_view> language, bool numbered,
                                  const HighlightedLines& lines);

// The index of the first class the registry accepts as a language, or none.
std::optional<std::size_t> find_html_code_language(SyntaxRegistry& registry, const std::vector<SmallString>& classes);

// The tokens of one line: Normal tokens as escaped text, every other kind as a span whose class
// is the kind's two-letter class. Lines are joined by "\n".
void write_html_token_line(HtmlOutput& out, const HighlightLine& line);
void write_html_token_lines(HtmlOutput& out, const HighlightedLines& lines);

}  // namespace varne
