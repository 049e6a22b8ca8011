// Inputs built to make the inline parser scan the same stretch again and again, or nest without
// end: each must parse in steps linear in its size and without exhausting the stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "varne-readers/markdown/inline_parser.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

// Each case is read at this size and at four times it; the larger one also nests deep enough to
// need the parser's guards against exhausting the stack.
constexpr std::size_t kSmall = std::size_t{64} << 10;

// Appends whole copies of unit until the text holds at least the requested bytes, so it can run
// over by up to one byte less than a unit: repeat("[a](", 10) gives 12 bytes. Zero bytes gives an
// empty string. The unit must not be empty, or the loop would never end.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out.append(unit);
    return out;
}

// One input shape with its parser settings. The text is a function of size rather than a fixed
// string, so the same shape can be built at both sizes and the step counts compared.
struct Pathological {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
    bool markdown_family;
    Extensions extensions;
    LinkDefinitionMap references;
};

// Starts with empty label, note and example tables and a zero counter on each call, so the larger
// run inherits nothing from the smaller one that could skew the comparison. The context points at
// these locals and is valid only during the call.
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
    // Gives "[a]" a definition to resolve to; cases that pass {} instead have no reference
    // definitions at all.
    LinkDefinitionMap some_reference;
    some_reference.emplace("a", LinkDefinition{"/a", ""});
    const Extensions everything = extensions_of(
        {E::smart, E::strikeout, E::superscript, E::subscript, E::footnotes, E::bracketed_spans, E::raw_html,
         E::link_attributes, E::attributes, E::inline_notes, E::mark, E::short_subsuperscripts,
         E::spaced_reference_links, E::example_lists, E::inline_code_attributes});
    // Shapes made of an opening and a closing part split n between them, which keeps the total
    // near the requested size.
    const Pathological cases[] = {
        {"unclosed inline notes", [](std::size_t n) { return repeat("^[", n); }, true, everything, {}},
        {"unclosed markdown link tails", [](std::size_t n) { return repeat("[a](", n); }, true, everything, {}},
        {"unclosed tails sharing one close", [](std::size_t n) { return repeat("[a](", n) + ")"; }, true, everything, {}},
        {"unclosed titles", [](std::size_t n) { return repeat("[a](b \"", n); }, true, everything, {}},
        {"nested failing titles", [](std::size_t n) { return repeat("[a](x ", n) + repeat("\"q ) ", n / 2); }, true, everything, {}},
        {"unclosed commonmark tails", [](std::size_t n) { return repeat("[a](", n); }, false, everything, {}},
        {"attribute blocks after links", [](std::size_t n) { return repeat("[a](b){k=v", n); }, true, everything, {}},
        {"attribute blocks after spans", [](std::size_t n) { return repeat("[a]{k=v", n); }, true, everything, {}},
        {"openers then closers", [](std::size_t n) { return repeat("[", n / 2) + repeat("]", n / 2); }, false,
         everything, some_reference},
        {"links under many openers", [](std::size_t n) { return repeat("[", n / 2) + repeat("[a](b)", n / 2); }, false,
         everything, {}},
        {"nested images", [](std::size_t n) { return repeat("![", n / 2) + repeat("](u)", n / 2); }, true, everything,
         {}},
        {"short scripts in one word", [](std::size_t n) { return repeat("a^b~", n); }, true, everything, {}},
        {"spaced superscripts", [](std::size_t n) { return repeat("^a ", n) + "b^"; }, true, everything, {}},
        {"emphasis openers", [](std::size_t n) { return repeat("*a ", n); }, true, everything, {}},
        {"nested emphasis", [](std::size_t n) { return repeat("*a ", n / 2) + repeat(" a*", n / 2); }, false,
         everything, {}},
        {"underscores and quotes", [](std::size_t n) { return repeat("_'\"a", n); }, true, everything, {}},
        {"marks", [](std::size_t n) { return repeat("==a ", n); }, true, everything, {}},
        {"shortcut references", [](std::size_t n) { return repeat("[a] ", n); }, false, everything, some_reference},
        {"second label pairs", [](std::size_t n) { return repeat("[a][b", n); }, false, everything, some_reference},
        {"escapes and entities", [](std::size_t n) { return repeat("\\*&amp;&bogus ", n); }, false, everything, {}},
        {"backtick runs of every length, none closed",
         [](std::size_t n) {
             // Each run is one backtick longer than the last, and a code span closes only on a run
             // of equal length, so none finds a partner. Run lengths add up quadratically: 65536
             // bytes are passed at the 359th run.
             std::string out;
             for (std::size_t run = 1; out.size() < n; ++run) out.append(run, '`').append(" a ");
             return out;
         },
         false, everything, {}},
    };
    for (const Pathological& p : cases) {
        SCOPED_TRACE(p.name);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            // Shifting by 0 and then 2 gives 65536 and 262144 bytes. The text is built outside the
            // lambda, so its construction stays out of the measured work.
            const std::string text = p.make(kSmall << (2 * i));
            steps[i] = steps_of([&] { EXPECT_FALSE(parse(p, text).empty()); });
        }
        // With four times the input, linear work grows about fourfold and quadratic work about
        // sixteenfold. A failed expectation doesn't stop the loop, so the remaining shapes still
        // run.
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
}

}  // namespace
}  // namespace varne
