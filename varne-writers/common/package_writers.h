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
enum class EpubVersion : std::uint8_t { Epub2 = 0, Epub3 = 1 };
Result<Bytes> build_epub_package(EpubVersion version, const Document& document, const WriterOptions& options);

}  // namespace varne
