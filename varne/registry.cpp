// The reader and writer registry.
#include "varne/registry.h"

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "varne-core/utf8.h"
#include "varne-readers/reader.h"
#include "varne-readers/readers.h"
#include "varne-writers/asciidoc/asciidoc_writer.h"
#include "varne-writers/commonmark/commonmark_writer.h"
#include "varne-writers/docx/docx_writer.h"
#include "varne-writers/epub/epub_writer.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/ipynb/notebook_writer.h"
#include "varne-writers/latex/latex_writer.h"
#include "varne-writers/man/man_writer.h"
#include "varne-writers/mediawiki/mediawiki_writer.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/odt/odt_writer.h"
#include "varne-writers/opml/opml_writer.h"
#include "varne-writers/org/org_writer.h"
#include "varne-writers/plain/plain_writer.h"
#include "varne-writers/rst/rst_writer.h"
#include "varne-writers/rtf/rtf_writer.h"
#include "varne-writers/typst/typst_writer.h"

namespace varne {

namespace {

// The operation table behind each handled name. A name whose table is still null is answered
// as recognised but not enabled; a new reader or writer is switched on by pointing its
// constant at the real table.
constexpr Reader kMarkdownReaderTable{read_markdown, read_with_empty_media<read_markdown>,
                                      read_markdown_streamed};
// The format rows below hold these pointers, not the tables, so the eight Markdown dialect rows
// share this one table.
constexpr const Reader* kMarkdownReader = &kMarkdownReaderTable;
// A table that names two functions gives no streamed read. read_text_input_streamed tests that
// pointer and throws when it is null, so a caller has to know that the reader streams before it
// takes that path.
constexpr Reader kHtmlReaderTable{read_html, read_with_empty_media<read_html>};
constexpr const Reader* kHtmlReader = &kHtmlReaderTable;
constexpr Reader kOpmlReaderTable{read_opml, read_with_empty_media<read_opml>};
constexpr const Reader* kOpmlReader = &kOpmlReaderTable;
constexpr Reader kLatexReaderTable{read_latex, read_with_empty_media<read_latex>};
constexpr const Reader* kLatexReader = &kLatexReaderTable;
constexpr Reader kManReaderTable{read_man, read_with_empty_media<read_man>};
constexpr const Reader* kManReader = &kManReaderTable;
constexpr Reader kRstReaderTable{read_rst, read_with_empty_media<read_rst>};
constexpr const Reader* kRstReader = &kRstReaderTable;
constexpr Reader kOrgReaderTable{read_org, read_with_empty_media<read_org>};
constexpr const Reader* kOrgReader = &kOrgReaderTable;
constexpr Reader kMediawikiReaderTable{read_mediawiki, read_with_empty_media<read_mediawiki>};
constexpr const Reader* kMediawikiReader = &kMediawikiReaderTable;
constexpr Reader kCsvReaderTable{read_csv, read_with_empty_media<read_csv>, read_csv_streamed};
constexpr const Reader* kCsvReader = &kCsvReaderTable;
constexpr Reader kTsvReaderTable{read_tsv, read_with_empty_media<read_tsv>, read_tsv_streamed};
constexpr const Reader* kTsvReader = &kTsvReaderTable;
// Both functions are the reader's own here: the read with media is not derived from the plain one,
// as read_with_empty_media does for the text formats above.
constexpr Reader kIpynbReaderTable{read_ipynb, read_ipynb_with_media};
constexpr const Reader* kIpynbReader = &kIpynbReaderTable;
// From here on the derivation is reversed: the read with media is the real one, and
// read_dropping_media builds the plain form from it. read_text_input calls read_with_media, so
// what these readers collect is not lost on that path.
constexpr Reader kRtfReaderTable{read_dropping_media<read_rtf_with_media>, read_rtf_with_media};
constexpr const Reader* kRtfReader = &kRtfReaderTable;
constexpr Reader kDocxReaderTable{read_dropping_media<read_docx_with_media>, read_docx_with_media};
constexpr const Reader* kDocxReader = &kDocxReaderTable;
constexpr Reader kOdtReaderTable{read_dropping_media<read_odt_with_media>, read_odt_with_media};
constexpr const Reader* kOdtReader = &kOdtReaderTable;
constexpr Reader kEpubReaderTable{read_dropping_media<read_epub_with_media>, read_epub_with_media};
constexpr const Reader* kEpubReader = &kEpubReaderTable;

constexpr const Writer* kMarkdownWriter = &kMarkdownWriterTable;
constexpr const Writer* kCommonmarkWriter = &kCommonmarkWriterTable;
constexpr const Writer* kPlainWriter = &kPlainWriterTable;
constexpr const Writer* kHtmlWriter = &kHtmlWriterTable;
constexpr const Writer* kLatexWriter = &kLatexWriterTable;
constexpr const Writer* kTypstWriter = &kTypstWriterTable;
constexpr const Writer* kIpynbWriter = &kIpynbWriterTable;
constexpr const Writer* kRstWriter = &kRstWriterTable;
constexpr const Writer* kOrgWriter = &kOrgWriterTable;
constexpr const Writer* kAsciidocWriter = &kAsciidocWriterTable;
constexpr const Writer* kMediawikiWriter = &kMediawikiWriterTable;
constexpr const Writer* kManWriter = &kManWriterTable;
constexpr const Writer* kOpmlWriter = &kOpmlWriterTable;
constexpr const Writer* kRtfWriter = &kRtfWriterTable;

// Package writers have a type of their own, so they fill the other pointer of WriterEntry and
// cannot be passed to text_writer by mistake.
constexpr const PackageWriter* kDocxWriter = &kDocxWriterTable;
constexpr const PackageWriter* kOdtWriter = &kOdtWriterTable;
constexpr const PackageWriter* kEpub3Writer = &kEpub3WriterTable;
constexpr const PackageWriter* kEpub2Writer = &kEpub2WriterTable;

struct InputFormat {
    std::string_view name;
    // True skips both steps made for text input: the UTF-8 check and the replacement of NUL bytes.
    // The reader then gets the caller's bytes untouched.
    bool binary;
    // May be null: reader_for_name then answers FormatNotEnabled for the name instead of returning
    // an entry.
    const Reader* reader;
};

// Searched from the top, and the first equal name wins, so a second row with the same name would
// never be reached. known_input_formats lists the names in this order.
constexpr InputFormat kInputFormats[] = {
    // One Markdown-family reader serves every dialect; the options select the dialect.
    {"markdown", false, kMarkdownReader},
    {"gfm", false, kMarkdownReader},
    {"commonmark", false, kMarkdownReader},
    {"commonmark_x", false, kMarkdownReader},
    {"markdown_mmd", false, kMarkdownReader},
    {"markdown_strict", false, kMarkdownReader},
    {"markdown_github", false, kMarkdownReader},
    {"markdown_phpextra", false, kMarkdownReader},
    // The HTML reader checks its input itself: a page may declare a single-byte encoding.
    {"html", true, kHtmlReader},
    {"opml", false, kOpmlReader},
    {"latex", false, kLatexReader},
    {"man", false, kManReader},
    {"rst", false, kRstReader},
    {"org", false, kOrgReader},
    {"mediawiki", false, kMediawikiReader},
    {"csv", false, kCsvReader},
    {"tsv", false, kTsvReader},
    {"ipynb", false, kIpynbReader},
    {"rtf", true, kRtfReader},
    {"docx", true, kDocxReader},
    {"odt", true, kOdtReader},
    {"epub", true, kEpubReader},
};

// Input names the library knows but has no reader for.
constexpr std::string_view kNotEnabledInputs[] = {"json", "native", "dokuwiki", "jira"};

struct OutputFormat {
    std::string_view name;
    WriterEntry entry;
};

// The final false marks the recursion as unguarded, which makes write_document send the write
// through run_on_write_stack. This is the setting for a new writer until its recursion has been
// checked.
constexpr WriterEntry text_writer(const Writer* w) {
    return {WriterEntry::Kind::Text, w, nullptr, false};
}
// A text writer whose recursion is guarded throughout (see WriterEntry::recursion_guarded). Only
// for a writer whose every recursive path has been checked, and that the deep-nesting tests run
// from a thread with little stack.
constexpr WriterEntry guarded_text_writer(const Writer* w) {
    return {WriterEntry::Kind::Text, w, nullptr, true};
}
// Exactly one of the two pointers is set, and it has to agree with the kind. writer_for_name
// treats an entry with both pointers null as not enabled.
constexpr WriterEntry package_writer(const PackageWriter* w) {
    return {WriterEntry::Kind::Package, nullptr, w, false};
}

// Aliases are separate rows with the same writer: "html" and "html5" share one, as do "epub" and
// "epub3". A name can be known without a row here: "markdown" is found in kKnownOutputs alone and
// so gives FormatNotEnabled, while "gfm" gives the Markdown writer.
constexpr OutputFormat kOutputFormats[] = {
    {"gfm", guarded_text_writer(kMarkdownWriter)},
    {"commonmark", guarded_text_writer(kCommonmarkWriter)},
    {"plain", guarded_text_writer(kPlainWriter)},
    {"html", guarded_text_writer(kHtmlWriter)},
    {"html5", guarded_text_writer(kHtmlWriter)},
    {"latex", guarded_text_writer(kLatexWriter)},
    {"typst", text_writer(kTypstWriter)},       {"ipynb", text_writer(kIpynbWriter)},
    {"rst", text_writer(kRstWriter)},           {"org", text_writer(kOrgWriter)},
    {"asciidoc", text_writer(kAsciidocWriter)}, {"mediawiki", text_writer(kMediawikiWriter)},
    {"man", text_writer(kManWriter)},           {"opml", text_writer(kOpmlWriter)},
    {"rtf", text_writer(kRtfWriter)},           {"docx", package_writer(kDocxWriter)},
    {"odt", package_writer(kOdtWriter)},        {"epub", package_writer(kEpub3Writer)},
    {"epub3", package_writer(kEpub3Writer)},    {"epub2", package_writer(kEpub2Writer)},
};

// Every output name the library knows. Handled names are matched first, so only the ones
// without a writer reach this list.
// clang-format off
constexpr std::string_view kKnownOutputs[] = {
    "html", "html5", "html4", "json", "plain", "native", "latex", "commonmark", "markdown",
    "commonmark_x", "markdown_github", "markdown_phpextra", "markdown_mmd", "markdown_strict",
    "gfm", "rst", "mediawiki", "typst", "dokuwiki", "jira", "asciidoc", "man", "opml", "org",
    "beamer", "revealjs", "ipynb", "epub", "epub3", "epub2", "docx", "odt", "rtf",
};
// clang-format on

template <class List>
bool contains(const List& list, std::string_view name) {
    // A linear, byte-for-byte search, so "HTML" does not match "html". The list may be a constant
    // array or the vector that known_output_formats is still filling.
    for (std::string_view entry : list) {
        if (entry == name) return true;
    }
    return false;
}

// The name is copied into the error, so the error stays valid after the caller's text is gone.
ConvertError not_enabled(std::string_view name) {
    return ConvertError(ConvertError::FormatNotEnabled, std::string(name));
}

ConvertError unsupported(std::string_view name) {
    return ConvertError(ConvertError::UnsupportedFormat, std::string(name));
}

}  // namespace

bool is_known_input_format(std::string_view name) {
    for (const InputFormat& f : kInputFormats) {
        if (f.name == name) return true;
    }
    return contains(kNotEnabledInputs, name);
}

// The views point at string literals and stay valid for the whole run. The two lists are joined
// without a check for duplicates, so a name that gets a row in kInputFormats has to leave
// kNotEnabledInputs, or it would be listed twice.
std::vector<std::string_view> known_input_formats() {
    std::vector<std::string_view> names;
    for (const InputFormat& f : kInputFormats) names.push_back(f.name);
    names.insert(names.end(), std::begin(kNotEnabledInputs), std::end(kNotEnabledInputs));
    return names;
}

std::vector<std::string_view> known_output_formats() {
    std::vector<std::string_view> names;
    for (const OutputFormat& f : kOutputFormats) names.push_back(f.name);
    // kKnownOutputs repeats the handled names, so those already listed are skipped: "html" is
    // passed over and "html4" is added. With the present tables, 20 handled names come first and
    // 13 others follow.
    for (std::string_view name : kKnownOutputs)
        if (!contains(names, name)) names.push_back(name);
    return names;
}

Result<ReaderEntry> reader_for_name(std::string_view name) {
    for (const InputFormat& f : kInputFormats) {
        if (f.name != name) continue;
        if (!f.reader) return not_enabled(name);
        return ReaderEntry{f.binary, f.reader};
    }
    // A name with a row has already returned from the loop, so at this point only the names in
    // kNotEnabledInputs can still be known.
    if (is_known_input_format(name)) return not_enabled(name);
    return unsupported(name);
}

Result<WriterEntry> writer_for_name(std::string_view name) {
    for (const OutputFormat& f : kOutputFormats) {
        if (f.name != name) continue;
        // Tests both pointers because a text entry has a null package and a package entry a null
        // text; only an entry with neither has no writer.
        if (!f.entry.text && !f.entry.package) return not_enabled(name);
        return f.entry;
    }
    if (contains(kKnownOutputs, name)) return not_enabled(name);
    return unsupported(name);
}

namespace {

// Text readers only ever see valid UTF-8.
std::optional<ConvertError> invalid_text_input(const ReaderEntry& entry, std::string_view input) {
    if (!entry.binary) {
        // The error carries the index and length of the bad bytes. They count in the caller's
        // input, because this check runs before any NUL byte is replaced.
        if (const std::optional<Utf8Error> bad = find_utf8_error(input)) {
            return ConvertError::invalid_utf8(bad->index, bad->length);
        }
    }
    return std::nullopt;
}

// The input a text reader reads: NUL bytes become U+FFFD, in a copy only when there are any.
std::optional<std::string> text_reader_input(const ReaderEntry& entry, std::string_view input) {
    // An empty result means that the original input is to be used, either because the entry is
    // binary or because there was nothing to replace. Callers must not take it for empty text.
    return entry.binary ? std::nullopt : replace_nul_bytes(input);
}

}  // namespace

Result<ReadResult> read_text_input(const ReaderEntry& entry, std::string_view input,
                                   const ReaderOptions& options) {
    // A misuse by the caller, not a fault in the input, so it is thrown instead of being returned
    // as a ConvertError.
    if (!entry.reader || !entry.reader->read_with_media) {
        throw std::logic_error("read_text_input: entry without a reader");
    }
    if (std::optional<ConvertError> invalid = invalid_text_input(entry, input)) return std::move(*invalid);
    // NUL is valid UTF-8, so it passes the check above and has to be handled separately. The copy
    // is a named local because the reader gets a view of it, which must hold for the whole call.
    const std::optional<std::string> replaced = text_reader_input(entry, input);
    return entry.reader->read_with_media(replaced ? std::string_view(*replaced) : input, options);
}

Result<StreamedDocument> read_text_input_streamed(const ReaderEntry& entry, std::string_view input,
                                                  const ReaderOptions& options) {
    if (!entry.reader || !entry.reader->read_streamed) {
        throw std::logic_error("read_text_input_streamed: entry without a streamed reader");
    }
    if (std::optional<ConvertError> invalid = invalid_text_input(entry, input)) return std::move(*invalid);
    std::optional<std::string> replaced = text_reader_input(entry, input);
    // Without a replacement the reader works on the caller's own bytes. Nothing here keeps them
    // alive, so that stays with the caller.
    if (!replaced) return entry.reader->read_streamed(input, options);
    // The copy goes on the heap so that its characters keep their address when ownership moves.
    // For "a", NUL, "b" the replaced text has 1 + 3 + 1 = 5 bytes; a string that short is commonly
    // stored inside the string object itself, and moving the string would leave views into it
    // dangling.
    auto owned = std::make_unique<const std::string>(std::move(*replaced));
    Result<StreamedDocument> document = entry.reader->read_streamed(*owned, options);
    // Moving the pointer leaves the string in place, so anything the reader kept that points into
    // it stays valid as long as the document owns it. After a failed read the copy is freed on
    // return.
    if (document) document->owned_input = std::move(owned);
    return document;
}

}  // namespace varne
