// Assembly of writer outputs from a body and the texts collected beside it.
#include "varne-writers/writer_entries.h"

#include <charconv>

#include "varne-writers/writer_tables.h"

namespace varne {

// Places what a renderer gathered beside the body after it: numbered notes for man, and for
// reStructuredText and MediaWiki whatever the header's templates append. Each function owns its
// body, extends it in place and returns it.
std::string assemble_man_output(std::string body, const std::vector<std::string>& notes) {
    if (!notes.empty()) {
        if (!body.empty()) body.push_back('\n');
        body += ".SH NOTES";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            char number[24];
            // Notes count from 1. The 24 characters exceed the 20 digits of the largest 64-bit
            // number, so the conversion cannot fail.
            auto [end, ec] = std::to_chars(number, number + sizeof number, i + 1);
            (void)ec;
            body += "\n.SS [";
            body.append(number, end);
            body += "]";
            if (!notes[i].empty()) {
                body.push_back('\n');
                body += notes[i];
            }
        }
    }
    return strip_trailing_line_feeds(std::move(body));
}

std::string assemble_rst_output(std::string body, const std::vector<std::string>& notes,
                                const std::vector<std::string>& substitutions) {
    append_rst_end_matter(body, notes, substitutions);
    return body;
}

std::string assemble_mediawiki_output(std::string body, bool notes_seen) {
    finish_mediawiki_output(body, notes_seen);
    return body;
}

}  // namespace varne
