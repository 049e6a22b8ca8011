// The caps of the Org reader: each stops one shape of hostile input from costing more than
// linear work or stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::org {

// Begin blocks, drawers, list items, emphasis, quotes, script groups, link descriptions, inline
// notes and citation affixes nest through one counter; at this depth their openers are read as
// plain text (nothing is dropped), which keeps the recursion off the end of the stack.
inline constexpr int kOrgNestingLimit = 256;

// The scan budget of one document: every step of a forward search for a closing delimiter takes
// one unit; once it is spent, openers that still need a search stay literal. One budget for the
// whole document, so nested content re-parsed by a recursive call cannot multiply the work.
inline constexpr std::uint64_t kOrgScanStepsPerCharacter = 8;
inline constexpr std::uint64_t kOrgScanStepsBase = 64;

}  // namespace varne::org
