// The helper program, started for real as a child of this test: parent check, command line,
// messages on its standard output, log lines on its standard error, exit statuses, SIGTERM and the
// parent's death during a conversion with child processes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, the same as an empty file. procState
// relies on this: a process that is gone gives no text, hence no state.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The stream is a temporary, so it is flushed and closed before chmod runs and before a caller
// starts the written program. The mode is set by chmod instead of at creation, so the umask does
// not trim it (0666 stays 0666) and a file that was already there gets it too.
void put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// readlink adds no terminating zero, so the string is built from the returned length. The result
// is the path the helper has to find for its parent when a test starts it directly; a failure
// gives an empty string.
std::string selfExecutable() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Each group of up to three bytes is packed into 24 bits and written as four characters of 6 bits.
// A group of n bytes needs n + 1 characters and is filled up with "=": the 7 bytes of {"q":1} make
// two full groups and one of a single byte, so the text ends in "==".
std::string base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned v = 0;
        // Missing bytes of a short last group count as zero. The cast to unsigned char keeps a
        // byte above 127 from being sign-extended over the bits already collected.
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// Polls until the condition holds and returns at the first true. The condition may therefore have
// a side effect that works once, as in finish, where the successful waitpid also reaps the child.
// With 5 ms between polls the limit is at least 60 seconds.
bool waitFor(const std::function<bool()>& condition) {
    // A bound on the number of polls against hangs, not a speed check.
    constexpr int kMaxPolls = 12000;
    for (int poll = 0; poll < kMaxPolls; ++poll) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, for a condition that became true during it.
    return condition();
}

// Process state from /proc: the parent id and the state letter, or none when the process is gone.
struct ProcState {
    pid_t parent;
    char state;
};
// The line in /proc reads "pid (name) state parent ...", and the name may itself hold spaces and
// parentheses, so the search is for the last ")". In "42 (sleep) S 17 1" that is index 9, which
// puts the state at 11 and the parent id at 13; atoi stops at the space after it.
std::optional<ProcState> procState(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // Covers an empty text from a process that has just gone as well as one cut short, before the
    // fixed offsets are used.
    if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    return ProcState{static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)), stat[close + 2]};
}

// A process that has ended (reaped, or a zombie waiting for its reaper).
bool ended(pid_t pid) {
    // Works for processes that are not children of this test, such as ffmpeg and its own children,
    // on which waitpid cannot be used.
    const auto s = procState(pid);
    return !s || s->state == 'Z' || s->state == 'X';
}

// Every live process below `root` in the process tree.
std::set<pid_t> descendantsOf(pid_t root) {
    // One pass over /proc records who is whose child, then a walk from the root collects the tree.
    // The pass is not a snapshot of a single moment: processes may start or end during it, so
    // callers poll until the result is the one they expect.
    std::multimap<pid_t, pid_t> childrenOf;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            // atoi gives 0 for entries that are not processes, such as "self" or "meminfo", and
            // the next line skips them.
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            // Zombies are left out, so callers can compare the size of the result with the number
            // of processes they expect to be running.
            if (const auto s = procState(pid); s && s->state != 'Z') childrenOf.emplace(s->parent, pid);
        }
        ::closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t p = pending.back();
        pending.pop_back();
        // A process is queued when the set first takes it, so each is expanded once and the loop
        // ends whatever the collected pairs look like. The root itself is a starting point and not
        // a child found here.
        for (auto [it, end] = childrenOf.equal_range(p); it != end; ++it)
            if (found.insert(it->second).second) pending.push_back(it->second);
    }
    return found;
}

// The name changes with exec: a script that ends in "exec sleep 300" shows as "sleep" once the
// exec has happened. The conversion tests use this to see that the script got that far.
std::string commandOf(pid_t pid) {
    std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// A scratch folder that holds a copy of the helper (its "bundle"): the helper reads its settings
// and finds ffmpeg next to its own executable.
struct Bundle {
    std::string dir;

    // mkdtemp replaces the X characters inside the string it is given, so the pattern holds the
    // real name afterwards. The helper is copied with mode 0755 because the new file has to be
    // executable.
    Bundle() {
        std::string pattern = ::testing::TempDir() + "ostrel_helper_XXXXXX";
        dir = ::mkdtemp(pattern.data()) ? pattern : "";
        put(helper(), slurp(OSTREL_HELPER), 0755);
    }
    // The output files of the helpers lie in this folder too, so they go with it. finish reads
    // them into strings, which stay usable after the bundle is gone.
    ~Bundle() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }
    std::string helper() const { return dir + "/ostrel-helper"; }

    // The mode can be given because the helper also judges the file by its permissions: one test
    // writes valid settings with 0666 and expects a refusal.
    void settings(const std::string& text, mode_t mode = 0644) const { put(*this / "ostrel-helper.json", text, mode); }
    // The entries the tests use are absolute paths of programs or "sha256:" followed by the digest
    // of a program's contents.
    void allow(const std::vector<std::string>& parents) const {
        settings(json{{"allowedParents", parents}}.dump());
    }
    // Fits helpers that a test forks itself, and also those forked by a forked copy of the test,
    // since both run the same executable.
    void allowThisProgram() const { allow({selfExecutable()}); }
    // Puts the shell line in front, so callers pass just the body of the script. A mode without
    // execute permission gives a file that exists and cannot be run.
    void ffmpeg(const std::string& script, mode_t mode = 0755) const { put(*this / "ffmpeg", "#!/bin/sh\n" + script, mode); }
    // The names in the folder, hidden ones included.
    std::set<std::string> entries() const {
        // A sorted set makes two listings comparable whatever order readdir gives the names in.
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

// Leaves out the files that hold the helpers' output.
std::set<std::string> withoutRuns(std::set<std::string> names) {
    // Matches any name that begins with "run", as the default output files do, so a fixture whose
    // name began that way would drop out of the before and after comparisons. erase returns the
    // next position, which keeps the loop valid while it removes entries.
    for (auto it = names.begin(); it != names.end();) it = it->rfind("run", 0) == 0 ? names.erase(it) : std::next(it);
    return names;
}

// The handle of a helper that may still be running. It has to be passed to finish once, which
// reaps the process.
struct Started {
    pid_t pid = -1;
    // Paths of the output files, so a test can look into them while the helper runs.
    std::string out, err;
};

struct Finished {
    int status = -1;  // the exit status, -1 when the helper did not exit normally
    // The contents of the output files, read after the helper has ended.
    std::string out, err;
};

struct Launch {
    // Left empty, the helper stays in the directory of the test process.
    std::string cwd;
    std::vector<std::string> env;  // NAME=value, added to this process's environment
    bool combined = false;         // standard output and error into one file
    std::string viaShell;          // started by this shell (as its child), not by the test
    std::string name;              // base name of the output files; "runN" by default
};

// Starts the helper as a child of the calling process, its output going to files.
Started start(const Bundle& bundle, const Args& args, const Launch& launch = {}) {
    // Counts over all bundles of this process, and advances just when the caller gives no name of
    // its own.
    static int counter = 0;
    Started s;
    const std::string base = bundle / (launch.name.empty() ? "run" + std::to_string(++counter) : launch.name);
    s.out = base + ".out";
    s.err = launch.combined ? s.out : base + ".err";
    std::vector<std::string> argv;
    // The helper's path becomes $0 and its arguments "$@", so nothing needs quoting. The "exit $?"
    // after the command matters: a shell may replace itself with the last command of its script,
    // and then the helper's parent would be the test and not the shell. It also passes the
    // helper's status on.
    if (!launch.viaShell.empty()) argv = {launch.viaShell, "-c", "\"$0\" \"$@\"; exit $?"};
    argv.push_back(bundle.helper());
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers refer to the strings in argv, which must not change from here on. execv needs
    // the null pointer at the end.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    s.pid = ::fork();
    // The child does its own redirection and ends in execv or _exit, so it never returns into the
    // test framework. The statuses 121 for a failed chdir and 127 for a failed exec differ from
    // the 0, 1 and 2 the tests expect of the helper.
    if (s.pid == 0) {
        const int out = ::open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // In combined mode both streams share one open file and so one write position, which keeps
        // the output in the order it was written. Opened twice, each would start at offset 0 and
        // overwrite the other.
        const int err = launch.combined ? out : ::open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(121);
        // putenv keeps the pointer and makes no copy; the strings belong to `launch` and last
        // until the exec. As this runs in the child, the environment of the test stays as it is.
        for (const std::string& e : launch.env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return s;
}

// Waits for a helper (a child of this process) to end.
Finished finish(const Started& s) {
    Finished f;
    int status = 0;
    // With WNOHANG the call gives 0 while the helper runs and its pid once it has ended. The
    // helper must be a child of this process by then, which in the parent-death test it becomes by
    // adoption.
    const bool exited = waitFor([&] { return ::waitpid(s.pid, &status, WNOHANG) == s.pid; });
    // A helper that hangs is killed and reaped here, so the test fails without leaving the process
    // behind. Its status then stays -1.
    if (!exited) {
        ADD_FAILURE() << "the helper did not end";
        ::kill(s.pid, SIGKILL);
        ::waitpid(s.pid, &status, 0);
    }
    // A helper ended by a signal has no exit status and keeps the -1. The tests use this to tell a
    // handled signal (status 0) from a fatal one.
    if (WIFEXITED(status)) f.status = WEXITSTATUS(status);
    f.out = slurp(s.out);
    f.err = slurp(s.err);
    return f;
}

// For tests that need nothing between the start and the end of the helper.
Finished run(const Bundle& bundle, const Args& args, const Launch& launch = {}) {
    return finish(start(bundle, args, launch));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(text.substr(start, nl - start));
    // A last line without its line feed is marked instead of accepted or dropped: "a\nb" gives "a"
    // and "b<no line feed>". The mark makes comparisons fail, and a JSON message that carries it
    // no longer parses.
    if (start < text.size()) result.push_back(text.substr(start) + "<no line feed>");
    return result;
}

// The messages on the helper's standard output; every line must be one JSON object.
std::vector<json> messages(const std::string& out) {
    std::vector<json> result;
    for (const std::string& line : lines(out)) {
        // Exceptions are switched off, so a line that is not JSON gives a discarded value. That
        // fails the check below and still goes into the result, which keeps the number of messages
        // right for the comparison.
        json j = json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << "not a message line: " << line;
        result.push_back(std::move(j));
    }
    return result;
}

// The form of an error met before a conversion starts: the two last fields are present and null. A
// failed conversion fills them with "ConversionError" and a code.
json errorMessage(const std::string& message) {
    return json{{"type", "error"}, {"message", message}, {"errorType", nullptr}, {"conversionError", nullptr}};
}

struct LogLine {
    // Stays -1 when the line does not begin with a well-formed time.
    int hour = -1;
    std::string level, category, message;
};

// Splits "[HH:mm:ss.SSS] [LEVEL] [category] message"; fails the test on any other shape.
LogLine parseLogLine(const std::string& line) {
    LogLine l;
    // Checks the bounds itself, so a line that ends too early counts as having no digits there.
    auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    // In "[14:05:09.123] [DEBUG] ..." the hour is at 1, the minute at 4, the second at 7, the
    // milliseconds at 10, and the level begins at 16. The length test comes first, because the
    // direct index accesses after it depend on it.
    const bool timeOk = line.size() > 16 && line[0] == '[' && digits(1, 2) && line[3] == ':' && digits(4, 2) &&
                        line[6] == ':' && digits(7, 2) && line[9] == '.' && digits(10, 3) &&
                        line.compare(13, 3, "] [") == 0;
    EXPECT_TRUE(timeOk) << "log line: " << line;
    if (!timeOk) return l;
    l.hour = std::stoi(line.substr(1, 2));
    EXPECT_LE(std::stoi(line.substr(4, 2)), 59);
    // In "[14:05:09.123] [DEBUG] [conversion] x" the level ends at 21, the category runs from 24
    // to 34, and the message starts at 36. The first "] " after the category ends it, so the
    // message may hold brackets of its own.
    const size_t levelEnd = line.find("] [", 16);
    // A level without an end passes its npos on, so the one check below covers both separators.
    const size_t categoryEnd = levelEnd == std::string::npos ? levelEnd : line.find("] ", levelEnd + 3);
    EXPECT_NE(categoryEnd, std::string::npos) << "log line: " << line;
    if (categoryEnd == std::string::npos) return l;
    l.level = line.substr(16, levelEnd - 16);
    l.category = line.substr(levelEnd + 3, categoryEnd - levelEnd - 3);
    l.message = line.substr(categoryEnd + 2);
    return l;
}

std::vector<LogLine> logLines(const std::string& err) {
    std::vector<LogLine> result;
    for (const std::string& line : lines(err)) result.push_back(parseLogLine(line));
    return result;
}

// The two debug lines every allowed start writes before it reads its command line.
std::vector<std::string> startLines(const Bundle& bundle, const std::string& ffmpegState = "exists: false, executable: false") {
    // The default text fits a bundle without an ffmpeg file. The order counts: tests take element
    // 1 for the ffmpeg line.
    return {"Helper bundle: " + bundle.dir, "Resolved ffmpeg binary: " + (bundle / "ffmpeg") + " (" + ffmpegState + ")"};
}

// Also demands that each line is a DEBUG line of the "conversion" category, so it suits runs that
// log no error.
std::vector<std::string> debugMessages(const std::string& err) {
    std::vector<std::string> result;
    for (const LogLine& l : logLines(err)) {
        EXPECT_EQ(l.level, "DEBUG");
        EXPECT_EQ(l.category, "conversion");
        result.push_back(l.message);
    }
    return result;
}

// The converter identifier is at index 1, which some tests replace or read back. Flags added at
// the end override these, because the later value of a flag counts.
Args copyArgs(const std::string& source = "in.md", const std::string& output = "out.md") {
    return {"--converter-id", "file-copy", "--source", source, "--source-format", "md",
            "--output", output, "--target-format", "md"};
}

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stand-in for ffmpeg: records its arguments and copies its input to its output.
const char kCopyingFfmpeg[] = R"(printf '%s\n' "$@" > "$(dirname "$0")/ffmpeg-args"
for a; do case $previous in -i) input=${a#file:};; esac; previous=$a; done
cp "$input" "${previous#file:}"
)";

// ---- The parent check ----

TEST(HelperParent, RefusedParentWritesOneLineAndExitsTwo) {
    // The lambdas below hold this by reference, so it has to be declared before the cases and
    // outlive them.
    const std::string self = selfExecutable();
    struct Case {
        const char* name;
        std::function<void(const Bundle&)> setUp;
        std::string viaShell;
    };
    // Where a setup is wrong in a single respect, it still names this program as allowed, so the
    // refusal can come from that one respect alone: the short team identifier, the mode 0666, the
    // link or the shell in between.
    const std::vector<Case> cases = {
        {"no settings file", [](const Bundle&) {}, ""},
        {"another program allowed", [](const Bundle& b) { b.allow({"/usr/bin/true"}); }, ""},
        {"a digest of other contents",
         [](const Bundle& b) { b.allow({"sha256:" + std::string(64, 'a')}); }, ""},
        {"malformed settings", [](const Bundle& b) { b.settings("{\"allowedParents\": [\"/x\""); }, ""},
        {"a relative path", [](const Bundle& b) { b.allow({"test_helper"}); }, ""},
        {"a team identifier of the wrong width",
         [&](const Bundle& b) { b.settings(json{{"teamIdentifier", "SHORT"}, {"allowedParents", {self}}}.dump()); }, ""},
        {"settings others may change",
         [&](const Bundle& b) { b.settings(json{{"allowedParents", {self}}}.dump(), 0666); }, ""},
        {"settings behind a symbolic link",
         [&](const Bundle& b) {
             // The contents are valid and allow this program; what makes the helper refuse them is
             // that it reaches them through a link. ASSERT_EQ leaves just this lambda when it
             // fails, and the case then goes on.
             put(b / "elsewhere.json", json{{"allowedParents", {self}}}.dump());
             ASSERT_EQ(::symlink((b / "elsewhere.json").c_str(), (b / "ostrel-helper.json").c_str()), 0);
         },
         ""},
        // This program is allowed, but the helper's parent is a shell.
        {"started by another program", [](const Bundle& b) { b.allowThisProgram(); }, "/bin/sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no settings file of an earlier case is found.
        Bundle bundle;
        c.setUp(bundle);
        Launch launch;
        launch.viaShell = c.viaShell;
        const Finished f = run(bundle, copyArgs(), launch);
        // Status 2 belongs to this refusal; bad arguments and failed conversions give 1. The exact
        // text of standard error also shows that none of the start's debug lines are written
        // before the check has passed.
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.err, "Parent process validation failed\n");
        EXPECT_EQ(f.out, "");
    }
}

TEST(HelperParent, AllowedByPathOrByDigest) {
    // sha256sum prints the 64 hexadecimal digits first and the file name after them, so reading 64
    // characters takes the digest alone. The array has 65 zeroed elements, which leaves the
    // terminator in place.
    FILE* p = ::popen(("sha256sum '" + selfExecutable() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char digest[65] = {};
    ASSERT_EQ(std::fread(digest, 1, 64, p), 64u);
    ::pclose(p);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Three ways to match: by path, by digest after an entry that does not match, and by a digest
    // in capitals. The second shows that the search goes on past the first entry, the third that
    // letter case in the digest does not matter.
    const std::vector<std::vector<std::string>> allowLists = {
        {selfExecutable()},
        {"/usr/bin/true", std::string("sha256:") + digest},
        {"sha256:" + upper},
    };
    for (const auto& allowed : allowLists) {
        SCOPED_TRACE(allowed.back());
        Bundle bundle;
        bundle.allow(allowed);
        // Started with no arguments by an allowed parent.
        const Finished f = run(bundle, {});
        // Status 1 with "Invalid arguments" is the proof of admission here: the helper passed the
        // parent check, which would have given 2, and then found an empty command line.
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(messages(f.out), std::vector<json>{errorMessage("Invalid arguments")});
        EXPECT_EQ(debugMessages(f.err), startLines(bundle));
    }
}

// ---- The command line ----

TEST(HelperCommandLine, IncompleteOrUnknownFormatsAreInvalidArguments) {
    // Missing flags, flags without a value and unknown format identifiers all end in the same
    // message, which does not say which argument was wrong.
    const std::vector<Args> cases = {
        {},
        {"hello", "world"},
        // The converter identifier takes "--source" as its value; "in.md" is then skipped.
        {"--converter-id", "--source", "in.md"},
        // A required flag last, without a value.
        {"--converter-id", "file-copy", "--source", "in.md", "--source-format", "md", "--output", "out.md",
         "--target-format"},
        // Flag and value joined by "=" are one unknown word.
        {"--converter-id", "file-copy", "--source=in.md", "--source-format", "md", "--output", "out.md",
         "--target-format", "md"},
        {"--converter-id", "file-copy", "--source", "in.md", "--source-format", "md", "--target-format", "md"},
        // Format identifiers are compared exactly.
        {"--converter-id", "file-copy", "--source", "in.md", "--source-format", "MD", "--output", "out.md",
         "--target-format", "md"},
        {"--converter-id", "file-copy", "--source", "in.md", "--source-format", "md", "--output", "out.md",
         "--target-format", "markdown"},
    };
    // None of these cases reaches a conversion, so they can share one bundle.
    Bundle bundle;
    bundle.allowThisProgram();
    for (const Args& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Finished f = run(bundle, args);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(messages(f.out), std::vector<json>{errorMessage("Invalid arguments")});
        // No log line beyond the two of every start.
        EXPECT_EQ(debugMessages(f.err), startLines(bundle));
    }
}

TEST(HelperCommandLine, UnknownConverter) {
    // The message repeats the identifier exactly as given, so an empty one leaves the text ending
    // in a space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"File-Copy", "Unknown converter: File-Copy"},  // identifiers are compared exactly
        {"--qos", "Unknown converter: --qos"},          // a value may look like a flag
        {"", "Unknown converter: "},
    };
    Bundle bundle;
    bundle.allowThisProgram();
    for (const auto& [id, message] : cases) {
        SCOPED_TRACE(id);
        Args args = copyArgs();
        // Index 1 is the value after "--converter-id" in copyArgs.
        args[1] = id;
        const Finished f = run(bundle, args);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(messages(f.out), std::vector<json>{errorMessage(message)});
        // Just the two lines of the start: an unknown converter is reported before the "Helper
        // config parsed" line and without an ERROR line.
        EXPECT_EQ(debugMessages(f.err), startLines(bundle));
    }
}

TEST(HelperCommandLine, SummaryLineShowsTheParsedConfiguration) {
    // What the summary shows when none of the optional flags has a usable value. Cases that end in
    // it show that a bad value is replaced by the default and not reported as an error.
    const std::string kDefaults = "threadCount=4, qos=userInitiated, hasSettings=false";
    struct Case {
        // Appended to the full arguments of copyArgs, so a flag given here a second time overrides
        // the first.
        Args extra;
        std::string summaryTail;  // after "Helper config parsed: converter=file-copy, "
    };
    // Holds one value each of the types string, integer, boolean and fraction, and counts as
    // settings.
    const std::string settings = base64(R"({"quality":"high","width":640,"fast":true,"ratio":0.5})");
    // The same text with a line feed after the eighth character; the helper then treats the value
    // as no settings at all.
    std::string wrapped = settings;
    wrapped.insert(8, "\n");
    // The base for two bad variants: with its two "=" cut off, and with four more added. Both have
    // to be refused, so the padding must be exact.
    const std::string padded = base64(R"({"q":1})");  // ends in two "="
    // Thread counts are signed 64-bit numbers: 9223372036854775807 is taken, and one more falls
    // back to 4. For --qos an unknown later value also resets an earlier good one, so "utility"
    // followed by "background" shows userInitiated.
    const std::vector<Case> cases = {
        {{}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", "+8"}, "source=in.md, md->md, threadCount=8, qos=userInitiated, hasSettings=false"},
        {{"--thread-count", "-3"}, "source=in.md, md->md, threadCount=-3, qos=userInitiated, hasSettings=false"},
        {{"--thread-count", "0"}, "source=in.md, md->md, threadCount=0, qos=userInitiated, hasSettings=false"},
        {{"--thread-count", "9223372036854775807"},
         "source=in.md, md->md, threadCount=9223372036854775807, qos=userInitiated, hasSettings=false"},
        {{"--thread-count", "-9223372036854775808"},
         "source=in.md, md->md, threadCount=-9223372036854775808, qos=userInitiated, hasSettings=false"},
        {{"--thread-count", "9223372036854775808"}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", "eight"}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", ""}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", "-"}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", "+-3"}, "source=in.md, md->md, " + kDefaults},
        {{"--thread-count", "8 "}, "source=in.md, md->md, " + kDefaults},
        // A bad value resets an earlier good one.
        {{"--thread-count", "8", "--thread-count", "x"}, "source=in.md, md->md, " + kDefaults},
        {{"--qos", "utility"}, "source=in.md, md->md, threadCount=4, qos=utility, hasSettings=false"},
        {{"--qos", "Utility"}, "source=in.md, md->md, " + kDefaults},
        {{"--qos", "utility", "--qos", "background"}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", settings}, "source=in.md, md->md, threadCount=4, qos=userInitiated, hasSettings=true"},
        {{"--settings", "not base64!"}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", wrapped}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", padded}, "source=in.md, md->md, threadCount=4, qos=userInitiated, hasSettings=true"},
        {{"--settings", padded.substr(0, padded.size() - 2)}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", padded + "===="}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", base64("quality=high")}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", base64("{}")}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", base64("[1,2]")}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", base64(R"({"a":null})")}, "source=in.md, md->md, " + kDefaults},
        {{"--settings", ""}, "source=in.md, md->md, " + kDefaults},
        // --videotoolbox is not part of the summary; an unknown value is not an error.
        {{"--videotoolbox", "sometimes"}, "source=in.md, md->md, " + kDefaults},
        // The later value of a flag counts; the summary shows the source's last component only.
        {{"--source", "sub/dir/other.md"}, "source=other.md, md->md, " + kDefaults},
        {{"--source", "/"}, "source=/, md->md, " + kDefaults},
        {{"--source-format", "txt", "--target-format", "txt"}, "source=in.md, txt->txt, " + kDefaults},
        {{"unknown", "--thread-count", "2"}, "source=in.md, md->md, threadCount=2, qos=userInitiated, hasSettings=false"},
    };
    Bundle bundle;
    bundle.allowThisProgram();
    put(bundle / "in.md", "text\n");
    Launch inBundle;
    // The source and output names are relative, so the helper has to run inside the bundle to find
    // in.md and to leave its output there.
    inBundle.cwd = bundle.dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        const Finished f = run(bundle, copyArgs() + c.extra, inBundle);
        const std::vector<LogLine> log = logLines(f.err);
        // Two start lines and the summary must be there before index 2 is used. More may follow,
        // and the exit status is not checked, because some cases name a source that cannot be
        // copied, such as "/", and fail after the summary.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[2].level, "DEBUG");
        EXPECT_EQ(log[2].category, "conversion");
        EXPECT_EQ(log[2].message, "Helper config parsed: converter=file-copy, " + c.summaryTail);
    }
}

// ---- Conversions, messages and log lines ----

TEST(HelperConversion, FileCopyReportsProgressAndCompletes) {
    struct Case {
        size_t size;
        // The expected progress values. The largest case is 5 MiB / 2 = 2.5 MiB, copied as 1, 1
        // and 0.5 MiB, so the fractions are 1/2.5 = 0.4, 2/2.5 = 0.8 and 1.0. An empty file still
        // reports 1.0 once.
        std::vector<double> fractions;
    };
    // The copy goes in chunks of 1 MiB.
    const std::vector<Case> cases = {{0, {1.0}}, {5, {1.0}}, {(5u << 20) / 2, {0.4, 0.8, 1.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bundle bundle;
        bundle.allowThisProgram();
        std::string bytes(c.size, '\0');
        // i * 7 alone repeats after 256 bytes and would make the 1 MiB chunks equal, so a chunk
        // written twice or in the wrong place would go unnoticed. The i / 251 term shifts the
        // pattern: the first chunk starts with 0, the second with 81 (1048576 / 251 = 4177, modulo
        // 256).
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        // A mode other than the usual 0644, so the check on the output below shows that the copy
        // takes over the source's permissions.
        put(bundle / "in.md", bytes, 0640);
        // Relative paths are taken from the current directory.
        Launch inBundle;
        inBundle.cwd = bundle.dir;
        const Finished f = run(bundle, copyArgs("in.md", "out.md") + Args{"--qos", "utility"}, inBundle);
        EXPECT_EQ(f.status, 0);
        std::vector<json> expected;
        for (double fraction : c.fractions) expected.push_back(json{{"type", "progress"}, {"fraction", fraction}});
        expected.push_back(json{{"type", "completed"}});
        // Compares the whole list, so the order, the absence of extra messages and the single
        // "completed" at the end are all checked.
        EXPECT_EQ(messages(f.out), expected);
        EXPECT_EQ(slurp(bundle / "out.md"), bytes);
        struct stat st {};
        ::stat((bundle / "out.md").c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        std::vector<std::string> log = startLines(bundle);
        log.push_back("Helper config parsed: converter=file-copy, source=in.md, md->md, threadCount=4, qos=utility, "
                      "hasSettings=false");
        EXPECT_EQ(debugMessages(f.err), log);
    }
}

TEST(HelperConversion, FailureIsLoggedThenReported) {
    struct Case {
        std::string name;
        Args args;
        std::string code, description;
    };
    Bundle bundle;
    bundle.allowThisProgram();
    put(bundle / "in.md", "new\n");
    // Serves as the output path of the cases with unsupported formats. Its text is compared after
    // each case, as a failed conversion must leave an earlier output alone.
    put(bundle / "kept.html", "earlier output\n");
    // The line feed in the name is deliberate. The log carries it as it is, while in the JSON
    // message it has to be escaped, or the message would break into two lines and fail to parse.
    const std::string missing = bundle / "missing\nfile.md";
    const std::string fifo = bundle / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A source that is no regular file is refused before anything reads it: a FIFO without a
    // writer would keep the reader, the helper's or ffmpeg's, waiting for ever.
    const auto transcode = [&](const std::string& source) {
        // The pair mov to mp4 is one the converter takes, so the refusal is about the source. The
        // bundle has no ffmpeg either, and the expected code is still sourceUnreadable: the source
        // is checked before the tool.
        return Args{"--converter-id", "media-transcode", "--source", source, "--source-format", "mov", "--output",
                    bundle / "out.mp4", "--target-format", "mp4"};
    };
    const std::vector<Case> cases = {
        {"missing source", copyArgs(missing, bundle / "out.md"), "sourceUnreadable",
         "cannot open source file '" + missing + "': No such file or directory"},
        {"a folder as source", copyArgs(bundle.dir, bundle / "out.md"), "sourceUnreadable",
         "source '" + bundle.dir + "' is not a regular file"},
        {"a FIFO as source", copyArgs(fifo, bundle / "out.md"), "sourceUnreadable",
         "source '" + fifo + "' is not a regular file"},
        {"a FIFO as a transcoding's source", transcode(fifo), "sourceUnreadable",
         "source '" + fifo + "' is not a regular file"},
        {"a folder as a transcoding's source", transcode(bundle.dir), "sourceUnreadable",
         "source '" + bundle.dir + "' is not a regular file"},
        {"a transcoding's missing source", transcode(missing), "sourceUnreadable",
         "cannot open source file '" + missing + "': No such file or directory"},
        {"formats differ",
         {"--converter-id", "file-copy", "--source", bundle / "in.md", "--source-format", "md", "--output",
          bundle / "kept.html", "--target-format", "html"},
         "unsupportedFormats", "file-copy cannot convert md to html"},
        {"output in a missing folder", copyArgs(bundle / "in.md", bundle / "nowhere/out.md"), "outputUnwritable",
         "cannot write output file '" + (bundle / "nowhere/out.md") + "': No such file or directory"},
        {"documents are not media",
         {"--converter-id", "media-transcode", "--source", bundle / "in.md", "--source-format", "md", "--output",
          bundle / "kept.html", "--target-format", "mp4"},
         "unsupportedFormats", "media-transcode cannot convert md to mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the bundle is shared and fills up with the output
        // files of the runs.
        const std::set<std::string> before = bundle.entries();
        // Standard output and error in one file show that the log line comes first.
        Launch combined;
        combined.combined = true;
        const Finished f = run(bundle, c.args, combined);
        EXPECT_EQ(f.status, 1);
        // Starts after the time, which differs from run to run. The text is searched for as a
        // whole instead of being split into lines, because a description may contain a line feed.
        const std::string logged = "] [ERROR] [converter:" + c.args[1] + "] Conversion failed: " + c.description + "\n";
        const size_t logAt = f.out.find(logged);
        ASSERT_NE(logAt, std::string::npos) << f.out;
        // What follows the log line must be exactly one message. This proves the order, and that
        // nothing else is written after the error.
        const std::string tail = f.out.substr(logAt + logged.size());
        const json expected = {{"type", "error"},
                               {"message", c.description},
                               {"errorType", "ConversionError"},
                               {"conversionError", {{"code", c.code}}}};
        EXPECT_EQ(messages(tail), std::vector<json>{expected});
        EXPECT_EQ(slurp(bundle / "kept.html"), "earlier output\n");
        // No output and no temporary file is left behind.
        EXPECT_EQ(withoutRuns(bundle.entries()), withoutRuns(before));
    }
}

// The output is renamed into place only over a regular file: a device node or a FIFO is refused
// (and stays what it was), and a symbolic link stays a link whose target gets the output.
TEST(HelperConversion, OutputPathsThatAreNoRegularFile) {
    struct Case {
        std::string name;
        // On false, errno still has to hold the reason, which goes into the skip text.
        std::function<bool(const Bundle&)> setUp;  // false: this machine cannot make the fixture
        std::string converter;                     // "file-copy" or "media-transcode"
        bool refused;
        std::function<void(const Bundle&)> check;  // what the output path and the files around it hold
    };
    auto isFifo = [](const std::string& path) {
        // lstat looks at the path itself, so a link to a FIFO does not count as one. That is how
        // the check notices a path that has been replaced.
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    auto linkTarget = [](const std::string& path) {
        char target[4096];
        // Gives the link's own text, not the resolved path, so a link rewritten to another
        // spelling of the same target would be noticed.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        return n < 0 ? std::string("(no link)") : std::string(target, static_cast<size_t>(n));
    };
    const std::vector<Case> cases = {
        {"a symbolic link",
         [](const Bundle& b) {
             put(b / "target.out", "earlier\n");
             // A relative target is resolved from the folder of the link. The helper runs in
             // another directory here, so resolving it from the current one would miss the file.
             return ::symlink("target.out", (b / "out").c_str()) == 0;
         },
         "file-copy", false,
         [&](const Bundle& b) {
             EXPECT_EQ(linkTarget(b / "out"), "target.out");
             EXPECT_EQ(slurp(b / "target.out"), "new\n");
         }},
        {"links to a link to an absolute path, and to a file not there yet",
         [](const Bundle& b) {
             ::mkdir((b / "sub").c_str(), 0755);
             // The chain goes from out by the relative text "sub/first" to a link in the folder
             // sub, and from there by an absolute path to made.out, which does not exist yet. The
             // output has to be created at the end of the chain with both links unchanged.
             return ::symlink((b / "sub/made.out").c_str(), (b / "sub/first").c_str()) == 0 &&
                    ::symlink("sub/first", (b / "out").c_str()) == 0;
         },
         "file-copy", false,
         [&](const Bundle& b) {
             EXPECT_EQ(linkTarget(b / "out"), "sub/first");
             EXPECT_EQ(linkTarget(b / "sub/first"), b / "sub/made.out");
             EXPECT_EQ(slurp(b / "sub/made.out"), "new\n");
         }},
        {"a FIFO", [](const Bundle& b) { return ::mkfifo((b / "out").c_str(), 0644) == 0; }, "file-copy", true,
         [&](const Bundle& b) { EXPECT_TRUE(isFifo(b / "out")); }},
        {"a link to a FIFO",
         [](const Bundle& b) {
             return ::mkfifo((b / "fifo").c_str(), 0644) == 0 && ::symlink("fifo", (b / "out").c_str()) == 0;
         },
         "file-copy", true,
         [&](const Bundle& b) {
             EXPECT_EQ(linkTarget(b / "out"), "fifo");
             EXPECT_TRUE(isFifo(b / "fifo"));
         }},
        // Refused before ffmpeg is started.
        {"a FIFO for a transcoding", [](const Bundle& b) { return ::mkfifo((b / "out").c_str(), 0644) == 0; },
         "media-transcode", true,
         [&](const Bundle& b) {
             EXPECT_TRUE(isFifo(b / "out"));
             EXPECT_FALSE(b.entries().count("ffmpeg-args"));
         }},
        // A node of the null device, made where this process may make device nodes.
        {"a device node",
         [](const Bundle& b) { return ::mknod((b / "out").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; },
         "file-copy", true,
         [&](const Bundle& b) {
             struct stat st {};
             ASSERT_EQ(::lstat((b / "out").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             // The device number is compared as well, so a node replaced by a different device
             // would be noticed.
             EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
         }},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.allowThisProgram();
        bundle.ffmpeg(kCopyingFfmpeg);
        put(bundle / "in.mp4", "new\n");
        // A fixture that cannot be made does not stop the test: the remaining cases still run, and
        // the skip is reported at the end.
        if (!c.setUp(bundle)) {
            skipped.push_back(c.name + " (" + std::strerror(errno) + ")");
            continue;
        }
        const std::set<std::string> before = bundle.entries();
        // Source and target format are the same because file-copy refuses formats that differ.
        const Finished f = run(bundle, {"--converter-id", c.converter, "--source", bundle / "in.mp4", "--source-format",
                                        "mp4", "--output", bundle / "out", "--target-format", "mp4"});
        if (c.refused) {
            EXPECT_EQ(f.status, 1);
            // The message names the path as it was given, also when that is a link and the FIFO
            // lies behind it.
            const json expected = {{"type", "error"},
                                   {"message", "cannot write output file '" + (bundle / "out") + "': not a regular file"},
                                   {"errorType", "ConversionError"},
                                   {"conversionError", {{"code", "outputUnwritable"}}}};
            EXPECT_EQ(messages(f.out), std::vector<json>{expected});
            // Nothing was written, not even a temporary file.
            EXPECT_EQ(withoutRuns(bundle.entries()), withoutRuns(before));
        } else {
            EXPECT_EQ(f.status, 0) << f.err;
        }
        // Runs for refused and accepted cases alike, so a refusal also has to leave the output
        // path as it was.
        c.check(bundle);
    }
    if (!skipped.empty()) GTEST_SKIP() << "fixtures this machine cannot make: " << ::testing::PrintToString(skipped);
}

TEST(HelperLog, LocalTimeOnA24HourClock) {
    // A time zone that puts local time in the afternoon, whatever the time in UTC is now.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // Hours to add to UTC to reach 15 o'clock. At 20 UTC this gives 19, which the next line turns
    // into -5; at 12 UTC it gives 3. The result lies between -11 and 12.
    int offset = (15 - utc.tm_hour + 24) % 24;
    if (offset > 12) offset -= 24;
    // The sign in a TZ value is the reverse of the usual one: it states what to add to local time
    // to get UTC. An offset of 3 becomes "XYZ-3" and one of -5 becomes "XYZ+5".
    const std::string tz = std::string("TZ=XYZ") + (offset >= 0 ? "-" : "+") + std::to_string(std::abs(offset));
    Bundle bundle;
    bundle.allowThisProgram();
    Launch launch;
    launch.env = {tz};
    // An unknown flag ends the helper after its two start lines, which is enough to read the time
    // from.
    const Finished f = run(bundle, {"--no-such-flag"}, launch);
    const std::vector<LogLine> log = logLines(f.err);
    ASSERT_EQ(log.size(), 2u) << tz;
    // 16 is accepted too, because the hour may change between the computation above and the log
    // line. A 12-hour clock would show 3 or 4, and UTC an hour of its own unless the offset
    // happens to be 0 or 1.
    for (const LogLine& l : log) EXPECT_TRUE(l.hour == 15 || l.hour == 16) << tz << ": " << l.hour;
}

// ---- The ffmpeg child process ----


TEST(HelperMedia, RunsFfmpegWithThePolicyAndHardwareSetting) {
    struct Case {
        Args extra;
        // Kept apart because ffmpeg applies an option to the next file named after it: -hwaccel
        // has to stand before -i to affect the input, and -threads stands after it for the output.
        Args optionsBeforeInput, optionsAfterInput;
    };
    // A thread count of 0 or below leaves -threads out altogether. The value of --videotoolbox is
    // compared exactly, so "Available" with a capital gives no -hwaccel.
    const std::vector<Case> cases = {
        {{}, {}, {"-threads", "4"}},
        {{"--thread-count", "8", "--videotoolbox", "available"}, {"-hwaccel", "auto"}, {"-threads", "8"}},
        {{"--thread-count", "0", "--videotoolbox", "unavailable"}, {}, {}},
        {{"--thread-count", "-3", "--videotoolbox", "Available"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        Bundle bundle;
        bundle.allowThisProgram();
        bundle.ffmpeg(kCopyingFfmpeg);
        put(bundle / "clip.mov", "moving pictures");
        const Args args = Args{"--converter-id", "media-transcode", "--source", bundle / "clip.mov", "--source-format",
                               "mov", "--output", bundle / "clip.webm", "--target-format", "webm"} +
                          c.extra;
        const Finished f = run(bundle, args);
        EXPECT_EQ(f.status, 0) << f.err;
        const std::vector<json> expected = {json{{"type", "progress"}, {"fraction", 0.0}},
                                            json{{"type", "progress"}, {"fraction", 1.0}}, json{{"type", "completed"}}};
        EXPECT_EQ(messages(f.out), expected);
        EXPECT_EQ(slurp(bundle / "clip.webm"), "moving pictures");
        // Element 1 is the line on ffmpeg; here it has to say that the file exists and can be run.
        EXPECT_EQ(debugMessages(f.err)[1], startLines(bundle, "exists: true, executable: true")[1]);

        std::vector<std::string> seen = lines(slurp(bundle / "ffmpeg-args"));
        ASSERT_FALSE(seen.empty());
        // The output is written under a temporary name in its folder, with its extension.
        const std::string temporary = seen.back();
        // The "file:" in front makes ffmpeg take the rest as a file name, even where it would
        // otherwise look like an option or a protocol.
        const std::string prefix = "file:" + bundle.dir + "/.clip.webm.";
        EXPECT_EQ(temporary.rfind(prefix, 0), 0u) << temporary;
        // After the prefix come 6 varying characters and the 5 of ".webm".
        EXPECT_EQ(temporary.size(), prefix.size() + 6 + 5) << temporary;
        // The temporary name differs from run to run, so it is checked by its shape and removed;
        // the other arguments must then match exactly and in order.
        seen.pop_back();
        Args want = Args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + c.optionsBeforeInput +
                    Args{"-i", "file:" + (bundle / "clip.mov")} + c.optionsAfterInput;
        EXPECT_EQ(seen, want);
    }
}

TEST(HelperMedia, FfmpegFailures) {
    struct Case {
        std::string name, script;
        mode_t mode;
        // An empty description stands for the message that contains the path of the bundle, which
        // is not known until the loop creates it.
        std::string ffmpegState, code, description;
    };
    // In the second script the shell kills itself with signal 9, so the helper sees a death by
    // signal and not an exit status. The third file lacks execute permission, which counts as a
    // missing tool.
    const std::vector<Case> cases = {
        {"ffmpeg fails", "echo 'bad input' >&2\nexit 3\n", 0755, "exists: true, executable: true", "toolFailed",
         "ffmpeg failed with exit status 3"},
        {"ffmpeg is killed", "kill -9 $$\n", 0755, "exists: true, executable: true", "toolFailed",
         "ffmpeg was stopped by signal 9"},
        {"ffmpeg is not executable", "exit 0\n", 0644, "exists: true, executable: false", "toolMissing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.allowThisProgram();
        bundle.ffmpeg(c.script, c.mode);
        put(bundle / "a.wav", "sound");
        const Finished f = run(bundle, {"--converter-id", "media-transcode", "--source", bundle / "a.wav",
                                        "--source-format", "wav", "--output", bundle / "a.mp3", "--target-format", "mp3"});
        EXPECT_EQ(f.status, 1);
        const std::string description =
            c.description.empty() ? "ffmpeg is not available at '" + (bundle / "ffmpeg") + "'" : c.description;
        const std::vector<json> got = messages(f.out);
        ASSERT_FALSE(got.empty());
        // Looks at the last message alone, because a progress message may come before the error.
        EXPECT_EQ(got.back(), (json{{"type", "error"},
                                    {"message", description},
                                    {"errorType", "ConversionError"},
                                    {"conversionError", {{"code", c.code}}}}));
        EXPECT_NE(f.err.find(startLines(bundle, c.ffmpegState)[1] + "\n"), std::string::npos);
        EXPECT_NE(f.err.find("] [ERROR] [converter:media-transcode] Conversion failed: " + description + "\n"),
                  std::string::npos);
        // Neither an output nor a temporary file remains.
        for (const std::string& name : bundle.entries()) EXPECT_TRUE(name.find(".mp3") == std::string::npos) << name;
    }
}

// ---- Ending during a conversion ----

// A stand-in for ffmpeg that never finishes: two sleeping children of its own, then it becomes a
// sleep itself.
const char kSleepingFfmpeg[] = "sleep 300 &\nsleep 300 &\nexec sleep 300\n";

// Waits until the helper's conversion runs its ffmpeg child with both grandchildren, and gives
// every process below the helper.
std::set<pid_t> runningConversion(const Started& s) {
    // Filled again by each poll, so what is returned is the tree of the last look, also when the
    // wait has failed.
    std::set<pid_t> below;
    const bool running = waitFor([&] {
        // The progress message has to be in the file before anything is ended, since the callers
        // later expect exactly this one message.
        if (slurp(s.out).find("\"progress\"") == std::string::npos) return false;
        below = descendantsOf(s.pid);
        int sleeps = 0;
        for (pid_t p : below) sleeps += commandOf(p) == "sleep";
        // Checking the names as well as the count matters: a shell that has forked but not yet
        // executed sleep is already counted as a process, and ending it then would test an
        // unfinished start.
        return below.size() == 3 && sleeps == 3;
    });
    EXPECT_TRUE(running) << "the conversion did not start its children";
    return below;
}

void expectAllEnded(const std::set<pid_t>& processes) {
    // The end of the processes is waited for, because it may come a little after that of the
    // helper.
    for (pid_t p : processes) EXPECT_TRUE(waitFor([&] { return ended(p); })) << "process " << p << " left running";
}

// The file names are relative, so these arguments need the bundle as the current directory.
const Args kMediaArgs = {"--converter-id", "media-transcode", "--source",        "in.mp4",
                         "--source-format", "mp4",            "--output",        "out.mkv",
                         "--target-format", "mkv"};

// SIGTERM, and the signals of a terminal or a user, end a conversion the same way.
TEST(HelperEnding, EndingSignalDuringConversionKillsTheChildrenAndReportsNothing) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signo));
        Bundle bundle;
        bundle.allowThisProgram();
        bundle.ffmpeg(kSleepingFfmpeg);
        put(bundle / "in.mp4", "video");
        Launch inBundle;
        inBundle.cwd = bundle.dir;
        const Started s = start(bundle, kMediaArgs, inBundle);
        // Collected before the signal, because the tree cannot be found from the helper's pid once
        // the helper is gone and its children have another parent.
        const std::set<pid_t> below = runningConversion(s);
        ASSERT_EQ(::kill(s.pid, signo), 0);
        const Finished f = finish(s);
        // Status 0 shows that the helper caught the signal and left by itself; the default action
        // of these signals would give -1.
        EXPECT_EQ(f.status, 0);
        // Neither an error nor "completed" may follow the first progress message.
        EXPECT_EQ(messages(f.out), std::vector<json>{json({{"type", "progress"}, {"fraction", 0.0}})});
        EXPECT_EQ(f.err.find("Parent process died"), std::string::npos);
        EXPECT_EQ(f.err.find("ERROR"), std::string::npos);
        expectAllEnded(below);
        // Neither the output nor its unfinished temporary file is left.
        for (const std::string& name : bundle.entries()) EXPECT_EQ(name.find("out.mkv"), std::string::npos) << name;
    }
}

// A helper killed outright cannot clean up, but its ffmpeg does not run on without it.
TEST(HelperEnding, KilledHelperTakesFfmpegAlong) {
    Bundle bundle;
    bundle.allowThisProgram();
    bundle.ffmpeg("exec sleep 300\n");
    put(bundle / "in.mp4", "video");
    Launch inBundle;
    inBundle.cwd = bundle.dir;
    const Started s = start(bundle, kMediaArgs, inBundle);
    std::set<pid_t> below;
    ASSERT_TRUE(waitFor([&] {
        below = descendantsOf(s.pid);
        // The name shows that the script's exec is done; the size shows that ffmpeg is the single
        // process below the helper.
        return below.size() == 1 && commandOf(*below.begin()) == "sleep";
    })) << "ffmpeg did not start";
    ASSERT_EQ(::kill(s.pid, SIGKILL), 0);
    // SIGKILL cannot be caught, so there is no exit status to read.
    EXPECT_EQ(finish(s).status, -1);
    const pid_t ffmpeg = *below.begin();
    const bool gone = waitFor([&] { return ended(ffmpeg); });
    EXPECT_TRUE(gone) << "ffmpeg outlived the helper";
    // Keeps a failed test from leaving the sleep running for the rest of its 300 seconds.
    if (!gone) ::kill(ffmpeg, SIGKILL);
}

TEST(HelperEnding, ParentDeathDuringConversionKillsTheChildren) {
    // Orphans come to this process, so that the helper's status can still be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Bundle bundle;
    bundle.allowThisProgram();
    bundle.ffmpeg(kSleepingFfmpeg);
    put(bundle / "in.mp4", "video");
    // Carries the helper's pid from the forked copy, which starts it, to this process, which has
    // to watch it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Started s;
    // The helper's parent: a copy of this program that starts it and waits to be killed.
    const pid_t parent = ::fork();
    if (parent == 0) {
        Launch inBundle;
        inBundle.cwd = bundle.dir;
        // A fixed name, because this process does not see the Started value of its copy and has to
        // work out the paths of the output files itself.
        inBundle.name = "orphan";
        const Started child = start(bundle, kMediaArgs, inBundle);
        (void)!::write(pipeFds[1], &child.pid, sizeof child.pid);
        // The copy must stay alive as the helper's parent and must not return into the test
        // framework, so it sleeps until it is killed.
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    // Blocks until the copy has started the helper. The write end is closed here first, so if the
    // copy died early the read would give 0 and the test would fail instead of waiting.
    ASSERT_EQ(::read(pipeFds[0], &s.pid, sizeof s.pid), static_cast<ssize_t>(sizeof s.pid));
    ::close(pipeFds[0]);
    s.out = bundle / "orphan.out";
    s.err = bundle / "orphan.err";
    const std::set<pid_t> below = runningConversion(s);

    ASSERT_EQ(::kill(parent, SIGKILL), 0);
    // When the copy is reaped, its child already belongs to this process, so finish can wait for
    // the helper as for a child of its own.
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    const Finished f = finish(s);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(messages(f.out), std::vector<json>{json({{"type", "progress"}, {"fraction", 0.0}})});
    const std::vector<std::string> errLines = lines(f.err);
    ASSERT_FALSE(errLines.empty());
    // This line has no time or category, so the output is split with `lines` and not with the log
    // parser. It must be the last thing written.
    EXPECT_EQ(errLines.back(), "Parent process died, exiting");
    expectAllEnded(below);
    for (const std::string& name : bundle.entries()) EXPECT_EQ(name.find("out.mkv"), std::string::npos) << name;
    // Collects the other orphans that came to this process. They may still be zombies here, which
    // the check above already counts as ended.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
