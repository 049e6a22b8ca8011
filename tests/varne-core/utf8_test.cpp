/*
 * Checks where and how find_utf8_error reports the first ill-formed sequence of a byte string, and
 * that is_valid_utf8 agrees with it. A table covers the kinds of error, a sweep over short strings
 * covers the position of a bad byte, and one long input covers large indexes. An error holds the
 * index of the sequence and its length, or no length when the input ends before the sequence is
 * complete.
 */
#include "varne-core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varne {
namespace {

using namespace std::string_view_literals;

struct Utf8Case {
    std::string_view bytes;
    // Empty means valid input, which differs from an error with an empty length. The length counts
    // the bytes that still formed a possible sequence: F0 90 80 41 gives 3, while E0 80 80 gives 1
    // because 80 cannot follow E0.
    std::optional<Utf8Error> expected;
};

// Expected positions and lengths agree with Python 3's UTF-8 decoder (start, end - start, and
// "unexpected end of data" for the incomplete form).
const Utf8Case kCases[] = {
    {""sv, std::nullopt},
    {"plain ascii text"sv, std::nullopt},
    {"caf\xc3\xa9"sv, std::nullopt},
    {"\xe2\x82\xac\xf0\x9f\x98\x80"sv, std::nullopt},
    {"\xf4\x8f\xbf\xbf"sv, std::nullopt},
    {"\xff\xfe"sv, Utf8Error{0, 1}},
    {"\x80"sv, Utf8Error{0, 1}},
    {"abc\xbf"sv, Utf8Error{3, 1}},
    {"\xc0\xaf"sv, Utf8Error{0, 1}},
    {"\xc1\xbf"sv, Utf8Error{0, 1}},
    {"\xc2"sv, Utf8Error{0, std::nullopt}},
    {"\xc2\x41"sv, Utf8Error{0, 1}},
    {"\xe0\x80\x80"sv, Utf8Error{0, 1}},
    {"\xe0\x9f\xbf"sv, Utf8Error{0, 1}},
    {"\xe0\xa0"sv, Utf8Error{0, std::nullopt}},
    {"\xe0\xa0\x41"sv, Utf8Error{0, 2}},
    {"\xed\xa0\x80"sv, Utf8Error{0, 1}},
    {"\xed\x9f\xbf"sv, std::nullopt},
    {"\xed\xbf\xbf"sv, Utf8Error{0, 1}},
    {"\xef\xbf\xbf"sv, std::nullopt},
    {"\xf0\x80\x80\x80"sv, Utf8Error{0, 1}},
    {"\xf0\x8f\xbf\xbf"sv, Utf8Error{0, 1}},
    {"\xf0\x90\x80"sv, Utf8Error{0, std::nullopt}},
    {"\xf0\x90\x80\x41"sv, Utf8Error{0, 3}},
    {"\xf0\x90\x41"sv, Utf8Error{0, 2}},
    {"\xf4\x90\x80\x80"sv, Utf8Error{0, 1}},
    {"\xf5\x80\x80\x80"sv, Utf8Error{0, 1}},
    {"\xf8\x88\x80\x80\x80"sv, Utf8Error{0, 1}},
    {"\xfe"sv, Utf8Error{0, 1}},
    {"0123456789abcdef\xe2\x82"sv, Utf8Error{16, std::nullopt}},
    {"01234567\xe2\x82\xacZbcdefgh\xc3"sv, Utf8Error{19, std::nullopt}},
    {"abcdefg\xc3\xa9hijklmn\xff"sv, Utf8Error{16, 1}},
    {"\xc3\xa9\xc3"sv, Utf8Error{2, std::nullopt}},
    {"ok\xf1\x80\x80\xc0"sv, Utf8Error{2, 3}},
    {"\0\0\0\0\0\0\0\0\xff"sv, Utf8Error{8, 1}},
};

TEST(Utf8, MatchesReferenceDecoder) {
    for (const Utf8Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(find_utf8_error(c.bytes), c.expected);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.expected.has_value());
    }
}

// The word-at-a-time skip must not step over a bad byte at any alignment, nor past the end.
TEST(Utf8, FindsBadByteAtEveryOffset) {
    for (std::size_t len = 1; len <= 24; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            std::string s(len, 'a');
            s[at] = '\x80';
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(find_utf8_error(s), (Utf8Error{at, 1})) << "len " << len << " at " << at;
            // Replaces the same byte, so the rest is still ASCII. A three-byte lead is incomplete
            // only as the last byte; elsewhere the 'a' after it makes it an error of length 1.
            s[at] = '\xe2';
            const bool truncated = at + 1 == len;
            EXPECT_EQ(find_utf8_error(s),
                      (Utf8Error{at, truncated ? std::nullopt : std::optional<std::size_t>{1}}))
                << "len " << len << " at " << at;
        }
    }
}

TEST(Utf8, LongInputReportsAbsoluteIndex) {
    std::string s;
    // Each round adds 1 + 2 + 1 + 1 + 3 = 8 bytes, so the valid part is 1,600,000 bytes long.
    for (int i = 0; i < 200000; ++i) s += "x\xc3\xa9yz\xe2\x82\xac";
    ASSERT_TRUE(is_valid_utf8(s));
    // Taken before the bad bytes are added, so it is the index of the first of them.
    const std::size_t valid = s.size();
    s += "\xed\xa0\x80";
    // The length is 1 because A0 cannot follow ED, which would encode a surrogate.
    EXPECT_EQ(find_utf8_error(s), (Utf8Error{valid, 1}));
}

}  // namespace
}  // namespace varne
