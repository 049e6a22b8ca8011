// What the writer tables need of the DOCX, ODT and EPUB package builders.
#pragma once

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/options.h"

namespace varne {

Result<Bytes> build_odt_package(const Document& document, const WriterOptions& options);
// Takes styles and parts from WriterOptions::reference_doc when present.
Result<Bytes> build_docx_package(const Document& document, const WriterOptions& options);
// EPUB 3 when `epub3` is set, else EPUB 2; the settings come from WriterOptions::epub_settings.
Result<Bytes> build_epub_package(const Document& document, const WriterOptions& options, bool epub3);

}  // namespace varne
