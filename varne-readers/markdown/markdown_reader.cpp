// The Markdown-family reader: the block phase joined to this inline phase.
#include <optional>

#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/markdown/reader_entry.h"
#include "varne-readers/readers.h"

namespace varne {

const InlinePhase kMarkdownInlinePhase{&resolve_markdown_inlines, &parse_inline_text};

Result<Document> read_markdown(std::string_view text, const ReaderOptions& options) {
    return read_markdown_with(text, options, kMarkdownInlinePhase);
}

namespace {

// The parsed document and the inline phase that builds its blocks as they are asked for. The
// text it was parsed from outlives it, so that it can be parsed again to start over.
class MarkdownBlockStream final : public BlockStream {
public:
    MarkdownBlockStream(std::string_view text, std::unique_ptr<ParsedMarkdown> markdown, const ReaderOptions& options)
        : text_(text), options_(options) {
        start(std::move(markdown));
    }

    bool next(Blocks& out) override { return resolver_ && resolver_->next(out); }

    bool rewind() override {
        // The records of the first reading go before the second one is made.
        resolver_.reset();
        markdown_.reset();
        Result<std::unique_ptr<ParsedMarkdown>> parsed = parse_markdown_document(text_, options_, kMarkdownInlinePhase);
        if (!parsed.ok()) return false;
        start(std::move(parsed).value());
        return true;
    }

private:
    void start(std::unique_ptr<ParsedMarkdown> markdown) {
        markdown_ = std::move(markdown);
        resolver_.emplace(std::move(markdown_->parsed.blocks), std::move(markdown_->parsed.link_definitions),
                          markdown_->parsed.footnote_definitions, markdown_->parsed.example_labels, options_,
                          options_.markdown_family);
    }

    std::string_view text_;
    const ReaderOptions options_;  // the resolver keeps a reference to it
    std::unique_ptr<ParsedMarkdown> markdown_;
    std::optional<MarkdownBlockResolver> resolver_;
};

}  // namespace

Result<StreamedDocument> read_markdown_streamed(std::string_view text, const ReaderOptions& options) {
    Result<std::unique_ptr<ParsedMarkdown>> parsed =
        parse_markdown_document(text, options, kMarkdownInlinePhase);
    if (!parsed.ok()) return std::move(parsed).error();
    StreamedDocument document;
    document.meta = std::move(parsed.value()->meta);
    document.blocks = std::make_unique<MarkdownBlockStream>(text, std::move(parsed).value(), options);
    return document;
}

}  // namespace varne
