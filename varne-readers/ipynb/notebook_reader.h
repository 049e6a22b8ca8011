// The Jupyter notebook reader: cells become divisions, markdown cells go through the Markdown
// reader, code cells keep their outputs, and attachments and output images go to the media bag.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/options.h"
#include "varne-readers/ipynb/notebook_json.h"

namespace varne {

// One cell: no block (a cell of no known type), its division, or the error of a markdown cell.
Result<std::optional<Block>> convert_ipynb_cell(const JsonValue& cell, std::string_view language,
                                                const ReaderOptions& options, MediaBag& media);

// The image URL callback of a markdown cell's attachments: "attachment:NAME" becomes prefix+NAME.
void rewrite_attachment_url(std::string_view prefix, SmallString& url);

// The text of a string, or the concatenation of an array's strings; empty for anything else.
std::string notebook_text(const JsonValue* value);

// An attribute value: strings as they are (quoted when they would read as a number, a boolean
// or nothing), any other value as compact JSON.
std::string json_attribute_text(const JsonValue& value);

// Appends the compact JSON text of the value.
void write_json_text(const JsonValue& value, std::string& out);

MetaValue json_to_meta_value(const JsonValue& value);

// Code-cell outputs.
std::optional<Block> convert_ipynb_output_element(const JsonValue& output, MediaBag& media);
Block convert_ipynb_output(const JsonValue& output, bool execute_result, MediaBag& media);
Block convert_ipynb_data(std::string_view mime_type, const JsonValue& data);
Bytes decode_notebook_data(std::string_view mime_type, const JsonValue& data);
std::string strip_ansi_escapes(std::string_view text);

}  // namespace varne
