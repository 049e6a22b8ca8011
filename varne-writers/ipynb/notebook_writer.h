// The Jupyter notebook writer (nbformat 4.5): cells from the document's cell divisions and
// from the runs of blocks between them, outputs from output divisions, images from the media
// bag as attachments and output data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/ipynb/notebook_json.h"
#include "varne-writers/writer.h"

namespace varne {

// The cells of the notebook, in document order; the first error of any cell.
Result<std::vector<JsonValue>> build_notebook(const Blocks& blocks, const WriterOptions& options);

// The members of the notebook's "metadata" object from the value of the document metadata key
// "jupyter" (a map): its entries in key order without "nbformat" and "nbformat_minor".
std::vector<std::pair<std::string, JsonValue>> notebook_metadata_entries(const MetaValue& jupyter);

// A text as notebook source lines: cut after every line feed, each piece keeping it.
JsonValue source_lines(std::string_view text);

// The MIME type a raw block's format stands for ("rst" text/restructuredtext, ...); other
// formats stand for themselves.
std::string raw_format_mime_type(std::string_view format);

// The first "execution_count" pair as a decimal integer, or null.
JsonValue execution_count_value(const std::vector<std::pair<SmallString, SmallString>>& pairs);

// The pairs (those with a key in `leave_out` left out) as an object sorted by key, each value
// read as JSON where it is JSON and kept as a string otherwise; a repeated key keeps its first
// value.
JsonValue cell_metadata_object(const std::vector<std::pair<SmallString, SmallString>>& pairs,
                               std::initializer_list<std::string_view> leave_out);

// Cell ids of one notebook: the counter that seeds generated ids and the ids handed out.
struct CellIds {
    std::uint64_t counter = 0;
    std::unordered_set<std::string> used;
};

// The cell's id: the division identifier when it is a valid nbformat id (1 to 64 of
// A-Z a-z 0-9 "-" "_") not used before in the notebook, else one generated from the counter
// and the source text in the form of a version-4 UUID. Advances the counter either way.
std::string notebook_cell_id(std::string_view identifier, std::string_view source, CellIds& ids);

// The `ipynb` writer's write operation and table.
Result<std::string> write_ipynb(const Document& document, const WriterOptions& options);
extern const Writer kIpynbWriterTable;

}  // namespace varne
