#include "varne-core/xml/xml_parser.h"

#include "varne-core/xml/xml_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace varne {
namespace {

using namespace std::string_view_literals;

// A one-line picture of a tree: name[attr=value,...](child,...), texts in quotes.
void dump(const XmlDomElement& e, std::string& out) {
    out += e.name;
    if (!e.attributes.empty()) {
        out += '[';
        for (std::size_t i = 0; i < e.attributes.size(); ++i) {
            if (i) out += ',';
            out += e.attributes[i].first + "=" + e.attributes[i].second;
        }
        out += ']';
    }
    if (e.children.empty()) return;
    out += '(';
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        if (i) out += ',';
        if (const auto* child = e.children[i].get_if<XmlDomElement>()) dump(*child, out);
        else out += "'" + e.children[i].get_if<XmlDomNode::Text>()->text + "'";
    }
    out += ')';
}

std::string parse(std::string_view input, std::size_t max_depth = kOfficeXmlMaxDepth) {
    auto root = parse_xml_dom(input, max_depth);
    if (!root) return "none";
    std::string out;
    dump(*root, out);
    return out;
}

struct ParseCase {
    std::string_view input;
    std::string_view tree;
    std::size_t max_depth = kOfficeXmlMaxDepth;
};

void check(std::span<const ParseCase> cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(parse(c.input, c.max_depth), c.tree);
    }
}

TEST(XmlParser, WellFormedDocuments) {
    const ParseCase cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>"
         "</w:body></w:document>"sv,
         "w:document[xmlns:w=urn:w](w:body(w:p(w:r(w:t[xml:space=preserve](' a ')))))"sv},
        {"\xEF\xBB\xBF<a/>"sv, "a"sv},
        {"<!-- lead --><?pi x?><a>\n<b/>\n<c x='1' y=\"2\"></c></a>"sv, "a('\n',b,'\n',c[x=1,y=2])"sv},
        {"<a><![CDATA[x<y&amp;]]>t<![CDATA[]]><!-- c -->u</a>"sv, "a('x<y&amp;','t','','u')"sv},
        {"<r>1 &lt; 2 &amp;&amp; &nbsp;</r>"sv, "r('1 < 2 && &nbsp;')"sv},
        {"<r>&#65;&#x42;&#X43;&#+68;|&#xD800;&#1114112;</r>"sv, "r('ABCD|&#xD800;&#1114112;')"sv},
        {"<a x=\"&quot;&#x41;&foo;\" y='1>/2'>t</a>"sv, "a[x=\"A&foo;,y=1>/2]('t')"sv},
        // Only the first top-level element counts.
        {"lead<a/>between<b/>"sv, "a"sv},
        // Characters beyond ASCII in names, values and texts, next to every delimiter.
        {"<\xc3\xa9:p \xe2\x82\xac='\xc3\xa9'>\xf0\x9f\x98\x80<\xc3\xa9/><![CDATA[\xc3\xa9]]></\xc3\xa9:p>"sv,
         "\xc3\xa9:p[\xe2\x82\xac=\xc3\xa9]('\xf0\x9f\x98\x80',\xc3\xa9,'\xc3\xa9')"sv},
        // Siblings and nested children keep their order however many there are.
        {"<a><b><c/>1</b>2<b/>3<b>4<c>5</c></b></a>"sv, "a(b(c,'1'),'2',b,'3',b('4',c('5')))"sv},
    };
    check(cases);
}

TEST(XmlParser, NoElementGivesNothing) {
    for (std::string_view input : {""sv, "\xEF\xBB\xBF"sv, "just text"sv, "<!-- only a comment -->"sv,
                                   "<?xml version=\"1.0\"?>\n"sv, "<!-- unterminated <a/>"sv}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(input)));
        EXPECT_EQ(parse_xml_dom(input, kOfficeXmlMaxDepth), std::nullopt);
    }
}

TEST(XmlParser, MalformedInputGivesBestTree) {
    const ParseCase cases[] = {
        // End tags close the innermost element whatever their name; open ones close at the end.
        {"<a>x</b>"sv, "a('x')"sv},
        {"<a><b></a>"sv, "a(b)"sv},
        {"<a><b>t"sv, "a(b('t'))"sv},
        {"<a>x</a></a></a>y"sv, "a('x')"sv},
        // Attribute oddities: unquoted values become names, "/" anywhere self-closes.
        {"<a x=1 y z='3'/>"sv, "a[x=,1=,y=,z=3]"sv},
        {"<a / x='1'>text"sv, "a[x=1]"sv},
        {"<a =\"v\" b = 'c'>"sv, "a[b=c]"sv},
        {"<a x='abc"sv, "a[x=abc]"sv},
        {"<a>t<"sv, "a('t',)"sv},
        {"< a>"sv, "[a=]"sv},
        // Unterminated constructs.
        {"<a>x<!-- y</a>"sv, "a('x')"sv},
        {"<a><![CDATA[xy"sv, "a('xy')"sv},
        {"<a>x<?pi"sv, "a('x')"sv},
        {"<a>x</a"sv, "a('x')"sv},
        // Invalid UTF-8: empty element name, dropped attribute, empty value, dropped text.
        {"<a\xff><b \xfe='1' c='\xff' d='ok'>t\xffu</b>v<![CDATA[\xc0]]></a\xff>"sv, "(b[c=,d=ok],'v')"sv},
    };
    check(cases);
}

TEST(XmlParser, DepthLimitFlattensDeeperElements) {
    const ParseCase cases[] = {
        {"<a><b><c>t</c></b></a>"sv, "a(b(c,'t'))"sv, 3},
        {"<a><b><c>t</c></b></a>"sv, "a(b(c('t')))"sv, 4},
        {"<a><b/><c>t</c></a>"sv, "a(b,c('t'))"sv, 3},
        {"<a><b>t</b></a>"sv, "a"sv, 1},
        {"<a><b>t</b></a>"sv, "a"sv, 0},
    };
    check(cases);

    // Past the limit every element stays flat, so the tree is never deeper than the limit.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    auto root = parse_xml_dom(deep, kEpubXmlMaxDepth);
    ASSERT_TRUE(root);
    std::size_t depth = 1;
    const XmlDomElement* e = &*root;
    while (const XmlDomElement* child = find_child_by_local_name(e->children, "d")) {
        ++depth;
        e = child;
    }
    EXPECT_EQ(depth, kEpubXmlMaxDepth);
}

// A filtered parse is the full tree without what the filter drops: a dropped element takes its
// content along, and the elements after it nest as in the full tree, the depth limit included.
TEST(XmlParser, FilterDropsElementsAndTexts) {
    const XmlDomFilter no_x_no_text{false, [](std::size_t, std::string_view, std::string_view name) { return name != "x"; }};
    const XmlDomFilter no_c_below_b{true, [](std::size_t depth, std::string_view parent, std::string_view name) {
        return !(depth == 3 && parent == "b" && name == "c");
    }};
    const struct {
        std::string_view input;
        const XmlDomFilter* filter;
        std::size_t max_depth;
        std::string_view tree;
    } cases[] = {
        {"<a> t <x k='v'><b>in</b></x><b>u<![CDATA[c]]></b></a>"sv, &no_x_no_text, kOfficeXmlMaxDepth, "a(b)"sv},
        // The end tags inside a dropped element close it, whatever their names.
        {"<a><x><y><z/></q></x><b/></a>"sv, &no_x_no_text, kOfficeXmlMaxDepth, "a(b)"sv},
        {"<a><x/><b><x>t</x><c/></b></a>"sv, &no_x_no_text, kOfficeXmlMaxDepth, "a(b(c))"sv},
        // Unclosed at the end: the dropped element ends with the input.
        {"<a><b/><x><b>"sv, &no_x_no_text, kOfficeXmlMaxDepth, "a(b)"sv},
        {"<a><b><c>1</c><d>2</d></b><c>3</c></a>"sv, &no_c_below_b, kOfficeXmlMaxDepth, "a(b(d('2')),c('3'))"sv},
        // At the depth limit a dropped element opens nothing, as a kept one would not: its text
        // goes to the parent and its end tag closes the parent (in full: "a(b(c,'t'),d)").
        {"<a><b><c>t</c><d/></b></a>"sv, &no_c_below_b, 3, "a(b('t'),d)"sv},
        {"<a><b><c>t</c><d/></b></a>"sv, &no_c_below_b, 4, "a(b(d))"sv},
        {"<x/><a/>"sv, &no_x_no_text, kOfficeXmlMaxDepth, "a"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        auto root = parse_xml_dom(c.input, c.max_depth, *c.filter);
        std::string out = "none";
        if (root) dump(*root, out = "");
        EXPECT_EQ(out, c.tree);
    }
}

// A streamed parse hands over the children of the very element the query over the full tree
// finds, or of the document element, in order, and a document has an element exactly when the
// full parse finds one. A filter drops from the streamed children what it drops from the tree.
TEST(XmlParser, StreamedChildrenMatchTheFullTree) {
    const struct {
        std::string_view input;
        std::size_t max_depth;
    } cases[] = {
        {"<d><body><p>1</p>t<q/><p><r>2</r></p></body><p>after</p></d>"sv, kOfficeXmlMaxDepth},
        // Each child handed over leaves its lists to those after it: nothing of one shows in the next.
        {"<d><body><p a='1' b='2' c='3'><r x='1'>t1</r><r>t2</r><s/></p><p b='9'><r/></p><p>text</p>"
         "<p><r y='2'><t>deep</t><t u='v'/></r></p><p z='3'/><q k='l'/></body><e f='g'><h/></e></d>"sv,
         kOfficeXmlMaxDepth},
        {"<d><x><w:body><p/></w:body></x><body><p>second</p></body></d>"sv, kOfficeXmlMaxDepth},
        // Not the document element itself, nor one inside a later top-level element.
        {"<body><p>root</p></body>"sv, kOfficeXmlMaxDepth},
        {"<d/><e><body><p/></body></e>"sv, kOfficeXmlMaxDepth},
        {"<d><body/><body><p/></body></d>"sv, kOfficeXmlMaxDepth},
        // Unclosed elements end with the input; mismatched end tags close the innermost.
        {"<d><body><p><r>1</p><p>2"sv, kOfficeXmlMaxDepth},
        {"<d><body><p></x><q/></body></d>"sv, kOfficeXmlMaxDepth},
        // At the depth limit the body opens nothing, or its children stay flat.
        {"<d><body><p>1</p></body></d>"sv, 2},
        {"<d><body><p><r/></p><q/></body></d>"sv, 3},
        {"<d><p>no body</p></d>"sv, kOfficeXmlMaxDepth},
        {"<d>a<q>b</q><p>c<q/></p></d><e/>"sv, kOfficeXmlMaxDepth},
        {"<!-- <d> -->text only"sv, kOfficeXmlMaxDepth},
        {""sv, kOfficeXmlMaxDepth},
    };
    // Texts and the elements named "q" dropped.
    const XmlDomFilter filter{
        false, [](std::size_t, std::string_view, std::string_view name) { return name != "q"; }};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        const std::optional<XmlDomElement> full = parse_xml_dom(c.input, c.max_depth);
        EXPECT_EQ(xml_has_element(c.input), full.has_value());
        std::string expected = "none";
        if (full) {
            if (const XmlDomElement* body = find_descendant_by_local_name(*full, "body")) {
                expected.clear();
                for (const XmlDomNode& node : body->children)
                    if (const auto* e = node.get_if<XmlDomElement>()) dump(*e, expected += "|");
            }
        }
        std::string streamed;
        const std::function<void(const XmlDomElement&)> take = [&](const XmlDomElement& e) { dump(e, streamed += "|"); };
        if (!stream_xml_children(c.input, c.max_depth, "body", take)) streamed = "none";
        EXPECT_EQ(streamed, expected);

        for (const XmlDomFilter& f : {XmlDomFilter{}, filter}) {
            const std::optional<XmlDomElement> tree = parse_xml_dom(c.input, c.max_depth, f);
            std::string expected_top = "none";
            if (tree) {
                expected_top.clear();
                for (const XmlDomNode& node : tree->children)
                    if (const auto* e = node.get_if<XmlDomElement>()) dump(*e, expected_top += "|");
            }
            std::string top;
            const std::function<void(const XmlDomElement&)> take_top = [&](const XmlDomElement& e) {
                dump(e, top += "|");
            };
            if (!stream_xml_document_children(c.input, c.max_depth, f, take_top)) top = "none";
            EXPECT_EQ(top, expected_top);
        }
    }
}

// The readers tell a part cut short from a whole one: a parse is complete when the document
// element (or, streamed, the element whose children are handed over) ends before the input does.
TEST(XmlParser, CompletenessTellsADocumentCutShort) {
    const struct {
        std::string_view input;
        bool whole;        // parse_xml_dom and stream_xml_document_children
        bool body_read;    // stream_xml_children of "body"
        std::size_t max_depth = kOfficeXmlMaxDepth;
    } cases[] = {
        {"<?xml version='1.0'?><d><body><p>1</p></body></d>\n"sv, true, true},
        {"<d/>"sv, true, true},
        // What follows the document element does not matter.
        {"<d></d>text<e>"sv, true, true},
        // Cut inside the document element, the body, a tag, a comment or a value.
        {"<d><body><p>1</p></body><sectPr"sv, false, true},
        {"<d><body><p>1</p>"sv, false, false},
        {"<d><body><p>1</p></body"sv, false, true},
        {"<d><p a='1"sv, false, false},
        {"<d>x<!-- y"sv, false, false},
        {"<d><![CDATA[x"sv, false, false},
        // An end tag missing inside leaves the document element open; end tags close the
        // innermost element whatever their names, so here "</d>" ends the body.
        {"<d><body><p></body></d>"sv, false, true},
        {"<d><body><p></body>"sv, false, false},
        // Cut within the document element's own end tag: all of it was read.
        {"<d>x</d"sv, true, true},
        // No element at all.
        {""sv, false, false},
        {"<!-- <d> --> text"sv, false, false},
        // Past the depth limit end tags close the elements around: the document element ends early.
        {"<d><body><p><r/></p></body></d>"sv, true, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        bool complete = !c.whole;
        (void)parse_xml_dom(c.input, c.max_depth, XmlDomFilter{}, &complete);
        EXPECT_EQ(complete, c.whole);
        const std::function<void(const XmlDomElement&)> ignore = [](const XmlDomElement&) {};
        complete = !c.whole;
        stream_xml_document_children(c.input, c.max_depth, XmlDomFilter{false, nullptr}, ignore, &complete);
        EXPECT_EQ(complete, c.whole);
        complete = !c.body_read;
        stream_xml_children(c.input, c.max_depth, "body", ignore, &complete);
        EXPECT_EQ(complete, c.body_read);
    }
}

// Document type declarations are never read: no entity they declare is defined, external or not,
// so nothing is loaded and nothing expands. The first ">" inside the internal subset ends the
// declaration, and the rest of the subset is top-level text.
TEST(XmlParser, HostileDeclarationsStayInert) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    const ParseCase cases[] = {
        {laughs, "lolz('&lol9;')"sv},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"sv, "r('&x;')"sv},
        {"<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r a='&x;'/>"sv, "r[a=&x;]"sv},
        {"<!DOCTYPE r [<!ENTITY e \"a>b<c/>\">]><r>&e;</r>"sv, "c"sv},
    };
    check(cases);
}

TEST(XmlParser, DeepTreesNeedNoRecursion) {
    constexpr int kDepth = 200000;
    std::string deep;
    for (int i = 0; i < kDepth; ++i) deep += "<d>";
    deep += "<w:t>x</w:t>";
    auto root = parse_xml_dom(deep, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(root);
    const XmlDomElement* t = find_descendant_by_local_name(*root, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "w:t");
    std::string text;
    append_text_content(*root, text);
    EXPECT_EQ(text, "x");
    root.reset();  // released without recursion
}

// What the serializer writes reads back unchanged.
TEST(XmlParser, ReadsSerializedDocuments) {
    const std::string_view nasty = "a<b>&c\"d'e\tf\ng\rh]]>&amp;&#65;\xc3\xa9"sv;
    XmlElement body = add_xml_attribute(add_xml_text(create_xml_element("w:t"), nasty), "w:val", nasty);
    const std::string xml = serialize_xml_document(add_xml_child(create_xml_element("w:r"), std::move(body)));
    auto root = parse_xml_dom(xml, kOfficeXmlMaxDepth);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "w:r");
    const XmlDomElement* t = find_child_by_local_name(root->children, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get_attribute_qualified(t->attributes, "w:val", "val"), nasty);
    std::string text;
    append_text_content(*t, text);
    EXPECT_EQ(text, nasty);
}

TEST(XmlEntities, Decoding) {
    struct Case {
        std::string_view input;
        std::string_view decoded;
    };
    const Case cases[] = {
        {""sv, ""sv},
        {"no references"sv, "no references"sv},
        {"&lt;&gt;&amp;&quot;&apos;"sv, "<>&\"'"sv},
        {"&amp;lt;"sv, "&lt;"sv},
        {"&&amp;;"sv, "&&;"sv},
        {"&AMP;&Lt;&nbsp;&;&amp"sv, "&AMP;&Lt;&nbsp;&;&amp"sv},
        {"a & b; c"sv, "a & b; c"sv},
        {"&#233;&#xe9;&#x+E9;&#0000000000000000065;"sv, "\xc3\xa9\xc3\xa9\xc3\xa9" "A"sv},
        {"&#x10FFFF;"sv, "\xf4\x8f\xbf\xbf"sv},
        // No NUL reaches the text.
        {"a&#0;b&#x00;"sv, "a\uFFFDb\uFFFD"sv},
        {"&#x110000;&#xDFFF;&#x100000041;&#;&#x;&#-1;&#1 ;&#++1;&#x1g;"sv,
         "&#x110000;&#xDFFF;&#x100000041;&#;&#x;&#-1;&#1 ;&#++1;&#x1g;"sv},
        {"&l&lt;"sv, "&l<"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(decode_xml_entities(c.input), c.decoded);
    }
}

// A long run of "&" without any ";" is decoded in one pass (a fresh search for ";" after every
// "&" would take minutes here).
TEST(XmlEntities, LongRunsStayLinear) {
    const std::string ampersands(1 << 20, '&');
    EXPECT_EQ(decode_xml_entities(ampersands), ampersands);
    const std::string with_end = ampersands + "#65;";
    EXPECT_EQ(decode_xml_entities(with_end), std::string((1 << 20) - 1, '&') + "A");
}

TEST(XmlParser, SliceAsUtf8) {
    const std::string_view bytes = "ab\xc3\xa9\xff"sv;
    EXPECT_EQ(slice_as_utf8(bytes, 0, 4), "ab\xc3\xa9"sv);
    EXPECT_EQ(slice_as_utf8(bytes, 2, 2), ""sv);
    EXPECT_EQ(slice_as_utf8(bytes, 0, 3), std::nullopt);  // cuts the é
    EXPECT_EQ(slice_as_utf8(bytes, 0, 5), std::nullopt);  // holds 0xFF
    EXPECT_EQ(slice_as_utf8(bytes, 3, 2), std::nullopt);
    EXPECT_EQ(slice_as_utf8(bytes, 4, 6), std::nullopt);
}

TEST(XmlParser, QueriesByLocalName) {
    auto root = parse_xml_dom("<r><a><x:t>1</x:t></a><t>2</t><b:a><y:t k='v'/></b:a>3<![CDATA[4]]></r>"sv, 64);
    ASSERT_TRUE(root);

    // Pre-order: the nested x:t comes before the later sibling t; the element itself is skipped.
    const XmlDomElement* t = find_descendant_by_local_name(*root, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "x:t");
    EXPECT_EQ(find_descendant_by_local_name(*root, "r"), nullptr);
    EXPECT_EQ(find_descendant_by_local_name(*root, "T"), nullptr);

    const XmlDomElement* direct = find_child_by_local_name(root->children, "t");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->name, "t");
    const XmlDomElement* first_a = find_child_by_local_name(root->children, "a");
    ASSERT_NE(first_a, nullptr);
    EXPECT_EQ(first_a->name, "a");
    EXPECT_EQ(find_child_by_local_name(root->children, "x:t"), nullptr);

    std::string text = ">";
    append_text_content(*root, text);
    EXPECT_EQ(text, ">1234");
}

TEST(XmlParser, AttributeQueries) {
    const XmlAttributes attributes = {{"xmlns:w", "u"}, {"w:val", "1"}, {"val", "2"}, {"w:val", "3"}};
    EXPECT_EQ(get_attribute_local(attributes, "val"), "1");
    EXPECT_EQ(get_attribute_local(attributes, "w"), "u");
    EXPECT_EQ(get_attribute_local(attributes, "Val"), std::nullopt);
    EXPECT_EQ(get_attribute_qualified(attributes, "val", "val"), "2");
    EXPECT_EQ(get_attribute_qualified(attributes, "r:val", "val"), "1");
    EXPECT_EQ(get_attribute_qualified(attributes, "r:id", "id"), std::nullopt);
}

}  // namespace
}  // namespace varne
