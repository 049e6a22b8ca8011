// Inputs built to make the extension constructs of the inline phase search the same stretch
// again and again, or parse the same text again per nesting level: four times the text must take
// no more than about four times the steps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "varne-readers/markdown/inline_parser.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

// Each case is read at this size and at four times it.
constexpr std::size_t kSmall = std::size_t{64} << 10;

// Appends whole units until the text is at least the given size, so the result can run over by up
// to one unit less a byte: "[@a " for 10 bytes gives 12. The reserve allows for that. The unit
// must not be empty, or the loop would not end for a size above zero.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out.append(unit);
    return out;
}

// "[@a [@a ... ]]" nested `depth` deep.
std::string nested_groups(std::size_t depth) {
    // The opener is four bytes long, so 4 * depth bytes hold exactly depth openers, matched by as
    // many closers. Depth 2 gives "[@a [@a ]]".
    return repeat("[@a ", 4 * depth) + repeat("]", depth);
}

// Runs of 1, 2, 3, ... backticks between words, no two of the same length.
std::string growing_backtick_runs(std::size_t bytes) {
    // Run n takes n + 3 bytes with its word, so the number of runs grows with the square root of
    // the size: 359 runs fill 64 KiB and 721 fill 256 KiB. None has a partner of its length, so a
    // search for a closer always fails.
    std::string out;
    for (std::size_t n = 1; out.size() < bytes; ++n) {
        out.append(n, '`');
        out.append(" x ");
    }
    return out;
}

using E = Extension;

// One input family. The generator takes a target size in bytes, which it may overshoot slightly,
// so that the same shape can be built at both sizes.
struct Pathological {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
    bool markdown_family;
    Extensions extensions;
};

// Parses each family at two sizes and compares the step counts. Most of the inputs are openers
// whose closer is missing or far off, where a fresh scan to the end for every opener would cost
// quadratic time.
TEST(InlineExtPathological, LongTextsParseInLinearTime) {
    const Extensions tex = extensions_of({E::raw_tex});
    const Extensions math = extensions_of({E::tex_math_dollars, E::tex_math_single_backslash});
    const Extensions double_math = extensions_of({E::tex_math_double_backslash});
    const Extensions code = extensions_of({E::raw_attribute, E::inline_code_attributes});
    const Extensions cites = extensions_of({E::citations});
    const Extensions bare = extensions_of({E::autolink_bare_uris});
    const Extensions spans = extensions_of({E::raw_html, E::native_spans, E::autolink_bare_uris});
    const Pathological cases[] = {
        {"distinct environment names",
         [](std::size_t n) {
             // No name occurs twice and none is ended, so remembering a failed search for one name
             // does not help with the next.
             std::string out;
             for (std::size_t i = 0; out.size() < n; ++i) out += "\\begin{e" + std::to_string(i) + "}";
             return out;
         },
         true, tex},
        {"distinct names, each ended", [](std::size_t n) {
             // The second loop counts from zero again. An end tag is two bytes shorter than its
             // begin tag, so the second half has room to end every name begun in the first.
             std::string out;
             for (std::size_t i = 0; out.size() < n / 2; ++i) out += "\\begin{e" + std::to_string(i) + "}";
             for (std::size_t i = 0; out.size() < n; ++i) out += "\\end{e" + std::to_string(i) + "}";
             return out;
         },
         true, tex},
        {"one name never ended", [](std::size_t n) { return repeat("\\begin{x}a", n); }, true, tex},
        {"one name ended once at the end", [](std::size_t n) { return repeat("\\begin{x}a", n) + "\\end{x}"; }, true, tex},
        {"nested environment names", [](std::size_t n) { return repeat("\\end{\\begin{", n / 2) + repeat("}", n / 2); },
         true, tex},
        {"unbalanced command arguments", [](std::size_t n) { return repeat("\\a{", n) + "}"; }, false, tex},
        {"escaped dollars in the markdown dialect", [](std::size_t n) { return repeat("$a\\$", n); }, true, math},
        {"unclosed dollars", [](std::size_t n) { return repeat("$a ", n); }, false, math},
        {"unclosed backslash parentheses", [](std::size_t n) { return repeat("\\(a", n); }, false, math},
        {"unclosed backslash brackets", [](std::size_t n) { return repeat("\\[a", n); }, false, math},
        {"unclosed double backslashes", [](std::size_t n) { return repeat("\\\\(a", n); }, false, double_math},
        {"backtick runs of every length", [](std::size_t n) { return growing_backtick_runs(n); }, false, code},
        {"nested citation groups", [](std::size_t n) { return nested_groups(n / 5); }, false, cites},
        {"many small nested citation towers", [](std::size_t n) { return repeat(nested_groups(40), n); }, false, cites},
        {"brackets around one key", [](std::size_t n) { return repeat("[", n / 2) + "@a" + repeat("]", n / 2); }, false,
         cites},
        {"backtick runs inside a group", [](std::size_t n) { return "[@a " + growing_backtick_runs(n) + "]"; }, false, cites},
        {"schemes without hosts", [](std::size_t n) { return repeat("http://", n); }, false, bare},
        {"hosts without ends", [](std::size_t n) { return repeat("https://a.b/(", n); }, false, bare},
        {"trailing punctuation", [](std::size_t n) { return "http://a.b" + repeat("!.", n); }, false, bare},
        {"at signs", [](std::size_t n) { return repeat("a.b@", n); }, true, bare},
        {"www prefixes", [](std::size_t n) { return repeat("www.", n); }, false, bare},
        {"unclosed spans", [](std::size_t n) { return repeat("<span class=\"a\">x", n); }, false, spans},
        {"closed spans", [](std::size_t n) { return repeat("<span>http://a.b</span>", n); }, false, spans},
        {"spans then ends", [](std::size_t n) { return repeat("<span>", n / 2) + repeat("</span>", n / 2); }, false,
         spans},
    };
    for (const Pathological& p : cases) {
        SCOPED_TRACE(p.name);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            // The shift is by 0 and then by 2, which gives 65,536 and 262,144 bytes.
            const std::string text = p.make(kSmall << (2 * i));
            // Maps and counter are new for each size, so the second parse cannot gain or lose from
            // what the first one left in them.
            LinkDefinitionMap references;
            NoteLabelSet labels;
            NoteContentMap notes;
            ExampleLabelMap examples;
            std::int32_t counter = 0;
            InlineContext context{&labels, &notes, &examples, &counter, 0,
                                  static_cast<std::uint8_t>(p.markdown_family)};
            // The check for a result that is not empty guards against a parse that looks cheap
            // because it gave up and returned nothing.
            steps[i] = steps_of(
                [&] { EXPECT_FALSE(parse_markdown_inlines(text, references, context, p.extensions).empty()); });
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
}

TEST(InlineExtPathological, EveryGroupOfALongParagraphIsRead) {
    // Disjoint groups never exhaust the budget that stops nested ones: 11,000 groups of two
    // citations each are an ordinary text, only a long one.
    std::uint64_t steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The unit is 23 bytes long and the target a quarter of the usual size: 16,384 bytes take
        // 713 units and 65,536 take 2,850.
        const std::string text = repeat("[see @a, p. 1; @b *c*] ", (kSmall << (2 * i)) / 4);
        NoteLabelSet labels;
        NoteContentMap notes;
        ExampleLabelMap examples;
        std::int32_t counter = 0;
        InlineContext context{&labels, &notes, &examples, &counter, 0, 1};
        const LinkDefinitionMap references;
        Inlines result;
        steps[i] = steps_of(
            [&] { result = parse_markdown_inlines(text, references, context, extensions_of({E::citations})); });
        std::size_t groups = 0;
        for (const Inline& element : result) groups += element.is<Inline::Citations>() ? 1 : 0;
        // The text consists of whole units, so this division is exact. A group that fell back to
        // literal brackets would make the count too small.
        EXPECT_EQ(groups, text.size() / 23);
        // Each group is followed by one space element, the last one included, so two elements per
        // group also shows that no stray text was left between them.
        EXPECT_EQ(result.size(), 2 * groups);
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
}

TEST(InlineExtPathological, HeadingAttributeCandidates) {
    const Extensions extensions = extensions_of({E::header_attributes, E::mmd_header_identifiers});
    // The plus turns each lambda into a plain function pointer. Without it the lambdas would have
    // five different types and the braced list could not be deduced. The inputs are long rows of
    // openers with one closer at the end, so that many positions look like the start of a trailing
    // block.
    for (auto make : {+[](std::size_t n) { return repeat(" {a=b", n) + "}"; },
                      +[](std::size_t n) { return repeat(" {.a", n) + "}"; },
                      +[](std::size_t n) { return repeat(" {", n) + "}"; },
                      +[](std::size_t n) { return repeat("[", n) + "]"; },
                      +[](std::size_t n) { return repeat("a [", n) + "x]"; }}) {
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string text = make(kSmall << (2 * i));
            // The trace shows just the first bytes, since the whole text can be 256 KiB long.
            SCOPED_TRACE(text.substr(0, 12));
            steps[i] = steps_of([&] { EXPECT_FALSE(parse_heading_attributes(text, extensions).first.empty()); });
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
}

}  // namespace
}  // namespace varne
