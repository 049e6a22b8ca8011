// CPU time and peak memory of Markdown conversions through the C interface, next to cmark-gfm
// and cmark on the same bytes, and the cost of many tiny conversions.
//
//   bench_core [--sizes 1,10,100] [--pairs gfm:html,commonmark:html,...] [--rounds R]
//              [--sections cpu,rss,tiny] [--tiny-calls N] [--save FILE] [--baseline FILE] [PATH...]
//   bench_core --once FROM TO FILE
//   bench_core --write-corpus MEGABYTES FILE [PATH...]
//
// The corpus is the "*.md" files under PATH (default /usr/share/doc and /usr/lib/node_modules),
// joined until it holds the given number of megabytes.
//
// cpu:  user+system time of varne_convert in this process (getrusage around the call), and of a
//       fresh child that reads the file and converts it ("child", which pays for start-up, reading
//       and fresh pages as the peer does), against the peer run on the same file (wait4),
//       alternating over R rounds (default 5), best round of each.
//       gfm:html is paired with cmark-gfm (table, strikethrough, autolink, tasklist), and
//       commonmark:html with cmark; other pairs have no peer and are compared with --baseline.
// rss:  peak resident memory of one fresh child that reads the file and converts it once, and
//       of the peer, as a multiple of the input; with the resident set of an empty child.
// tiny: N conversions (default 10,000) of the same 1 KB document on one thread, total CPU.
//       (Under `strace -f -c -e trace=clone3,mprotect` it also shows the threads and heap growth.)
//
// --save writes the figures as JSON; --baseline reads such a file and prints our figures
// against it. --once converts FILE once and exits, and --write-corpus writes the corpus of the
// given size to FILE (both for bench/instructions.sh).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ostrelvarne.h"

namespace {

using bench::Figures;

struct Settings {
    std::vector<double> sizes = {1, 10, 100};
    std::vector<std::string> pairs = {"gfm:html", "commonmark:html", "gfm:gfm", "markdown:plain", "markdown:html"};
    std::vector<std::string> sections = {"cpu", "rss", "tiny"};
    int rounds = 5;
    int tiny_calls = 10000;
    std::string save;
    std::string baseline;
    std::vector<std::string> roots;
};

struct Pair {
    std::string from;
    std::string to;
    std::string name;  // "gfm:html"
};

Pair parse_pair(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return {text, "html", text + ":html"};
    return {text.substr(0, colon), text.substr(colon + 1), text};
}

std::string size_label(double mb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%gMB", mb);
    return buf;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// "  0.95x baseline" or nothing.
std::string against_baseline(const Figures& baseline, const std::string& key, double value) {
    const double* old = baseline.find(key);
    if (old == nullptr || *old <= 0) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %.2fx baseline", value / *old);
    return buf;
}

void run_cpu(const Settings& s, const std::string& corpus, const std::string& path, double mb,
             const Figures& baseline, Figures& figures) {
    std::printf("\nCPU, %s (%.2f MB), best of %d rounds, alternating with the peer\n", size_label(mb).c_str(),
                bench::megabytes(static_cast<double>(corpus.size())), s.rounds);
    std::printf("  %-18s %9s %8s %9s   %-10s %9s %9s %9s\n", "pair", "ours s", "MB/s", "child s", "peer", "peer s",
                "ours/peer", "child/peer");
    for (const std::string& name : s.pairs) {
        const Pair pair = parse_pair(name);
        const bool peer = pair.to == "html" && !bench::peer_name(pair.from).empty() &&
                          bench::program_exists(bench::peer_command(pair.from)[0]);
        double ours = 1e300;    // varne_convert in this process
        double child = 1e300;   // a fresh process reading the file and converting it, like the peer
        double theirs = 1e300;  // the peer process
        for (int r = 0; r < s.rounds; ++r) {
            const double t = bench::convert_cpu(corpus, pair.from.c_str(), pair.to.c_str());
            if (t < 0) {
                ours = -1;
                break;
            }
            ours = std::min(ours, t);
            const bench::ChildResult fresh = bench::measure_varne(path, pair.from, pair.to);
            if (fresh.ok) child = std::min(child, fresh.cpu);
            if (peer) {
                const bench::ChildResult c = bench::measure_program(bench::peer_command(pair.from), path);
                if (c.ok) theirs = std::min(theirs, c.cpu);
            }
        }
        if (ours < 0) {
            std::printf("  %-18s failed\n", pair.name.c_str());
            continue;
        }
        const std::string key = "cpu " + pair.name + " " + size_label(mb);
        figures.set(key, ours);
        figures.set("child " + key, child);
        std::printf("  %-18s %9.3f %8.1f %9.3f", pair.name.c_str(), ours,
                    bench::megabytes(static_cast<double>(corpus.size())) / std::max(ours, 1e-9), child);
        if (peer && theirs < 1e300) {
            std::printf("   %-10s %9.3f %9.2f %9.2f", bench::peer_name(pair.from).c_str(), theirs, ours / theirs,
                        child / theirs);
            figures.set("cpu " + bench::peer_name(pair.from) + " " + size_label(mb), theirs);
        } else {
            std::printf("   %-10s %9s %9s %9s", "-", "", "", "");
        }
        std::printf("%s\n", against_baseline(baseline, key, ours).c_str());
    }
}

void run_rss(const Settings& s, const std::string& path, double input_bytes, double mb, const Figures& baseline,
             Figures& figures) {
    std::printf("\nPeak resident memory, %s (%.2f MB), one fresh child per conversion\n", size_label(mb).c_str(),
                bench::megabytes(input_bytes));
    std::printf("  %-18s %10s %8s   %-10s %10s %8s\n", "pair", "ours MB", "x input", "peer", "peer MB", "x input");
    for (const std::string& name : s.pairs) {
        const Pair pair = parse_pair(name);
        const bench::ChildResult ours = bench::measure_varne(path, pair.from, pair.to);
        if (!ours.ok) {
            std::printf("  %-18s failed\n", pair.name.c_str());
            continue;
        }
        const double ratio = ours.maxrss_bytes / input_bytes;
        const std::string key = "rss " + pair.name + " " + size_label(mb);
        figures.set(key, ratio);
        std::printf("  %-18s %10.1f %8.2f", pair.name.c_str(), bench::megabytes(ours.maxrss_bytes), ratio);
        const bool peer = pair.to == "html" && !bench::peer_name(pair.from).empty() &&
                          bench::program_exists(bench::peer_command(pair.from)[0]);
        if (peer) {
            const bench::ChildResult c = bench::measure_program(bench::peer_command(pair.from), path);
            if (c.ok) {
                std::printf("   %-10s %10.1f %8.2f", bench::peer_name(pair.from).c_str(),
                            bench::megabytes(c.maxrss_bytes), c.maxrss_bytes / input_bytes);
                figures.set("rss " + bench::peer_name(pair.from) + " " + size_label(mb), c.maxrss_bytes / input_bytes);
            }
        }
        std::printf("%s\n", against_baseline(baseline, key, ratio).c_str());
    }
}

// About 1 KB of everyday Markdown: headings, emphasis, links, a list, code and a table.
const char* const kTinyDocument =
    "# Release notes\n"
    "\n"
    "This release brings *faster* start-up, **smaller** packages and a few fixes. See the\n"
    "[changelog](https://example.org/changes) or <https://example.org/download> for details.\n"
    "\n"
    "## Changes\n"
    "\n"
    "- The `config` file accepts comments starting with `#`.\n"
    "- Large inputs are read in one pass; memory use stays close to the input size.\n"
    "- [x] Windows paths with spaces work again.\n"
    "- [ ] The old ~~legacy~~ flag is still accepted, but warns.\n"
    "\n"
    "> Upgrading from 1.x? Read the migration guide first, especially the part about\n"
    "> renamed options.\n"
    "\n"
    "```sh\n"
    "tool --input notes.md --output notes.html\n"
    "```\n"
    "\n"
    "| Option | Default | Meaning |\n"
    "|--------|---------|---------|\n"
    "| `-q`   | off     | quiet   |\n"
    "| `-v`   | off     | verbose |\n"
    "\n"
    "1. Download the archive.\n"
    "2. Unpack it with `tar xf`.\n"
    "3. Run the installer and follow the prompts; it takes a minute or two on a\n"
    "   typical machine.\n"
    "\n"
    "Questions go to the mailing list. Thanks to everyone who reported problems and sent\n"
    "patches for this release!\n";

void run_tiny(const Settings& s, const Figures& baseline, Figures& figures) {
    const std::string doc = kTinyDocument;
    std::printf("\nTiny calls: %d x gfm:html of %zu bytes on one thread\n", s.tiny_calls, doc.size());
    const double wall = bench::wall_seconds();
    const double start = bench::cpu_seconds_self();
    for (int i = 0; i < s.tiny_calls; ++i) {
        if (bench::convert_cpu(doc, "gfm", "html") < 0) {
            std::printf("  failed\n");
            return;
        }
    }
    const double cpu = bench::cpu_seconds_self() - start;
    const double elapsed = bench::wall_seconds() - wall;
    figures.set("tiny cpu", cpu);
    std::printf("  total CPU %.3f s (%.1f us per call), wall %.3f s%s\n", cpu, cpu * 1e6 / s.tiny_calls, elapsed,
                against_baseline(baseline, "tiny cpu", cpu).c_str());
}

int run_once(const std::string& from, const std::string& to, const std::string& path) {
    const std::string input = bench::read_file(path);
    std::string output;
    if (bench::convert_cpu(input, from.c_str(), to.c_str(), &output) < 0) return 1;
    std::printf("%s -> %s: %zu bytes in, %zu bytes out\n", from.c_str(), to.c_str(), input.size(), output.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when redirected to a file
    if (argc == 5 && std::string(argv[1]) == "--once") return run_once(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::string(argv[1]) == "--write-corpus") {
        const std::string corpus = bench::build_corpus(bench::markdown_files({argv + 4, argv + argc}),
                                                       static_cast<std::size_t>(std::atof(argv[2]) * 1e6));
        bench::write_file(argv[3], corpus);
        std::printf("%zu bytes written to %s\n", corpus.size(), argv[3]);
        return corpus.empty() ? 1 : 0;
    }
    bench::start_spawner();  // first, while this process is small

    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--sizes" && value) {
            s.sizes = bench::parse_number_list(argv[++i]);
        } else if (arg == "--pairs" && value) {
            s.pairs = bench::split(argv[++i], ',');
        } else if (arg == "--sections" && value) {
            s.sections = bench::split(argv[++i], ',');
        } else if (arg == "--rounds" && value) {
            s.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--tiny-calls" && value) {
            s.tiny_calls = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--save" && value) {
            s.save = argv[++i];
        } else if (arg == "--baseline" && value) {
            s.baseline = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "unknown option %s (see the head of bench_core.cpp)\n", arg.c_str());
            return 2;
        } else {
            s.roots.push_back(arg);
        }
    }
    const Figures baseline = s.baseline.empty() ? Figures{} : bench::load_figures(s.baseline);
    Figures figures;

    const bench::ChildResult empty = bench::measure_empty();
    const bench::ChildResult true_program = bench::measure_program({"true"}, "/dev/null");
    std::printf("empty child: %.1f MB resident; empty exec'd program: %.1f MB\n", bench::megabytes(empty.maxrss_bytes),
                bench::megabytes(true_program.maxrss_bytes));

    if (has(s.sections, "cpu") || has(s.sections, "rss")) {
        const std::vector<std::string> files = bench::markdown_files(s.roots);
        for (double mb : s.sizes) {
            const std::string corpus = bench::build_corpus(files, static_cast<std::size_t>(mb * 1e6));
            if (corpus.empty()) {
                std::fprintf(stderr, "no Markdown files found\n");
                return 1;
            }
            const std::string path = bench::temp_path("corpus") + ".md";
            bench::write_file(path, corpus);
            std::printf("\n== corpus %s: %zu bytes from %zu files\n", size_label(mb).c_str(), corpus.size(), files.size());
            if (has(s.sections, "cpu")) run_cpu(s, corpus, path, mb, baseline, figures);
            if (has(s.sections, "rss")) run_rss(s, path, static_cast<double>(corpus.size()), mb, baseline, figures);
            std::remove(path.c_str());
        }
    }
    if (has(s.sections, "tiny")) run_tiny(s, baseline, figures);

    bench::stop_spawner();
    if (!s.save.empty()) {
        if (!bench::save_figures(figures, s.save)) {
            std::fprintf(stderr, "could not write %s\n", s.save.c_str());
            return 1;
        }
        std::printf("\nfigures saved to %s\n", s.save.c_str());
    }
    return 0;
}
