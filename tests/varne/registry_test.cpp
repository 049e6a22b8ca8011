/*
 * Checks how format names resolve to reader and writer entries, and how input bytes are screened
 * before a reader sees them. The lookup tests run lists of names through reader_for_name and
 * writer_for_name and expect an entry, a FormatNotEnabled error or an UnsupportedFormat error. The
 * read_text_input tests use a recording reader that notes its arguments in g_seen, so a test can
 * tell whether the reader ran and on which bytes. That record is global, so the fixture clears it
 * before each test.
 */
#include "varne/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varne {
namespace {

// Both checks are non-fatal, so a mismatch does not end the caller's loop. The error text must be
// the name exactly as the caller gave it, with its case and spaces.
void expect_error(const ConvertError& e, ConvertError::Kind kind, std::string_view name) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(e.text(), name);
}

// A handled name either resolves to a real table of the right shape or, while its reader or
// writer is not built, is refused exactly like a recognised-but-not-enabled name.
struct HandledInput {
    std::string_view name;
    // Expected ReaderEntry flag. It decides whether read_text_input hands over raw bytes or checks
    // for UTF-8 first.
    bool binary;
};

TEST(Registry, HandledInputNames) {
    const HandledInput cases[] = {
        {"markdown", false},
        {"gfm", false},
        {"commonmark", false},
        {"commonmark_x", false},
        {"markdown_mmd", false},
        {"markdown_strict", false},
        {"markdown_github", false},
        {"markdown_phpextra", false},
        {"html", true},  // checks its input itself: a page may declare a single-byte encoding
        {"opml", false},
        {"latex", false},
        {"man", false},
        {"rst", false},
        {"org", false},
        {"mediawiki", false},
        {"csv", false},
        {"tsv", false},
        {"ipynb", false},
        {"rtf", true},
        {"docx", true},
        {"odt", true},
        {"epub", true},
    };
    for (const HandledInput& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_TRUE(is_known_input_format(c.name));
        Result<ReaderEntry> r = reader_for_name(c.name);
        // Either outcome passes, so the test holds whichever readers are built in. What it
        // excludes is a wrong flag, an entry without functions, or any other kind of error.
        if (r.ok()) {
            EXPECT_EQ(r->binary, c.binary);
            // Fatal, because the next check dereferences this pointer.
            ASSERT_NE(r->reader, nullptr);
            EXPECT_NE(r->reader->read_with_media, nullptr);
        } else {
            expect_error(r.error(), ConvertError::FormatNotEnabled, c.name);
        }
    }
}

TEST(Registry, MarkdownDialectsShareOneReader) {
    Result<ReaderEntry> first = reader_for_name("markdown");
    for (std::string_view name : {"gfm", "commonmark", "commonmark_x", "markdown_mmd", "markdown_strict",
                                  "markdown_github", "markdown_phpextra"}) {
        Result<ReaderEntry> r = reader_for_name(name);
        // All dialects must be enabled or refused together with "markdown". This also guarantees
        // that first holds a value when its reader is compared below.
        ASSERT_EQ(r.ok(), first.ok()) << name;
        if (r.ok()) {
            EXPECT_EQ(r->reader, first->reader) << name;
        }
    }
}

TEST(Registry, RecognisedInputsNotEnabled) {
    for (std::string_view name : {"json", "native", "dokuwiki", "jira"}) {
        EXPECT_TRUE(is_known_input_format(name)) << name;
        Result<ReaderEntry> r = reader_for_name(name);
        ASSERT_FALSE(r.ok()) << name;
        expect_error(r.error(), ConvertError::FormatNotEnabled, name);
    }
    EXPECT_EQ(convert_error_message(reader_for_name("json").error()),
              "format 'json' is recognized but not enabled in this build");
}

// Names match exactly: "html" is known, but "HTML", "html " with a trailing space and "gfm+smart"
// with an extension suffix are not.
TEST(Registry, UnknownInputNames) {
    // Output-only names are not input formats either.
    for (std::string_view name : {"HTML", "Markdown", "", "pdf", "html ", "gfm+smart", "epub3", "html5",
                                  "plain", "typst", "beamer"}) {
        EXPECT_FALSE(is_known_input_format(name)) << name;
        Result<ReaderEntry> r = reader_for_name(name);
        ASSERT_FALSE(r.ok()) << name;
        expect_error(r.error(), ConvertError::UnsupportedFormat, name);
    }
    EXPECT_EQ(convert_error_message(reader_for_name("HTML").error()), "unsupported format: HTML");
}

struct HandledOutput {
    std::string_view name;
    WriterEntry::Kind kind;
};

TEST(Registry, HandledOutputNames) {
    constexpr auto text = WriterEntry::Kind::Text;
    constexpr auto package = WriterEntry::Kind::Package;
    const HandledOutput cases[] = {
        {"gfm", text},      {"commonmark", text}, {"plain", text},   {"html", text},     {"html5", text},
        {"latex", text},    {"typst", text},      {"ipynb", text},   {"rst", text},      {"org", text},
        {"asciidoc", text}, {"mediawiki", text},  {"man", text},     {"opml", text},     {"rtf", text},
        {"docx", package},  {"odt", package},     {"epub", package}, {"epub3", package}, {"epub2", package},
    };
    for (const HandledOutput& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        Result<WriterEntry> r = writer_for_name(c.name);
        if (r.ok()) {
            EXPECT_EQ(r->kind, c.kind);
            // Exactly one of the two members is set, and it agrees with the kind. For docx the
            // kind is Package, so text must be null and package must not be.
            EXPECT_EQ(r->text != nullptr, c.kind == text);
            EXPECT_EQ(r->package != nullptr, c.kind == package);
        } else {
            expect_error(r.error(), ConvertError::FormatNotEnabled, c.name);
        }
    }
}

TEST(Registry, OutputAliasesShareOneWriter) {
    const std::pair<std::string_view, std::string_view> aliases[] = {{"html", "html5"}, {"epub", "epub3"}};
    for (const auto& [a, b] : aliases) {
        Result<WriterEntry> ra = writer_for_name(a);
        Result<WriterEntry> rb = writer_for_name(b);
        ASSERT_EQ(ra.ok(), rb.ok()) << a;
        if (ra.ok()) {
            // Both members are compared, so the same loop serves text and package formats; the
            // member that does not apply is null on both sides.
            EXPECT_EQ(ra->text, rb->text) << a;
            EXPECT_EQ(ra->package, rb->package) << a;
        }
    }
    Result<WriterEntry> epub2 = writer_for_name("epub2");
    Result<WriterEntry> epub3 = writer_for_name("epub3");
    // The two EPUB versions need separate writers, but that can only be seen when both are
    // enabled.
    if (epub2.ok() && epub3.ok()) {
        EXPECT_NE(epub2->package, epub3->package);
    }
}

// Recognition depends on direction: "markdown" is a handled input above, yet as an output it is
// refused as not enabled.
TEST(Registry, RecognisedOutputsNotEnabled) {
    for (std::string_view name :
         {"html4", "json", "native", "markdown", "commonmark_x", "markdown_github", "markdown_phpextra",
          "markdown_mmd", "markdown_strict", "dokuwiki", "jira", "beamer", "revealjs"}) {
        Result<WriterEntry> r = writer_for_name(name);
        ASSERT_FALSE(r.ok()) << name;
        expect_error(r.error(), ConvertError::FormatNotEnabled, name);
    }
    EXPECT_EQ(convert_error_message(writer_for_name("markdown").error()),
              "format 'markdown' is recognized but not enabled in this build");
}

TEST(Registry, UnknownOutputNames) {
    // Input-only names (csv, tsv) are not output formats.
    for (std::string_view name : {"HTML", "Gfm", "", "pdf", "csv", "tsv", "epub4", "html5 "}) {
        Result<WriterEntry> r = writer_for_name(name);
        ASSERT_FALSE(r.ok()) << name;
        expect_error(r.error(), ConvertError::UnsupportedFormat, name);
    }
}

// A reader that records what it was given.
struct Seen {
    int calls = 0;
    // An owned copy, since the view given to the reader may point into a buffer that is gone once
    // read_text_input returns.
    std::string input;
    // Kept only to compare addresses. Do not read through it after the call.
    const char* input_data = nullptr;
    bool markdown_family = false;
};
// Global because the recording functions receive nothing but the input and the options, which
// leaves no other place to put the record.
Seen g_seen;

Result<ReadResult> recording_read_with_media(std::string_view input, const ReaderOptions& options) {
    ++g_seen.calls;
    g_seen.input = std::string(input);
    g_seen.input_data = input.data();
    g_seen.markdown_family = options.markdown_family;
    // The input "fail" selects the error path. The call is recorded first, so it still counts.
    if (input == "fail") return ConvertError(ConvertError::InvalidMetadata, "from the reader");
    return ReadResult{};
}
// Delegates to the media variant and keeps only the document, so a call through either function is
// recorded once.
Result<Document> recording_read(std::string_view input, const ReaderOptions& options) {
    Result<ReadResult> r = recording_read_with_media(input, options);
    if (!r) return std::move(r).error();
    return std::move(std::move(r).value().document);
}
const Reader kRecordingReader{recording_read, recording_read_with_media};

class ReadTextInput : public ::testing::Test {
protected:
    void SetUp() override { g_seen = Seen{}; }
    // The two entries share one reader and differ only in the binary flag, so any difference in
    // what arrives comes from read_text_input.
    const ReaderEntry text_entry{false, &kRecordingReader};
    const ReaderEntry binary_entry{true, &kRecordingReader};
};

TEST_F(ReadTextInput, InvalidUtf8StopsBeforeTheTextReader) {
    struct Case {
        std::string_view input;
        std::size_t index;
        // Number of bad bytes, or empty when the input ends in the middle of a sequence.
        std::optional<std::size_t> length;
        std::string_view message;
    };
    // In the second case "ok" fills bytes 0 and 1; F0 90 starts a longer sequence that 41 cannot
    // continue, giving index 2 and length 2. In the third, C3 at index 3 still needs a byte when
    // the input ends, so there is no length.
    const Case cases[] = {
        {"\xff\xfe", 0, 1, "input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\xf0\x90\x41", 2, 2, "input is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 2"},
        {"caf\xc3", 3, std::nullopt, "input is not valid UTF-8: incomplete utf-8 byte sequence from index 3"},
    };
    for (const Case& c : cases) {
        Result<ReadResult> r = read_text_input(text_entry, c.input, ReaderOptions{});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ConvertError::invalid_utf8(c.index, c.length));
        EXPECT_EQ(convert_error_message(r.error()), c.message);
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ReadTextInput, BinaryReaderGetsRawBytes) {
    // The explicit length keeps the NUL and the x after it; a view made from the bare literal
    // would stop at two bytes.
    const std::string_view bytes("\xff\xfe\0x", 4);
    Result<ReadResult> r = read_text_input(binary_entry, bytes, ReaderOptions{});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.input, bytes);
}

TEST_F(ReadTextInput, TextReaderGetsInputUnchanged) {
    // The byte-order mark and the CR LF line ends are the reader's business.
    const std::string_view text = "\xef\xbb\xbf# caf\xc3\xa9\r\nline\r\n";
    ReaderOptions options;
    // Set to the opposite of the recorder's default, so the last check proves that the options
    // reach the reader.
    options.markdown_family = true;
    Result<ReadResult> r = read_text_input(text_entry, text, options);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.input, text);
    EXPECT_TRUE(g_seen.markdown_family);
}

TEST_F(ReadTextInput, NulBytesReachATextReaderAsReplacementCharacters) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the leading and trailing NULs. Four of the six bytes are NUL and each
    // becomes its own U+FFFD, so the two adjacent ones give two characters, not one.
    const std::string_view with_nul = "\0a\0\0b\0"sv;
    ASSERT_TRUE(read_text_input(text_entry, with_nul, ReaderOptions{}).ok());
    EXPECT_EQ(g_seen.input, "\uFFFDa\uFFFD\uFFFDb\uFFFD");
    // Without NUL the reader reads the caller's bytes, not a copy.
    const std::string_view clean = "a b\n";
    ASSERT_TRUE(read_text_input(text_entry, clean, ReaderOptions{}).ok());
    // Equal addresses, not just equal text, show that no copy was made.
    EXPECT_EQ(g_seen.input_data, clean.data());
}

// The input is valid UTF-8, so the reader runs, and its error must come back with kind and text
// unchanged.
TEST_F(ReadTextInput, ReaderErrorPassesThrough) {
    Result<ReadResult> r = read_text_input(text_entry, "fail", ReaderOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ConvertError(ConvertError::InvalidMetadata, "from the reader"));
}

}  // namespace
}  // namespace varne
