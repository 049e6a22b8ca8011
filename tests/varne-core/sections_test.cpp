// Section numbering and tables of contents.
#include <gtest/gtest.h>

#include "varne-core/sections.h"

namespace varne {
namespace {

// Builds a level header whose whole text is one Inline::Text, even when it contains blanks. With
// the default empty identifier, its contents entry is expected as plain text rather than a link.
Block header(std::int32_t level, std::string_view text, std::string_view id = "",
             std::vector<SmallString> classes = {}) {
    Attr attr;
    attr.identifier = SmallString(id);
    attr.classes = std::move(classes);
    Inlines content;
    content.emplace_back(Inline::Text{SmallString(text)});
    return Block(Block::Header{level, Box<Attr>(std::move(attr)), std::move(content)});
}

Block div(Blocks blocks) { return Block(Block::Div{Box<Attr>(), std::move(blocks)}); }
Block quote(Blocks blocks) { return Block(Block::BlockQuote{std::move(blocks)}); }

// The number shown in each header's leading span, or "-" for an unnumbered header.
std::vector<std::string> shown_numbers(const Blocks& blocks) {
    std::vector<std::string> out;
    for (const Block& b : blocks) {
        const auto* h = b.get_if<Block::Header>();
        if (!h) continue;
        // The empty check must come before content[0], since a header may have no inlines.
        const auto* span = h->content.empty() ? nullptr : h->content[0].get_if<Inline::Span>();
        // The single class tells a number span from any other leading span. A span that matches
        // must have a text as its first inline.
        if (span && span->attr->classes.size() == 1 && span->attr->classes[0] == "header-section-number")
            out.push_back(span->content[0].as<Inline::Text>().text.str());
        else
            out.push_back("-");
    }
    return out;
}

TEST(SectionNumbers, NumbersStartAtTheLowestLevel) {
    struct Case {
        std::vector<std::int32_t> levels;
        std::vector<std::string> numbers;
    } cases[] = {
        {{1, 2, 2, 1}, {"1", "1.1", "1.2", "2"}},
        {{2, 3, 3, 2}, {"1", "1.1", "1.2", "2"}},
        {{1, 3}, {"1", "1.0.1"}},
        {{0, 7}, {"1", "1.0.0.0.0.1"}},
    };
    for (const Case& c : cases) {
        Blocks blocks;
        for (std::int32_t l : c.levels) blocks.push_back(header(l, "h"));
        number_sections(blocks);
        EXPECT_EQ(shown_numbers(blocks), c.numbers);
    }
}

TEST(SectionNumbers, UnnumberedExistingAttributeAndNestedHeaders) {
    Blocks blocks;
    blocks.push_back(header(1, "a", "", {"unnumbered"}));
    blocks.push_back(header(1, "b"));
    Blocks inside;
    inside.push_back(header(2, "in div"));
    blocks.push_back(div(std::move(inside)));
    Blocks quoted;
    quoted.push_back(header(1, "in quote"));
    blocks.push_back(quote(std::move(quoted)));
    Block given = header(2, "given");
    given.as<Block::Header>().attr->attributes.emplace_back("number", "A");
    blocks.push_back(std::move(given));
    blocks.push_back(header(2, "after"));

    number_sections(blocks);
    // The div's header is missing here but took 1.1, and "given" used up 1.2 although it shows
    // "A", so "after" gets 1.3. The unnumbered header and the quoted one advance no counter.
    EXPECT_EQ(shown_numbers(blocks), (std::vector<std::string>{"-", "1", "A", "1.3"}));
    const auto& in_div = blocks[2].as<Block::Div>().blocks[0].as<Block::Header>();
    EXPECT_EQ(in_div.content[0].as<Inline::Span>().content[0].as<Inline::Text>().text, "1.1");
    EXPECT_EQ(in_div.attr->attributes.back().second, "1.1");
    const auto& in_quote = blocks[3].as<Block::BlockQuote>().blocks[0].as<Block::Header>();
    // Still just its text: a header in a quote gets no number span.
    EXPECT_EQ(in_quote.content.size(), 1u);
    const auto& kept = blocks[4].as<Block::Header>().attr->attributes;
    // The preset number is kept, with no second one appended beside it.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].second, "A");
}

TEST(SectionNumbers, DocumentWithoutHeadersIsUnchanged) {
    Blocks blocks;
    blocks.emplace_back(Block::HorizontalRule{});
    // number_sections works in place, so the comparison needs a copy taken first.
    Blocks before = blocks;
    number_sections(blocks);
    EXPECT_EQ(blocks, before);
    EXPECT_FALSE(build_table_of_contents(blocks, 3, true, true).has_value());
}

// Renders a contents list compactly: items as "[text]" with children in parentheses.
std::string outline(const Block& list);

// Spans print as <...>, links as {identifier, url:content} and emphasis as _..._, recursively. Any
// other kind prints "?", so a note left in an entry would change the expected string.
std::string entry_text(const Inlines& inlines) {
    std::string out;
    for (const Inline& i : inlines) {
        if (const auto* t = i.get_if<Inline::Text>()) out += t->text.view();
        else if (i.is<Inline::Space>()) out += " ";
        else if (const auto* s = i.get_if<Inline::Span>()) out += "<" + entry_text(s->content) + ">";
        else if (const auto* l = i.get_if<Inline::Link>())
            out += "{" + l->attr->identifier.str() + l->target->url.str() + ":" + entry_text(l->content) + "}";
        else if (const auto* e = i.get_if<Inline::Emphasis>()) out += "_" + entry_text(e->content) + "_";
        else out += "?";
    }
    return out;
}

// Relies on each item being a Plain, optionally followed by one nested bullet list. Recursion ends
// at items without that second block.
std::string outline(const Block& list) {
    std::string out;
    for (const Blocks& item : list.as<Block::BulletList>().items) {
        out += "[" + entry_text(item[0].as<Block::Plain>().content) + "]";
        if (item.size() > 1) out += "(" + outline(item[1]) + ")";
    }
    return out;
}

TEST(TableOfContents, DepthNumbersAndNesting) {
    Blocks blocks;
    blocks.push_back(header(1, "One", "one"));
    blocks.push_back(header(3, "Deep", "deep"));
    blocks.push_back(header(2, "Two", "two"));
    auto toc = build_table_of_contents(blocks, 2, true, false);
    ASSERT_TRUE(toc.has_value());
    // "Deep" lies below depth 2 and is left out, while "Two" is still 1.1. The numbers appear
    // although number_sections was never called on these blocks.
    EXPECT_EQ(outline(*toc), "[{#one:<1> One}]([{#two:<1.1> Two}])");

    auto deeper = build_table_of_contents(blocks, 3, false, true);
    // Level 3 followed by level 2 makes siblings under "One", not a deeper nesting. The last
    // argument adds the "toc-" identifiers.
    EXPECT_EQ(outline(*deeper), "[{toc-one#one:One}]([{toc-deep#deep:Deep}][{toc-two#two:Two}])");
}

TEST(TableOfContents, LevelsOutsideOneToDepthAreNotListed) {
    Blocks blocks;
    blocks.push_back(header(0, "Zero"));
    blocks.push_back(header(7, "Seven"));
    blocks.push_back(header(1, "One", "", {"unnumbered"}));
    EXPECT_EQ(outline(*build_table_of_contents(blocks, 6, true, true)), "[One]");
    // "Zero" is not listed but still counts, giving "Seven" its leading 1. "One" has no number
    // because of its class.
    EXPECT_EQ(outline(*build_table_of_contents(blocks, 7, true, true)), "[<1.0.0.0.0.1> Seven][One]");
}

TEST(TableOfContents, EntriesDropNotesAndUnwrapLinks) {
    Inlines content;
    Inlines link_text;
    link_text.emplace_back(Inline::Emphasis{Inlines{Inline(Inline::Text{"linked"})}});
    content.emplace_back(Inline::Link{Box<Attr>(), std::move(link_text), Box<Target>(Target{"http://x", ""})});
    content.emplace_back(Inline::Note{Blocks{Block(Block::Plain{Inlines{Inline(Inline::Text{"n"})}})}});
    Blocks blocks;
    blocks.emplace_back(Block::Header{1, Box<Attr>(Attr{"h", {}, {}}), std::move(content)});
    // The braces are the entry's own link to the header; a surviving inner link would print a
    // second pair. The emphasis inside it stays.
    EXPECT_EQ(outline(*build_table_of_contents(blocks, 3, false, false)), "[{#h:_linked_}]");
}

}  // namespace
}  // namespace varne
