// Helpers shared by the LaTeX writer's own files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/latex/latex_writer.h"

namespace varne {

// Runs fn one nesting level deeper, on a new stack segment when this one runs low. Returns false
// without running fn past kLatexMaxNesting; the caller then writes the content's flat text.
template <class F>
bool with_latex_nesting(const LatexRenderState& state, F&& fn) {
    if (state.nesting == nullptr) {
        std::uint32_t depth = 0;
        return with_nesting_guard(depth, kLatexMaxNesting, kStackRedZone, kLatexStackSegment, std::forward<F>(fn));
    }
    return with_nesting_guard(*state.nesting, kLatexMaxNesting, kStackRedZone, kLatexStackSegment,
                              std::forward<F>(fn));
}

// Each inline in turn, without the thin space after quotations (the content of internal links).
void render_latex_inline_sequence(const Inlines& inlines, FillPieces& pieces, const LatexRenderState& state,
                                  LatexInlineContext context);

// "tex" or "latex" in any ASCII case: raw content of these formats is written as it is.
bool is_latex_raw_format(std::string_view format);

}  // namespace varne
