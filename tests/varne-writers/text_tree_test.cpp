// The text tree writes nested indentation once, as indenting each level's text in turn would.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "varne-writers/common/text_tree.h"

namespace varne {
namespace {

using Range = TextTree::Range;

// As org items: the first line behind the marker, the later lines that hold something behind
// spaces.
Range org_item(TextTree& tree, std::string_view marker, Range content) {
    return tree.indent(content, TextTree::Indent{marker, "  "});
}

// As typst items: besides, each line loses a carriage return at its end and the text its last
// line feed.
Range typst_item(TextTree& tree, std::string_view marker, Range content) {
    return tree.indent(content, TextTree::Indent{marker, "  ", true, true});
}

Range join(TextTree& tree, std::initializer_list<Range> parts) {
    Range out;
    for (const Range& r : parts) tree.append(out, r);
    return out;
}

TEST(TextTree, NestedIndentationIsWrittenAsEachLevelWouldIndentItsText) {
    struct Case {
        const char* name;
        std::function<Range(TextTree&)> build;
        std::string expected;
    } cases[] = {
        {"lines and blank lines", [](TextTree& t) { return org_item(t, "- ", t.text("a\n\nb\n")); }, "- a\n\n  b\n"},
        {"nested items",
         [](TextTree& t) { return org_item(t, "+ ", join(t, {t.text("x\n"), org_item(t, "- ", t.text("y\nz"))})); },
         "+ x\n  - y\n    z"},
        {"empty item", [](TextTree& t) { return org_item(t, "+ ", org_item(t, "- ", Range{})); }, "+ - "},
        {"carriage returns and the last line feed",
         [](TextTree& t) { return typst_item(t, "- ", t.text("a\r\nb\r\r\n")); }, "- a\n  b\r"},
        {"an item ending in an empty line, inside another",
         [](TextTree& t) { return typst_item(t, "+ ", typst_item(t, "- ", t.text("\n\n"))); }, "+ - "},
        {"an empty last line made of a carriage return",
         [](TextTree& t) { return typst_item(t, "+ ", join(t, {typst_item(t, "- ", t.text("a\n\r")), t.text("b")})); },
         "+ - a\n  b"},
        {"carriage returns of a line that goes on after the items",
         [](TextTree& t) {
             return typst_item(
                 t, "* ", join(t, {typst_item(t, "+ ", typst_item(t, "- ", t.text("\r\r\r\n\n"))), t.text("\r\raa\n")}));
         },
         "* + - \r\r\raa"},
    };
    for (const Case& c : cases) {
        TextTree tree;
        EXPECT_EQ(tree.flatten(c.build(tree)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace varne
