// The parts of the writer entries that place what a renderer collected on the side (notes,
// substitutions, references) after the body.
#pragma once

#include <string>
#include <vector>

namespace varne {

// man: a NOTES section with one ".SS [n]" subsection per note, then trailing line feeds removed.
std::string assemble_man_output(std::string body, const std::vector<std::string>& notes);

// reStructuredText: the body, the non-empty note definitions joined by blank lines, and the
// image substitution definitions one per line, the present parts joined by blank lines.
std::string assemble_rst_output(std::string body, const std::vector<std::string>& notes,
                                const std::vector<std::string>& substitutions);

// MediaWiki: a "<references />" line after the body when a note reference was written.
std::string assemble_mediawiki_output(std::string body, bool notes_seen);

}  // namespace varne
