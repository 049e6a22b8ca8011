// CPU time and peak memory of Markdown conversions through the C interface, next to cmark-gfm
// and cmark on the same bytes, and the cost of many tiny conversions.
//
//   bench_core [--sizes 1,10,100] [--pairs gfm:html,commonmark:html,...] [--rounds R]
//              [--sections cpu,rss,tiny,ratio] [--tiny-calls N] [--languages] [--save FILE]
//              [--baseline FILE] [PATH...]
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
// ratio (not run unless asked for): the CPU of a fresh child that reads the file and converts
//       it, against the peer and against md4c's HTML renderer (bench/md4c_html.c, its GitHub
//       dialect for gfm; built where md4c is installed), the three run in turn, R rounds
//       (default 5) with the first of them changing every round; the medians of each and the
//       median of the rounds' ratios. The info strings of code fences are removed from the corpus
//       first, so that the figures compare Markdown work and not highlighting; --languages keeps
//       them. The load average is shown before and after, since other work on the machine moves
//       every figure. For instance: bench_core --sections ratio --sizes 10,100 --rounds 7
// tiny: N conversions (default 10,000) of the same 1 KB document on one thread: total CPU and
//       CPU per call (the figure saved and compared with --baseline).
//       (Under `strace -f -c -e trace=clone3,mprotect` it also shows the threads and heap growth.)
//
// --save writes the figures as JSON; --baseline reads such a file and prints our figures
// against it. --once converts FILE once and exits, and --write-corpus writes the corpus of the
// given size to FILE (both for bench/instructions.sh).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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
    bool languages = false;  // keep the info strings of code fences in the ratio section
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

// md4c's HTML renderer as a program (bench/md4c_html.c); empty where md4c is not installed.
#ifdef VARNE_BENCH_MD4C
const std::string kMd4cProgram = VARNE_BENCH_MD4C;
#else
const std::string kMd4cProgram;
#endif

// The text with the info strings of its code fences removed: a line of spaces and ">" and then
// three or more backticks or tildes keeps those and loses the rest of the line, unless the rest
// holds a backtick (then the line is no backtick fence, and it is kept whole either way).
std::string without_fence_languages(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + at, stop - at);
        std::size_t fence = 0;
        while (fence < line.size() && (line[fence] == ' ' || line[fence] == '>')) ++fence;
        std::size_t run = fence;
        if (fence < line.size() && (line[fence] == '`' || line[fence] == '~')) {
            while (run < line.size() && line[run] == line[fence]) ++run;
        }
        std::size_t rest = run;
        while (rest < line.size() && line[rest] == ' ') ++rest;
        const bool strip =
            run - fence >= 3 && rest < line.size() && line.find('`', rest) == std::string_view::npos;
        out.append(strip ? line.substr(0, run) : line);
        if (end != std::string::npos) out.push_back('\n');
        at = stop + 1;
    }
    return out;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
    double load[3];
    if (getloadavg(load, 3) != 3) return "unknown";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return buf;
}

// "   0.123" or blanks for a figure that is missing (negative).
std::string figure(double value, const char* format) {
    char buf[32];
    if (value < 0) {
        std::snprintf(buf, sizeof buf, "%9s", "-");
    } else {
        std::snprintf(buf, sizeof buf, format, value);
    }
    return buf;
}

void run_ratio(const Settings& s, const std::string& path, double bytes, double mb, Figures& figures) {
    std::printf("\nCPU ratio, %s (%.2f MB, %s), median of %d rounds of a fresh child, the peer and md4c "
                "in turn\n  load average before: %s\n",
                size_label(mb).c_str(), bench::megabytes(bytes),
                s.languages ? "fence languages kept" : "fences without languages", s.rounds, load_average().c_str());
    std::printf("  %-18s %9s   %-10s %9s %9s   %9s %9s\n", "pair", "ours s", "peer", "peer s", "ours/peer", "md4c s",
                "ours/md4c");
    const bool md4c = !kMd4cProgram.empty() && bench::program_exists(kMd4cProgram);
    for (const std::string& name : s.pairs) {
        const Pair pair = parse_pair(name);
        if (pair.to != "html" || bench::peer_name(pair.from).empty()) continue;
        const bool peer = bench::program_exists(bench::peer_command(pair.from)[0]);
        std::vector<std::string> md4c_command = {kMd4cProgram};
        if (pair.from == "gfm") md4c_command.push_back("--github");
        // Per program (ours, the peer, md4c): the CPU of every round; and the rounds' ratios.
        std::vector<double> times[3];
        std::vector<double> against_peer;
        std::vector<double> against_md4c;
        for (int r = 0; r < s.rounds; ++r) {
            double t[3] = {-1, -1, -1};
            for (int k = 0; k < 3; ++k) {
                const int which = (r + k) % 3;
                bench::ChildResult result;
                if (which == 0) result = bench::measure_varne(path, pair.from, pair.to);
                if (which == 1 && peer) result = bench::measure_program(bench::peer_command(pair.from), path);
                if (which == 2 && md4c) result = bench::measure_program(md4c_command, path);
                if (result.ok) t[which] = result.cpu;
            }
            for (int k = 0; k < 3; ++k) {
                if (t[k] >= 0) times[k].push_back(t[k]);
            }
            if (t[0] >= 0 && t[1] > 0) against_peer.push_back(t[0] / t[1]);
            if (t[0] >= 0 && t[2] > 0) against_md4c.push_back(t[0] / t[2]);
        }
        const double ours = median(times[0]);
        if (ours < 0) {
            std::printf("  %-18s failed\n", pair.name.c_str());
            continue;
        }
        const double peer_ratio = median(against_peer);
        const double md4c_ratio = median(against_md4c);
        std::printf("  %-18s %9.3f   %-10s %s %s   %s %s\n", pair.name.c_str(), ours,
                    bench::peer_name(pair.from).c_str(), figure(median(times[1]), "%9.3f").c_str(),
                    figure(peer_ratio, "%9.2f").c_str(), figure(median(times[2]), "%9.3f").c_str(),
                    figure(md4c_ratio, "%9.2f").c_str());
        const std::string suffix = " " + pair.name + " " + size_label(mb);
        figures.set("ratio cpu" + suffix, ours);
        if (peer_ratio >= 0) figures.set("ratio peer" + suffix, peer_ratio);
        if (md4c_ratio >= 0) figures.set("ratio md4c" + suffix, md4c_ratio);
    }
    if (!md4c) std::printf("  (no md4c: configure where md4c-html.h and libmd4c-html are installed)\n");
    std::printf("  load average after: %s\n", load_average().c_str());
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
    // Per call, so that runs of any number of calls compare with the baseline.
    const double per_call = cpu * 1e6 / s.tiny_calls;
    figures.set("tiny us per call", per_call);
    std::printf("  total CPU %.3f s (%.1f us per call), wall %.3f s%s\n", cpu, per_call, elapsed,
                against_baseline(baseline, "tiny us per call", per_call).c_str());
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
        } else if (arg == "--languages") {
            s.languages = true;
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

    if (has(s.sections, "cpu") || has(s.sections, "rss") || has(s.sections, "ratio")) {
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
            if (has(s.sections, "ratio")) {
                const std::string compared = s.languages ? corpus : without_fence_languages(corpus);
                bench::write_file(path, compared);
                run_ratio(s, path, static_cast<double>(compared.size()), mb, figures);
                std::remove(path.c_str());
            }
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
