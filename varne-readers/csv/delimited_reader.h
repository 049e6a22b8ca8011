// The CSV and TSV readers: delimiter-separated records become one table whose first record is
// the head row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"

namespace varne {

using DelimitedRecord = std::vector<std::string>;

// Padding to the first record's width adds at most the fields taken so far plus this many empty
// cells, or as many as the input has bytes when that is fewer; rows past that stay short rather
// than let a wide first record multiply a long file of one-field lines.
inline constexpr std::size_t kDelimitedPaddingAllowance = 1'000'000;

std::vector<DelimitedRecord> parse_delimited_records(std::string_view text, char delimiter, bool quoting);
Document build_table_document(std::vector<DelimitedRecord> records);
Row make_delimited_row(DelimitedRecord& record, std::size_t columns, std::size_t& padding_left);
Cell make_delimited_cell(std::string_view text);

}  // namespace varne
