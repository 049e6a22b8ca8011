// The Unicode layer: decoding, classes, full case mappings and widths.
#include "varne-core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varne::unicode {
namespace {

// Turns the expected UTF-32 strings of the case table into UTF-8 by way of append_utf8, so the
// byte comparisons there rely on the encoder that the round-trip test checks on its own.
std::string utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

TEST(UnicodeDecode, WellFormedAndIllFormedSequences) {
    struct Case {
        std::string_view bytes;
        std::size_t offset;
        char32_t code_point;
        std::size_t length;
    };
    // These literals become string_views by searching for the terminating NUL, so a case with an
    // embedded NUL byte would be cut short here; it would need an explicit length.
    const Case cases[] = {
        {"a", 0, U'a', 1},
        {"x\u00E9", 1, 0xE9, 2},
        {"\u20AC", 0, 0x20AC, 3},
        {"\U0001F600", 0, 0x1F600, 4},
        {"\U0010FFFF", 0, 0x10FFFF, 4},
        // Ill-formed: each gives U+FFFD and advances one byte.
        {"\x80", 0, kReplacementCharacter, 1},              // stray continuation
        {"\xC0\x80", 0, kReplacementCharacter, 1},          // overlong NUL
        {"\xC1\xBF", 0, kReplacementCharacter, 1},          // overlong
        {"\xE0\x80\x80", 0, kReplacementCharacter, 1},      // overlong
        {"\xED\xA0\x80", 0, kReplacementCharacter, 1},      // surrogate
        {"\xF4\x90\x80\x80", 0, kReplacementCharacter, 1},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, kReplacementCharacter, 1},
        {"\xE2\x82", 0, kReplacementCharacter, 1},  // truncated at the end
        {"\xE2\x82x", 0, kReplacementCharacter, 1},
        {"\xFF", 0, kReplacementCharacter, 1},
    };
    for (const Case& c : cases) {
        Decoded d = decode_utf8(c.bytes, c.offset);
        EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(c.bytes);
        // The length matters as much as the code point, because a caller adds it to the offset to
        // go on. For the truncated E2 82 it is 1, not 2, so the next call starts at 82 and reports
        // a second U+FFFD.
        EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    }
}

TEST(UnicodeEncode, RoundTripsThroughDecodeAndReplacesNonScalars) {
    // The values sit on both sides of each change in encoded length: 0x7F and 0x80 (one to two
    // bytes), 0x7FF and 0x800 (two to three), 0xFFFF and 0x10000 (three to four).
    for (char32_t c : {U'\0', U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                       char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string s;
        append_utf8(s, c);
        Decoded d = decode_utf8(s, 0);
        EXPECT_EQ(d.code_point, c);
        // For U+FFFD only the length tells a real character from a decoding error: the encoded
        // character has length 3, an ill-formed byte gives the same code point with length 1.
        EXPECT_EQ(d.length, s.size());
    }
    // Also covers append_utf8 on a SmallString. A surrogate and a value above U+10FFFF are not
    // scalar values, so each is written as U+FFFD, and the second call adds to what the first one
    // wrote.
    SmallString small;
    append_utf8(small, 0xD800);
    append_utf8(small, 0x110000);
    EXPECT_EQ(small.view(), "\uFFFD\uFFFD");
}

TEST(UnicodeClasses, CategoryDerivedPredicates) {
    struct Case {
        char32_t c;
        GeneralCategory category;
        // Alphabetic is listed separately because the category does not decide it: U+0301 and
        // U+0345 are both Mn, yet only the second is alphabetic. In these rows the letter, mark
        // and numeric flags do follow the major category L, M or N.
        bool letter, mark, numeric, alphabetic;
    };
    using G = GeneralCategory;
    const Case cases[] = {
        {U'A', G::Lu, true, false, false, true},
        {U'z', G::Ll, true, false, false, true},
        {U'7', G::Nd, false, false, true, false},
        {U'_', G::Pc, false, false, false, false},
        {0x01C5, G::Lt, true, false, false, true},  // Dž
        {0x02B0, G::Lm, true, false, false, true},  // modifier h
        {0x4E00, G::Lo, true, false, false, true},
        {0x0301, G::Mn, false, true, false, false},  // combining acute: a mark, not alphabetic
        {0x0345, G::Mn, false, true, false, true},   // ypogegrammeni: Other_Alphabetic
        {0x0903, G::Mc, false, true, false, true},   // Devanagari visarga: Other_Alphabetic
        {0x20DD, G::Me, false, true, false, false},
        {0x0660, G::Nd, false, false, true, false},  // Arabic-Indic zero
        {0x2160, G::Nl, false, false, true, true},   // Roman numeral one: Nl is alphabetic
        {0x00B2, G::No, false, false, true, false},
        {0x1F130, G::So, false, false, false, true},  // squared A: Other_Alphabetic symbol
        {0x00A0, G::Zs, false, false, false, false},
        {0x0378, G::Cn, false, false, false, false},  // unassigned
        {0x110000, G::Cn, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The cast makes the trace show a hexadecimal number; standard narrow streams have no
        // usable output operator for char32_t since C++20.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
        EXPECT_EQ(general_category(c.c), c.category);
        EXPECT_EQ(is_letter(c.c), c.letter);
        EXPECT_EQ(is_mark(c.c), c.mark);
        EXPECT_EQ(is_numeric(c.c), c.numeric);
        EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    }
}

TEST(UnicodeClasses, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
    std::vector<char32_t> found;
    // Scans the whole range, upper bound included, so an extra code point fails the test just as a
    // missing one does.
    for (char32_t c = 0; c <= kMaxCodePoint; ++c)
        if (is_white_space(c)) found.push_back(c);
    // Must stay in ascending order, since the scan collects its matches that way and the vectors
    // are compared element by element. U+200B is absent: the run from U+2000 ends at U+200A.
    const std::vector<char32_t> expected = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    EXPECT_EQ(found, expected);
}

TEST(UnicodeCase, FullMappingsExpandWithoutContextRules) {
    struct Case {
        char32_t c;
        // Each result is a string, since one code point can map to several: U+FB03 becomes the
        // three letters "FFI" in upper case. Folding is not the same as lowercasing: U+00DF stays
        // itself in lower case but folds to "ss".
        std::u32string_view lower, upper, fold;
    };
    const Case cases[] = {
        {U'A', U"a", U"A", U"a"},
        {U'a', U"a", U"A", U"a"},
        {0x00DF, U"\u00DF", U"SS", U"ss"},            // sharp s
        {0x1E9E, U"\u00DF", U"\u1E9E", U"ss"},        // capital sharp s
        {0x0130, U"i\u0307", U"\u0130", U"i\u0307"},  // I with dot above
        {0xFB03, U"\uFB03", U"FFI", U"ffi"},          // ffi ligature
        {0x0149, U"\u0149", U"\u02BCN", U"\u02BCn"},
        {0x0390, U"\u0390", U"\u0399\u0308\u0301", U"\u03B9\u0308\u0301"},
        {0x1F88, U"\u1F80", U"\u1F08\u0399", U"\u1F00\u03B9"},
        {0x03A3, U"\u03C3", U"\u03A3", U"\u03C3"},  // no final-sigma rule
        {0x0410, U"\u0430", U"\u0410", U"\u0430"},
        {0x10400, U"\U00010428", U"\U00010400", U"\U00010428"},
        {0x4E00, U"\u4E00", U"\u4E00", U"\u4E00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
        EXPECT_EQ(to_lowercase(c.c).view(), c.lower);
        EXPECT_EQ(to_uppercase(c.c).view(), c.upper);
        EXPECT_EQ(case_fold(c.c).view(), c.fold);
        // Declared inside the loop because the append functions add to their target; a string
        // shared between cases would still hold the earlier results.
        std::string lower, upper, fold;
        append_lowercase(lower, c.c);
        append_uppercase(upper, c.c);
        append_case_fold(fold, c.c);
        // Checks the UTF-8 appenders against the same table as the code point mappings above, so
        // the two ways to a result cannot drift apart unnoticed.
        EXPECT_EQ(lower, utf8(c.lower));
        EXPECT_EQ(upper, utf8(c.upper));
        EXPECT_EQ(fold, utf8(c.fold));
    }
}

TEST(UnicodeWidth, CodePointsAndTexts) {
    struct Case {
        char32_t c;
        int width;
    };
    // clang-format off
    const Case cases[] = {
        {U'a', 1}, {U'\t', 0}, {U'\n', 0}, {0x7F, 0}, {0x85, 0}, {0xE9, 1}, {0x0301, 0}, {0x200B, 0},
        {0x4E00, 2}, {0xAC00, 2}, {0xFF21, 2}, {0x1F600, 2},
        {0xFF61, 1},  // half-width punctuation
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(display_width(c.c), c.width) << "U+" << std::hex << static_cast<unsigned>(c.c);

    // For the texts below the width is the sum over their code points, with controls counted as 0
    // and no tab stops: "a\tb\n" gives 1 + 0 + 1 + 0 = 2.
    EXPECT_EQ(display_width(std::string_view("")), 0u);
    EXPECT_EQ(display_width(std::string_view("abc")), 3u);
    EXPECT_EQ(display_width(std::string_view("e\u0301")), 1u);       // e + combining acute
    EXPECT_EQ(display_width(std::string_view("\u4E2D\u6587")), 4u);  // two ideographs
    EXPECT_EQ(display_width(std::string_view("a\tb\n")), 2u);
    EXPECT_EQ(display_width(std::string_view("\xFF\xE2\x82")), 3u);  // each bad byte is one U+FFFD
}

}  // namespace
}  // namespace varne::unicode
