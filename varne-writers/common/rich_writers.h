// What the writer tables need of the Typst and notebook renderers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"

namespace varne {

std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart);

inline namespace notebook_writing {  // apart from the notebook reader's JSON

class JsonValue;  // a notebook JSON value: members keep their insertion order

// Pretty-prints with one space of indent per level; "[]" and "{}" for empty containers.
void write_json_pretty(const JsonValue& value, std::string& out, unsigned indent);

}  // namespace notebook_writing

Result<std::vector<JsonValue>> build_notebook(const Blocks& blocks, const WriterOptions& options);

}  // namespace varne
