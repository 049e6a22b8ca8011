// Inputs built to make the inline parser scan the same stretch again and again, or nest without
// end: each megabyte-sized text must parse in linear time and without exhausting the stack.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "varne-readers/commonmark/inline_parser.h"

namespace varne {
namespace {

constexpr std::size_t kTarget = 1 << 20;  // about a megabyte of input per case

std::string repeat(std::string_view unit, std::size_t bytes = kTarget) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out.append(unit);
    return out;
}

struct Pathological {
    const char* name;
    std::function<std::string()> make;
    bool markdown_family;
    Extensions extensions;
    LinkDefinitionMap references;
};

Inlines parse(const Pathological& p, std::string_view text) {
    NoteLabelSet labels;
    NoteContentMap notes;
    ExampleLabelMap examples;
    std::int32_t counter = 0;
    InlineContext context{&labels, &notes, &examples, &counter, 0, static_cast<std::uint8_t>(p.markdown_family)};
    return parse_markdown_inlines(text, p.references, context, p.extensions);
}

using E = Extension;

TEST(InlinePathological, LongTextsParseInLinearTime) {
    LinkDefinitionMap some_reference;
    some_reference.emplace("a", LinkDefinition{"/a", ""});
    const Extensions everything = extensions_of(
        {E::smart, E::strikeout, E::superscript, E::subscript, E::footnotes, E::bracketed_spans, E::raw_html,
         E::link_attributes, E::attributes, E::inline_notes, E::mark, E::short_subsuperscripts,
         E::spaced_reference_links, E::example_lists, E::inline_code_attributes});
    const Pathological cases[] = {
        {"unclosed inline notes", [] { return repeat("^["); }, true, everything, {}},
        {"unclosed markdown link tails", [] { return repeat("[a]("); }, true, everything, {}},
        {"unclosed tails sharing one close", [] { return repeat("[a](") + ")"; }, true, everything, {}},
        {"unclosed titles", [] { return repeat("[a](b \""); }, true, everything, {}},
        {"nested failing titles", [] { return repeat("[a](x ") + repeat("\"q ) ", kTarget / 2); }, true, everything, {}},
        {"unclosed commonmark tails", [] { return repeat("[a]("); }, false, everything, {}},
        {"attribute blocks after links", [] { return repeat("[a](b){k=v"); }, true, everything, {}},
        {"attribute blocks after spans", [] { return repeat("[a]{k=v"); }, true, everything, {}},
        {"openers then closers", [] { return repeat("[", kTarget / 2) + repeat("]", kTarget / 2); }, false,
         everything, some_reference},
        {"links under many openers", [] { return repeat("[", kTarget / 2) + repeat("[a](b)", kTarget / 2); }, false,
         everything, {}},
        {"nested images", [] { return repeat("![", kTarget / 2) + repeat("](u)", kTarget / 2); }, true, everything,
         {}},
        {"short scripts in one word", [] { return repeat("a^b~"); }, true, everything, {}},
        {"spaced superscripts", [] { return repeat("^a ") + "b^"; }, true, everything, {}},
        {"emphasis openers", [] { return repeat("*a "); }, true, everything, {}},
        {"nested emphasis", [] { return repeat("*a ", kTarget / 2) + repeat(" a*", kTarget / 2); }, false,
         everything, {}},
        {"underscores and quotes", [] { return repeat("_'\"a"); }, true, everything, {}},
        {"marks", [] { return repeat("==a "); }, true, everything, {}},
        {"shortcut references", [] { return repeat("[a] "); }, false, everything, some_reference},
        {"second label pairs", [] { return repeat("[a][b"); }, false, everything, some_reference},
        {"escapes and entities", [] { return repeat("\\*&amp;&bogus "); }, false, everything, {}},
    };
    for (const Pathological& p : cases) {
        SCOPED_TRACE(p.name);
        const std::string text = p.make();
        const auto started = std::chrono::steady_clock::now();
        Inlines result = parse(p, text);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_FALSE(result.empty());
        // Each takes well under a second alone, sanitizers included; the bound leaves room for a
        // busy machine while a quadratic scan of a megabyte would take minutes.
        EXPECT_LT(seconds, 5.0);
    }
}

}  // namespace
}  // namespace varne
