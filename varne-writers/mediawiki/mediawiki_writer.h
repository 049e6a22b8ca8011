// The MediaWiki writer (output `mediawiki`): wiki syntax where the wiki language holds an element
// (headings, simple lists, definition lists, rules, emphasis, links, images, tables) and HTML
// elements where it does not (numbered or complex lists, block quotes, divisions, figures, code,
// footnotes as "<ref>").
//
// Document text never turns into wiki markup: a text or code word holding a sequence the wiki
// reads ("''", "[", "{", "|", "~~~", "__", "!!", "----", an address) is wrapped in nowiki, a
// line that text begins with a character that starts a list, heading, indentation or table cell
// gets an empty nowiki in front, URLs are percent-encoded where they would close a link, and
// code or TeX that holds its own closing tag falls back to an escaped form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/writer.h"

namespace varne {

// The state of one writer call. The flags are set around the renderings that need them and
// cleared after (not counters).
struct MediawikiState {
    bool has_notes = false;    // a "<ref>" was written: "<references />" follows the body
    bool in_link = false;      // the content of a link is being rendered
    bool in_term = false;      // a definition term: colons are protected
    bool single_line = false;  // soft breaks never become line feeds
    bool in_heading = false;   // a heading's content: "=" in text would end the heading early
    WrapMode wrap = WrapMode::Auto;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};  // what spans of cells may cover
};

// --- Writer entry ---

Result<std::string> write_mediawiki(const Document& document, const WriterOptions& options);
extern const Writer kMediawikiWriterTable;

// --- Blocks ---

std::string render_mediawiki_blocks(MediawikiState& state, const Blocks& blocks);
// Blocks and a block written at the end of `out`, in place: the blocks inside a container are
// written into the container's output, never copied into it, so that nesting does not multiply
// the work. In an HTML context (a list item of an HTML list) lists are HTML lists and paragraphs
// are "<p>" elements.
void append_mediawiki_blocks(MediawikiState& state, const Blocks& blocks, bool html_context, std::string& out);
void append_mediawiki_block(MediawikiState& state, const Block& block, bool html_context, std::string& out);
// Whether a list can be written with "*"/"#" markers.
bool can_write_wiki_list(const Block& block);
std::string render_mediawiki_table(MediawikiState& state, const Table& table);

// --- Inlines ---

std::string render_mediawiki_inlines(MediawikiState& state, const Inlines& inlines, bool nested);

// --- Text ---

// Control characters but tab and line feed dropped, then HTML-escaped.
std::string escape_wiki_text(std::string_view text);
// escape_wiki_text, wrapped in nowiki when the text holds a sequence the wiki reads as markup;
// every line feed that a character starting wiki markup follows gets an empty nowiki after it.
std::string wiki_text(std::string_view text);
// An empty nowiki in front of a text whose first character (or "----") would start wiki markup at
// the beginning of a line.
std::string protect_wiki_line_start(std::string text);
// A URL as it stands inside wiki link syntax: controls, space and the characters that close or
// split a link or template ("\"", "'", "<", ">", "[", "]", "{", "|", "}") percent-encoded.
std::string wiki_url(std::string_view url);
// Whether the text holds "</" and the name in any ASCII case: the element's own closing tag.
bool holds_closing_tag(std::string_view text, std::string_view name);
// Raw HTML as a wiki page may hold it: the tags of elements the wiki accepts and comments are
// kept, other tags, declarations and processing instructions dropped (their text stays), and a
// "<" that starts no tag is escaped.
std::string wiki_html(std::string_view html);
// A known-scheme address without white space.
bool is_absolute_uri(std::string_view url);

}  // namespace varne
