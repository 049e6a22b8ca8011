// The operation tables of the text writers: each format's fixed answers, and the generic
// adapters that render a fragment through the format's own `write`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-writers/writer.h"

namespace varne {

using WriteDocumentFn = Result<std::string> (*)(const Document&, const WriterOptions&);

// A format's answers to the questions the standalone assembly and the write step ask.
struct WriterAnswers {
    std::optional<std::string_view> (*default_template)();
    HighlightMarkup highlight = HighlightMarkup::None;
    bool metadata_uses_block_writer = false;
    bool metadata_blocks_separated = false;
    bool has_native_toc = false;
    bool toc_entry_identifiers = false;
    bool numbers_sections_in_template = false;
    bool numbers_sections_in_body = false;
};

// Each text format's answers.
extern const WriterAnswers kRtfAnswers;
extern const WriterAnswers kIpynbAnswers;
extern const WriterAnswers kOrgAnswers;
extern const WriterAnswers kOpmlAnswers;
extern const WriterAnswers kManAnswers;
extern const WriterAnswers kAsciidocAnswers;
extern const WriterAnswers kTypstAnswers;
extern const WriterAnswers kMediawikiAnswers;
extern const WriterAnswers kRstAnswers;
extern const WriterAnswers kGfmAnswers;
extern const WriterAnswers kCommonmarkAnswers;
extern const WriterAnswers kLatexAnswers;
extern const WriterAnswers kPlainAnswers;
extern const WriterAnswers kHtmlAnswers;

// The answers of one output name (html5 answers as html, epub names have no text writer);
// nothing for names without a text writer.
std::optional<WriterAnswers> writer_answers_for(std::string_view output_name);

// Removes every trailing line feed (only line feeds: a carriage return before them stays).
std::string strip_trailing_line_feeds(std::string text);

// Renders blocks as a one-off document (no metadata) with the format's write, then strips the
// trailing line feeds.
template <WriteDocumentFn Write>
Result<std::string> write_blocks_adapter(const Blocks& blocks, const WriterOptions& options) {
    Document fragment;
    fragment.blocks = blocks;
    Result<std::string> text = Write(fragment, options);
    if (!text) return text;
    return strip_trailing_line_feeds(std::move(text).value());
}

// As write_blocks_adapter, for inlines wrapped in one plain block.
template <WriteDocumentFn Write>
Result<std::string> write_inlines_adapter(const Inlines& inlines, const WriterOptions& options) {
    Document fragment;
    fragment.blocks.emplace_back(Block::Plain{inlines});
    Result<std::string> text = Write(fragment, options);
    if (!text) return text;
    return strip_trailing_line_feeds(std::move(text).value());
}

namespace writer_table_detail {

template <const WriterAnswers& A> HighlightMarkup highlight() { return A.highlight; }
template <const WriterAnswers& A> bool uses_block_writer() { return A.metadata_uses_block_writer; }
template <const WriterAnswers& A> bool blocks_separated() { return A.metadata_blocks_separated; }
template <const WriterAnswers& A> bool native_toc() { return A.has_native_toc; }
template <const WriterAnswers& A> bool toc_entry_ids() { return A.toc_entry_identifiers; }
template <const WriterAnswers& A> bool numbers_in_template() { return A.numbers_sections_in_template; }
template <const WriterAnswers& A> bool numbers_in_body() { return A.numbers_sections_in_body; }
template <const WriterAnswers& A> std::optional<std::string_view> default_template() {
    return A.default_template ? A.default_template() : std::nullopt;
}

}  // namespace writer_table_detail

// A text writer's table from its write operation, its answers and, where the format has its
// own, fragment operations and a title block; the rest are the generic adapters and defaults.
template <const WriterAnswers& A, WriteDocumentFn Write,
          Result<std::string> (*WriteInlines)(const Inlines&, const WriterOptions&) = write_inlines_adapter<Write>,
          Result<std::string> (*WriteBlocks)(const Blocks&, const WriterOptions&) = write_blocks_adapter<Write>,
          Result<std::optional<std::string>> (*TitleBlock)(const Document&, const WriterOptions&) =
              writer_default_none>
constexpr Writer make_text_writer() {
    using namespace writer_table_detail;
    return Writer{Write,
                  WriteInlines,
                  WriteBlocks,
                  default_template<A>,
                  writer_default_none,
                  highlight<A>,
                  uses_block_writer<A>,
                  TitleBlock,
                  blocks_separated<A>,
                  native_toc<A>,
                  toc_entry_ids<A>,
                  numbers_in_template<A>,
                  numbers_in_body<A>,
                  nullptr};
}

}  // namespace varne
