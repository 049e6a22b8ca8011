#include "varne-highlight/definition_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varne {
namespace {

using namespace std::string_literals;

// A one-line picture of the top-level elements: name[attr=value,...]'text'(children), elements
// separated by " "; "error" when reading fails.
void dump(const DefinitionElement& e, std::string& out) {
    out += e.name;
    if (!e.attributes.empty()) {
        out += '[';
        bool first = true;
        for (const auto& [name, value] : e.attributes) {
            if (!first) out += ',';
            first = false;
            out += name + "=" + value;
        }
        out += ']';
    }
    if (!e.text.empty()) out += "'" + e.text + "'";
    if (e.children.empty()) return;
    out += '(';
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        if (i) out += ',';
        dump(e.children[i], out);
    }
    out += ')';
}

std::string read(std::string_view text) {
    auto result = read_definition_elements(text);
    if (std::holds_alternative<DefinitionXmlError>(result)) return "error";
    std::string out;
    for (const DefinitionElement& e : std::get<0>(result)) {
        if (!out.empty()) out += ' ';
        dump(e, out);
    }
    return out;
}

struct Case {
    std::string_view input;
    std::string expected;
};

TEST(DefinitionXml, TreeAndMarkup) {
    const Case cases[] = {
        {"<a><b>x</b>y</a>", "a'y'(b'x')"},
        // Text between children is concatenated; nothing is trimmed.
        {"<a> 1 <b/> 2 </a>", "a' 1  2 '(b)"},
        {"<a>", ""},  // left open at the end: dropped
        {"<a><b>x</b>", ""},
        {"<a/><b/>", "a b"},
        {"<a/>text outside<b/>", "a b"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- a -- b --><?pi x?><a/>", "a"},
        {"<!DOCTYPE language SYSTEM \"language.dtd\" [ <!ENTITY x \"a>b\"> <!-- ] > --> ]><a/>", "a"},
        {"<a>&lt;=</a>", "a'<='"},
        {"<a>  if  </a>", "a'  if  '"},
        {"<a><![CDATA[a&b<c>]]></a>", "a'a&b<c>'"},
        {"<a>x</a  >", "a'x'"},  // trailing white space in an end tag's name
        {"<p:a></p:a>", "p:a"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

TEST(DefinitionXml, MalformedMarkupFails) {
    for (const std::string_view input : {
             "<a></b>",          // mismatched end tag
             "</a>",             // no open element
             "<a>a & b</a>",     // '&' without ';' in character data
             "<a>&x &y;</a>",    // the first '&' meets another '&' before its ';'
             "<a>&x <b/>;</a>",  // ... or a '<'
             "<a b=\"1/>",       // unclosed tag
             "<a><!-- x</a>",    // unclosed comment
             "<a><![CDATA[x</a>",
             "<!DOCTYPE x [ <!ENTITY a \"b\"> <a/>",
             "<?pi <a/>",
             "< a/>",
         }) {
        EXPECT_EQ(read(input), "error") << input;
    }
    // A '&' closed by ';' before the next '&' or '<' is no error, whatever lies between.
    EXPECT_EQ(read("<a>a &amp b;</a>"), "a'a &amp b;'");
    auto failure = read_definition_elements("<a></b>");
    ASSERT_TRUE(std::holds_alternative<DefinitionXmlError>(failure));
    EXPECT_FALSE(std::get<DefinitionXmlError>(failure).message.empty());
}

TEST(DefinitionXml, Attributes) {
    const Case cases[] = {
        {"<c name=\"a\" name=\"b\"/>", "c[name=a]"},  // the first of repeated names wins
        {"<c v=\"a & b\"/>", "c[v=a & b]"},           // lenient in attribute values
        {"<c v='a\tb\nc'/>", "c[v=a\tb\nc]"},          // no white-space normalisation
        {"<c v = \"1\"/>", "c[v=1]"},
        // Malformed attributes are skipped and reading goes on.
        {"<c b d=\"1\" e=f g=\"2\" \"h\" =\"i\" / j=\"3\"/>", "c[d=1,g=2,j=3]"},
        {"<c e=f/>", "c"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

TEST(DefinitionXml, References) {
    const Case cases[] = {
        {"a&amp;b", "a&b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#x41;&#X41;&#65;&#x+41;&#+65;", "AAAAA"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;", "\0"s},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#x100000041;", "&#x100000041;"},  // does not fit in 32 bits
        {"&#-65;", "&#-65;"},
        {"&#x;&#;&#1a;", "&#x;&#;&#1a;"},
        {"&foo;&AMP;", "&foo;&AMP;"},
        {"&;", "&;"},
        {"a & b", "a & b"},
        {"&&amp;", "&&"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_xml_references(c.input), c.expected) << c.input;
}

TEST(DefinitionXml, DeclaredEntities) {
    const Case cases[] = {
        {"<!DOCTYPE l [<!ENTITY int \"[0-9]+\">]><r s=\"&int;\">&int;</r>", "r[s=[0-9]+]'[0-9]+'"},
        // A value that refers to another entity is expanded in a later pass.
        {"<!DOCTYPE l [<!ENTITY a \"x&b;\"><!ENTITY b 'y'>]><r s=\"&a;\"/>", "r[s=xy]"},
        // The later of two declarations wins.
        {"<!DOCTYPE l [<!ENTITY a \"1\"><!ENTITY a \"2\">]><r s=\"&a;\"/>", "r[s=2]"},
        // Parameter entities and unquoted values declare nothing; unknown names stay.
        {"<!DOCTYPE l [<!ENTITY % p \"x\"><!ENTITY u x>]><r s=\"&p;&u;&v;\"/>", "r[s=&p;&u;&v;]"},
        // A self-referring entity stops expanding after sixteen passes.
        {"<!DOCTYPE l [<!ENTITY a \"&a;.\">]><r s=\"&a;\"/>", "r[s=&a;................]"},
        // The search is textual: a declaration in a comment counts too.
        {"<!-- <!ENTITY c \"z\"> --><r s=\"&c;\"/>", "r[s=z]"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

TEST(DefinitionXml, ManyAmpersandsStayLinear) {
    // Every '&' looks for the next ';'; without one anywhere the search must not restart per '&'.
    const std::string value(400000, '&');
    EXPECT_EQ(resolve_xml_references(value), value);
    const std::string text = "<!DOCTYPE l [<!ENTITY a \"b\">]><r s=\"" + value + "\"/>";
    EXPECT_EQ(read(text).size(), value.size() + 5);
}

}  // namespace
}  // namespace varne
