// Inline markup and blocks nested as deep as a hostile input can make them, through the C
// interface and into every writer: each conversion gives its output, or fails with the code of
// its stage and the message that says the nesting was too deep for the memory at hand. None
// crashes the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrelvarne.h"

namespace varne {
namespace {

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
// The LaTeX shapes nest blocks, whose output grows with the depth in most formats: a tenth of
// that again there (about half a minute on two cores).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDepth = 10'000;
constexpr std::size_t kLatexDepth = 1'000;
#else
constexpr std::size_t kDepth = 200'000;
constexpr std::size_t kLatexDepth = 200'000;
#endif

struct Shape {
    const char* name;
    const char* from;
    std::string input;
};

// What the checks need of one conversion; the outputs (some hundreds of MB for the deep lists and
// quotes) are let go as each one is done.
struct Job {
    const Shape* shape;
    const char* to;
    int32_t status = VARNE_STATUS_OK;
    std::string error;
    bool innermost_kept = false;  // "zq" is in the output
};

void run(Job& job) {
    ConvertOptions options{};
    options.from = job.shape->from;
    options.to = job.to;
    uint8_t* out = nullptr;
    size_t len = 0;
    job.status = varne_convert(reinterpret_cast<const uint8_t*>(job.shape->input.data()), job.shape->input.size(),
                               &options, &out, &len);
    job.error = varne_last_error();
    if (out == nullptr) return;
    job.innermost_kept = std::string_view(reinterpret_cast<const char*>(out), len).find("zq") != std::string_view::npos;
    varne_free(out, len);
}

// Converts every shape into every writer: each conversion gives its output with the innermost
// text in it, or fails with the code of its stage and the message about deep nesting.
void expect_every_writer_converts(std::span<const Shape> shapes) {
    constexpr const char* kWriters[] = {"gfm",   "commonmark", "plain",    "html",      "latex", "typst",
                                        "ipynb", "rst",        "org",      "asciidoc",  "mediawiki", "man",
                                        "opml",  "rtf",        "docx",     "odt",       "epub3", "epub2"};
    std::vector<Job> jobs;
    for (const Shape& s : shapes) {
        for (const char* to : kWriters) jobs.push_back(Job{&s, to, VARNE_STATUS_OK, {}, false});
    }
    // Conversions are independent: a few run at once (each may take some hundreds of MB).
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            run(jobs[i]);
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 3);
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    constexpr std::string_view kTooDeep = "not enough memory for deeply nested content: ";
    for (const Job& job : jobs) {
        const std::string_view to(job.to);
        if (job.status == VARNE_STATUS_OK) {
            // The innermost text is kept (the packages are compressed: not looked into).
            if (to != "docx" && to != "odt" && !to.starts_with("epub")) {
                EXPECT_TRUE(job.innermost_kept) << job.shape->name << " -> " << to;
            }
            continue;
        }
        EXPECT_TRUE(job.status == VARNE_STATUS_READ_ERROR || job.status == VARNE_STATUS_WRITE_ERROR)
            << job.shape->name << " -> " << to << ": " << job.status << " " << job.error;
        EXPECT_TRUE(job.error.starts_with(kTooDeep)) << job.shape->name << " -> " << to << ": " << job.error;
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
    expect_every_writer_converts(shapes);
}

// The LaTeX reader keeps notes, quotes and lists at any depth.
TEST(DeepShapes, EveryWriterConvertsLatexNestedToAnyDepth) {
    const std::size_t n = kLatexDepth;
    const Shape shapes[] = {
        {"notes inside notes", "latex", repeat("\\footnote{a ", n) + "zq" + repeat("}", n)},
        {"quotes", "latex", repeat("\\begin{quote}a ", n) + "zq" + repeat("\\end{quote}", n)},
        {"itemize lists", "latex", repeat("\\begin{itemize}\\item a ", n) + "zq" + repeat("\\end{itemize}", n)},
        {"enumerate lists", "latex", repeat("\\begin{enumerate}\\item a ", n) + "zq" + repeat("\\end{enumerate}", n)},
        {"description lists", "latex",
         repeat("\\begin{description}\\item[t] a ", n) + "zq" + repeat("\\end{description}", n)},
        {"links inside links", "latex", repeat("\\href{u}{", n) + "zq" + repeat("}", n)},
        {"links around strong text", "latex", repeat("\\href{u}{\\textbf{", n) + "zq" + repeat("}}", n)},
        {"emphasis", "latex", repeat("\\emph{", n) + "zq" + repeat("}", n)},
    };
    expect_every_writer_converts(shapes);
}

}  // namespace
}  // namespace varne
