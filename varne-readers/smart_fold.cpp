// Ellipsis folding for smart punctuation.
#include "varne-readers/smart_fold.h"

namespace varne {

SmallString fold_dots_to_ellipses(std::size_t periods) {
    SmallString out;
    out.reserve((periods / 3) * 3 + periods % 3);
    for (std::size_t i = 0; i < periods / 3; ++i) out.append("\xE2\x80\xA6");
    out.append(periods % 3, '.');
    return out;
}

}  // namespace varne
