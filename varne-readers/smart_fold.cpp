// Ellipsis folding and dash runs for smart punctuation.
#include "varne-readers/smart_fold.h"

namespace varne {

SmallString fold_dots_to_ellipses(std::size_t periods) {
    SmallString out;
    // An ellipsis takes three bytes in UTF-8, the same as the three periods it replaces.
    out.reserve((periods / 3) * 3 + periods % 3);
    for (std::size_t i = 0; i < periods / 3; ++i) out.append("\xE2\x80\xA6");
    out.append(periods % 3, '.');
    return out;
}

std::string smart_dashes_and_dots(std::string_view text) {
    std::string out;
    // A starting size, not a limit: "--" grows from two bytes to the three of an en dash.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '-' && c != '.') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] == c) ++j;
        const std::size_t run = j - i;
        if (c == '.') {
            out.append(fold_dots_to_ellipses(run).view());
        } else {
            // Seven hyphens give two em dashes and a hyphen; five give an em dash and an en dash.
            for (std::size_t k = 0; k < run / 3; ++k) out.append("\u2014");
            if (run % 3 == 1) out.push_back('-');
            if (run % 3 == 2) out.append("\u2013");
        }
        i = j;
    }
    return out;
}

}  // namespace varne
