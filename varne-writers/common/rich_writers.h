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

class JsonValue;  // a notebook JSON value: members keep their insertion order

Result<std::vector<JsonValue>> build_notebook(const Blocks& blocks, const WriterOptions& options);

// Pretty-prints with one space of indent per level; "[]" and "{}" for empty containers.
void write_json_pretty(const JsonValue& value, std::string& out, unsigned indent);

}  // namespace varne
