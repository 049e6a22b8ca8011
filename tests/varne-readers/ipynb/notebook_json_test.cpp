// The notebook's JSON reader: number kinds, member order, nesting and its exact error texts with
// their positions (lines and columns from 1, columns in characters, the end of input just after
// the last character).
#include <gtest/gtest.h>

#include <string>

#include "varne-readers/ipynb/notebook_json.h"

namespace varne {
namespace {

// Feeds small JSON texts to the notebook's parser and checks either the exact failure message or
// the values that come out. Failures are reduced to one string, "ok" or the converted error
// message, so accepted and rejected inputs can be compared in the same way. The tests that look at
// values assert success first, because they go on to dereference the result.
std::string error_of(std::string_view text) {
    Result<JsonValue> r = parse_notebook_json(text);
    if (r.ok()) return "ok";
    return convert_error_message(r.error());
}

TEST(NotebookJson, ErrorsNameTheFaultAndItsPosition) {
    // Some faults are reported where the token starts, others at the character that breaks it. The
    // number 1e400 is named at column 2, its first digit, while the bad digit G in the hex escape
    // is named at its own column 6. In the last row the question mark is the seventh character
    // although it is the ninth byte.
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"{\"a\" 1}", "expected \":\" at line 1 column 6"},
        {"[1 2]", "expected \",\" or \"]\" at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected \",\" or \"}\" at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 4"},
        {"[?]", "expected value at line 1 column 2"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        // Lines count line feeds; columns count characters, not bytes.
        {"[\n  1,\n  ?]", "expected value at line 3 column 3"},
        {"[\"\xC3\xA9\xC3\xA9\" ?]", "expected \",\" or \"]\" at line 1 column 7"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        // The table leaves out the prefix that all these messages share, so it is added here.
        EXPECT_EQ(error_of(input), std::string("JSON error: ") + message);
    }
}

TEST(NotebookJson, NestingStopsAtTheHundredTwentyEighthLevel) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(error_of(ok), "ok");
    // The 128th opening bracket is refused as it is read, before any closing one is seen, so the
    // unclosed input below gives the same position.
    EXPECT_EQ(error_of(std::string(128, '[') + std::string(128, ']')),
              "JSON error: recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(error_of(std::string(200, '[')), "JSON error: recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    // Each repeat is five characters long, so the 128th brace stands at 127 * 5 + 1 = 636. The
    // limit is reported even though the input also ends too early.
    EXPECT_EQ(error_of(objects), "JSON error: recursion limit exceeded at line 1 column 636");
}

TEST(NotebookJson, NumbersKeepTheirKind) {
    // Whole numbers from 0 up are held unsigned and negative ones signed. The third and sixth
    // values lie one step outside those ranges and become doubles, as does a number written with a
    // fraction or an exponent.
    Result<JsonValue> r = parse_notebook_json(
        "[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, -9223372036854775809,"
        " 2.5, 1e2, -0.0, 1e-400]");
    ASSERT_TRUE(r.ok());
    const JsonArray& a = *r->get_if<JsonArray>();
    EXPECT_EQ(*a[0].get_if<std::uint64_t>(), 0u);
    EXPECT_EQ(*a[1].get_if<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_DOUBLE_EQ(*a[2].get_if<double>(), 18446744073709551616.0);
    EXPECT_EQ(*a[3].get_if<std::int64_t>(), -1);
    EXPECT_EQ(*a[4].get_if<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(a[5].is<double>());
    EXPECT_DOUBLE_EQ(*a[6].get_if<double>(), 2.5);
    EXPECT_TRUE(a[7].is<double>());
    EXPECT_TRUE(a[8].is<double>());
    // Too small a magnitude rounds to zero and is accepted, unlike 1e400, which is an error.
    EXPECT_EQ(*a[9].get_if<double>(), 0.0);

    std::int64_t v = 0;
    EXPECT_TRUE(a[4].integer_value(v));
    EXPECT_FALSE(a[1].integer_value(v));  // above the signed range
    EXPECT_FALSE(a[7].integer_value(v));  // a float, though whole
}

TEST(NotebookJson, MembersSortByNameAndTheLastRepeatWins) {
    Result<JsonValue> r = parse_notebook_json("{\"b\":1,\"a\":2,\"b\":\"x\",\"\\u00e9\":[\"\\ud83d\\ude00\"]}");
    ASSERT_TRUE(r.ok());
    const JsonObject& o = *r->get_if<JsonObject>();
    // Four members are written but the two named b share one entry, which leaves three.
    ASSERT_EQ(o.size(), 3u);
    auto it = o.begin();
    EXPECT_EQ(it->first, "a");
    ++it;
    EXPECT_EQ(it->first, "b");
    // The later b replaces the earlier one even though its type differs, a string in place of a
    // number.
    EXPECT_EQ(*it->second.get_if<std::string>(), "x");
    ++it;
    // The escaped name is stored decoded, as UTF-8, and its first byte 0xC3 sorts after the ASCII
    // letters.
    EXPECT_EQ(it->first, "\xC3\xA9");
    // The two escapes form one surrogate pair, joined into the single character U+1F600, which
    // takes four bytes in UTF-8.
    EXPECT_EQ(*it->second.get_if<JsonArray>()->at(0).get_if<std::string>(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace varne
