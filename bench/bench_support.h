// Helpers shared by the bench_* programs: the Markdown corpus, CPU and memory figures of a
// conversion through the C interface, and of the peer renderers (cmark, cmark-gfm) run as
// separate processes.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The "*.md" files under the given paths (files are taken as they are), sorted by name. No paths:
// /usr/share/doc and /usr/lib/node_modules.
std::vector<std::string> markdown_files(std::vector<std::string> roots);

// The files joined in order, each followed by a blank line, starting with file `first`, until
// `target` bytes are reached (files repeat when there are too few; the last one may be cut at a
// line end). Empty when no file could be read.
std::string build_corpus(const std::vector<std::string>& files, std::size_t target, std::size_t first = 0);

std::string read_file(const std::string& path);
// False when the file could not be written whole.
bool write_file(const std::string& path, const std::string& bytes);
// A fresh path under $TMPDIR (or /tmp) naming this process; the caller removes the file.
std::string temp_path(const std::string& stem);

double cpu_seconds(const rusage& usage);           // user + system
double cpu_seconds_self();                        // of this process so far
double wall_seconds();                            // monotonic clock
double megabytes(double bytes);                   // bytes / 1e6
// The bytes a zip archive's entries expand to, added up from its central directory.
double expanded_zip_size(std::string_view zip);

// One conversion through varne_convert in this process: CPU seconds (user+sys of the whole
// process around the call) or a negative value on failure (message on stderr). The output is
// kept in `output` when not null.
double convert_cpu(const std::string& input, const char* from, const char* to, std::string* output = nullptr);

// The figures of one measured child process.
struct ChildResult {
    bool ok = false;
    double cpu = 0;                 // user + system seconds
    double maxrss_bytes = 0;        // peak resident set
    std::size_t output_bytes = 0;   // only for our own conversions; a package with its parts expanded
    int exit_code = -1;             // of a child that ended: for our conversions, the result code
};

// Children are started by a small process forked at the start of main, before any corpus is
// built: a child forked from (or exec'd by) a large process would start with that process's
// resident set as its peak. Call start_spawner() first in main, before creating threads.
void start_spawner();
void stop_spawner();
// A CPU-time limit (seconds, 0 for none) for every measured child; call before start_spawner().
void set_child_cpu_limit(int seconds);
// An address-space limit (megabytes, 0 for none) for every measured child, so that a shape that
// runs away fails instead of taking the machine's memory; call before start_spawner().
void set_child_memory_limit(std::size_t megabytes);

// Reads `path`, converts it once through varne_convert and exits: its CPU and peak memory.
ChildResult measure_varne(const std::string& path, const std::string& from, const std::string& to);
// Runs `argv` with `path` as standard input and standard output discarded.
ChildResult measure_program(const std::vector<std::string>& argv, const std::string& path);
// A child that does nothing (the resident set of an empty process of this program).
ChildResult measure_empty();

// The peers: cmark-gfm with the GitHub extensions for "gfm", cmark for "commonmark".
std::vector<std::string> peer_command(const std::string& from);
std::string peer_name(const std::string& from);
bool program_exists(const std::string& name);

// A flat JSON object of names to numbers, as written by --save and read by --baseline.
struct Figures {
    std::vector<std::pair<std::string, double>> values;
    void set(const std::string& key, double value);
    const double* find(const std::string& key) const;
};
bool save_figures(const Figures& figures, const std::string& path);
Figures load_figures(const std::string& path);

// "1,10,100" -> {1, 10, 100}
std::vector<double> parse_number_list(const std::string& text);
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace bench
