/*
 * Builds small element trees, writes them out and compares the exact bytes, for general XML and
 * for the separate math element type. The add functions return the element they extend, so calls
 * can be nested or assigned back, while the push functions change an element in place. Further
 * tests call the escaping functions, the character check and the child name query directly. The
 * last one builds very deep chains to show that neither writing nor releasing a tree depends on
 * the call stack.
 */
#include "varne-core/xml/xml_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varne {
namespace {

using namespace std::string_view_literals;

std::string compact(const XmlElement& e) {
    std::string out;
    write_xml_element(e, out);
    return out;
}

// The depth is the indentation level of the outermost element, at two spaces a level.
std::string pretty(const XmlElement& e, unsigned depth = 0) {
    std::string out;
    write_xml_element_pretty(e, out, depth);
    return out;
}

std::string math(const MathXmlElement& e) {
    std::string out;
    write_math_xml_element(e, out);
    return out;
}

// Adds a text child even when the text is empty, which is why such an element is written as
// "<a></a>" and not in the self-closing form.
XmlElement text_element(std::string_view name, std::string_view text) {
    return add_xml_text(create_xml_element(name), text);
}

TEST(XmlBuilder, CompactForm) {
    struct Case {
        const char* label;
        XmlElement element;
        std::string_view expected;
    };
    // The attribute is added after the text, yet it lands in the start tag: the order of calls
    // matters among attributes and among children, not between the two.
    XmlElement run = add_xml_child(create_xml_element("w:r"),
                                   add_xml_attribute(text_element("w:t", "a < b & c > d \"q\" 'a'"), "xml:space", "preserve"));
    XmlElement paragraph = add_xml_child(create_xml_element("w:p"), std::move(run));
    // Raw markup is written as given, without escaping, so whoever pushes it must supply markup
    // that fits at that place.
    push_xml_raw(paragraph, "<w:bookmarkStart w:id=\"0\"/>");
    push_xml_child(paragraph, XmlNode::Text{"tail"});

    // The paragraph is moved into this table and must not be used after it. Adding an attribute
    // name twice keeps both entries in call order, and an apostrophe stays as it is because values
    // are written in double quotes.
    const Case cases[] = {
        {"no children closes with a space before the slash",
         add_xml_attribute(create_xml_element("w:b"), "w:val", "0"), R"(<w:b w:val="0" />)"sv},
        {"an empty text child is still a child", text_element("a", ""), "<a></a>"sv},
        {"texts escaped, raw markup verbatim, attributes in order", std::move(paragraph),
         R"(<w:p><w:r><w:t xml:space="preserve">a &lt; b &amp; c &gt; d "q" 'a'</w:t></w:r>)"
         R"(<w:bookmarkStart w:id="0"/>tail</w:p>)"sv},
        {"attribute escapes",
         add_xml_attribute(add_xml_attribute(create_xml_element("e"), "a", "x&y<z>\"'\t\n\r"), "a", "dup"),
         R"(<e a="x&amp;y&lt;z&gt;&quot;'&#9;&#10;&#13;" a="dup" />)"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(compact(c.element), c.expected);
    }
}

TEST(XmlBuilder, IndentedForm) {
    XmlElement manifest = create_xml_element("manifest");
    manifest = add_xml_child(std::move(manifest), add_xml_attribute(create_xml_element("item"), "id", "a"));
    manifest = add_xml_child(std::move(manifest), text_element("title", "A & B"));
    manifest = add_xml_text(std::move(manifest), "loose");
    push_xml_raw(manifest, "<raw/>");
    XmlElement package = add_xml_child(create_xml_element("package"), std::move(manifest));
    package = add_xml_child(std::move(package), add_xml_text(text_element("t", "one"), "two"));

    // An element holding only texts stays on one line with its texts joined, as in "onetwo", so no
    // white space gets into them. Once there is an element or raw child, each child gets its own
    // line, the text "loose" included.
    EXPECT_EQ(pretty(package),
              "<package>\n"
              "  <manifest>\n"
              "    <item id=\"a\" />\n"
              "    <title>A &amp; B</title>\n"
              "    loose\n"
              "    <raw/>\n"
              "  </manifest>\n"
              "  <t>onetwo</t>\n"
              "</package>");

    // A single raw child gets its own indented line; the starting depth indents everything.
    XmlElement with_raw = create_xml_element("r");
    push_xml_raw(with_raw, "<x/>");
    // Level 1 puts two spaces before the element and four before its child. No line break follows
    // the end tag; the pretty document form below adds one.
    EXPECT_EQ(pretty(with_raw, 1), "  <r>\n    <x/>\n  </r>");
    EXPECT_EQ(pretty(create_xml_element("e"), 2), "    <e />");
}

TEST(XmlBuilder, Documents) {
    XmlElement doc = add_xml_child(create_xml_element("a"), text_element("b", "t"));
    // The compact document still has a line break after the declaration, but none at the end.
    EXPECT_EQ(serialize_xml_document(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>t</b></a>");
    EXPECT_EQ(serialize_xml_document_pretty(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>t</b>\n</a>\n");
}

TEST(XmlBuilder, EscapesDropCharactersXmlDisallows) {
    struct Case {
        std::string_view input;
        std::string_view text;       // escape_xml_text and escape_math_xml_text
        // Tab, line feed and carriage return become character references here because an XML
        // parser turns the literal characters into spaces in attribute values. Texts keep them as
        // they are.
        std::string_view attribute;  // escape_xml_attribute
        // Math attributes differ from general ones in leaving ">" and the white space characters
        // unescaped; "<", "&" and the double quote are still escaped.
        std::string_view math_attribute;
    };
    const Case cases[] = {
        {""sv, ""sv, ""sv, ""sv},
        {"plain"sv, "plain"sv, "plain"sv, "plain"sv},
        {"a>b\"c"sv, "a&gt;b\"c"sv, "a&gt;b&quot;c"sv, "a>b&quot;c"sv},
        {"t\tl\nc\r"sv, "t\tl\nc\r"sv, "t&#9;l&#10;c&#13;"sv, "t\tl\nc\r"sv},
        // U+0000, U+0001, U+001F, U+FFFE and U+FFFF go; U+007F, U+FFFD and U+10000 stay.
        {"a\x01" "b\x1f\x7f" "c"sv, "ab\x7f" "c"sv, "ab\x7f" "c"sv, "ab\x7f" "c"sv},
        {"\0x"sv, "x"sv, "x"sv, "x"sv},
        {"\xef\xbf\xbex\xef\xbf\xbfy\xef\xbf\xbd\xf0\x90\x80\x80"sv, "xy\xef\xbf\xbd\xf0\x90\x80\x80"sv,
         "xy\xef\xbf\xbd\xf0\x90\x80\x80"sv, "xy\xef\xbf\xbd\xf0\x90\x80\x80"sv},
        // A lone lead byte at the end is not mistaken for U+FFFF.
        {"&\xef\xbf"sv, "&amp;\xef\xbf"sv, "&amp;\xef\xbf"sv, "&amp;\xef\xbf"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        // Each output starts with "[" to show that the functions append to the string and leave
        // its earlier content alone.
        std::string text = "[", math_text = "[", attribute = "[", math_attribute = "[";
        escape_xml_text(c.input, text);
        escape_math_xml_text(c.input, math_text);
        escape_xml_attribute(c.input, attribute);
        escape_math_xml_attribute(c.input, math_attribute);
        EXPECT_EQ(text, "[" + std::string(c.text));
        EXPECT_EQ(math_text, "[" + std::string(c.text));
        EXPECT_EQ(attribute, "[" + std::string(c.attribute));
        EXPECT_EQ(math_attribute, "[" + std::string(c.math_attribute));
    }
}

TEST(XmlBuilder, IsXmlChar) {
    // The values are the edges of the allowed ranges, plus the three allowed controls; the loop
    // below takes their neighbours outside, such as 0xD800 after 0xD7FF and 0xFFFE after 0xFFFD.
    for (char32_t c : {0x09u, 0x0Au, 0x0Du, 0x20u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
        EXPECT_TRUE(is_xml_char(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x00u, 0x08u, 0x0Bu, 0x1Fu, 0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu}) {
        EXPECT_FALSE(is_xml_char(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(XmlBuilder, LastChildName) {
    XmlElement e = create_xml_element("p");
    EXPECT_EQ(last_xml_child_name(e), std::nullopt);
    e = add_xml_text(std::move(e), "t");
    EXPECT_EQ(last_xml_child_name(e), std::nullopt);
    e = add_xml_child(std::move(e), create_xml_element("w:pPr"));
    e = add_xml_child(std::move(e), create_xml_element("w:r"));
    e = add_xml_text(std::move(e), "after");
    // Raw markup is not parsed for a name, so neither this nor the text before it counts, and the
    // answer is still the last real element, "w:r".
    push_xml_raw(e, "<w:x/>");
    EXPECT_EQ(last_xml_child_name(e), "w:r");
}

TEST(MathXmlBuilder, CompactFormWithMathEscapes) {
    MathXmlElement r = add_math_text(MathXmlElement("m:t"), "x<y>z & \"q\"");
    // Both val functions write the attribute "m:val"; this one is given a std::string, the other a
    // literal.
    MathXmlElement sub = add_math_val_owned(MathXmlElement("m:chr"), std::string("a>b\t\"c\""));
    MathXmlElement frac = add_math_attribute(MathXmlElement("mfrac"), "linethickness", "0<1");
    frac = add_math_child(std::move(frac), add_math_val(MathXmlElement("m:type"), "lin"));
    // The nesting reads from the inside out: the innermost call adds the first child, so the
    // output order is r, sub, frac.
    MathXmlElement root = add_math_child(add_math_child(add_math_child(MathXmlElement("m:oMath"), std::move(r)),
                                                        std::move(sub)),
                                         std::move(frac));
    EXPECT_EQ(math(root),
              "<m:oMath><m:t>x&lt;y&gt;z &amp; \"q\"</m:t><m:chr m:val=\"a>b\t&quot;c&quot;\" />"
              "<mfrac linethickness=\"0&lt;1\"><m:type m:val=\"lin\" /></mfrac></m:oMath>");

    // The general serializer escapes the same value.
    EXPECT_EQ(compact(add_xml_attribute(create_xml_element("m:chr"), "m:val", "a>b\t")),
              "<m:chr m:val=\"a&gt;b&#9;\" />");
}

// Chains far deeper than any call stack could recurse through are written and released.
TEST(XmlBuilder, DeepTreesNeedNoRecursion) {
    constexpr int kDepth = 200000;
    XmlElement chain = text_element("a", "x");
    // Wraps the chain from the inside out, starting at 1 because the innermost element already
    // exists. The chain is moved at each step; copying it would make the work grow with the square
    // of the depth.
    for (int i = 1; i < kDepth; ++i) chain = add_xml_child(create_xml_element("a"), std::move(chain));
    const std::string out = compact(chain);
    // Each element takes 7 bytes and the text "x" one more: 200,000 * 7 + 1 = 1,400,001.
    EXPECT_EQ(out.size(), kDepth * std::string_view("<a></a>").size() + 1);
    // The innermost element comes after 199,999 start tags of 3 bytes, at index 599,997.
    EXPECT_EQ(out.find("<a>x</a></a>"), (kDepth - 1) * std::string_view("<a>").size());
    EXPECT_TRUE(out.ends_with("</a></a>"));

    MathXmlElement m = MathXmlElement("mrow");
    for (int i = 1; i < kDepth; ++i) m = add_math_child(MathXmlElement("mrow"), std::move(m));
    // The innermost element has no children and is written as "<mrow />", 8 bytes; the other
    // 199,999 take 13 bytes each, 2,599,995 in all.
    EXPECT_EQ(math(m).size(), (kDepth - 1) * std::string_view("<mrow></mrow>").size() + 8);
}

}  // namespace
}  // namespace varne
