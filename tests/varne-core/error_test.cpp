// Message texts of the error values and the extension-set operations.
#include <gtest/gtest.h>

#include "varne-core/error.h"
#include "varne-core/extensions.h"

namespace varne {
namespace {

// Pins the exact text of conversion errors, checks that a result refuses access to the side it
// does not hold, and tests extension names against their bits in a set stored as 64-bit words. The
// expected texts are compared whole, so a change of wording, punctuation or line break in the
// library must be made here too.
TEST(ErrorMessages, EveryKindHasItsFixedForm) {
    struct Case {
        ConvertError error;
        const char* message;
    } cases[] = {
        {ConvertError::json("expected value at line 1"), "JSON error: expected value at line 1"},
        {ConvertError::io("No such file or directory", 2), "I/O error: No such file or directory (os error 2)"},
        {ConvertError::io("short read"), "I/O error: short read"},
        {ConvertError::invalid_utf8(1, 1), "input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {ConvertError::invalid_utf8(1, std::nullopt), "input is not valid UTF-8: incomplete utf-8 byte sequence from index 1"},
        {{ConvertError::BinaryFormat, "docx"}, "format 'docx' converts binary data; use the byte-capable API (convert)"},
        {{ConvertError::UnsupportedFormat, "HTML"}, "unsupported format: HTML"},
        {{ConvertError::FormatNotEnabled, "json"}, "format 'json' is recognized but not enabled in this build"},
        {{ConvertError::UnknownExtension, "foo"}, "unknown extension: foo"},
        {ConvertError::extension_not_supported("emoji", "rtf"),
         "The extension 'emoji' is not supported for rtf.\nUse --list-extensions=rtf to list supported extensions."},
        {{ConvertError::InvalidMetadata, "x"}, "invalid document metadata: x"},
        {{ConvertError::Template, ""}, "template error: "},
        {{ConvertError::CannotRepresent, "x"}, "cannot represent this content in the target format: x"},
        {{ConvertError::Container, "worker thread failed"}, "container error: worker thread failed"},
        {{ConvertError::Filter, "x"}, "filter error: x"},
        {{ConvertError::Highlight, "x"}, "syntax highlighting error: x"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert_error_message(c.error), c.message);
}

TEST(ErrorMessages, FormatErrorsAreKindsThreeToSeven) {
    // Runs over kinds 0 to 13, so the borders are tested from both sides: 2 and 8 must be refused,
    // 3 and 7 accepted. Reordering the kinds breaks this.
    for (int k = 0; k <= 13; ++k) {
        ConvertError e(static_cast<ConvertError::Kind>(k), "x");
        EXPECT_EQ(e.is_format_error(), k >= 3 && k <= 7) << k;
    }
}

TEST(ResultValue, WrongSideAccessThrows) {
    Result<int> ok(3);
    Result<int> bad(ConvertError{ConvertError::Template, "t"});
    EXPECT_EQ(ok.value(), 3);
    EXPECT_THROW((void)ok.error(), std::logic_error);
    EXPECT_THROW((void)bad.value(), std::logic_error);
}

TEST(ExtensionSet, NamesMapToTheirBits) {
    EXPECT_EQ(extension_from_name("smart"), Extension::smart);
    EXPECT_EQ(extension_from_name("empty_paragraphs"), Extension::empty_paragraphs);
    EXPECT_EQ(extension_from_name("lists_without_preceding_blankline"),
              Extension::lists_without_preceding_blankline);
    EXPECT_EQ(extension_from_name("mark"), Extension::mark);
    // Names match exactly: a different case, a trailing space, a prefix or an empty string finds
    // nothing.
    for (const char* bad : {"Smart", "", "smart ", "sma", "markdown"}) EXPECT_FALSE(extension_from_name(bad)) << bad;
    // The name table must stand in the same order as the enumerators, since the name at position
    // bit has to yield the enumerator with that value.
    for (std::size_t bit = 0; bit < kExtensionCount; ++bit)
        EXPECT_EQ(static_cast<std::size_t>(*extension_from_name(kExtensionNames[bit])), bit);
}

TEST(ExtensionSet, UnionAndEmptiness) {
    Extensions u = extensions_union(extensions_of({Extension::smart}), extensions_of({Extension::empty_paragraphs}));
    EXPECT_EQ(u.words[0], 1u);
    // Bit 79 of the whole set: the second word starts at bit 64, and 79 - 64 = 15.
    EXPECT_EQ(u.words[1], std::uint64_t{1} << 15);
    EXPECT_TRUE(extensions_is_empty(Extensions{}));
    Extensions high;
    // Bit 64 is the lowest bit of the second word, so an emptiness check that looked at the first
    // word alone would miss it.
    high.set_bit(64);
    EXPECT_FALSE(extensions_is_empty(high));
}

}  // namespace
}  // namespace varne
