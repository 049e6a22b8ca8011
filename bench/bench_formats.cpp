// CPU time and peak memory of every reader and writer at growing sizes, the cost of small
// packaged reads, and the ratios against single-format peers.
//
//   bench_formats [--sizes 1,10,100] [--writers docx,odt,...] [--readers docx,odt,...]
//                 [--sections writers,readers,small,highlight,peers] [--cli PROGRAM] [--keep DIR] [PATH...]
//
// The corpus is the "*.md" files under PATH (default /usr/share/doc and /usr/lib/node_modules),
// joined until it holds the given number of megabytes; the inputs of the readers are that corpus
// written by our own writers, and for csv and tsv, which have no writer, the corpus cut into
// records of four fields (delimited_corpus).
//
// writers: markdown -> FORMAT in a fresh child per conversion: CPU (user+sys) per MB of Markdown
//          and peak RSS as a multiple of the Markdown input.
// readers: FORMAT -> html in a fresh child: CPU per MB of the document's text (the Markdown it
//          was written from) and peak RSS as a multiple of the input, for packages of the
//          uncompressed size of their entries. An entry FORMAT:TO converts to TO instead of html
//          (csv:plain, the one long table through the plain writer's layout).
//          Both sections print the growth from one size to the next per decade of size
//          (CPU per MB and RSS multiple, later size over earlier: 1.00 is linear).
// small:   10,000 conversions of a 1 KB document, docx -> html and the same text html -> html,
//          in this process; then 8 documents docx -> html (and html -> html) on one thread and
//          on 8 fresh threads at once, over several rounds: the median CPU of each and the
//          median ratio of 8 threads over one, with its range.
// highlight: 10,000 conversions markdown -> html of a 4 KB document holding three short fenced
//          code blocks (Python, C, JavaScript), against the same document with the fences'
//          languages removed: the CPU that highlighting small blocks adds.
// peers:   rst -> html against docutils, docx -> plain against python-docx's paragraph texts,
//          html -> plain against lxml's HTML parse and text, each on the 1 MB corpus (the HTML
//          also on the largest pages under /usr/share/doc): our CPU over the peer's, below 1.00
//          is faster. The peers run under /usr/bin/python3.
//
// --cli runs PROGRAM (the command-line driver, `PROGRAM --from A --to B` with the input on
// standard input) instead of converting in a child of this program, so that two builds can be
// compared side by side with the same corpus. --keep writes the inputs to DIR (made when missing)
// and keeps them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "ostrelvarne.h"

namespace {

struct Settings {
    std::vector<double> sizes = {1, 10, 100};
    std::vector<std::string> writers = {"html",  "docx",  "odt",   "epub",     "ipynb", "rst",   "org",
                                        "latex", "typst", "plain", "mediawiki", "rtf",   "asciidoc", "man"};
    // Not tsv:plain by default: its padded table writes some 23 bytes per byte of input (2.3 GB
    // at 100 MB), all of which the output holds at the end.
    std::vector<std::string> readers = {"html", "docx",  "odt",       "epub", "ipynb", "rst",
                                        "org",  "latex", "mediawiki", "csv",  "tsv",   "csv:plain"};
    std::vector<std::string> sections = {"writers", "readers", "small", "highlight", "peers"};
    std::string cli;
    std::string keep;
    std::vector<std::string> roots;
};

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool packaged(const std::string& format) { return format == "docx" || format == "odt" || format == "epub"; }

// A readers entry "FORMAT" or "FORMAT:TO": the input format and the output (html by default).
std::pair<std::string, std::string> reader_entry(const std::string& entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) return {entry, "html"};
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool delimited(const std::string& format) { return format == "csv" || format == "tsv"; }

// The corpus as delimited records: a head record, then one record per non-blank line, its text
// cut at spaces near its quarters into four fields. With quoting (csv) every fifth record's last
// field runs on over the next line, and a field holding the delimiter, a quote, a line end or
// leading white space is quoted with its quotes doubled; without (tsv) tabs and carriage returns
// become spaces.
std::string delimited_corpus(const std::string& corpus, char delimiter, bool quoting) {
    std::string out;
    out.reserve(corpus.size() + corpus.size() / 8);
    for (const char* name : {"first", "second", "third", "fourth"}) {
        if (out.size() > 0) out.push_back(delimiter);
        out += name;
    }
    out.push_back('\n');
    const std::string special{delimiter, '"', '\n', '\r'};
    auto field = [&](std::string_view text) {
        const bool quoted = quoting && (text.find_first_of(special) != std::string_view::npos ||
                                        (!text.empty() && (text.front() == ' ' || text.front() == '\t')));
        if (quoted) out.push_back('"');
        for (char c : text) {
            if (quoted && c == '"') out.push_back('"');
            out.push_back(!quoting && (c == '\t' || c == '\r') ? ' ' : c);
        }
        if (quoted) out.push_back('"');
    };
    std::size_t at = 0;
    std::size_t record = 0;
    // The next non-blank line from `at` on, or the empty view at the end.
    auto next_line = [&]() -> std::string_view {
        while (at < corpus.size()) {
            std::size_t end = corpus.find('\n', at);
            if (end == std::string::npos) end = corpus.size();
            const std::string_view line(corpus.data() + at, end - at);
            at = end + 1;
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) return line;
        }
        return {};
    };
    for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
        ++record;
        std::string joined;
        if (quoting && record % 5 == 0) {
            const std::string_view more = next_line();
            if (!more.empty()) {
                joined.append(line).append("\n").append(more);
                line = joined;
            }
        }
        std::size_t start = 0;
        for (int k = 1; k <= 4; ++k) {
            std::size_t cut = line.size();
            if (k < 4) {
                cut = line.find(' ', std::max(start, line.size() * static_cast<std::size_t>(k) / 4));
                if (cut == std::string_view::npos) cut = line.size();
            }
            if (k > 1) out.push_back(delimiter);
            field(line.substr(start, cut - start));
            start = std::min(line.size(), cut + 1);
        }
        out.push_back('\n');
    }
    return out;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The uncompressed size of a zip archive's entries (from its central directory); 0 when it is
// no archive.
double unpacked_size(const std::string& archive) {
    if (archive.size() < 22) return 0;
    for (std::size_t end = archive.size() - 22;; --end) {
        if (le32(archive, end) == 0x06054b50) {
            std::size_t at = le32(archive, end + 16);
            double total = 0;
            while (at + 46 <= archive.size() && le32(archive, at) == 0x02014b50) {
                total += le32(archive, at + 24);
                const auto n = static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 28]) |
                                                        static_cast<unsigned char>(archive[at + 29]) << 8);
                const auto m = static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 30]) |
                                                        static_cast<unsigned char>(archive[at + 31]) << 8);
                const auto k = static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 32]) |
                                                        static_cast<unsigned char>(archive[at + 33]) << 8);
                at += 46 + n + m + k;
            }
            return total;
        }
        if (end == 0) return 0;
    }
}

bench::ChildResult measure(const Settings& s, const std::string& path, const std::string& from,
                           const std::string& to) {
    if (s.cli.empty()) return bench::measure_varne(path, from, to);
    return bench::measure_program({s.cli, "--from", from, "--to", to}, path);
}

// One figure per size, for the growth per decade.
struct Row {
    std::string name;
    std::vector<double> cpu_per_mb;
    std::vector<double> rss_ratio;
};

void print_growth(const Settings& s, const std::vector<Row>& rows) {
    if (s.sizes.size() < 2) return;
    std::printf("  growth per decade (later / earlier size):\n");
    for (const Row& row : rows) {
        std::printf("  %-18s", row.name.c_str());
        for (std::size_t i = 1; i < row.cpu_per_mb.size(); ++i) {
            const double decades = std::log10(s.sizes[i] / s.sizes[i - 1]);
            const double cpu = row.cpu_per_mb[i - 1] > 0 ? std::pow(row.cpu_per_mb[i] / row.cpu_per_mb[i - 1], 1 / decades) : 0;
            const double rss = row.rss_ratio[i - 1] > 0 ? std::pow(row.rss_ratio[i] / row.rss_ratio[i - 1], 1 / decades) : 0;
            std::printf("   %g->%gMB cpu %.2f rss %.2f", s.sizes[i - 1], s.sizes[i], cpu, rss);
        }
        std::printf("\n");
    }
}

void print_cell(const bench::ChildResult& r, double text_mb, double input_bytes) {
    if (!r.ok) {
        std::printf(" %10s %8s", "failed", "");
        return;
    }
    std::printf(" %10.3f %8.1f", r.cpu / text_mb, r.maxrss_bytes / input_bytes);
}

struct Inputs {
    std::string markdown_path;
    double markdown_bytes = 0;
    std::map<std::string, std::string> paths;  // format -> file written by our writer
};

std::string input_path(const Settings& s, const std::string& stem) {
    if (s.keep.empty()) return bench::temp_path(stem);
    return s.keep + "/" + stem;
}

void run_writers(const Settings& s, const Inputs& in, double mb, Row* rows) {
    std::printf("\nwriters, markdown -> FORMAT, %gMB (%.2f MB of Markdown)\n", mb, bench::megabytes(in.markdown_bytes));
    std::printf("  %-18s %10s %8s\n", "format", "s per MB", "x input");
    std::size_t i = 0;
    for (const std::string& to : s.writers) {
        const bench::ChildResult r = measure(s, in.markdown_path, "markdown", to);
        std::printf("  %-18s", ("markdown->" + to).c_str());
        print_cell(r, bench::megabytes(in.markdown_bytes), in.markdown_bytes);
        std::printf("\n");
        rows[i].cpu_per_mb.push_back(r.ok ? r.cpu / bench::megabytes(in.markdown_bytes) : 0);
        rows[i].rss_ratio.push_back(r.ok ? r.maxrss_bytes / in.markdown_bytes : 0);
        ++i;
    }
}

void run_readers(const Settings& s, const Inputs& in, double mb, Row* rows) {
    std::printf("\nreaders, FORMAT -> html, %gMB of text (x input: of the uncompressed entries for packages)\n", mb);
    std::printf("  %-18s %10s %8s %12s\n", "format", "s per MB", "x input", "input MB");
    std::size_t i = 0;
    for (const std::string& entry : s.readers) {
        const auto [from, to] = reader_entry(entry);
        const auto it = in.paths.find(from);
        Row& row = rows[i++];
        if (it == in.paths.end()) {
            std::printf("  %-18s no input\n", row.name.c_str());
            row.cpu_per_mb.push_back(0);
            row.rss_ratio.push_back(0);
            continue;
        }
        const std::string bytes = bench::read_file(it->second);
        double input_bytes = static_cast<double>(bytes.size());
        if (packaged(from)) input_bytes = std::max(input_bytes, unpacked_size(bytes));
        const bench::ChildResult r = measure(s, it->second, from, to);
        std::printf("  %-18s", row.name.c_str());
        print_cell(r, bench::megabytes(in.markdown_bytes), input_bytes);
        std::printf(" %12.2f\n", bench::megabytes(input_bytes));
        row.cpu_per_mb.push_back(r.ok ? r.cpu / bench::megabytes(in.markdown_bytes) : 0);
        row.rss_ratio.push_back(r.ok ? r.maxrss_bytes / input_bytes : 0);
    }
}

// Total CPU of `calls` conversions of `input` in this process.
double repeated_cpu(const std::string& input, const char* from, const char* to, int calls) {
    double total = 0;
    for (int i = 0; i < calls; ++i) {
        const double t = bench::convert_cpu(input, from, to);
        if (t < 0) return -1;
        total += t;
    }
    return total;
}

void run_small(const std::vector<std::string>& files) {
    std::string text = bench::build_corpus(files, 1000);
    std::string docx;
    std::string html;
    if (bench::convert_cpu(text, "markdown", "docx", &docx) < 0 || bench::convert_cpu(text, "markdown", "html", &html) < 0)
        return;
    constexpr int kCalls = 10000;
    const double docx_cpu = repeated_cpu(docx, "docx", "html", kCalls);
    const double html_cpu = repeated_cpu(html, "html", "html", kCalls);
    std::printf("\nsmall reads, %d calls of %zu bytes of Markdown's text\n", kCalls, text.size());
    std::printf("  docx->html %.3f s (%.1f us a call), html->html %.3f s (%.1f us): %.2fx\n", docx_cpu,
                docx_cpu / kCalls * 1e6, html_cpu, html_cpu / kCalls * 1e6, docx_cpu / std::max(html_cpu, 1e-9));

    // 8 documents of 1 MB each, converted in turn and then by 8 fresh threads at once; the same
    // texts as HTML for reference, since a busy machine makes every thread slower. One round pays
    // for whatever the first threads of the process set up (the allocator's arenas, for one), so
    // each format runs several rounds, the formats taking turns at going first, and the ratio
    // prints as the median of the rounds with their range.
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    const char* const formats[] = {"docx", "html"};
    std::vector<std::string> docs[2];
    for (int f = 0; f < 2; ++f) {
        docs[f].resize(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            if (bench::convert_cpu(bench::build_corpus(files, 1000000, static_cast<std::size_t>(i) * 7), "markdown",
                                   formats[f], &docs[f][static_cast<std::size_t>(i)]) < 0)
                return;
        }
    }
    std::vector<double> one[2], many[2], ratio[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int f = (round + k) % 2;
            const char* format = formats[f];
            const double start_one = bench::cpu_seconds_self();
            for (const std::string& doc : docs[f]) bench::convert_cpu(doc, format, "html");
            const double t_one = bench::cpu_seconds_self() - start_one;
            const double start_many = bench::cpu_seconds_self();
            std::vector<std::thread> threads;
            for (const std::string& doc : docs[f])
                threads.emplace_back([&doc, format] { bench::convert_cpu(doc, format, "html"); });
            for (std::thread& t : threads) t.join();
            const double t_many = bench::cpu_seconds_self() - start_many;
            one[f].push_back(t_one);
            many[f].push_back(t_many);
            ratio[f].push_back(t_many / std::max(t_one, 1e-9));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::printf("  %d documents (1 MB of text each) -> html, CPU on one thread and on %d fresh threads, and the\n"
                "  ratio %d threads over one (1.00: threads cost nothing extra): median (min-max) of %d rounds\n",
                kThreads, kThreads, kThreads, kRounds);
    for (int f = 0; f < 2; ++f) {
        const auto [lo, hi] = std::minmax_element(ratio[f].begin(), ratio[f].end());
        std::printf("    %-4s one %.3f s, %d threads %.3f s: %.2fx (%.2f-%.2f)\n", formats[f], median(one[f]), kThreads,
                    median(many[f]), median(ratio[f]), *lo, *hi);
    }
}

void run_highlight(const std::vector<std::string>& files) {
    const std::string blocks[][2] = {
        {"python", "def mean(values):\n    \"\"\"The average of a list.\"\"\"\n    total = sum(values)  # all at once\n"
                   "    return total / len(values) if values else 0.0\n"},
        {"c", "#include <stdio.h>\n\nint main(void) {\n    for (int i = 0; i < 3; ++i) printf(\"%d\\n\", i);\n"
              "    return 0;\n}\n"},
        {"javascript", "const add = (a, b) => a + b;\n// a comment\nexport function twice(x) {\n"
                       "  return add(x, x) * 2.5;\n}\n"},
    };
    // The corpus may run past its target: cut at the last line end inside 3,600 bytes.
    std::string prose = bench::build_corpus(files, 3600);
    if (prose.size() > 3600) prose.resize(prose.rfind('\n', 3600) + 1);
    std::string with_languages;
    std::string without_languages;
    const std::size_t third = prose.size() / 3;
    for (int i = 0; i < 3; ++i) {
        const std::string part = prose.substr(static_cast<std::size_t>(i) * third, i == 2 ? std::string::npos : third);
        for (std::string* doc : {&with_languages, &without_languages}) {
            doc->append(part).append("\n\n```");
            if (doc == &with_languages) doc->append(blocks[i][0]);
            doc->append("\n").append(blocks[i][1]).append("```\n\n");
        }
    }
    constexpr int kCalls = 10000;
    // Alternate the two in rounds, so that a change in the machine's load falls on both.
    double highlighted = 0;
    double plain = 0;
    for (int round = 0; round < 10; ++round) {
        const double a = repeated_cpu(with_languages, "markdown", "html", kCalls / 10);
        const double b = repeated_cpu(without_languages, "markdown", "html", kCalls / 10);
        if (a < 0 || b < 0) return;
        highlighted += a;
        plain += b;
    }
    std::printf("\nhighlighting, %d calls of %zu bytes of Markdown with three fenced blocks -> html\n", kCalls,
                with_languages.size());
    std::printf("  with languages %.3f s (%.1f us a call), without %.3f s (%.1f us): %.2fx\n", highlighted,
                highlighted / kCalls * 1e6, plain, plain / kCalls * 1e6, highlighted / std::max(plain, 1e-9));
}

// The largest "*.html" files under /usr/share/doc.
std::vector<std::string> largest_pages(std::size_t count) {
    std::vector<std::pair<std::uintmax_t, std::string>> pages;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && it->path().extension() == ".html")
            pages.emplace_back(it->file_size(ec), it->path().string());
    }
    std::sort(pages.rbegin(), pages.rend());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pages.size() && i < count; ++i) out.push_back(pages[i].second);
    return out;
}

void peer_row(const Settings& s, const std::string& name, const std::string& path, const std::string& from,
              const std::string& to, const std::vector<std::string>& peer) {
    double ours = 1e300;
    double theirs = 1e300;
    for (int round = 0; round < 3; ++round) {
        const bench::ChildResult a = measure(s, path, from, to);
        const bench::ChildResult b = bench::measure_program(peer, path);
        if (a.ok) ours = std::min(ours, a.cpu);
        if (b.ok) theirs = std::min(theirs, b.cpu);
    }
    if (ours >= 1e300 || theirs >= 1e300) {
        std::printf("  %-40s failed (%s)\n", name.c_str(), ours >= 1e300 ? "ours" : "peer");
        return;
    }
    std::printf("  %-40s ours %8.3f s  peer %8.3f s  %6.2fx\n", name.c_str(), ours, theirs, ours / theirs);
}

void run_peers(const Settings& s, const Inputs& in) {
    const std::string python = "/usr/bin/python3";
    std::printf("\npeers (CPU, best of 3, ours / peer)\n");
    if (auto it = in.paths.find("rst"); it != in.paths.end())
        peer_row(s, "rst->html vs docutils", it->second, "rst", "html",
                 {python, "-c", "import sys, docutils.core; sys.stdout.write(docutils.core.publish_string("
                                "sys.stdin.read(), writer_name='html').decode())"});
    if (auto it = in.paths.find("docx"); it != in.paths.end())
        peer_row(s, "docx->plain vs python-docx", it->second, "docx", "plain",
                 {python, "-c", "import sys, io, docx; d = docx.Document(io.BytesIO(sys.stdin.buffer.read())); "
                                "sys.stdout.write('\\n'.join(p.text for p in d.paragraphs))"});
    const std::vector<std::string> lxml = {python, "-c", "import sys, lxml.html; sys.stdout.write("
                                                         "lxml.html.document_fromstring(sys.stdin.buffer.read()).text_content())"};
    if (auto it = in.paths.find("html"); it != in.paths.end()) peer_row(s, "html->plain vs lxml, corpus", it->second, "html", "plain", lxml);
    for (const std::string& page : largest_pages(3))
        peer_row(s, "html->plain vs lxml, " + std::filesystem::path(page).filename().string(), page, "html", "plain", lxml);
}

int cannot_write(const std::string& path) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    bench::stop_spawner();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::start_spawner();
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--sizes" && value) s.sizes = bench::parse_number_list(argv[++i]);
        else if (arg == "--writers" && value) s.writers = bench::split(argv[++i], ',');
        else if (arg == "--readers" && value) s.readers = bench::split(argv[++i], ',');
        else if (arg == "--sections" && value) s.sections = bench::split(argv[++i], ',');
        else if (arg == "--cli" && value) s.cli = argv[++i];
        else if (arg == "--keep" && value) s.keep = argv[++i];
        else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        } else s.roots.push_back(arg);
    }
    if (!s.keep.empty()) {
        std::error_code error;
        std::filesystem::create_directories(s.keep, error);
        if (error || !std::filesystem::is_directory(s.keep)) {
            std::fprintf(stderr, "cannot create the directory %s for --keep: %s\n", s.keep.c_str(),
                         error ? error.message().c_str() : "a file of that name is in the way");
            return 1;
        }
    }
    const std::vector<std::string> files = bench::markdown_files(s.roots);
    if (files.empty()) {
        std::fprintf(stderr, "no Markdown files found\n");
        return 1;
    }
    std::vector<Row> writer_rows;
    for (const std::string& w : s.writers) writer_rows.push_back({"markdown->" + w, {}, {}});
    std::vector<Row> reader_rows;
    for (const std::string& r : s.readers) {
        const auto [from, to] = reader_entry(r);
        reader_rows.push_back({from + "->" + to, {}, {}});
    }

    const bool need_readers = has(s.sections, "readers") || has(s.sections, "peers");
    for (std::size_t k = 0; k < s.sizes.size(); ++k) {
        const double mb = s.sizes[k];
        Inputs in;
        {
            const std::string corpus = bench::build_corpus(files, static_cast<std::size_t>(mb * 1e6));
            in.markdown_bytes = static_cast<double>(corpus.size());
            in.markdown_path = input_path(s, "corpus-" + std::to_string(k) + ".md");
            if (!bench::write_file(in.markdown_path, corpus)) return cannot_write(in.markdown_path);
            if (need_readers && (has(s.sections, "readers") || k == 0)) {
                for (const std::string& entry : s.readers) {
                    const std::string format = reader_entry(entry).first;
                    if (in.paths.count(format) != 0) continue;
                    std::string written;
                    if (delimited(format)) written = delimited_corpus(corpus, format == "csv" ? ',' : '\t', format == "csv");
                    else if (bench::convert_cpu(corpus, "markdown", format.c_str(), &written) < 0) continue;
                    const std::string path = input_path(s, "corpus-" + std::to_string(k) + "." + format);
                    if (!bench::write_file(path, written)) return cannot_write(path);
                    in.paths[format] = path;
                }
            }
        }
        if (has(s.sections, "writers")) run_writers(s, in, mb, writer_rows.data());
        if (has(s.sections, "readers")) run_readers(s, in, mb, reader_rows.data());
        if (has(s.sections, "peers") && k == 0) run_peers(s, in);
        if (s.keep.empty()) {
            std::remove(in.markdown_path.c_str());
            for (const auto& [format, path] : in.paths) std::remove(path.c_str());
        }
    }
    if (has(s.sections, "writers")) {
        std::printf("\nwriters\n");
        print_growth(s, writer_rows);
    }
    if (has(s.sections, "readers")) {
        std::printf("\nreaders\n");
        print_growth(s, reader_rows);
    }
    if (has(s.sections, "small")) run_small(files);
    if (has(s.sections, "highlight")) run_highlight(files);
    bench::stop_spawner();
    return 0;
}
