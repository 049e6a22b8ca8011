// Throughput of Markdown to HTML through the C interface, next to Debian's cmark-gfm on the same
// input in the same run.
//
//   bench_markdown_html [--megabytes N] [--rounds R] [PATH...]
//
// PATHs are Markdown files or directories searched for "*.md" files (default: /usr/share/doc and
// /usr/lib/node_modules). The files are read in name order and joined, each followed by a blank
// line, until the corpus holds N megabytes (default 8; files are repeated when there are fewer).
// Each conversion runs R times (default 5); the best round counts. cmark-gfm is run on the same
// bytes through a temporary file when it is on PATH.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrelvarne.h"

namespace {

namespace fs = std::filesystem;

void collect(const fs::path& path, std::vector<fs::path>& out) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        out.push_back(path);
        return;
    }
    if (!fs::is_directory(path, ec)) return;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && it->path().extension() == ".md") out.push_back(it->path());
    }
}

std::string build_corpus(const std::vector<fs::path>& files, std::size_t target) {
    std::string corpus;
    if (files.empty()) return corpus;
    while (corpus.size() < target) {
        const std::size_t before = corpus.size();
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            corpus += ss.str();
            corpus += "\n\n";
            if (corpus.size() >= target) break;
        }
        if (corpus.size() == before) break;
    }
    return corpus;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best wall time of `rounds` conversions, or a negative value when the conversion fails.
double time_varne(const std::string& corpus, const char* from, const char* to, int rounds, std::size_t& out_size) {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        uint8_t* out = nullptr;
        size_t len = 0;
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = varne_convert(reinterpret_cast<const uint8_t*>(corpus.data()), corpus.size(), &options,
                                         &out, &len);
        const double t = seconds_since(start);
        if (rc != VARNE_STATUS_OK) {
            std::fprintf(stderr, "varne %s -> %s failed (%d): %s\n", from, to, rc, varne_last_error());
            return -1;
        }
        out_size = len;
        varne_free(out, len);
        best = std::min(best, t);
    }
    return best;
}

double time_cmark(const std::string& path, bool gfm, int rounds) {
    std::string command = "cmark-gfm --unsafe";
    if (gfm) command += " -e table -e strikethrough -e autolink -e tasklist";
    command += " <'" + path + "' >/dev/null";
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double t = seconds_since(start);
        if (status != 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

void report(const char* what, std::size_t bytes, double t) {
    if (t < 0) {
        std::printf("%-34s failed\n", what);
        return;
    }
    std::printf("%-34s %8.3f s  %8.1f MB/s\n", what, t, static_cast<double>(bytes) / 1e6 / t);
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 8;
    int rounds = 5;
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = std::atof(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            roots.emplace_back(arg);
        }
    }
    if (roots.empty()) roots = {"/usr/share/doc", "/usr/lib/node_modules"};
    std::vector<fs::path> files;
    for (const fs::path& root : roots) collect(root, files);
    std::sort(files.begin(), files.end());
    const std::string corpus = build_corpus(files, static_cast<std::size_t>(megabytes * 1e6));
    if (corpus.empty()) {
        std::fprintf(stderr, "no Markdown files found\n");
        return 1;
    }
    std::printf("corpus: %zu files, %.2f MB, best of %d rounds\n", files.size(),
                static_cast<double>(corpus.size()) / 1e6, rounds);

    std::size_t out_size = 0;
    report("varne commonmark -> html", corpus.size(), time_varne(corpus, "commonmark", "html", rounds, out_size));
    report("varne gfm -> html", corpus.size(), time_varne(corpus, "gfm", "html", rounds, out_size));

    const std::string path = "/tmp/bench_markdown_html_" + std::to_string(::getpid()) + ".md";
    {
        std::ofstream(path, std::ios::binary) << corpus;
    }
    if (std::system("command -v cmark-gfm >/dev/null 2>&1") == 0) {
        report("cmark-gfm (CommonMark)", corpus.size(), time_cmark(path, false, rounds));
        report("cmark-gfm (GFM extensions)", corpus.size(), time_cmark(path, true, rounds));
    } else {
        std::printf("cmark-gfm not on PATH (apt-get install cmark-gfm)\n");
    }
    std::remove(path.c_str());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of this process: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
