// Assembly of writer outputs from a body and the texts collected beside it.
#include "varne-writers/writer_entries.h"

#include <charconv>

#include "varne-writers/writer_tables.h"

namespace varne {

std::string assemble_man_output(std::string body, const std::vector<std::string>& notes) {
    if (!notes.empty()) {
        if (!body.empty()) body.push_back('\n');
        body += ".SH NOTES";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            char number[24];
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
    std::vector<std::string> parts;
    if (!body.empty()) parts.push_back(std::move(body));
    std::string joined_notes;
    for (const std::string& note : notes) {
        if (note.empty()) continue;
        if (!joined_notes.empty()) joined_notes += "\n\n";
        joined_notes += note;
    }
    if (!joined_notes.empty()) parts.push_back(std::move(joined_notes));
    if (!substitutions.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < substitutions.size(); ++i) {
            if (i > 0) joined.push_back('\n');
            joined += substitutions[i];
        }
        parts.push_back(std::move(joined));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += parts[i];
    }
    return out;
}

std::string assemble_mediawiki_output(std::string body, bool notes_seen) {
    if (notes_seen) {
        body = strip_trailing_line_feeds(std::move(body));
        body += "\n\n<references />";
    }
    return strip_trailing_line_feeds(std::move(body));
}

}  // namespace varne
