// The notebook JSON value: reading attribute values as JSON, printing notebooks.
#include <gtest/gtest.h>

#include <string>

#include "varne-writers/ipynb/notebook_json.h"

namespace varne {
namespace {

std::string printed(const JsonValue& v) {
    std::string out;
    write_json_pretty(v, out, 0);
    return out;
}

// The text read as JSON and printed again; a text that is not JSON prints as a string.
std::string reprinted(std::string_view text) { return printed(json_value_or_text(text)); }

TEST(NotebookJson, ValuesKeepTheirNumberTexts) {
    EXPECT_EQ(reprinted(" {\"a\": [1, 2.50, true, null, -0, 1E3]} "),
              "{\n \"a\": [\n  1,\n  2.50,\n  true,\n  null,\n  -0,\n  1E3\n ]\n}");
    EXPECT_EQ(reprinted("\"x\\/y\\u00e9\""), "\"x/y\u00e9\"");
    EXPECT_EQ(reprinted("[]"), "[]");
    EXPECT_EQ(reprinted("{ }"), "{}");
}

TEST(NotebookJson, TextsThatAreNotOneJsonValueStayStrings) {
    // Only numbers of the JSON grammar are numbers: the others would make the notebook
    // unreadable.
    const char* cases[] = {"hello", "{} x", "[1,]", "-", "1e", "1.", "-.5", "007", "+1", ".5",
                           "\"\\ud800\"", "\"\\udc00\\ud800\"", "\"\\ud83d x\"", "\"\\q\"", "\"open",
                           "{\"a\" 1}", "[1 2]", "nul", "tru", ""};
    for (const char* text : cases) {
        const JsonValue v = json_value_or_text(text);
        EXPECT_EQ(v.kind(), JsonValue::Kind::String) << text;
        EXPECT_EQ(v.text(), text);
    }
}

TEST(NotebookJson, SurrogatePairsCombine) {
    const JsonValue v = json_value_or_text("\"\\ud83d\\ude00!\"");
    ASSERT_EQ(v.kind(), JsonValue::Kind::String);
    EXPECT_EQ(v.text(), "\U0001F600!");
}

TEST(NotebookJson, RepeatedKeysAreWrittenOnce) {
    // As JSON readers do: the member keeps its first place and takes the last value.
    EXPECT_EQ(reprinted("{\"a\": 1, \"b\": 2, \"a\": 3}"), "{\n \"a\": 3,\n \"b\": 2\n}");
    JsonValue o = JsonValue::object();
    EXPECT_TRUE(o.add_member("k", JsonValue::number("1")));
    EXPECT_FALSE(o.add_member("k", JsonValue::number("2")));
    EXPECT_EQ(printed(o), "{\n \"k\": 1\n}");
}

TEST(NotebookJson, NestingIsBounded) {
    const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_EQ(json_value_or_text(ok).kind(), JsonValue::Kind::Array);
    // A million levels neither overflow the stack nor print a quadratic indentation.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    const JsonValue v = json_value_or_text(deep);
    EXPECT_EQ(v.kind(), JsonValue::Kind::String);
    EXPECT_EQ(v.text().size(), deep.size());
}

TEST(NotebookJson, PrintsEmptyContainersAndEscapes) {
    JsonValue o = JsonValue::object();
    o.add_member("a", JsonValue::array());
    o.add_member("b", JsonValue::object());
    EXPECT_EQ(printed(o), "{\n \"a\": [],\n \"b\": {}\n}");
    std::string s;
    write_json_string("\t\n\x01\x1b\r\"\\/\x7f\u00e9", s);
    EXPECT_EQ(s, "\"\\t\\n\\u0001\\u001b\\r\\\"\\\\/\x7f\u00e9\"");
}

}  // namespace
}  // namespace varne
