// The parts of the writer entries that place what a renderer collected on the side (notes,
// substitutions, references) after the body.
#pragma once

#include <string>
#include <vector>

#include "varne-writers/common/streamed_blocks.h"

namespace varne {

// man: a NOTES section with one ".SS [n]" subsection per note, then trailing line feeds removed.
std::string assemble_man_output(std::string body, const std::vector<std::string>& notes);

// reStructuredText: the body, the non-empty note definitions joined by blank lines, and the
// image substitution definitions one per line, the present parts joined by blank lines.
std::string assemble_rst_output(std::string body, const std::vector<std::string>& notes,
                                const std::vector<std::string>& substitutions);
// The parts after the body, appended to the body written so far (a string or a buffer).
template <class Out>
void append_rst_end_matter(Out& out, const std::vector<std::string>& notes,
                           const std::vector<std::string>& substitutions) {
    bool written = out.size() > 0;
    for (const std::string& note : notes) {
        if (note.empty()) continue;
        if (written) out.append("\n\n");
        out.append(note);
        written = true;
    }
    for (std::size_t i = 0; i < substitutions.size(); ++i) {
        if (i > 0)
            out.push_back('\n');
        else if (written)
            out.append("\n\n");
        out.append(substitutions[i]);
    }
}

// MediaWiki: a "<references />" line after the body when a note reference was written.
std::string assemble_mediawiki_output(std::string body, bool notes_seen);
// The same, appended to the body written so far (a string or a buffer).
template <class Out>
void finish_mediawiki_output(Out& out, bool notes_seen) {
    drop_trailing_line_feeds(out);
    if (notes_seen) out.append("\n\n<references />");
}

}  // namespace varne
