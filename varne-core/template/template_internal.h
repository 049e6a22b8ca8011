// Helpers shared by the template renderer and the pipes; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varne-core/template/template.h"

namespace varne::template_detail {

// Appends the text form of a value. Nested lists are walked with an explicit stack, so no depth
// of data can exhaust the call stack. `work` grows by one per value visited.
void append_text_form(std::string& out, const TemplateValue& value, std::uint64_t& work);

// Truthiness, walked the same way; `work` grows by one per value visited.
bool is_truthy(const TemplateValue& value, std::uint64_t& work);

// A size measure of a value: bytes of its texts and keys plus one per value.
std::uint64_t value_weight(const TemplateValue& value);

// Characters (Unicode scalar values) of a UTF-8 text; an ill-formed byte counts as one.
std::size_t count_characters(std::string_view text);

}  // namespace varne::template_detail
