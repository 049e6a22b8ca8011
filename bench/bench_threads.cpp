// Scaling across threads: N distinct documents converted one after another on one thread, then
// by N threads at once (one document each), through the C interface.
//
//   bench_threads [--threads N] [--from gfm] [--to html] [--rounds R] [--size MB] [PATH...]
//
// N defaults to min(hardware threads, 8). Document i holds 2 + i megabytes of the corpus (at most
// 10), or MB megabytes each with --size (1 to 10), starting at a different file. Prints the best wall time of R rounds (default 3) of each
// way, the process CPU of each, speedup / N (the aim: at least 0.6), and whether every output of
// the threaded run equals the one-thread output byte for byte. Since the documents differ in
// size, no schedule beats the longest one's own time: the speedup that bound allows is printed
// next to the one reached.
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
#include <vector>

#include "bench_support.h"

namespace {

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
        total += static_cast<double>(docs.back().size());
    }
    if (docs.empty() || docs[0].empty()) {
        std::fprintf(stderr, "no Markdown files found\n");
        return 1;
    }
    std::printf("%s -> %s, %d documents, %.1f MB in all, best of %d rounds\n", from.c_str(), to.c_str(), threads,
                bench::megabytes(total), rounds);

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
    double sequential_cpu = 1e300;
    double parallel_cpu = 1e300;
    bool identical = true;
    std::vector<double> alone(n, 1e300);  // each document's best wall time on its own
    for (int r = 0; r < rounds; ++r) {
        double wall = bench::wall_seconds();
        double cpu = bench::cpu_seconds_self();
        for (std::size_t i = 0; i < n; ++i) {
            const double start = bench::wall_seconds();
            if (bench::convert_cpu(docs[i], from.c_str(), to.c_str(), &expected[i]) < 0) return 1;
            alone[i] = std::min(alone[i], bench::wall_seconds() - start);
        }
        sequential = std::min(sequential, bench::wall_seconds() - wall);
        sequential_cpu = std::min(sequential_cpu, bench::cpu_seconds_self() - cpu);

        wall = bench::wall_seconds();
        cpu = bench::cpu_seconds_self();
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < n; ++i) {
            workers.emplace_back([&, i] { failed[i] = bench::convert_cpu(docs[i], from.c_str(), to.c_str(), &got[i]) < 0; });
        }
        for (std::thread& worker : workers) worker.join();
        parallel = std::min(parallel, bench::wall_seconds() - wall);
        parallel_cpu = std::min(parallel_cpu, bench::cpu_seconds_self() - cpu);
        for (std::size_t i = 0; i < n; ++i) {
            if (failed[i] || got[i] != expected[i]) identical = false;
        }
    }
    const double speedup = sequential / parallel;
    std::printf("  one thread:  wall %.3f s, CPU %.3f s\n", sequential, sequential_cpu);
    std::printf("  %d threads:  wall %.3f s, CPU %.3f s\n", threads, parallel, parallel_cpu);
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
