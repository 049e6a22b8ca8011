// Inputs built to make the extension constructs of the inline phase search the same stretch
// again and again, or parse the same text again per nesting level: each megabyte-sized text
// must parse in linear time, sanitizers included. On an idle machine every case takes well under
// a second; the limit leaves room for a busy one, while a quadratic search takes minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "varne-readers/commonmark/inline_parser.h"

namespace varne {
namespace {

constexpr std::size_t kTarget = 1 << 20;  // about a megabyte of input per case
// A quadratic case takes minutes on a megabyte; the bound leaves room for sanitizer builds on a
// busy machine.
constexpr double kSecondsAllowed = 5.0;

std::string repeat(std::string_view unit, std::size_t bytes = kTarget) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out.append(unit);
    return out;
}

// "[@a [@a ... ]]" nested `depth` deep.
std::string nested_groups(std::size_t depth) {
    return repeat("[@a ", 4 * depth) + repeat("]", depth);
}

// Runs of 1, 2, 3, ... backticks between words, no two of the same length.
std::string growing_backtick_runs(std::size_t bytes) {
    std::string out;
    for (std::size_t n = 1; out.size() < bytes; ++n) {
        out.append(n, '`');
        out.append(" x ");
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

using E = Extension;

struct Pathological {
    const char* name;
    std::function<std::string()> make;
    bool markdown_family;
    Extensions extensions;
};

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
         [] {
             std::string out;
             for (std::size_t i = 0; out.size() < kTarget; ++i) out += "\\begin{e" + std::to_string(i) + "}";
             return out;
         },
         true, tex},
        {"distinct names, each ended", [] {
             std::string out;
             for (std::size_t i = 0; out.size() < kTarget / 2; ++i) out += "\\begin{e" + std::to_string(i) + "}";
             for (std::size_t i = 0; out.size() < kTarget; ++i) out += "\\end{e" + std::to_string(i) + "}";
             return out;
         },
         true, tex},
        {"one name never ended", [] { return repeat("\\begin{x}a"); }, true, tex},
        {"one name ended once at the end", [] { return repeat("\\begin{x}a") + "\\end{x}"; }, true, tex},
        {"nested environment names", [] { return repeat("\\end{\\begin{", kTarget / 2) + repeat("}", kTarget / 2); },
         true, tex},
        {"unbalanced command arguments", [] { return repeat("\\a{") + "}"; }, false, tex},
        {"escaped dollars in the markdown dialect", [] { return repeat("$a\\$"); }, true, math},
        {"unclosed dollars", [] { return repeat("$a "); }, false, math},
        {"unclosed backslash parentheses", [] { return repeat("\\(a"); }, false, math},
        {"unclosed backslash brackets", [] { return repeat("\\[a"); }, false, math},
        {"unclosed double backslashes", [] { return repeat("\\\\(a"); }, false, double_math},
        {"backtick runs of every length", [] { return growing_backtick_runs(kTarget); }, false, code},
        {"nested citation groups", [] { return nested_groups(kTarget / 5); }, false, cites},
        {"many small nested citation towers", [] { return repeat(nested_groups(40)); }, false, cites},
        {"brackets around one key", [] { return repeat("[", kTarget / 2) + "@a" + repeat("]", kTarget / 2); }, false,
         cites},
        {"backtick runs inside a group", [] { return "[@a " + growing_backtick_runs(kTarget) + "]"; }, false, cites},
        {"schemes without hosts", [] { return repeat("http://"); }, false, bare},
        {"hosts without ends", [] { return repeat("https://a.b/("); }, false, bare},
        {"trailing punctuation", [] { return "http://a.b" + repeat("!."); }, false, bare},
        {"at signs", [] { return repeat("a.b@"); }, true, bare},
        {"www prefixes", [] { return repeat("www."); }, false, bare},
        {"unclosed spans", [] { return repeat("<span class=\"a\">x"); }, false, spans},
        {"closed spans", [] { return repeat("<span>http://a.b</span>"); }, false, spans},
        {"spans then ends", [] { return repeat("<span>", kTarget / 2) + repeat("</span>", kTarget / 2); }, false,
         spans},
    };
    for (const Pathological& p : cases) {
        SCOPED_TRACE(p.name);
        const std::string text = p.make();
        LinkDefinitionMap references;
        NoteLabelSet labels;
        NoteContentMap notes;
        ExampleLabelMap examples;
        std::int32_t counter = 0;
        InlineContext context{&labels, &notes, &examples, &counter, 0, static_cast<std::uint8_t>(p.markdown_family)};
        const auto started = std::chrono::steady_clock::now();
        Inlines result = parse_markdown_inlines(text, references, context, p.extensions);
        const double seconds = seconds_since(started);
        EXPECT_FALSE(result.empty());
        EXPECT_LT(seconds, kSecondsAllowed);
        std::printf("  %-40s %.3f s\n", p.name, seconds);
    }
}

TEST(InlineExtPathological, EveryGroupOfALongParagraphIsRead) {
    // Disjoint groups never exhaust the budget that stops nested ones. A quarter of the usual
    // size: 11,000 groups of two citations each are an ordinary text, only a long one.
    const std::string text = repeat("[see @a, p. 1; @b *c*] ", kTarget / 4);
    NoteLabelSet labels;
    NoteContentMap notes;
    ExampleLabelMap examples;
    std::int32_t counter = 0;
    InlineContext context{&labels, &notes, &examples, &counter, 0, 1};
    const LinkDefinitionMap references;
    const auto started = std::chrono::steady_clock::now();
    Inlines result = parse_markdown_inlines(text, references, context, extensions_of({E::citations}));
    const double seconds = seconds_since(started);
    std::size_t groups = 0;
    for (const Inline& element : result) groups += element.is<Inline::Citations>() ? 1 : 0;
    EXPECT_EQ(groups, text.size() / 23);
    EXPECT_EQ(result.size(), 2 * groups);
    EXPECT_LT(seconds, kSecondsAllowed);
    std::printf("  %-40s %.3f s\n", "a quarter megabyte of citation groups", seconds);
}

TEST(InlineExtPathological, HeadingAttributeCandidates) {
    const Extensions extensions = extensions_of({E::header_attributes, E::mmd_header_identifiers});
    const std::string texts[] = {
        repeat(" {a=b") + "}",
        repeat(" {.a") + "}",
        repeat(" {") + "}",
        repeat("[") + "]",
        repeat("a [") + "x]",
    };
    for (const std::string& text : texts) {
        const auto started = std::chrono::steady_clock::now();
        auto [content, attr] = parse_heading_attributes(text, extensions);
        EXPECT_LT(seconds_since(started), kSecondsAllowed) << text.substr(0, 12);
        EXPECT_FALSE(content.empty());
    }
}

}  // namespace
}  // namespace varne
