// Processes as the helper sees them on Linux: its parent held by a pidfd, the code a process
// runs, its child processes, and the children it starts.
#include "helper/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "helper/platform/sha256.h"
#include "varne-core/numbers.h"

extern char** environ;

namespace ostrel {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int fd, int signo) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signo, nullptr, 0)); }

std::string procPath(pid_t pid, const char* leaf) {
    std::string path = "/proc/";
    varne::append_decimal(path, pid);
    if (leaf) path.append("/").append(leaf);
    return path;
}

std::string readLinkAt(int dirfd, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The parent id from /proc/PID/stat, or -1. The command name in parentheses may hold any
// character, so the fields are counted from the last ")".
pid_t parentOf(pid_t pid) {
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[1024];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return -1;
    const std::string_view stat(buffer, static_cast<size_t>(n));
    const size_t close = stat.rfind(')');
    // ") S PPID ..."
    if (close == std::string_view::npos || close + 4 >= stat.size()) return -1;
    const size_t start = close + 4;
    pid_t parent = -1;
    const auto [ptr, ec] = std::from_chars(stat.data() + start, stat.data() + stat.size(), parent);
    return ec == std::errc() ? parent : -1;
}

std::mutex spawnLock;
bool spawnsBlocked = false;

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid), fd_(pid > 0 ? pidfdOpen(pid) : -1) {}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::alive() const {
    // A pidfd turns readable when its process ends; unlike a signal test this needs no right to
    // signal the process.
    pollfd watch{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&watch, 1, 0) == 0;
}

int ProcessHandle::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool platformHasCodeSigning() { return false; }

std::optional<std::string> codeSigningTeamIdentifier(const ProcessHandle&) { return std::nullopt; }

std::optional<ExecutableImage> processExecutable(const ProcessHandle& process, bool withDigest) {
    if (process.descriptor() < 0) return std::nullopt;
    const int dirfd = ::open(procPath(process.pid(), nullptr).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return std::nullopt;
    std::optional<ExecutableImage> image;
    // The /proc directory stays bound to the process it was opened for. If the handle's process
    // is still alive now, the directory is that process's, and reads through it fail rather than
    // show another process once it has ended.
    if (process.alive()) {
        ExecutableImage found{readLinkAt(dirfd, "exe"), std::nullopt};
        bool complete = !found.path.empty();
        if (complete && withDigest) {
            const int exe = ::openat(dirfd, "exe", O_RDONLY | O_CLOEXEC);
            found.sha256 = exe >= 0 ? sha256OfDescriptor(exe) : std::nullopt;
            if (exe >= 0) ::close(exe);
            complete = found.sha256.has_value();
        }
        if (complete) image = std::move(found);
    }
    ::close(dirfd);
    return image;
}

std::string ownExecutablePath() { return readLinkAt(AT_FDCWD, "/proc/self/exe"); }

std::vector<pid_t> listChildProcesses(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        const char* end = name + std::strlen(name);
        const auto [ptr, ec] = std::from_chars(name, end, pid);
        if (ec != std::errc() || ptr != end || pid <= 0) continue;
        if (parentOf(pid) == parent) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

void killChildProcessTree(pid_t child) {
    const int fd = pidfdOpen(child);
    if (fd < 0) return;
    // Between the listing and the pidfd the child may have been reaped and its id given to an
    // unrelated process: the handle is used only when it still names a child of ours.
    if (parentOf(child) == ::getpid()) {
        if (::getpgid(child) == child) ::kill(-child, SIGKILL);
        pidfdSendSignal(fd, SIGKILL);
    }
    ::close(fd);
}

pid_t spawnChild(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child uses is made before the fork: between fork and exec it may only make
    // system calls, since another thread may hold a lock of the allocator.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // An exec that fails reports its errno through this pipe; one that succeeds closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();

    pid_t child;
    int forkError = 0;
    {
        std::lock_guard<std::mutex> lock(spawnLock);
        if (spawnsBlocked) {
            ::close(report[0]);
            ::close(report[1]);
            errno = ECANCELED;
            return -1;
        }
        child = ::fork();
        if (child < 0) forkError = errno;
        if (child == 0) {
            const auto fail = [&] {
                const int error = errno;
                (void)!::write(report[1], &error, sizeof error);
                ::_exit(127);
            };
            ::close(report[0]);
            ::setpgid(0, 0);
            // The child is killed when the thread that started it ends, so also when the helper
            // is killed outright; if the helper is already gone, the child gives up.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
            if (::getppid() != parent) ::_exit(127);
            for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signo, &byDefault, nullptr);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Standard output is the helper's message channel: a child never writes into it.
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) fail();
            if (in > 1) ::close(in);
            if (out > 1) ::close(out);
            ::execve(args[0], args.data(), environ);
            fail();
        }
        // Set from both sides, so that the group exists before anyone signals it.
        if (child > 0) ::setpgid(child, child);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        errno = forkError;
        return -1;
    }
    int execError = 0;
    ssize_t got;
    do got = ::read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        waitChild(child);
        errno = execError;
        return -1;
    }
    return child;
}

void blockChildSpawns() {
    std::lock_guard<std::mutex> lock(spawnLock);
    spawnsBlocked = true;
}

int waitChild(pid_t child) {
    int status = 0;
    for (;;) {
        if (::waitpid(child, &status, 0) == child) return status;
        if (errno != EINTR) return -1;
    }
}

}  // namespace ostrel
