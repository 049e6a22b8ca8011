// Entry points of the readers behind the reader table.
#pragma once

#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/error.h"
#include "varne-core/options.h"

namespace varne {

class ZipParts;  // the entries of a zip archive, looked up by name

// Text readers: the input is already validated as UTF-8.
Result<Document> read_markdown(std::string_view text, const ReaderOptions& options);
// The same document with its blocks built as a writer asks for them (BlockStream).
Result<StreamedDocument> read_markdown_streamed(std::string_view text, const ReaderOptions& options);
Result<Document> read_html(std::string_view text, const ReaderOptions& options);
Result<Document> read_opml(std::string_view text, const ReaderOptions& options);
Result<Document> read_latex(std::string_view text, const ReaderOptions& options);
Result<Document> read_man(std::string_view text, const ReaderOptions& options);
Result<Document> read_rst(std::string_view text, const ReaderOptions& options);
Result<Document> read_org(std::string_view text, const ReaderOptions& options);
Result<Document> read_mediawiki(std::string_view text, const ReaderOptions& options);
Result<Document> read_csv(std::string_view text, const ReaderOptions& options);
Result<Document> read_tsv(std::string_view text, const ReaderOptions& options);
// The table as a stream, for writers that take its body rows as they are made.
Result<StreamedDocument> read_csv_streamed(std::string_view text, const ReaderOptions& options);
Result<StreamedDocument> read_tsv_streamed(std::string_view text, const ReaderOptions& options);
Result<Document> read_ipynb(std::string_view text, const ReaderOptions& options);
Result<ReadResult> read_ipynb_with_media(std::string_view text, const ReaderOptions& options);

// Binary readers: the raw input bytes.
Result<ReadResult> read_rtf_with_media(std::string_view bytes, const ReaderOptions& options);
Result<ReadResult> read_docx_with_media(std::string_view bytes, const ReaderOptions& options);
Result<ReadResult> read_odt_with_media(std::string_view bytes, const ReaderOptions& options);
Result<ReadResult> read_epub_with_media(std::string_view bytes, const ReaderOptions& options);

// The bodies that run on the worker thread of the packaged readers.
Result<Blocks> convert_odt_package(const ZipParts& parts, const ReaderOptions& options, MediaBag& media);
Result<Document> convert_docx_package(const ZipParts& parts, const ReaderOptions& options, MediaBag& media);
Result<ReadResult> convert_epub_package(std::string_view bytes, const ReaderOptions& options);

}  // namespace varne
