// Splitting a text into its words: the runs between Unicode White_Space characters.
#pragma once

#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/unicode.h"

namespace varne::unicode {

// Calls fn with each word of the text, in order: the runs between Unicode White_Space.
template <class Fn>
void for_each_white_space_word(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_utf8(text, i);
        if (is_white_space(d.code_point)) {
            i += d.length;
            continue;
        }
        std::size_t end = i;
        while (end < text.size()) {
            const Decoded e = decode_utf8(text, end);
            if (is_white_space(e.code_point)) break;
            end += e.length;
        }
        fn(text.substr(i, end - i));
        i = end;
    }
}

}  // namespace varne::unicode

namespace varne {

// The words of the text as Text inlines with one Space between them; none when it has none.
inline Inlines words_to_inlines(std::string_view text) {
    Inlines out;
    unicode::for_each_white_space_word(text, [&](std::string_view word) {
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Text{SmallString(word)});
    });
    return out;
}

}  // namespace varne
