// The records the conversion driver hands to readers and writers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/media_bag.h"
#include "varne-core/output_buffer.h"
#include "varne-core/small_string.h"
#include "varne-core/table_padding.h"

namespace varne {

class HighlightTheme;  // a highlighting theme (syntax highlighting)
class SyntaxRegistry;  // the shared highlighting state that writers query for code blocks

struct ReaderOptions {
    Extensions extensions;
    // Set when the input base name begins with "markdown": selects the extended Markdown
    // dialect of the Markdown-family reader. No other reader looks at it.
    bool markdown_family = false;
    // The canonical resource root and the document's path, for readers that read files the
    // document names (reStructuredText includes); absent: no file is read.
    std::optional<std::string> resource_root;
    std::optional<std::string> source_name;
};

enum class WrapMode : std::uint8_t { Auto = 0, None = 1, Preserve = 2 };

struct HtmlMathMethod {
    enum class Kind : std::uint8_t { Plain = 0, MathJax = 1, Katex = 2 };
    Kind kind = Kind::Plain;
    std::string url;  // the script address of MathJax and KaTeX

    bool operator==(const HtmlMathMethod&) const = default;
};

// A file handed to the EPUB writer through its settings.
struct EpubInputFile {
    SmallString name;
    Bytes data;
};

// Settings of the EPUB writer; the driver sets only the timestamp.
struct EpubSettings {
    std::optional<std::uint32_t> chapter_level;  // absent: 1
    std::optional<std::int64_t> timestamp;
    std::vector<EpubInputFile> fonts;
    std::vector<std::string> stylesheets;
    std::optional<EpubInputFile> cover_image;
    std::optional<std::string> metadata_xml;
    std::optional<std::string> package_dir;  // absent: "EPUB"
    std::optional<std::string> locale;
};

// A highlighting theme given outright, or a function that yields it the first time a writer asks
// for it (the driver's built-in theme is decoded only by conversions that style highlighted code).
// The function may be called from several threads and must give the same theme every time, or
// null for none.
class HighlightThemeSource {
public:
    using Load = const HighlightTheme* (*)();

    HighlightThemeSource() = default;
    HighlightThemeSource(std::shared_ptr<const HighlightTheme> theme) noexcept : theme_(std::move(theme)) {}
    explicit HighlightThemeSource(Load load) noexcept : load_(load) {}

    // The theme, loaded when needed; null when there is none.
    const HighlightTheme* get() const {
        if (theme_) return theme_.get();
        return load_ != nullptr ? load_() : nullptr;
    }

private:
    std::shared_ptr<const HighlightTheme> theme_;
    Load load_ = nullptr;
};

struct WriterOptions {
    std::optional<std::int64_t> timestamp;  // seconds since 1970-01-01 UTC
    std::optional<Bytes> reference_doc;
    std::optional<std::string> extra_text;  // carried with the record; the driver never sets it
    std::optional<std::uint32_t> columns;   // absent: 72
    std::optional<std::uint32_t> toc_depth; // absent: 3
    HtmlMathMethod html_math;
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> partials_dir;
    std::optional<std::string> partials_fallback_dir;
    std::optional<std::string> partials_extension;
    std::optional<std::string> source_name;
    // The theme and the highlighter are set together or not at all.
    HighlightThemeSource highlight_theme;
    std::shared_ptr<SyntaxRegistry> highlighter;
    bool listings = false;
    std::shared_ptr<const MediaBag> media = std::make_shared<const MediaBag>();
    std::shared_ptr<const EpubSettings> epub_settings = std::make_shared<const EpubSettings>();
    Extensions extensions;
    std::shared_ptr<const std::string> template_text;  // a custom template
    Metadata metadata;           // replaces document entries of the same key
    Metadata metadata_defaults;  // used only for keys the document lacks
    bool number_sections = false;
    bool toc = false;
    bool standalone = false;
    WrapMode wrap = WrapMode::Auto;
    // Set by the write step when the output goes into a template, where the body and the metadata
    // values are rendered by separate writer calls: the number of notes those calls have
    // numbered so far. A writer that numbers notes in its output (HTML) starts after it and adds
    // its own, so that note numbers and ids are unique in the document. Absent: every call
    // numbers from 1.
    std::shared_ptr<std::uint64_t> notes_numbered;
    // Set by the write step around the body of a template: a writer whose highlighted code the
    // template styles (HTML) sets it to true when the body holds such code.
    std::shared_ptr<bool> code_highlighted;
    // About how many bytes the output will take, for writers that reserve their output at once;
    // 0 when nobody knows.
    std::size_t output_size_hint = 0;
    // The document's allowance of table slots that cells spanning rows cover in the rows below
    // them, beyond each table's own cells (see table_padding.h); the driver makes it no more than
    // the input has bytes.
    std::uint64_t table_padding_allowance = kTablePaddingAllowance;

    std::uint32_t columns_or_default() const noexcept { return columns.value_or(72); }
    std::uint32_t toc_depth_or_default() const noexcept { return toc_depth.value_or(3); }
};

// What a writer produced: text from text writers, bytes from package writers.
struct WriteOutput {
    enum class Kind : std::uint8_t { Text = 0, Bytes = 1, Buffer = 2 };
    Kind kind = Kind::Text;
    std::string text;
    varne::Bytes bytes;
    // Kind::Buffer: text that a writer wrote into a buffer of its own (Writer::write_owned).
    OutputBuffer buffer;
};

// A document together with the media a reader collected.
struct ReadResult {
    Document document;
    MediaBag media;
};

}  // namespace varne
