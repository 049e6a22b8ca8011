// Bullet, enumerated, field and definition lists.
#include "tests/varne-readers/rst/rst_test_support.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rsttest {
namespace {

// Reads small reStructuredText inputs and compares the resulting blocks with what each list form
// should give. Bullet, field and definition cases go through check_cases, which parses the text
// and matches a one-line dump of the whole document, so a stray extra block fails too. The
// enumerated cases open the Document itself to check start, style, delimiter and item count, then
// use the dump for lines that only resemble an enumerator. The cases share no state, so their
// order is free.
TEST(RstLists, BulletAndFieldLists) {
    // Plain marks a tight item and Para a loose one, and looseness spreads over the whole list:
    // the blank line inside "- a" also turns "b" into a Para. A blank line before a nested list
    // does not have that effect. Changing the bullet character does not start a new list.
    check_cases({
        {"- a\n* b\n+ c\n", "Bullets[[Plain(\"a\")] [Plain(\"b\")] [Plain(\"c\")]]"},
        {"- a\nb\n", "Bullets[[Plain(\"a\")]] Para(\"b\")"},
        {"- a\n\n  a2\n- b\n", "Bullets[[Para(\"a\") Para(\"a2\")] [Para(\"b\")]]"},
        {"- a\n\n  - nested\n", "Bullets[[Plain(\"a\") Bullets[[Plain(\"nested\")]]]]"},
        {"-a\n", "Defs[term(code\"-a\")=>[[]]]"},
        {"*a\n", "Para(\"*a\")"},
        {"\u2022 x\n", "Bullets[[Plain(\"x\")]]"},
        {":Author: Me\n:a:b: c\n", "Defs[term(\"Author\")=>[[Plain(\"Me\")]] term(\"a:b\")=>[[Plain(\"c\")]]]"},
        {":A: one\n\n   two\n:B: x\n", "Defs[term(\"A\")=>[[Para(\"one\") Para(\"two\")]] term(\"B\")=>[[Para(\"x\")]]]"},
        {"::x: y\n", "Para(\"::x:\" sp \"y\")"},
        {":x:y\n", "Para(\":x:y\")"},
        {"term\n   def\nterm2\n   def2\n", "Defs[term(\"term\")=>[[Para(\"def\")]] term(\"term2\")=>[[Para(\"def2\")]]]"},
        {"term\n\n   quoted\n", "Para(\"term\") Quote[Para(\"quoted\")]"},
        {"a\n  b\n\nc\n  d\n", "Defs[term(\"a\")=>[[Para(\"b\")]] term(\"c\")=>[[Para(\"d\")]]]"},
        // A line that starts another construct ends a definition list; a plain line goes on with it.
        {"a\n  b\n* c\n  d\n", "Defs[term(\"a\")=>[[Para(\"b\")]]] Bullets[[Plain(\"c\" sb \"d\")]]"},
        {"a\n  b\n1. c\n   d\n", "Defs[term(\"a\")=>[[Para(\"b\")]]] Ordered:1[[Plain(\"c\" sb \"d\")]]"},
        {"a\n  b\n:c: x\n  d\n", "Defs[term(\"a\")=>[[Para(\"b\")]]] Defs[term(\"c\")=>[[Plain(\"x\" sb \"d\")]]]"},
        {"a\n  b\n.. c\n  d\n", "Defs[term(\"a\")=>[[Para(\"b\")]]]"},
        {"a\n  b\nA. c\n  d\n", "Defs[term(\"a\")=>[[Para(\"b\")]] term(\"A.\" sp \"c\")=>[[Para(\"d\")]]]"},
    });
}

// Start, style and delimiter come from the first item. Later numbers are not checked for sequence:
// 1, 5, 2 is one list of three items.
TEST(RstLists, EnumeratedLists) {
    struct ListCase {
        const char* input;
        std::int32_t start;
        ListNumberStyle style;
        ListNumberDelimiter delimiter;
        std::size_t items;
    };
    // A lone "i" or "I" is read as Roman, while a lone "C" is the letter with start 3, not Roman
    // 100. "ic" is 99 because a smaller numeral before a larger one is subtracted: 100 - 1. In the
    // "3)" case the new delimiter ends the list, so two items are left.
    const ListCase cases[] = {
        {"1. a\n2. b\n3. c\n", 1, ListNumberStyle::Decimal, ListNumberDelimiter::Period, 3},
        {"#. a\n#. b\n", 1, ListNumberStyle::Default, ListNumberDelimiter::Default, 2},
        {"(#) a\n(#) b\n", 1, ListNumberStyle::Default, ListNumberDelimiter::Default, 2},
        {"i. a\nii. b\niii. c\n", 1, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, 3},
        {"I) a\nII) b\n", 1, ListNumberStyle::UpperRoman, ListNumberDelimiter::CloseParen, 2},
        {"a. x\nb. y\n", 1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period, 2},
        {"iv. a\nv. b\n", 4, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, 2},
        {"(C) x\n", 3, ListNumberStyle::UpperAlpha, ListNumberDelimiter::EnclosingParens, 1},
        {"1. a\n5. b\n2. c\n", 1, ListNumberStyle::Decimal, ListNumberDelimiter::Period, 3},
        {"1. a\n\n2. b\n\n3) c\n", 1, ListNumberStyle::Decimal, ListNumberDelimiter::Period, 2},
        {"ic. a\n", 99, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, 1},
    };
    for (const ListCase& c : cases) {
        const Document doc = read_doc(c.input);
        // Both asserts stop the test before an empty document is indexed or a null list is
        // dereferenced.
        ASSERT_FALSE(doc.blocks.empty()) << c.input;
        const Block::OrderedList* list = doc.blocks[0].get_if<Block::OrderedList>();
        ASSERT_NE(list, nullptr) << c.input;
        EXPECT_EQ(list->list_attributes.start, c.start) << c.input;
        EXPECT_EQ(list->list_attributes.style, c.style) << c.input;
        EXPECT_EQ(list->list_attributes.delimiter, c.delimiter) << c.input;
        EXPECT_EQ(list->items.size(), c.items) << c.input;
    }
    // These stay paragraphs: a marker with no text, a second line that is not indented under the
    // item, an unbalanced parenthesis, no delimiter, and a number above the 32-bit maximum of
    // 2147483647.
    check_cases({
        {"1.\n", "Para(\"1.\")"},
        {"A. Name\nfollows\n", "Para(\"A.\" sp \"Name\" sb \"follows\")"},
        {"(a. x\n", "Para(\"(a.\" sp \"x\")"},
        {"a x\n", "Para(\"a\" sp \"x\")"},
        {"99999999999. x\n", "Para(\"99999999999.\" sp \"x\")"},
    });
    // At 1000 for each "m" the value would be 2,200,000,000, past 2147483647, so the enumerator
    // has to be refused and not wrapped round.
    EXPECT_FALSE(rst::parse_rst_enumerator(std::string(2200000, 'm') + ". x"));
}

}  // namespace
}  // namespace varne::rsttest
