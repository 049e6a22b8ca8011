// Peak memory and CPU time of adversarial Markdown shapes: each shape is generated at about the
// given size, written to a file and converted once by a fresh child process.
//
//   bench_shapes [--megabytes 10] [--from markdown] [--to html] [--only NAME,...]
//                [--cpu-limit SECONDS] [--memory-limit MEGABYTES] [--list]
//
// Prints the child's peak resident set as a multiple of input plus output bytes and flags every
// shape above 30x. Children over the CPU limit (default 120 s) or over the address-space limit
// (default none) are stopped and reported.
//
// The shape wide-csv is meant for --from csv (or tsv with its commas read as text):
//   bench_shapes --from csv --to plain --only wide-csv --megabytes 0.4
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr double kMemoryBound = 30;  // peak resident set per byte of input plus output

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Shapes of about `size` bytes: lines "a\n", words "a ", "^[a " nested, one note of 10 KB referenced
// 8,000 times, "*" (after an "a") / "[" / "<" repeated, "e" plus runs of 1, 2, 3... backticks, "> " and "- "
// nested, one link definition referenced throughout, a table of one column, and a delimiter or
// bracket before every letter ("*a", "_a ", "'a", "[a"): one pending item per byte or two.
struct Shape {
    const char* name;
    std::function<std::string(std::size_t size)> make;
};

std::string nested_inline_notes(std::size_t size) {
    const std::size_t depth = size / 5;
    return repeat("^[a ", depth) + repeat("]", depth) + "\n";
}

// One note of about 10 KB referenced 8,000 times (the size argument is not used).
std::string shared_note(std::size_t) {
    std::string doc;
    for (int i = 0; i < 8000; ++i) doc += (i % 16 == 15) ? "see[^n].\n" : "see[^n] ";
    doc += "\n\n[^n]: ";
    for (int paragraph = 0; paragraph < 10; ++paragraph) {
        if (paragraph > 0) doc += "\n\n    ";
        for (int word = 0; word < 170; ++word) doc += (word % 12 == 11) ? "word\n    " : "word ";
    }
    return doc + "\n";
}

std::string backtick_ladder(std::size_t size) {
    std::string doc;
    for (std::size_t run = 1; doc.size() < size; ++run) {
        doc += 'e';
        doc.append(run, '`');
    }
    return doc + "\n";
}

std::string link_references(std::size_t size) {
    return "[a]: /url \"title\"\n\n" + repeat("[a] ", size / 4) + "\n";
}

std::string one_column_table(std::size_t size) {
    return "| a |\n|---|\n" + repeat("| b |\n", size / 6);
}

// A first record of size/4 fields and as many records of one field after it: as CSV, a table as
// wide as its first row whose other rows hold one cell each, which a text table would pad.
std::string wide_first_record(std::size_t size) {
    const std::size_t fields = size / 4;
    return repeat("a,", fields) + "\n" + repeat("x\n", fields);
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"lines", [](std::size_t n) { return repeat("a\n", n / 2); }},
        {"words", [](std::size_t n) { return repeat("a ", n / 2) + "\n"; }},
        {"nested-notes", nested_inline_notes},
        {"shared-note", shared_note},
        {"stars", [](std::size_t n) { return "a" + std::string(n, '*') + "\n"; }},  // "a": not a rule
        {"brackets", [](std::size_t n) { return std::string(n, '[') + "\n"; }},
        {"angles", [](std::size_t n) { return std::string(n, '<') + "\n"; }},
        {"backticks", backtick_ladder},
        {"quotes", [](std::size_t n) { return repeat("> ", n / 2) + "a\n"; }},
        {"lists", [](std::size_t n) { return repeat("- ", n / 2) + "a\n"; }},
        {"link-refs", link_references},
        {"table", one_column_table},
        {"wide-csv", wide_first_record},
        {"star-letters", [](std::size_t n) { return repeat("*a", n / 2) + "\n"; }},
        {"underscore-words", [](std::size_t n) { return repeat("_a ", n / 3) + "\n"; }},
        {"apostrophes", [](std::size_t n) { return repeat("'a", n / 2) + "\n"; }},
        {"bracket-letters", [](std::size_t n) { return repeat("[a", n / 2) + "\n"; }},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when redirected to a file
    double megabytes = 10;
    std::string from = "markdown";
    std::string to = "html";
    std::vector<std::string> only;
    int cpu_limit = 120;
    std::size_t memory_limit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--megabytes" && value) {
            megabytes = std::atof(argv[++i]);
        } else if (arg == "--from" && value) {
            from = argv[++i];
        } else if (arg == "--to" && value) {
            to = argv[++i];
        } else if (arg == "--only" && value) {
            only = bench::split(argv[++i], ',');
        } else if (arg == "--cpu-limit" && value) {
            cpu_limit = std::atoi(argv[++i]);
        } else if (arg == "--memory-limit" && value) {
            memory_limit = static_cast<std::size_t>(std::atoll(argv[++i]));
        } else if (arg == "--list") {
            for (const Shape& shape : shapes()) std::printf("%s\n", shape.name);
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument %s (see the head of bench_shapes.cpp)\n", arg.c_str());
            return 2;
        }
    }
    bench::set_child_cpu_limit(cpu_limit);
    bench::set_child_memory_limit(memory_limit);
    bench::start_spawner();  // first, while this process is small

    const bench::ChildResult empty = bench::measure_empty();
    std::printf("%s -> %s, shapes of about %g MB; empty child %.1f MB resident\n", from.c_str(), to.c_str(), megabytes,
                bench::megabytes(empty.maxrss_bytes));
    std::printf("  %-20s %9s %9s %9s %8s %14s\n", "shape", "input MB", "output MB", "peak MB", "CPU s",
                "x (in+out)");
    int over = 0;
    for (const Shape& shape : shapes()) {
        if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
        const std::string input = shape.make(static_cast<std::size_t>(megabytes * 1e6));
        const std::string path = bench::temp_path("shape") + ".md";
        bench::write_file(path, input);
        const bench::ChildResult r = bench::measure_varne(path, from, to);
        std::remove(path.c_str());
        const double in = static_cast<double>(input.size());
        if (!r.ok) {
            std::printf("  %-20s %9.2f %9s %9.1f %8.2f   failed or over a limit\n", shape.name,
                        bench::megabytes(in), "-", bench::megabytes(r.maxrss_bytes), r.cpu);
            ++over;
            continue;
        }
        const double out = static_cast<double>(r.output_bytes);
        const double ratio = r.maxrss_bytes / (in + out);
        const bool flagged = ratio > kMemoryBound;
        over += flagged ? 1 : 0;
        std::printf("  %-20s %9.2f %9.2f %9.1f %8.2f %12.1fx%s\n", shape.name, bench::megabytes(in),
                    bench::megabytes(out), bench::megabytes(r.maxrss_bytes), r.cpu, ratio,
                    flagged ? "  ABOVE 30x" : "");
    }
    bench::stop_spawner();
    std::printf("%d shape(s) above %gx or failed\n", over, kMemoryBound);
    return 0;
}
