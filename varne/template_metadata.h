// Document metadata as template values: text-like values rendered by the output writer itself,
// structure carried over, and a JSON form of every value for "meta-json".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/template/template.h"
#include "varne-writers/writer.h"
#include "varne/option_metadata.h"

namespace varne {

using MetaJson = nlohmann::json;  // objects keep their keys in ascending byte order

struct TemplateValueWithJson {
    TemplateValue value;
    MetaJson json;
};

Result<TemplateValueWithJson> meta_to_template_value_joined(const MetaValue& value, const Writer& writer,
                                                            const WriterOptions& options,
                                                            std::string_view block_separator,
                                                            std::string_view json_separator);

Result<TemplateValue> meta_to_template_value_direct(const MetaValue& value, const Writer& writer,
                                                    const WriterOptions& options,
                                                    std::optional<std::string_view> separator);

MetaJson template_value_to_json(const TemplateValue& value);

// The plain text and the inline form of one value (used for authors).
std::pair<SmallString, Inlines> meta_value_text_pair(const MetaValue& value);

// The inlines of a block list that is exactly one plain block or paragraph.
inline const Inlines* single_block_inlines(const Blocks& blocks) {
    if (blocks.size() != 1) return nullptr;
    if (const auto* p = blocks[0].get_if<Block::Plain>()) return &p->content;
    if (const auto* p = blocks[0].get_if<Block::Paragraph>()) return &p->content;
    return nullptr;
}

}  // namespace varne
