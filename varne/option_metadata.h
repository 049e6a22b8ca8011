// The metadata of the writer options merged into a document before it is written.
#pragma once

#include "varne-core/ast.h"
#include "varne-core/options.h"

namespace varne {

// The option maps go into the document: `metadata` overrides the document's entries,
// `metadata_defaults` only fills keys the document lacks.
void merge_option_metadata(Document& document, const WriterOptions& options);

}  // namespace varne
