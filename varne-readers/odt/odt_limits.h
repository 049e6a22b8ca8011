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
// ...and the space elements of a document's running text together at most this many, or as many
// as its content part has bytes when that is fewer. Each such space is a node of the tree, which
// most writers print as one space with its neighbours, so that thirty bytes of input cannot keep
// adding a hundred thousand nodes.
inline constexpr std::uint64_t kOdtMaxSpacesPerDocument = 1'000'000;
// The space elements of code (preformatted paragraphs and code spans) are characters of its text,
// which every writer prints as they are: a byte each in the tree and in the output. Together they
// give at most this many spaces per byte of the content part, far more than indentation takes (a
// line indented by 150 spaces takes some 60 bytes).
inline constexpr std::uint64_t kOdtMaxCodeSpacesPerContentByte = 32;
// Past either budget each space element gives a single space.

// The widest table: rows are padded to at most this many columns.
inline constexpr std::int32_t kOdtMaxTableColumns = 10'000;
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
