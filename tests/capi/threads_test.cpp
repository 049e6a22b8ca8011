// Conversions and the caller's thread: deep documents from threads with little stack, the same
// outputs from many threads at once, and no thread started for a small document or a package.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "varne-core/stack_runner.h"
#include "varne/pipeline.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted run(std::string_view input, const char* from, const char* to, bool standalone = false) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    o.standalone = standalone;
    return convert_with(input, o);
}

std::string repeat(std::string_view piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct DeepShape {
    const char* name;
    std::string input;
    bool standalone;
};

// Nesting deep enough that a walker without guards overflows a stack of a few MiB.
std::vector<DeepShape> deep_shapes() {
    constexpr int n = 10000;
    return {
        {"block quotes", std::string(n, '>') + " x\n", false},
        {"bullet lists", repeat("- ", n) + "x\n", false},
        {"ordered lists", repeat("1. ", n) + "x\n", false},
        {"emphasis", repeat("*a ", n) + "b" + repeat(" c*", n), false},
        {"links", repeat("[a ", n) + "b" + repeat("](u)", n), false},
        {"spans", repeat("[a ", n) + "b" + repeat("]{.c}", n), false},
        {"notes", repeat("^[a ", n) + "b" + repeat("]", n), false},
        {"notes in the metadata", "---\ntitle: \"" + repeat("^[a ", n) + "b" + repeat("]", n) + "\"\n---\n\nx\n", true},
    };
}

class DeepFromLittleStack : public ::testing::TestWithParam<const char*> {};

// Every writer the registry lets write on the caller's stack. From a thread just above the floor
// the writer starts there and must move its deep parts to segments itself (one trusted with that
// wrongly overflows the stack); from a thread far below it the write step goes to a large stack
// segment. Both give the same output.
TEST_P(DeepFromLittleStack, EveryShapeConvertsAlikeOnBothPaths) {
    const char* to = GetParam();
    for (const DeepShape& shape : deep_shapes()) {
        Converted near_floor;
        varne::run_on_new_stack(varne::kCallerStackFloor + 512 * 1024,
                                [&] { near_floor = run(shape.input, "markdown", to, shape.standalone); });
        ASSERT_EQ(near_floor.status, VARNE_STATUS_OK) << shape.name << " to " << to << ": " << near_floor.error;
        Converted tiny_stack;
        varne::run_on_new_stack(256 * 1024, [&] { tiny_stack = run(shape.input, "markdown", to, shape.standalone); });
        ASSERT_EQ(tiny_stack.status, VARNE_STATUS_OK) << shape.name << " to " << to << ": " << tiny_stack.error;
        EXPECT_TRUE(near_floor.text == tiny_stack.text) << shape.name << " to " << to;
    }
}

// The deepest documents that still read on the caller's stack: as long as the stack set aside
// per input byte allows on an ordinary 8 MiB thread, nested every byte or two.
TEST_P(DeepFromLittleStack, SmallButDeepDocumentsReadOnTheCallersStack) {
    const char* to = GetParam();
    const std::size_t stack = 8 * 1024 * 1024;
    const int n = static_cast<int>((stack - varne::kCallerStackFloor) / varne::kReadStackPerInputByte) - 8;
    const std::vector<std::string> inputs = {std::string(static_cast<std::size_t>(n), '>') + "x\n",
                                             repeat("- ", n / 2) + "x\n", repeat("> 1. ", n / 5) + "x\n"};
    for (const std::string& input : inputs) {
        Converted here;
        varne::run_on_new_stack(stack, [&] { here = run(input, "markdown", to); });
        ASSERT_EQ(here.status, VARNE_STATUS_OK) << to << ": " << here.error;
        EXPECT_EQ(here.text, run(input, "markdown", to).text);
    }
}

INSTANTIATE_TEST_SUITE_P(GuardedWriters, DeepFromLittleStack, ::testing::Values("html", "gfm", "commonmark", "plain", "latex"));

struct Job {
    const char* from;
    const char* to;
    bool standalone;
    std::string input;
};

std::vector<Job> mixed_jobs() {
    const std::string code = "# Code\n\n```c\nint main(void) { return 0; /* done */ }\n```\n\n"
                             "```python\ndef f(x):\n    return [y for y in x if y]\n```\n\n"
                             "```haskell\nmain = putStrLn \"hi\"\n```\n";
    const std::string prose = "---\ntitle: A *title*\n---\n\nSome *emphasis*, a [link](http://example.com) and "
                              "a note.^[With **strong** text.]\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n"
                              "- [ ] task\n- [x] done\n\n> quoted\n> > twice\n";
    return {
        {"gfm", "html", false, code + prose},
        {"markdown", "html", true, prose + code},
        {"markdown", "gfm", false, prose},
        {"commonmark", "commonmark", false, code},
        {"markdown", "plain", false, prose + std::string(3000, '>') + " deep\n"},
        {"markdown", "gfm", true, prose},
    };
}

TEST(ConversionThreads, ManyThreadsAtOnceGiveTheOutputsOfOneThread) {
    const std::vector<Job> jobs = mixed_jobs();
    std::vector<std::string> expected;
    for (const Job& job : jobs) {
        Converted c = run(job.input, job.from, job.to, job.standalone);
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        expected.push_back(c.text);
    }
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kRounds = 3;
    std::vector<std::vector<std::string>> outputs(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another job, so that different conversions overlap.
            for (std::size_t i = 0; i < kRounds * jobs.size(); ++i) {
                const Job& job = jobs[(t + i) % jobs.size()];
                uint8_t* out = nullptr;
                size_t len = 0;
                ConvertOptions o{};
                o.from = job.from;
                o.to = job.to;
                o.standalone = job.standalone;
                const int32_t rc = varne_convert(reinterpret_cast<const uint8_t*>(job.input.data()), job.input.size(),
                                                 &o, &out, &len);
                outputs[t].push_back(rc == VARNE_STATUS_OK ? std::string(reinterpret_cast<const char*>(out), len)
                                                           : std::string("failed"));
                if (rc == VARNE_STATUS_OK) varne_free(out, len);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < outputs[t].size(); ++i)
            EXPECT_EQ(outputs[t][i], expected[(t + i) % jobs.size()]) << "thread " << t << ", conversion " << i;
}

TEST(ConversionThreads, ConversionsStartNoThread) {
    const std::string doc = "# T\n\nSome *text* with a note.^[A note.]\n\n```c\nint x;\n```\n\n| a |\n|---|\n| 1 |\n\n> q\n";
    const std::uint64_t before = varne::stack_threads_started_for_testing();
    for (const char* to : {"html", "html5", "gfm", "commonmark", "plain"}) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(run(doc, "markdown", to).status, VARNE_STATUS_OK) << to;
    }
    EXPECT_EQ(varne::stack_threads_started_for_testing(), before);

    // A long document reads on a large stack segment of the calling thread.
    std::string long_doc;
    while (long_doc.size() < 200 * 1024) long_doc += doc + "\n";
    for (const char* to : {"html", "gfm"}) ASSERT_EQ(run(long_doc, "markdown", to).status, VARNE_STATUS_OK) << to;
    EXPECT_EQ(varne::stack_threads_started_for_testing(), before);

    // A standalone document's template step asks for more stack than a thread usually has: it
    // runs on a stack segment of the calling thread, which starts no thread either.
    for (const char* to : {"html", "gfm", "plain"}) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(run(doc, "markdown", to, true).status, VARNE_STATUS_OK) << to;
    }
    EXPECT_EQ(varne::stack_threads_started_for_testing(), before);

    // The packaged readers, which need a large stack for their bodies, take a segment too.
    for (const char* format : {"docx", "odt", "epub"}) {
        const Converted package = run(doc, "markdown", format);
        ASSERT_EQ(package.status, VARNE_STATUS_OK) << format;
        for (int i = 0; i < 3; ++i) {
            const Converted read = run(package.text, format, "html");
            ASSERT_EQ(read.status, VARNE_STATUS_OK) << format << ": " << read.error;
            EXPECT_NE(read.text.find("<em>text</em>"), std::string::npos) << format;
        }
    }
    EXPECT_EQ(varne::stack_threads_started_for_testing(), before);
}

}  // namespace
