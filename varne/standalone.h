// Standalone assembly: a writer's body wrapped in a template filled from the metadata, the
// writer's answers and the options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/template/template.h"
#include "varne-writers/writer.h"

namespace varne {

// The contents list the write step may hand over: not built (the outer optional empty), built
// but empty (no header qualified), or the list.
using PrebuiltToc = std::optional<std::optional<Block>>;

Result<std::string> apply_standalone(const Writer& writer, const Document& document, std::string body,
                                     const WriterOptions& options, std::string_view format_name, PrebuiltToc toc);

Result<TemplateValue> build_template_context(const Document& document, const Writer& writer, std::string& body,
                                             const WriterOptions& options, PrebuiltToc toc);

// A metadata value as flattened inlines (text-like values only; anything else gives none).
Inlines lookup_metadata(const Metadata& meta, std::string_view key);
// A metadata value's plain text (text-like values only; anything else gives the empty text).
SmallString metadata_plain_text(const Metadata& meta, std::string_view key);

// Looks up partial templates by name in the partials directory and then the fallback
// directory, adding the extension when the name has none. Names that would leave the directory
// (absolute, or with ".." or a backslash) are never read.
PartialLoader make_partial_loader(std::string extension, std::optional<std::string> partials_dir,
                                  std::optional<std::string> fallback_dir);

}  // namespace varne
