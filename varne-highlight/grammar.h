// The two context-reference grammars of syntax definitions ("#pop#pop!Name##Language").
#pragma once

#include <string_view>

#include "varne-highlight/syntax_definition.h"

namespace varne {

// "#stay", "#pop"… with an optional '!' and a target; outer white space is ignored.
ContextSwitch parse_context_switch(std::string_view text);

// "Name", "Name##Language" or "##Language", split at the first "##"; nothing is trimmed.
ContextRef parse_context_ref(std::string_view text);

}  // namespace varne
