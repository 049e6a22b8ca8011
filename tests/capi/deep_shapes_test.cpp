// Inline markup and blocks nested as deep as a hostile input can make them, through the C
// interface and into every writer: each conversion gives its output, or fails with the code of
// its stage and the message that says the nesting was too deep for the memory at hand. None
// crashes the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::Converted;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

// Sanitizer builds take several times the time and the stack per level, and every shape goes
// through every writer: a twentieth of the depth keeps this test to about a minute of CI there.
// The release build runs the full depth, where the writers that take a call per level cross
// several stack segments.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDepth = 10'000;
#else
constexpr std::size_t kDepth = 200'000;
#endif

struct Shape {
    const char* name;
    const char* from;
    std::string input;
};

struct Job {
    const Shape* shape;
    const char* to;
    Converted result;
};

// Converts every shape into every writer, a few at once (each may take some hundreds of MB), and
// checks each result.
template <std::size_t Shapes, std::size_t Writers>
void convert_every_shape(const Shape (&shapes)[Shapes], const char* const (&writers)[Writers]) {
    std::vector<Job> jobs;
    for (const Shape& s : shapes) {
        for (const char* to : writers) jobs.push_back(Job{&s, to, {}});
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            jobs[i].result = convert(jobs[i].shape->input, jobs[i].shape->from, jobs[i].to);
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 3);
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    constexpr std::string_view kTooDeep = "not enough memory for deeply nested content: ";
    for (const Job& job : jobs) {
        const Converted& c = job.result;
        const std::string_view to(job.to);
        if (c.status == VARNE_STATUS_OK) {
            // The innermost text is kept (the packages are compressed: not looked into).
            if (to != "docx" && to != "odt" && !to.starts_with("epub")) {
                EXPECT_NE(c.text.find("zq"), std::string::npos) << job.shape->name << " -> " << to;
            }
            continue;
        }
        EXPECT_TRUE(c.status == VARNE_STATUS_READ_ERROR || c.status == VARNE_STATUS_WRITE_ERROR)
            << job.shape->name << " -> " << to << ": " << c.status << " " << c.error;
        EXPECT_TRUE(c.error.starts_with(kTooDeep)) << job.shape->name << " -> " << to << ": " << c.error;
    }
}

TEST(DeepShapes, EveryWriterConvertsOrSaysTheNestingIsTooDeep) {
    const std::size_t n = kDepth;
    // Each innermost text is "zq". Readers keep notes, quotes and lists to a nesting of their
    // own; past it the rest is read as text, which the writers still get as deep as it goes.
    const Shape shapes[] = {
        {"emphasis holding strong text", "markdown", repeat("*a __", n) + "zq" + repeat("__ a*", n)},
        {"links inside emphasis", "markdown", repeat("*[a](u) ", n) + "zq" + repeat(" a*", n)},
        {"strong text inside a link", "markdown", "[" + repeat("**a ", n) + "zq" + repeat(" a**", n) + "](u)"},
        {"superscript and subscript", "markdown", repeat("^a~", n) + "zq" + repeat("~a^", n)},
        {"notes inside notes", "markdown", repeat("x^[a ", n) + "zq" + repeat("]", n)},
        {"block quotes", "markdown", repeat(">", n) + " zq"},
        {"lists", "markdown", repeat("- ", n) + "zq"},
    };
    constexpr const char* const kWriters[] = {"gfm",   "commonmark", "plain",    "html",      "latex", "typst",
                                              "ipynb", "rst",        "org",      "asciidoc",  "mediawiki", "man",
                                              "opml",  "rtf",        "docx",     "odt",       "epub3", "epub2"};
    convert_every_shape(shapes, kWriters);
}

// The LaTeX reader keeps no depth of its own for lists, quotes, notes, links and markup.
TEST(DeepShapes, LatexNestingConvertsOrSaysTheNestingIsTooDeep) {
    const std::size_t n = kDepth;
    const Shape shapes[] = {
        {"itemize", "latex", repeat("\\begin{itemize}\\item a ", n) + "zq" + repeat("\\end{itemize}", n)},
        {"enumerate", "latex", repeat("\\begin{enumerate}\\item a ", n) + "zq" + repeat("\\end{enumerate}", n)},
        {"description", "latex", repeat("\\begin{description}\\item[t] a ", n) + "zq" + repeat("\\end{description}", n)},
        {"quote", "latex", repeat("\\begin{quote}a ", n) + "zq" + repeat("\\end{quote}", n)},
        {"footnote", "latex", repeat("\\footnote{a ", n) + "zq" + repeat("}", n)},
        {"href", "latex", repeat("\\href{u}{", n) + "zq" + repeat("}", n)},
        {"href and textbf", "latex", repeat("\\href{u}{\\textbf{", n) + "zq" + repeat("}}", n)},
        {"emph", "latex", repeat("\\emph{", n) + "zq" + repeat("}", n)},
    };
    constexpr const char* const kWriters[] = {"org", "typst", "asciidoc", "mediawiki", "rtf"};
    convert_every_shape(shapes, kWriters);
}

}  // namespace
}  // namespace varne
