/*
 * Measures what a conversion costs in CPU time and peak memory, and supplies the input corpus and
 * the stored figures for such runs. A conversion is timed either in this process or in a fresh
 * child. For a child, ask() sends a request down a pipe to a spawner process, whose loop hands it
 * to serve(), which forks, limits and waits for the child and sends back its resource usage. The
 * pipe ends, the spawner's pid and the child limits are file-level state, so start_spawner() must
 * run before any measure_* call and stop_spawner() after the last.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ostrelvarne.h"

namespace bench {

namespace fs = std::filesystem;

// A root that is a regular file is taken whatever its extension, while a directory is searched for
// ".md" files only. A root that is neither is skipped silently, and a file reached through two
// roots appears twice.
std::vector<std::string> markdown_files(std::vector<std::string> roots) {
    if (roots.empty()) roots = {"/usr/share/doc", "/usr/lib/node_modules"};
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        std::error_code ec;
        if (fs::is_regular_file(root, ec)) {
            out.push_back(root);
            continue;
        }
        if (!fs::is_directory(root, ec)) continue;
        // The error_code overloads keep an unreadable directory from throwing; a failed step ends
        // the walk of this root and keeps what was found so far.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && it->path().extension() == ".md") out.push_back(it->path().string());
        }
    }
    // Directory order differs between file systems, so sorting is what makes a corpus built from
    // this list repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the central directory headers by their "PK\x01\x02" signature and adds up the uncompressed
// size stored at offset 24, so nothing is inflated.
double expanded_zip_size(std::string_view zip) {
    double total = 0;
    auto u32 = [&](std::size_t at) {
        // Little-endian. The top byte is widened to unsigned before the shift, as a value of 128
        // or more shifted by 24 would not fit an int.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at]) |
                                          static_cast<unsigned char>(zip[at + 1]) << 8 |
                                          static_cast<unsigned char>(zip[at + 2]) << 16 |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at + 3])) << 24);
    };
    auto u16 = [&](std::size_t at) { return u32(at) & 0xFFFF; };
    // A header has 46 fixed bytes followed by the name, whose length is at offset 28. With a
    // header at 1000 and an 8-byte name the search resumes at 1054; find() then steps over any
    // extra field or comment. The bound of 46 also covers the four bytes that u16 reads at offset
    // 28.
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string_view::npos && at + 46 <= zip.size();
         at = zip.find("PK\x01\x02", at + 46 + u16(at + 28))) {
        total += u32(at + 24);
    }
    return total;
}

// One read into a string of the file's size, as a peer reads its input: a stream copy would
// touch three times the input and charge that to our child's figures.
std::string read_file(const std::string& path) {
    // An unopenable file and an empty one both give an empty string; a read error midway gives the
    // bytes read until then.
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info {};
    // The size is only a hint for the allocation. The loop below reads to end of file, so a file
    // that reports size 0 or grows meanwhile is still read.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late failure such as a full disk shows in the stream state
    // tested next.
    out.close();
    return static_cast<bool>(out);
}

std::string build_corpus(const std::vector<std::string>& files, std::size_t target, std::size_t first) {
    std::vector<std::string> texts;
    for (const std::string& file : files) {
        std::string text = read_file(file);
        if (!text.empty()) texts.push_back(std::move(text));
    }
    std::string corpus;
    // Must come before the loop, which takes a remainder by texts.size().
    if (texts.empty()) return corpus;
    // The spare megabyte leaves room for the last file, which is appended whole and so may run
    // past the target.
    corpus.reserve(target + 1024 * 1024);
    // The index counts the non-empty texts, not the files passed in, and wraps: with 3 texts and
    // first = 5 the order is 2, 0, 1, 2 and so on. The separator alone makes the corpus grow, so
    // the loop ends.
    for (std::size_t i = first % texts.size(); corpus.size() < target; i = (i + 1) % texts.size()) {
        corpus += texts[i];
        corpus += "\n\n";
    }
    return corpus;
}

std::string temp_path(const std::string& stem) {
    // Together with the pid, the counter keeps paths distinct within and between running
    // processes: stem "out" in process 1234 gives varne_bench_out_1234_0, then a name ending in _1
    // on the next call. No file is created here.
    static int counter = 0;
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    path += "/varne_bench_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    return path;
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double megabytes(double bytes) { return bytes / 1e6; }

double convert_cpu(const std::string& input, const char* from, const char* to, std::string* output) {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    uint8_t* out = nullptr;
    size_t len = 0;
    const double start = cpu_seconds_self();
    const int32_t rc =
        varne_convert(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &options, &out, &len);
    const double cpu = cpu_seconds_self() - start;
    // CPU time cannot be negative, so -1 is distinct from a very fast conversion that measures as
    // 0.
    if (rc != VARNE_STATUS_OK) {
        std::fprintf(stderr, "varne %s -> %s failed (%d): %s\n", from, to, rc, varne_last_error());
        return -1;
    }
    // The copy is made after the clock has stopped, so it is not charged to the conversion, and
    // before varne_free releases the buffer.
    if (output != nullptr) output->assign(reinterpret_cast<const char*>(out), len);
    varne_free(out, len);
    return cpu;
}

// ---- The spawner --------------------------------------------------------------------------
//
// Request: a 4-byte length, then NUL-separated fields: "varne" PATH FROM TO, "exec" PATH ARGV...,
// or "empty". Reply: one Reply record.

namespace {

// Sent through the pipe as raw bytes. That works because both ends are forks of one program and
// share its layout.
struct Reply {
    int ok;
    int exit_code;
    rusage usage;
    uint64_t output_bytes;
};

// The spawner gets its copy of both limits at fork, so setting them later in the parent does not
// reach the children.
int child_cpu_limit = 0;
std::size_t child_memory_limit_mb = 0;
int request_fd = -1;
int reply_fd = -1;
pid_t spawner_pid = -1;

// A pipe may accept only part of the data, so this continues from where the last write stopped and
// retries after a signal.
bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// End of file before `size` bytes counts as failure, which is how a closed pipe is noticed.
bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// In the grandchild: read the file, convert once, send the output size through `fd` (of a
// package, with the parts it expands to).
[[noreturn]] void child_convert(const std::string& path, const std::string& from, const std::string& to, int fd) {
    const std::string input = read_file(path);
    ConvertOptions options{};
    options.from = from.c_str();
    options.to = to.c_str();
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t rc =
        varne_convert(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &options, &out, &len);
    // The prefix test accepts any target name that starts with "epub".
    const bool package = to == "docx" || to == "odt" || to.rfind("epub", 0) == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(out), len);
    // Packages are compressed, so the archive's own length is increased by the expanded size of
    // its entries: a 10 kB archive holding 60 kB of parts reports 70 kB.
    const uint64_t size = len + (package && rc == VARNE_STATUS_OK ? static_cast<uint64_t>(expanded_zip_size(bytes)) : 0);
    write_all(fd, &size, sizeof size);
    // The result code after a failure, so that refusals can be told from crashes and limits.
    _exit(rc == VARNE_STATUS_OK ? 0 : rc > 0 && rc < 100 ? static_cast<int>(rc) : 100);
}

[[noreturn]] void child_exec(const std::string& path, const std::vector<std::string>& argv) {
    const int in = ::open(path.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    // 127 is what a shell reports for a command it could not run; the same code is used below when
    // execvp returns.
    if (in < 0 || null < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(null, 1);
    // The pointers refer to strings owned by `argv`, which stays alive until the exec. execvp
    // needs the closing null.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
}

// Runs one child to its end and collects its figures. `fields` always has a first element, since
// split() returns at least one.
Reply serve(const std::vector<std::string>& fields) {
    Reply reply{};
    int size_pipe[2] = {-1, -1};
    if (fields[0] == "varne" && ::pipe(size_pipe) != 0) return reply;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set after the fork, so the limits bind the measured child and not the spawner. They
        // survive an exec and so hold for peers too.
        if (child_cpu_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(child_cpu_limit), static_cast<rlim_t>(child_cpu_limit)};
            ::setrlimit(RLIMIT_CPU, &limit);
        }
        if (child_memory_limit_mb > 0) {
            const auto bytes = static_cast<rlim_t>(child_memory_limit_mb) * 1024 * 1024;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // Both helpers leave through _exit or exec and never return; "empty" falls through to the
        // plain exit.
        if (fields[0] == "varne") child_convert(fields[1], fields[2], fields[3], size_pipe[1]);
        if (fields[0] == "exec") child_exec(fields[1], std::vector<std::string>(fields.begin() + 2, fields.end()));
        _exit(0);
    }
    int status = 0;
    // wait4 gives the usage of this one child, where getrusage(RUSAGE_CHILDREN) would mix in the
    // earlier ones. A child ended by a signal, as when it exceeds its CPU limit, gets exit code
    // -1.
    if (pid > 0 && ::wait4(pid, &status, 0, &reply.usage) == pid) {
        reply.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        reply.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The spawner's write end has to be closed before reading: otherwise a child that died without
    // sending its size would leave the read waiting forever. Waiting for the child first is fine,
    // as eight bytes fit in the pipe's buffer.
    if (size_pipe[0] >= 0) {
        ::close(size_pipe[1]);
        uint64_t bytes = 0;
        if (read_all(size_pipe[0], &bytes, sizeof bytes)) reply.output_bytes = bytes;
        ::close(size_pipe[0]);
    }
    return reply;
}

[[noreturn]] void spawner_loop(int in, int out) {
    for (;;) {
        uint32_t length = 0;
        // End of file here is the normal way out: stop_spawner() closes the request pipe.
        if (!read_all(in, &length, sizeof length)) _exit(0);
        std::string bytes(length, '\0');
        if (!read_all(in, bytes.data(), length)) _exit(0);
        const Reply reply = serve(split(bytes, '\0'));
        if (!write_all(out, &reply, sizeof reply)) _exit(0);
    }
}

// Sends one request and blocks until its reply arrives. Without a running spawner, or when a pipe
// fails, the default result comes back, with ok false and exit code -1.
ChildResult ask(const std::vector<std::string>& fields) {
    ChildResult result;
    if (spawner_pid <= 0) return result;
    std::string bytes;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The separator goes between fields only: "varne", "a.md", "gfm", "html" make 16 + 3 = 19
        // bytes. A field must not contain a NUL itself.
        if (i > 0) bytes += '\0';
        bytes += fields[i];
    }
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    Reply reply{};
    if (!write_all(request_fd, &length, sizeof length) || !write_all(request_fd, bytes.data(), bytes.size()) ||
        !read_all(reply_fd, &reply, sizeof reply)) {
        return result;
    }
    result.ok = reply.ok != 0;
    result.exit_code = reply.exit_code;
    result.cpu = cpu_seconds(reply.usage);
    result.maxrss_bytes = static_cast<double>(reply.usage.ru_maxrss) * 1024.0;  // Linux: kilobytes
    result.output_bytes = reply.output_bytes;
    return result;
}

}  // namespace

void start_spawner() {
    int to_spawner[2];
    int from_spawner[2];
    if (::pipe(to_spawner) != 0 || ::pipe(from_spawner) != 0) return;
    // Flushes stdio before the fork, so that the child does not inherit pending output that could
    // be written twice.
    std::fflush(nullptr);
    spawner_pid = ::fork();
    // Each side closes the ends it does not use. If the spawner kept the write end of its own
    // request pipe, it would never see end of file and could not be stopped.
    if (spawner_pid == 0) {
        ::close(to_spawner[1]);
        ::close(from_spawner[0]);
        spawner_loop(to_spawner[0], from_spawner[1]);
    }
    ::close(to_spawner[0]);
    ::close(from_spawner[1]);
    request_fd = to_spawner[1];
    reply_fd = from_spawner[0];
}

void set_child_cpu_limit(int seconds) { child_cpu_limit = seconds; }

void set_child_memory_limit(std::size_t megabytes) { child_memory_limit_mb = megabytes; }

// The request pipe is closed before the wait, because that is what makes the spawner exit.
// Resetting the pid makes a second call do nothing and later requests fail at once.
void stop_spawner() {
    if (spawner_pid <= 0) return;
    ::close(request_fd);
    ::close(reply_fd);
    ::waitpid(spawner_pid, nullptr, 0);
    spawner_pid = -1;
}

ChildResult measure_varne(const std::string& path, const std::string& from, const std::string& to) {
    return ask({"varne", path, from, to});
}

ChildResult measure_program(const std::vector<std::string>& argv, const std::string& path) {
    // The path comes before the arguments, as serve() takes field 1 as the input and everything
    // from field 2 on as the command.
    std::vector<std::string> fields = {"exec", path};
    fields.insert(fields.end(), argv.begin(), argv.end());
    return ask(fields);
}

ChildResult measure_empty() { return ask({"empty"}); }

// An empty command means that the format has no peer. The extensions are off in cmark-gfm unless
// named, and --unsafe makes both programs pass raw HTML through instead of omitting it.
std::vector<std::string> peer_command(const std::string& from) {
    if (from == "gfm") {
        return {"cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist", "--unsafe"};
    }
    if (from == "commonmark") return {"cmark", "--unsafe"};
    return {};
}

// Matches the first word of peer_command() for the same format, so the two must be changed
// together.
std::string peer_name(const std::string& from) {
    if (from == "gfm") return "cmark-gfm";
    if (from == "commonmark") return "cmark";
    return "";
}

bool program_exists(const std::string& name) {
    // "command -v" is built into the shell, which std::system supplies; its status is 0 when the
    // name resolves.
    const std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// ---- Figures --------------------------------------------------------------------------------

void Figures::set(const std::string& key, double value) {
    // An existing key keeps its place and only its value changes, so saved files stay in order of
    // first insertion.
    for (auto& [k, v] : values) {
        if (k == key) {
            v = value;
            return;
        }
    }
    values.emplace_back(key, value);
}

// The pointer leads into `values`, so a later set() that adds a key may invalidate it.
const double* Figures::find(const std::string& key) const {
    for (const auto& [k, v] : values) {
        if (k == key) return &v;
    }
    return nullptr;
}

bool save_figures(const Figures& figures, const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    out << "{\n";
    for (std::size_t i = 0; i < figures.values.size(); ++i) {
        char number[64];
        // Six significant digits are kept: 1234567.8 is saved as 1.23457e+06, so a reloaded figure
        // can differ slightly from the one measured.
        std::snprintf(number, sizeof number, "%.6g", figures.values[i].second);
        out << "  \"" << figures.values[i].first << "\": " << number << (i + 1 < figures.values.size() ? ",\n" : "\n");
    }
    out << "}\n";
    return static_cast<bool>(out);
}

// Reads what save_figures writes: "key": number pairs (keys hold no quotes or escapes).
Figures load_figures(const std::string& path) {
    Figures figures;
    const std::string text = read_file(path);
    std::size_t pos = 0;
    while ((pos = text.find('"', pos)) != std::string::npos) {
        const std::size_t end = text.find('"', pos + 1);
        if (end == std::string::npos) break;
        const std::string key = text.substr(pos + 1, end - pos - 1);
        std::size_t colon = text.find_first_not_of(" \t\r\n", end + 1);
        // Resumes after the closing quote when no colon follows, so a stray string is passed over.
        pos = end + 1;
        if (colon == std::string::npos || text[colon] != ':') continue;
        const char* start = text.c_str() + colon + 1;
        char* stop = nullptr;
        const double value = std::strtod(start, &stop);
        if (stop != start) figures.set(key, value);
        // strtod leaves `stop` at the first character after the number, or at `start` if there was
        // none, so the scan continues past the value either way.
        pos = static_cast<std::size_t>(stop - text.c_str());
    }
    return figures;
}

std::vector<double> parse_number_list(const std::string& text) {
    std::vector<double> out;
    for (const std::string& part : split(text, ',')) {
        // Empty parts are dropped, so "1,,10" gives {1, 10}; text that is not a number becomes 0
        // through atof.
        if (!part.empty()) out.push_back(std::atof(part.c_str()));
    }
    return out;
}

// Keeps empty fields: "a,,b" gives "a", "", "b", and an empty text gives one empty field.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace bench
