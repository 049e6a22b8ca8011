// The name the shared scanners knew the inline parser's state by; the parser itself, its pending
// items and push_pending_text / push_pending_char are declared in inline_parser.h.
#pragma once

#include "varne-readers/markdown/inline_parser.h"

namespace varne {

using InlineParserState = InlineParser;

}  // namespace varne
