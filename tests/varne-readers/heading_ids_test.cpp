// Identifier numbering of the per-document registry, and ellipsis folding.
#include "varne-readers/heading_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/work_steps.h"
#include "varne-readers/smart_fold.h"

namespace varne {
namespace {

// A heading: its explicit identifier (empty when none) and its plain text.
struct Heading {
    std::string_view explicit_id;
    std::string_view text;
};

std::vector<std::string> assign_all(HeadingIdRegistry& registry, std::initializer_list<Heading> headings) {
    std::vector<std::string> out;
    for (const Heading& h : headings) {
        Inlines content;
        if (!h.text.empty()) content.push_back(Inline::Text{SmallString(h.text)});
        out.push_back(assign_heading_identifier(registry, h.explicit_id, content).str());
    }
    return out;
}

using Ids = std::vector<std::string>;

TEST(HeadingIds, PlainNumberingSkipsTakenCandidates) {
    HeadingIdRegistry r;
    r.style = IdentifierStyle::Plain;
    EXPECT_EQ(assign_all(r, {{"", "A"}, {"", "A"}, {"", "A-1"}, {"", "A"}}),
              (Ids{"a", "a-1", "a-1-1", "a-2"}));

    // Explicit identifiers are registered in the plain style, so generated ones step around them.
    HeadingIdRegistry s;
    s.style = IdentifierStyle::Plain;
    EXPECT_EQ(assign_all(s, {{"b-1", ""}, {"b-2", ""}, {"", "B"}, {"", "B"}, {"", "B"}, {"b", ""}}),
              (Ids{"b-1", "b-2", "b", "b-3", "b-4", "b"}));
    // The next number of "b" was kept: a new one goes on from there.
    EXPECT_EQ(unique_identifier(s, "b", U'-'), "b-5");
}

TEST(HeadingIds, EmptyBasesBecomeSection) {
    HeadingIdRegistry r;
    EXPECT_EQ(assign_all(r, {{"", ""}, {"", "!!!"}, {"", "123"}}),
              (Ids{"section", "section-1", "section-2"}));
    EXPECT_EQ(unique_identifier(r, "", U'-'), "section-3");
}

TEST(HeadingIds, SuffixesAreKeptPerSeparator) {
    HeadingIdRegistry r;
    EXPECT_EQ(unique_identifier(r, "x", U'-'), "x");
    EXPECT_EQ(unique_identifier(r, "x", U'_'), "x_1");
    EXPECT_EQ(unique_identifier(r, "x", U'-'), "x-1");
    EXPECT_EQ(unique_identifier(r, "x", U'_'), "x_2");
    EXPECT_EQ(unique_identifier(r, "x", U'\u2013'), "x\u20131");
    EXPECT_EQ(r.used_identifiers.size(), 5u);
}

TEST(HeadingIds, GfmCountsSlugs) {
    HeadingIdRegistry r;
    r.style = IdentifierStyle::Gfm;
    EXPECT_EQ(assign_all(r, {{"", "A"}, {"", "A"}, {"", "A"}, {"", "Hello, World!"}}),
              (Ids{"a", "a-1", "a-2", "hello-world"}));
    ASSERT_NE(r.slug_counts.find("a"), nullptr);
    EXPECT_EQ(*r.slug_counts.find("a"), 3u);

    // No "section" fallback: an empty slug stays empty, then is numbered like any other.
    EXPECT_EQ(heading_identifier(r, true, "!!!"), "");
    EXPECT_EQ(heading_identifier(r, true, "???"), "-1");
    // The non-GFM branch of heading_identifier goes through the shared registry.
    EXPECT_EQ(heading_identifier(r, false, "1. Intro"), "intro");
    EXPECT_EQ(heading_identifier(r, false, "Intro"), "intro-1");
}

// No identifier is handed out twice in a document, in either style: a number already taken, by a
// heading or an explicit identifier, is skipped.
TEST(HeadingIds, IdentifiersInADocumentAreUnique) {
    const struct {
        IdentifierStyle style;
        bool register_all;
        std::initializer_list<Heading> headings;
        Ids expected;
    } cases[] = {
        {IdentifierStyle::Gfm, false, {{"", "A"}, {"", "A"}, {"", "A-1"}, {"", "A"}}, {"a", "a-1", "a-1-1", "a-2"}},
        {IdentifierStyle::Gfm, false, {{"", "A-1"}, {"", "A"}, {"", "A"}, {"", "A-1"}}, {"a-1", "a", "a-2", "a-1-1"}},
        {IdentifierStyle::Gfm, false, {{"a", ""}, {"a-1", ""}, {"", "A"}, {"", "A"}}, {"a", "a-1", "a-2", "a-3"}},
        {IdentifierStyle::Gfm, false, {{"", "A"}, {"a-1", ""}, {"", "A"}}, {"a", "a-1", "a-2"}},
        {IdentifierStyle::Gfm, true, {{"", "A"}, {"", "A"}, {"", "A-1"}, {"", "A"}}, {"a", "a-1", "a-1-1", "a-2"}},
        {IdentifierStyle::Plain, false, {{"", "A"}, {"", "A"}, {"", "A-1"}, {"", "A"}}, {"a", "a-1", "a-1-1", "a-2"}},
    };
    for (const auto& c : cases) {
        HeadingIdRegistry r;
        r.style = c.style;
        r.register_all = c.register_all;
        EXPECT_EQ(assign_all(r, c.headings), c.expected) << c.expected.front() << " " << int(c.style);
    }
}

// Each taken identifier is stepped over once: headings that take a slug's numbers ahead of it,
// then many headings of that slug, cost steps in proportion to the headings, in both styles.
TEST(HeadingIds, NumberingWorkGrowsLinearly) {
    for (const IdentifierStyle style : {IdentifierStyle::Gfm, IdentifierStyle::Plain}) {
        const auto steps = [style](std::uint32_t n) {
            HeadingIdRegistry r;
            r.style = style;
            return steps_of([&] {
                for (std::uint32_t i = 1; i <= n; ++i) heading_identifier(r, style == IdentifierStyle::Gfm, "A-" + std::to_string(i));
                for (std::uint32_t i = 0; i < 2 * n; ++i) heading_identifier(r, style == IdentifierStyle::Gfm, "A");
                EXPECT_EQ(r.used_identifiers.size(), 3u * n);
                EXPECT_EQ(heading_identifier(r, style == IdentifierStyle::Gfm, "A").str(), "a-" + std::to_string(3 * n));
            });
        };
        EXPECT_TRUE(grows_linearly(steps(2000), steps(8000))) << int(style);
    }
}

TEST(HeadingIds, RegisterAllNumbersEveryStyleThroughTheRegistry) {
    HeadingIdRegistry plain;
    plain.register_all = true;
    plain.style = IdentifierStyle::Plain;
    EXPECT_EQ(assign_all(plain, {{"a", ""}, {"", "A"}}), (Ids{"a", "a-1"}));

    HeadingIdRegistry gfm;
    gfm.register_all = true;
    gfm.style = IdentifierStyle::Gfm;
    EXPECT_EQ(assign_all(gfm, {{"1-intro", ""}, {"", "1. Intro"}, {"", "1. Intro"}, {"", "!!!"}}),
              (Ids{"1-intro", "1-intro-1", "1-intro-2", "section"}));
    EXPECT_TRUE(gfm.slug_counts.empty());
}

TEST(HeadingIds, StyleNonePassesExplicitIdentifiersThrough) {
    HeadingIdRegistry r;
    r.style = IdentifierStyle::None;
    r.register_all = true;
    EXPECT_EQ(assign_all(r, {{"x", "Heading"}, {"", "Heading"}, {"x", ""}}), (Ids{"x", "", "x"}));
    EXPECT_TRUE(r.used_identifiers.empty());
}

TEST(HeadingIds, IdentifierComesFromThePlainTextOfTheContent) {
    HeadingIdRegistry r;
    Inlines content = {Inline::Emphasis{{Inline::Text{"Deep"}}}, Inline::Space{},
                       Inline::Note{{Block::Plain{{Inline::Text{"note"}}}}}, Inline::Code{Attr{}, "Code"}};
    EXPECT_EQ(assign_heading_identifier(r, "", content), "deep-code");
}

// Every key keeps its number through the table's growth and in a copy, whatever its bytes: the
// empty key, keys that differ after a NUL, a key longer than a block of the table's own.
TEST(HeadingIds, IdentifierTableKeepsEveryKey) {
    std::vector<std::string> keys = {"", std::string("a\0b", 3), std::string("a\0c", 3), std::string(5000, 'x')};
    for (int i = 0; i < 3000; ++i) keys.push_back("k" + std::to_string(i));
    IdentifierTable table;
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(table.try_emplace(keys[i], std::uint32_t(i)).second);
    for (const std::string& key : keys) EXPECT_FALSE(table.insert(key));
    const IdentifierTable copy = table;
    for (const IdentifierTable* t : {static_cast<const IdentifierTable*>(&table), &copy}) {
        EXPECT_EQ(t->size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_NE(t->find(keys[i]), nullptr) << i;
            EXPECT_EQ(*t->find(keys[i]), i);
        }
        EXPECT_FALSE(t->contains(std::string("a\0", 2)));
        EXPECT_FALSE(t->contains("k3000"));
        EXPECT_FALSE(t->contains(std::string(4999, 'x')));
    }
}

TEST(SmartFold, DotsToEllipses) {
    struct Case {
        std::size_t periods;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, ""}, {1, "."}, {2, ".."}, {3, "\u2026"}, {4, "\u2026."}, {5, "\u2026.."}, {6, "\u2026\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(fold_dots_to_ellipses(c.periods), c.expected) << c.periods;
}

}  // namespace
}  // namespace varne
