// Tables shared by the Office Math and MathML renderers: delimiter characters, accent marks and
// prime marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "varne-core/xml/xml_builder.h"

#include "varne-math/math_tree.h"

namespace varne::math_render {

// An element of a fixed name holding the given elements, moved in, in order.
template <class... Children>
MathXmlElement math_element(std::string_view fixed_name, Children&&... children) {
    MathXmlElement element(fixed_name);
    element.children.reserve(sizeof...(children));
    (element.children.emplace_back(std::forward<Children>(children)), ...);
    return element;
}

// The character of a \left, \right or \middle delimiter on its opening or closing side; empty for
// the empty delimiter.
std::string_view delimiter_text(MathDelimiter delimiter, bool open) noexcept;

// The combining mark of an accent command and whether it stands below its body.
struct AccentMark {
    std::string_view mark;
    bool under;
};
std::optional<AccentMark> accent_mark(std::string_view name) noexcept;

// U+2032, U+2033, U+2034 or U+2057 for one to four primes; U+2032 repeated for other counts.
std::string primes_text(unsigned count);

}  // namespace varne::math_render
