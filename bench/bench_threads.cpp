// Scaling across threads: N distinct documents converted one after another on one thread, then
// by N threads at once (one document each), through the C interface.
//
//   bench_threads [--threads N] [--from gfm] [--to html] [--rounds R] [--size MB] [PATH...]
//
// N defaults to min(hardware threads, 8). Document i holds 2 + i megabytes of the corpus (at most
// 10), or MB megabytes each with --size (1 to 10), starting at a different file; for an input
// format that is not Markdown (docx, html, odt...) each document is that text written in the
// format first. Prints the best wall time of R rounds (default 3) of each way, speedup / N (the
// aim: at least 0.6), and whether every output of the threaded run equals the one-thread output
// byte for byte. Since the documents differ in size, no schedule beats the longest one's own
// time: the speedup that bound allows is printed next to the one reached.
//
// The process CPU (user and system) and the minor page faults of each way are printed as the
// median of the rounds, with the N threads' total CPU over the one thread's: the work that
// running at once adds (shared caches, memory faulted in per thread). Compare it with the same
// figure for html input, which reads no package.
//
// For reference it also converts the same documents in forked processes: one process converting
// them in turn, then a process per document, all at once. Processes share no heap, so their
// speedup is what the machine itself allows (its cores, memory bandwidth and the cost of first
// touching fresh memory); the threads' figure is read against it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace {

// Markdown dialects read the corpus as it is; any other input format gets it written first.
bool reads_markdown(const std::string& format) {
    const std::string base = format.substr(0, format.find_first_of("+-"));
    return base.rfind("markdown", 0) == 0 || base == "gfm" || base == "commonmark" || base == "commonmark_x";
}

struct Usage {
    double user = 0;
    double system = 0;
    double faults = 0;  // minor page faults
};

Usage usage_self() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6,
            static_cast<double>(usage.ru_minflt)};
}

Usage operator-(const Usage& a, const Usage& b) {
    return {a.user - b.user, a.system - b.system, a.faults - b.faults};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall time of converting every document in forked children: one child converting them in turn,
// or a child per document, all at once. A negative time when a child failed.
double children_wall(const std::vector<std::string>& docs, const std::string& from, const std::string& to,
                     bool at_once) {
    const double start = bench::wall_seconds();
    std::vector<pid_t> children;
    const std::size_t count = at_once ? docs.size() : 1;
    for (std::size_t c = 0; c < count; ++c) {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            for (std::size_t i = 0; i < docs.size(); ++i) {
                if ((at_once ? i == c : true) && bench::convert_cpu(docs[i], from.c_str(), to.c_str(), nullptr) < 0)
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return ok ? bench::wall_seconds() - start : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when redirected to a file
    int threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    std::string from = "gfm";
    std::string to = "html";
    int rounds = 3;
    int size_mb = 0;  // 0: document i holds 2 + i megabytes
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--threads" && value) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--from" && value) {
            from = argv[++i];
        } else if (arg == "--to" && value) {
            to = argv[++i];
        } else if (arg == "--rounds" && value) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--size" && value) {
            size_mb = std::clamp(std::atoi(argv[++i]), 1, 10);
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "unknown option %s (see the head of bench_threads.cpp)\n", arg.c_str());
            return 2;
        } else {
            roots.push_back(arg);
        }
    }

    const std::vector<std::string> files = bench::markdown_files(roots);
    std::vector<std::string> docs;
    double total = 0;
    for (int i = 0; i < threads; ++i) {
        const std::size_t mb = static_cast<std::size_t>(size_mb > 0 ? size_mb : std::min(2 + i, 10));
        docs.push_back(bench::build_corpus(files, mb * 1000 * 1000, files.size() * static_cast<std::size_t>(i) / threads));
        if (docs.back().empty()) {
            std::fprintf(stderr, "no Markdown files found\n");
            return 1;
        }
        total += static_cast<double>(docs.back().size());
        if (!reads_markdown(from)) {
            std::string written;
            if (bench::convert_cpu(docs.back(), "markdown", from.c_str(), &written) < 0) return 1;
            docs.back() = std::move(written);
        }
    }
    std::printf("%s -> %s, %d documents, %.1f MB of Markdown text in all, %d rounds\n", from.c_str(),
                to.c_str(), threads, bench::megabytes(total), rounds);

    const std::size_t n = docs.size();
    // The processes first, while this process holds little more than the documents: a child
    // writes into every page it shares with its parent at a copy each, which would charge the
    // heap and the kept tree chunks of the threaded runs to the children.
    double children_in_turn = 1e300;
    double children_at_once = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double in_turn = children_wall(docs, from, to, false);
        const double at_once = children_wall(docs, from, to, true);
        if (in_turn < 0 || at_once < 0) {
            std::fprintf(stderr, "a child process failed\n");
            return 1;
        }
        children_in_turn = std::min(children_in_turn, in_turn);
        children_at_once = std::min(children_at_once, at_once);
    }
    std::vector<std::string> expected(n);
    std::vector<std::string> got(n);
    std::vector<int> failed(n, 0);
    double sequential = 1e300;
    double parallel = 1e300;
    std::vector<Usage> sequential_usage;
    std::vector<Usage> parallel_usage;
    bool identical = true;
    std::vector<double> alone(n, 1e300);  // each document's best wall time on its own
    for (int r = 0; r < rounds; ++r) {
        double wall = bench::wall_seconds();
        Usage before = usage_self();
        for (std::size_t i = 0; i < n; ++i) {
            const double start = bench::wall_seconds();
            if (bench::convert_cpu(docs[i], from.c_str(), to.c_str(), &expected[i]) < 0) return 1;
            alone[i] = std::min(alone[i], bench::wall_seconds() - start);
        }
        sequential = std::min(sequential, bench::wall_seconds() - wall);
        sequential_usage.push_back(usage_self() - before);

        wall = bench::wall_seconds();
        before = usage_self();
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < n; ++i) {
            workers.emplace_back([&, i] { failed[i] = bench::convert_cpu(docs[i], from.c_str(), to.c_str(), &got[i]) < 0; });
        }
        for (std::thread& worker : workers) worker.join();
        parallel = std::min(parallel, bench::wall_seconds() - wall);
        parallel_usage.push_back(usage_self() - before);
        for (std::size_t i = 0; i < n; ++i) {
            if (failed[i] || got[i] != expected[i]) identical = false;
        }
    }
    const double speedup = sequential / parallel;
    // Medians over the rounds: CPU (user + system), its system part, and minor faults.
    const auto medians = [](const std::vector<Usage>& usage, double Usage::*field, bool plus_system) {
        std::vector<double> values;
        for (const Usage& u : usage) values.push_back(u.*field + (plus_system ? u.system : 0));
        return median(values);
    };
    std::vector<double> ratios;
    for (std::size_t r = 0; r < sequential_usage.size(); ++r) {
        const Usage& one = sequential_usage[r];
        const Usage& many = parallel_usage[r];
        ratios.push_back((many.user + many.system) / std::max(one.user + one.system, 1e-9));
    }
    for (const auto& [label, usage] : {std::pair{std::string("one thread"), &sequential_usage},
                                       std::pair{std::to_string(threads) + " threads", &parallel_usage}}) {
        std::printf("  %-11s wall %.3f s (best); median CPU %.3f s (system %.3f s), %.0f minor faults\n",
                    (label + ":").c_str(), label == "one thread" ? sequential : parallel,
                    medians(*usage, &Usage::user, true), medians(*usage, &Usage::system, false),
                    medians(*usage, &Usage::faults, false));
    }
    std::printf("  CPU of %d threads over one thread's: %.2fx (median of %d rounds, %.2f to %.2f)\n", threads,
                median(ratios), rounds, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  speedup %.2f, speedup/N %.2f (aim >= 0.6); outputs %s\n", speedup, speedup / threads,
                identical ? "identical" : "DIFFER");
    // The threads finish no sooner than the longest document takes on its own: the documents
    // differ in size, so that bound is below N.
    const double longest = *std::max_element(alone.begin(), alone.end());
    const double bound = sequential / longest;
    std::printf("  bound by the longest document (%.3f s alone): speedup at most %.2f (%.2f per thread); "
                "reached %.0f%% of it\n",
                longest, bound, bound / threads, 100.0 * speedup / bound);
    const double process_speedup = children_in_turn / children_at_once;
    std::printf("  for reference, processes: one in turn %.3f s, %d at once %.3f s, speedup %.2f, speedup/N %.2f\n",
                children_in_turn, threads, children_at_once, process_speedup, process_speedup / threads);
    return identical ? 0 : 1;
}
