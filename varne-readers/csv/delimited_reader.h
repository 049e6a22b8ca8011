// The CSV and TSV readers: delimiter-separated records become one table whose first record is
// the head row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-readers/table_padding.h"

namespace varne {

using DelimitedRecord = std::vector<std::string>;

std::vector<DelimitedRecord> parse_delimited_records(std::string_view text, char delimiter, bool quoting);
Document build_table_document(std::vector<DelimitedRecord> records);
// The row of a record: a cell per field, then, for a record short of `columns` fields, empty
// cells as far as `padding` reaches.
Row make_delimited_row(DelimitedRecord& record, std::size_t columns, TablePadding& padding);
Cell make_delimited_cell(std::string_view text);

}  // namespace varne
