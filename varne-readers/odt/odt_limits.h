// The caps of the ODT reader: each bounds what a small hostile package could otherwise make the
// reader build or compute.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne {

// Heading levels outside the ten outline levels a text document defines are clamped to them; a
// level of two billion would make writers print two billion markers.
inline constexpr std::int32_t kOdtMinHeadingLevel = 1;
inline constexpr std::int32_t kOdtMaxHeadingLevel = 10;

// One space element gives at most this many spaces...
inline constexpr std::uint64_t kOdtMaxSpacesPerElement = 100'000;
// ...and all of a document's space elements together at most this many, or as many as its
// content part has bytes when that is fewer; past it each element gives a single space, so that
// thirty bytes of input cannot keep adding a hundred thousand nodes.
inline constexpr std::uint64_t kOdtMaxSpacesPerDocument = 1'000'000;

// The widest table: rows are padded to at most this many columns.
inline constexpr std::int32_t kOdtMaxTableColumns = 10'000;
// Padding a table's short rows adds at most the table's own cell count plus this many empty
// cells; once that is spent, the remaining rows stay short.
inline constexpr std::uint64_t kOdtMaxPaddingCells = 1'000'000;
// Following row spans across the columns of a table takes at most the table's own cell count
// plus this many column steps; past it, the remaining rows stay short as well.
inline constexpr std::uint64_t kOdtMaxSpanSteps = 10'000'000;

// A bookmark named like its header's text is told apart by reading all text below the header.
// Headers nested through notes would read the same text once per level, so all such reading
// together stops at the size of the document's content part, and never passes this many bytes;
// later bookmarks are then taken as ordinary ones.
inline constexpr std::uint64_t kOdtMaxHeadingTextBytes = 64u << 20;

// A paragraph style's parent chain is followed through at most this many styles.
inline constexpr int kOdtMaxStyleChain = 64;

}  // namespace varne
