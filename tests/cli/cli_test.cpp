// The varne command: options, listings, exit codes, standard-error texts and the output file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct CliRun {
    int exit_code;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs varne with the given arguments (already shell-quoted, possibly with redirections) and
// standard input from a file.
// `shell_prefix` runs first in the same shell (a ulimit, a cd).
CliRun run_varne(const std::string& args, const std::string& stdin_bytes = "", const std::string& shell_prefix = "") {
    // Tests may run in parallel processes: every run gets files of its own.
    static int counter = 0;
    const std::string base = ::testing::TempDir() + "varne_cli_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++counter);
    const std::string in = base + ".in", out = base + ".out", err = base + ".err";
    put(in, stdin_bytes);
    // The arguments come last, so that a redirection among them wins over these.
    const std::string cmd = shell_prefix + std::string(VARNE_CLI) + " <" + in + " >" + out + " 2>" + err + " " + args;
    int status = std::system(cmd.c_str());
    CliRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    for (const std::string& f : {in, out, err}) std::remove(f.c_str());
    return result;
}

// A fresh directory for the files of one test, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "varne_cli_dir_XXXXXX";
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~ScratchDir() { std::system(("chmod -R u+w '" + path + "'; rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Cli, HelpPrintsUsage) {
    CliRun r = run_varne("--help");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: varne --from SPEC --to SPEC"), std::string::npos);
    EXPECT_NE(r.out.find("--list-extensions[=FORMAT]"), std::string::npos);
}

TEST(Cli, FailuresPrintTheLibraryMessageAndExitWithTheResultCode) {
    struct Case {
        const char* args;
        int code;
        const char* err;
    } cases[] = {
        {"--from gfm+mark --to html", 2,
         "varne: the extension 'mark' is not supported for gfm.\nvarne: use --list-extensions=gfm to list "
         "supported extensions.\n"},
        // A format name the library does not know points to the list of those it knows, input or
        // output as the name stood.
        {"--from HTML --to html", 2,
         "varne: unsupported format: HTML\nvarne: use --list-input-formats to list supported input formats.\n"},
        {"--from md --to md", 2,
         "varne: unsupported format: md\nvarne: use --list-input-formats to list supported input formats.\n"},
        {"--from pdf --to html", 2,
         "varne: unsupported format: pdf\nvarne: use --list-input-formats to list supported input formats.\n"},
        {"--from markdown --to text+smart", 2,
         "varne: unsupported format: text\nvarne: use --list-output-formats to list supported output formats.\n"},
        {"--from=json --to=html", 2, "varne: format 'json' is recognized but not enabled in this build\n"},
        // A refused output says what to use instead; a refused input gets no such hint.
        {"--from markdown --to markdown", 2,
         "varne: format 'markdown' is recognized but not enabled in this build\nvarne: the Markdown outputs of "
         "this build are commonmark, gfm\n"},
        {"--from markdown --to markdown_strict+smart", 2,
         "varne: format 'markdown_strict' is recognized but not enabled in this build\nvarne: the Markdown "
         "outputs of this build are commonmark, gfm\n"},
        {"--from json --to markdown", 2, "varne: format 'json' is recognized but not enabled in this build\n"},
        {"--from markdown --to pdf", 2,
         "varne: unsupported format: pdf\nvarne: PDF is not an output format; write latex or typst output and "
         "compile that to PDF\n"},
        {"--from markdown --to html --resource-root \"$(printf '\\377')\"", 1,
         "varne: resource_root is not valid UTF-8\n"},
        {"--from markdown --to html --source-name \"$(printf '\\377')\"", 1, "varne: source_name is not valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        CliRun run = run_varne(c.args, "text");
        EXPECT_EQ(run.exit_code, c.code) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
    CliRun bad_utf8 = run_varne("--from markdown --to html", "\xFF");
    EXPECT_EQ(bad_utf8.exit_code, 3);
    EXPECT_EQ(bad_utf8.err.rfind("varne: input is not valid UTF-8", 0), 0u) << bad_utf8.err;
}

// Runs varne with the arguments (no shell) and standard input from a pipe that holds `input`;
// the exit code, and the bytes of the input the command left unread.
std::pair<int, std::string> run_varne_on_pipe(const std::vector<std::string>& args, const std::string& input) {
    int fds[2];
    if (::pipe(fds) != 0 || input.size() > 4096) return {-1, ""};  // fits in the pipe's buffer
    if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {-1, ""};
    ::close(fds[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(VARNE_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VARNE_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string left;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) left.append(buf, static_cast<size_t>(got));
    ::close(fds[0]);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, left};
}

// A format or extension the library refuses is answered before any input is read (standard
// input may be a pipe that never ends): the input is still in the pipe afterwards.
TEST(Cli, RefusedFormatsAreAnsweredBeforeTheInputIsRead) {
    const std::string input(3000, 'a');
    struct Case {
        std::vector<std::string> args;
        int code;
        bool read;
    } cases[] = {
        {{"--from", "markdown", "--to", "markdown"}, 2, false},
        {{"--from", "markdown", "--to", "pdf"}, 2, false},
        {{"--from", "markdown", "--to", "html+mark"}, 2, false},
        {{"--from", "gfm+bogus", "--to", "html"}, 2, false},
        {{"--from", "json", "--to", "html"}, 2, false},
        {{"--from", "docx", "--to", "markdown_strict"}, 2, false},
        // Names that are taken read the input as ever, modifiers or not.
        {{"--from", "gfm+smart-autolink_bare_uris", "--to", "html-smart"}, 0, true},
        {{"--from", "markdown", "--to", "docx+native_numbering", "-o", "/dev/null"}, 0, true},
    };
    for (const Case& c : cases) {
        const auto [code, left] = run_varne_on_pipe(c.args, input);
        EXPECT_EQ(code, c.code) << c.args[3];
        EXPECT_EQ(left.size(), c.read ? 0u : input.size()) << c.args[3];
    }
}

TEST(Cli, CommandLineAndInputProblems) {
    ScratchDir dir;
    const std::string try_help = "varne: try 'varne --help' for more information.\n";
    struct Case {
        std::string args;
        int code;
        std::string err;
    } cases[] = {
        // A usage error is one line and a pointer to the help, not the whole help.
        {"--from markdown --to html --bogus", 1, "varne: unknown option --bogus\n" + try_help},
        {"--from markdown --to", 1, "varne: missing value for --to\n" + try_help},
        {"--from markdown --to html a b", 1, "varne: more than one input file: b\n" + try_help},
        // The missing option is reported before the input is even opened.
        {"--to html /nonexistent/input.md", 1, "varne: missing --from\n" + try_help},
        {"--from markdown /nonexistent/input.md", 1, "varne: missing --to\n" + try_help},
        // The format of the listing goes after "=": a separate word is not silently dropped.
        {"--list-extensions html", 1,
         "varne: --list-extensions takes its format after '=': --list-extensions=html\n" + try_help},
        {"--from markdown --to html /nonexistent/input.md", 3,
         "varne: cannot open /nonexistent/input.md: No such file or directory\n"},
        {"--from markdown --to html " + dir.path, 3, "varne: cannot read " + dir.path + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        CliRun r = run_varne(c.args, "text");
        EXPECT_EQ(r.exit_code, c.code) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST(Cli, Listings) {
    CliRun inputs = run_varne("--list-input-formats");
    EXPECT_EQ(inputs.exit_code, 0);
    EXPECT_EQ(inputs.out, "commonmark\ncommonmark_x\ncsv\ndocx\nepub\ngfm\nhtml\nipynb\nlatex\nman\nmarkdown\nmarkdown_github\nmarkdown_mmd\nmarkdown_phpextra\nmarkdown_strict\nmediawiki\nodt\nopml\norg\nrst\nrtf\ntsv\n");
    CliRun outputs = run_varne("--list-output-formats");
    EXPECT_EQ(outputs.exit_code, 0);
    EXPECT_EQ(outputs.out, "asciidoc\ncommonmark\ndocx\nepub\nepub2\nepub3\ngfm\nhtml\nhtml5\nipynb\nlatex\nman\nmediawiki\nodt\nopml\norg\nplain\nrst\nrtf\ntypst\n");

    // The library's message names the option that lists what the format accepts.
    CliRun refused = run_varne("--from gfm+mark --to html");
    const std::string hint = "varne: use --list-extensions=gfm ";
    ASSERT_NE(refused.err.find(hint), std::string::npos) << refused.err;
    CliRun gfm = run_varne("--list-extensions=gfm");
    EXPECT_EQ(gfm.exit_code, 0);
    for (const char* line : {"+strikeout\n", "+yaml_metadata_block\n", "-smart\n", "+tex_math_gfm\n"})
        EXPECT_NE(gfm.out.find(line), std::string::npos) << line << " in\n" << gfm.out;
    EXPECT_EQ(gfm.out.find("mark\n"), std::string::npos);
    EXPECT_EQ(gfm.out.find("backtick_code_blocks"), std::string::npos);  // on, but no modifier may name it
    EXPECT_LT(gfm.out.find("+alerts\n"), gfm.out.find("-ascii_identifiers\n"));  // alphabetical

    // Every listed extension is one the format accepts, and its sign is its default state:
    // switching each listed one off, then on, round-trips through the library.
    std::string spec = "gfm";
    std::istringstream lines(gfm.out);
    for (std::string line; std::getline(lines, line);) spec += (line[0] == '+' ? "-" : "+") + line.substr(1);
    EXPECT_EQ(run_varne("--from " + spec + " --to gfm", "x").exit_code, 0) << spec;

    CliRun markdown = run_varne("--list-extensions");
    EXPECT_EQ(markdown.exit_code, 0);
    EXPECT_NE(markdown.out.find("+smart\n"), std::string::npos);
    EXPECT_NE(markdown.out.find("-mark\n"), std::string::npos);
    // A format that is recognised but not enabled still has its extensions.
    EXPECT_EQ(run_varne("--list-extensions=docx").out.find("-ascii_identifiers\n+auto_identifiers\n-citations\n"), 0u);

    CliRun unknown = run_varne("--list-extensions=bogus");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "varne: unsupported format: bogus\n");

    CliRun full = run_varne("--list-output-formats >/dev/full");
    EXPECT_EQ(full.exit_code, 4);
    EXPECT_EQ(full.err, "varne: cannot write standard output: No space left on device\n");
}

TEST(Cli, InputAndOutputNames) {
    ScratchDir dir;
    put(dir / "-doc.md", "# From the file\n");
    // "--" ends the options; "-" is standard input; "-o -" standard output.
    CliRun dashed = run_varne("--from markdown --to gfm -- -doc.md", "stdin\n", "cd " + dir.path + " && ");
    EXPECT_EQ(dashed.exit_code, 0) << dashed.err;
    EXPECT_EQ(dashed.out, "# From the file\n");
    CliRun stdin_run = run_varne("--from markdown --to gfm -o - -", "from stdin\n");
    EXPECT_EQ(stdin_run.exit_code, 0) << stdin_run.err;
    EXPECT_EQ(stdin_run.out, "from stdin\n");

    // The file's name names a standalone document without a title; --source-name wins.
    put(dir / "notes.md", "Body\n");
    CliRun named = run_varne("--from markdown --to html -s " + dir.path + "/notes.md");
    EXPECT_NE(named.out.find("<title>" + dir.path + "/notes.md</title>"), std::string::npos) << named.out;
    CliRun renamed = run_varne("--from markdown --to html -s --source-name Other " + dir.path + "/notes.md");
    EXPECT_NE(renamed.out.find("<title>Other</title>"), std::string::npos) << renamed.out;
    // A file name that is not UTF-8 is not passed on rather than failing the conversion.
    put(dir / "\xE9.md", "Body\n");
    CliRun latin1 = run_varne("--from markdown --to html -s '" + dir.path + "/\xE9.md'");
    EXPECT_EQ(latin1.exit_code, 0) << latin1.err;
    EXPECT_NE(latin1.out.find("<title></title>"), std::string::npos) << latin1.out;
}

TEST(Cli, OutputFileIsReplacedOnlyOnSuccess) {
    ScratchDir dir;
    const std::string target = dir / "out.html";

    // A new file gets the permissions the umask allows; nothing else is left in the directory.
    CliRun created = run_varne("--from markdown --to html -o " + target, "*new*\n", "umask 027 && ");
    EXPECT_EQ(created.exit_code, 0) << created.err;
    EXPECT_EQ(slurp(target), "<p><em>new</em></p>\n");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out.html"});

    // A replaced file keeps its permissions.
    put(target, "old\n");
    ::chmod(target.c_str(), 0604);
    CliRun replaced = run_varne("--from markdown --to html -o " + target, "second\n");
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(slurp(target), "<p>second</p>\n");
    EXPECT_EQ(mode_of(target), 0604u);

    // Through a symbolic link the link's target is replaced and the link stays.
    put(dir / "real.html", "old\n");
    ASSERT_EQ(::symlink("real.html", (dir / "link.html").c_str()), 0);
    CliRun linked = run_varne("--from markdown --to html -o " + dir / "link.html", "linked\n");
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_EQ(slurp(dir / "real.html"), "<p>linked</p>\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Every failure leaves the old file as it was and no partial file behind.
    put(target, "old\n");
    const std::string big(100000, 'x');
    struct Case {
        std::string name;
        std::string args;
        std::string shell_prefix;
        int code;
        std::string err;
    } cases[] = {
        {"conversion failure", "--from markdown --to bogus -o " + target, "", 2,
         "varne: unsupported format: bogus\nvarne: use --list-output-formats to list supported output formats.\n"},
        {"file size limit", "--from markdown --to html -o " + target, "ulimit -f 4 && ", 4,
         "varne: cannot write " + target + ": File too large\n"},
        // The output goes to a new file beside the old one first; when that cannot be made, the
        // message names the folder it was to be made in.
        {"missing directory", "--from markdown --to html -o " + dir.path + "/none/out.html", "", 4,
         "varne: cannot write " + dir.path + "/none/out.html: cannot create a temporary file in the folder " +
             dir.path + "/none/: No such file or directory\n"},
        {"a file of a folder where nothing can be made", "--from markdown --to html -o /proc/version", "", 4,
         "varne: cannot write /proc/version: cannot create a temporary file in the folder /proc/: No such file or "
         "directory\n"},
        {"directory", "--from markdown --to html -o " + dir.path, "", 4,
         "varne: cannot write " + dir.path + ": Is a directory\n"},
        {"full device", "--from markdown --to html -o /dev/full", "", 4,
         "varne: cannot write /dev/full: No space left on device\n"},
        {"full standard output", "--from markdown --to html >/dev/full", "", 4,
         "varne: cannot write standard output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        CliRun r = run_varne(c.args, big, c.shell_prefix);
        EXPECT_EQ(r.exit_code, c.code) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(slurp(target), "old\n") << c.name;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"link.html", "out.html", "real.html"})) << c.name;
    }
    if (::geteuid() != 0) {  // the superuser writes anywhere
        ::chmod(dir.path.c_str(), 0555);
        CliRun r = run_varne("--from markdown --to html -o " + target, "new\n");
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.err, "varne: cannot write " + target + ": cannot create a temporary file in the folder " + dir.path +
                             "/: Permission denied\n");
        EXPECT_EQ(slurp(target), "old\n");
        ::chmod(dir.path.c_str(), 0755);
    }
}

// A pseudo-terminal whose output is collected while a command writes to it.
struct Terminal {
    int master = -1, slave = -1;
    std::string path;
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader;
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = ::ptsname(master);
        // Kept open here so that the terminal stays up between commands; raw, so bytes pass as they are.
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios mode{};
        if (slave >= 0 && ::tcgetattr(slave, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(slave, TCSANOW, &mode);
        }
        reader = std::thread([this] {
            char buf[4096];
            while (!done) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t got = ::read(master, buf, sizeof buf);
                if (got > 0) received.append(buf, static_cast<size_t>(got));
            }
        });
    }
    // Everything the terminal has shown so far.
    std::string drain() {
        ::usleep(100000);
        done = true;
        if (reader.joinable()) reader.join();
        return received;
    }
    ~Terminal() {
        drain();
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

TEST(Cli, BinaryOutputGoesToATerminalOnlyWhenAskedFor) {
    // A machine without pseudo-terminals (a bare root without /dev/pts, say) cannot show this.
    if (Terminal probe; probe.slave < 0) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    for (const char* to : {"docx", "odt+native_numbering", "epub2"}) {
        Terminal tty;
        ASSERT_GE(tty.slave, 0);
        const std::string args = std::string("--from markdown --to ") + to;
        CliRun refused = run_varne(args + " >" + tty.path, "text\n");
        EXPECT_EQ(refused.exit_code, 1) << to;
        const std::string name = std::string(to).substr(0, std::string(to).find('+'));
        EXPECT_EQ(refused.err, "varne: " + name +
                                   " output is binary and is not written to a terminal; use -o FILE, or -o - to "
                                   "write it to standard output anyway\n");
        CliRun asked = run_varne(args + " -o - >" + tty.path, "text\n");
        EXPECT_EQ(asked.exit_code, 0) << asked.err;
        EXPECT_EQ(tty.drain().substr(0, 2), "PK") << to;
    }
    // Text output, and binary output to a pipe or a file, are written as ever.
    Terminal tty;
    ASSERT_GE(tty.slave, 0);
    EXPECT_EQ(run_varne("--from markdown --to html >" + tty.path, "text\n").exit_code, 0);
    EXPECT_EQ(tty.drain(), "<p>text</p>\n");
    CliRun piped = run_varne("--from markdown --to docx", "text\n");
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 2), "PK");
}

// Under a tight address-space limit no thread with a large stack can start; a plain conversion
// still succeeds. (Sanitizer builds reserve far more address space than such a limit allows.)
TEST(Cli, ConvertsUnderATightAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under the limit";
#else
    CliRun r = run_varne("--from markdown --to html -s", "---\ntitle: T\n---\n\n*x*\n", "ulimit -v 150000 && ");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("<title>T</title>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<p><em>x</em></p>"), std::string::npos) << r.out;
#endif
}

TEST(Cli, EmbeddingWithoutAResourceRootWarns) {
    ScratchDir dir;
    put(dir / "pic.png", "\x89PNG");
    const std::string input = "![a](pic.png)\n";
    struct Case {
        std::string args;
        std::string warning;  // empty: no warning
    } cases[] = {
        {"", "varne: warning: --embed-resources without --resource-root: local images, scripts and stylesheets "
             "stay links\n"},
        {"--resource-root " + dir.path + "/none",
         "varne: warning: resource root " + dir.path + "/none: No such file or directory; local images, scripts "
                                                       "and stylesheets stay links\n"},
        {"--resource-root " + dir.path + "/pic.png",
         "varne: warning: resource root " + dir.path + "/pic.png: Not a directory; local images, scripts and "
                                                       "stylesheets stay links\n"},
        {"--resource-root " + dir.path, ""},
    };
    for (const Case& c : cases) {
        CliRun r = run_varne("--from markdown --to html --embed-resources " + c.args, input);
        EXPECT_EQ(r.exit_code, 0) << c.args;
        EXPECT_EQ(r.err, c.warning) << c.args;
        EXPECT_EQ(r.out.find("data:image/png;base64,") != std::string::npos, c.warning.empty()) << r.out;
    }
}

}  // namespace
