// HTML at the start of a block: HTML element containers (whose content is Markdown), raw HTML
// elements of the extended dialect (an element up to its matching closing tag, possibly over
// several lines) and the seven CommonMark HTML block types, with the tag scanners they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/html_block_names.h"
#include "varne-core/small_string.h"
#include "varne-readers/markdown/block_arena.h"
#include "varne-readers/markdown/block_lookahead.h"

namespace varne {

struct HtmlOpenTag {
    SmallString name;  // lower case
    Attr attributes;
    std::size_t end = 0;  // after ">"
    bool self_closing = false;
};

// An opening tag of a block-level element at the start of `text`.
std::optional<HtmlOpenTag> parse_block_html_open_tag(std::string_view text);
// A closing tag of a block-level element at the start of `text`: the position after ">".
std::optional<std::size_t> scan_block_html_close_tag(std::string_view text);
// "</" name ">" at `pos`, the name compared after ASCII lower-casing; the position after ">".
std::optional<std::size_t> match_closing_tag(std::string_view text, std::size_t pos, std::string_view name);
// A complete opening or closing tag of any name at the start of `text`: the position after ">".
std::optional<std::size_t> scan_complete_html_tag(std::string_view text);
// Whether `text`, after its spaces and tabs, begins with a complete opening or closing tag. Inside
// an HTML element container such a line is markup whatever its indentation, never indented code.
bool begins_with_html_tag(std::string_view text);
// "=" and a quoted or unquoted value after an attribute name at `pos`: (ok, position after it).
std::pair<bool, std::size_t> scan_html_attribute_value(std::string_view text, std::size_t pos);
// Whether the text holds the end of an HTML block of the given type (1 to 5; 6 and 7 end only
// at a blank line).
bool html_block_end_condition(std::uint8_t block_type, std::string_view text);

// The end of the element `name` in `text`, starting at open depth `depth`: the position after the
// closing tag that brings the depth to 0, or the depth left at the end.
ElementEnd find_element_end(std::string_view text, std::string_view name, std::uint64_t depth);

// Whether a later line, each continuing the containers of `path`, closes the element.
bool element_closes_in_following_lines(BlockParserState& state, std::span<const std::size_t> path,
                                       std::uint64_t depth, std::string_view name, LineList following);

// The three HTML starts of try_block_start. `indentation` is the columns skipped before the
// cursor, `paragraph_open` whether the open tip is a paragraph.
BlockStart try_html_element_container(BlockParserState& state, std::size_t container, LineCursor& cursor,
                                      std::uint64_t indentation, std::size_t open_tip);
BlockStart try_raw_html_element(BlockParserState& state, std::size_t container, LineCursor& cursor,
                                LineList following, std::size_t open_tip);
BlockStart try_html_block(BlockParserState& state, std::size_t container, LineCursor& cursor,
                          std::uint64_t indentation, bool paragraph_open);

}  // namespace varne
