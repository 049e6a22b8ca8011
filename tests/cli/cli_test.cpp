// The varne command: options, exit codes and standard-error texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// Runs varne with the given arguments (already shell-quoted) and standard input from a file.
CliRun run_varne(const std::string& args, const std::string& stdin_bytes = "") {
    // Tests may run in parallel processes: every run gets files of its own.
    static int counter = 0;
    const std::string base = ::testing::TempDir() + "varne_cli_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++counter);
    const std::string in = base + ".in", out = base + ".out", err = base + ".err";
    std::ofstream(in, std::ios::binary) << stdin_bytes;
    const std::string cmd = std::string(VARNE_CLI) + " " + args + " <" + in + " >" + out + " 2>" + err;
    int status = std::system(cmd.c_str());
    CliRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    for (const std::string& f : {in, out, err}) std::remove(f.c_str());
    return result;
}

TEST(Cli, HelpPrintsUsage) {
    CliRun r = run_varne("--help");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: varne --from SPEC --to SPEC"), std::string::npos);
}

TEST(Cli, FailuresPrintTheLibraryMessageAndExitWithTheResultCode) {
    struct Case {
        const char* args;
        int code;
        const char* err;
    } cases[] = {
        {"--from gfm+mark --to html", 2,
         "The extension 'mark' is not supported for gfm.\nUse --list-extensions=gfm to list supported extensions.\n"},
        {"--from HTML --to html", 2, "unsupported format: HTML\n"},
        {"--from=json --to=html", 2, "format 'json' is recognized but not enabled in this build\n"},
        {"--to html", 1, "from/to must be non-null UTF-8 format names\n"},
        {"--from markdown --to html --resource-root \"$(printf '\\377')\"", 1, "resource_root is not valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        CliRun run = run_varne(c.args, "text");
        EXPECT_EQ(run.exit_code, c.code) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

TEST(Cli, UsageProblemsAreReported) {
    CliRun unknown = run_varne("--from markdown --to html --bogus");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.err.find("unknown option --bogus"), std::string::npos);
    CliRun missing = run_varne("--from markdown --to html /nonexistent/input.md");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot open /nonexistent/input.md"), std::string::npos);
}

}  // namespace
