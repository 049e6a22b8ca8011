// Writer and PackageWriter: the operation tables through which output formats are reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/output_buffer.h"

namespace varne {

// What the template context needs for highlighted code, and which format-specific metadata
// variables the standalone assembly prepares. Typst highlights code itself; its documents take
// their metadata (the authors) as Typst strings. A man page's title line takes its date as
// given, not as escaped text.
enum class HighlightMarkup : std::uint8_t { None = 0, Css = 1, LatexMacros = 2, Typst = 3, Man = 4 };

// A stateless text writer: one table serves every call and every thread.
struct Writer {
    Result<std::string> (*write)(const Document& document, const WriterOptions& options);
    Result<std::string> (*write_inlines)(const Inlines& inlines, const WriterOptions& options);
    Result<std::string> (*write_blocks)(const Blocks& blocks, const WriterOptions& options);
    std::optional<std::string_view> (*default_template)();
    Result<std::optional<std::string>> (*write_standalone)(const Document& document,
                                                           const WriterOptions& options);
    HighlightMarkup (*highlight_markup)();
    bool (*metadata_uses_block_writer)();
    Result<std::optional<std::string>> (*title_block)(const Document& document,
                                                      const WriterOptions& options);
    bool (*metadata_blocks_separated)();
    bool (*has_native_toc)();
    bool (*toc_entry_identifiers)();
    bool (*numbers_sections_in_template)();
    bool (*numbers_sections_in_body)();
    // The fragment (no template) written into a buffer the caller takes over, from a document
    // the writer may take apart as it goes; null for writers that only have `write`.
    Result<OutputBuffer> (*write_owned)(Document&& document, const WriterOptions& options);
    // write_owned for a document whose blocks come from a stream, each asked for when the one
    // before it is written; null for writers that need the whole tree. The document's metadata
    // is then options.metadata.
    Result<OutputBuffer> (*write_streamed)(BlockStream& blocks, const WriterOptions& options) = nullptr;
};

// A stateless package writer producing the bytes of a zip package.
struct PackageWriter {
    Result<Bytes> (*write_package)(const Document& document, const WriterOptions& options);
    // write_package for a document the caller gives up, which the writer may take apart instead
    // of copying; null for writers that only have write_package.
    Result<Bytes> (*write_package_owned)(Document&& document, const WriterOptions& options) = nullptr;
    // write_package for a document whose blocks come from a stream, each asked for when the one
    // before it is written; null for writers that need the whole tree.
    Result<Bytes> (*write_package_streamed)(const Metadata& meta, BlockStream& blocks,
                                            const WriterOptions& options) = nullptr;
};

// Shared constant operations of the tables.
inline bool always_false() { return false; }
inline bool always_true() { return true; }
inline Result<std::optional<std::string>> writer_default_none(const Document&, const WriterOptions&) {
    return std::optional<std::string>{};
}
inline HighlightMarkup default_highlight_markup() { return HighlightMarkup::None; }
inline std::optional<std::string_view> no_default_template() { return std::nullopt; }

}  // namespace varne
