// Processes as the helper sees them on Linux: its parent held by a pidfd, the code a process
// runs, its child processes, and the children it starts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A process held by a pidfd. The descriptor keeps naming the process it was opened for: once that
// process has ended, a new process with the same id is not mistaken for it.
class ProcessHandle {
public:
    ProcessHandle() = default;
    // Opens the handle for the process id; `descriptor()` is negative when that fails.
    explicit ProcessHandle(pid_t pid);
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    pid_t pid() const { return pid_; }
    int descriptor() const { return fd_; }
    // True while the process has not ended.
    bool alive() const;
    // Gives up ownership of the descriptor, which then stays open for the life of the process.
    int release();

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Whether the platform signs code (Linux does not).
bool platformHasCodeSigning();

// The code-signing team identifier of the process: none when the platform has no code signing
// or the process's code carries none.
std::optional<std::string> codeSigningTeamIdentifier(const ProcessHandle& process);

// The executable that a process runs: the path the kernel shows for it and, when asked for, the
// SHA-256 digest of its contents.
struct ExecutableImage {
    std::string path;
    std::optional<std::string> sha256;
};

// Reads the executable of a live process through its /proc entry, which is opened first and then
// checked against the handle, so that the answer belongs to the handle's process and not to a
// later process with the same id. None when the process has ended or its entry cannot be read.
std::optional<ExecutableImage> processExecutable(const ProcessHandle& process, bool withDigest);

// The path of the running helper's own executable, or the empty text.
std::string ownExecutablePath();

// The ids of the processes whose parent is `parent`, as many as there are.
std::vector<pid_t> listChildProcesses(pid_t parent);

// Sends SIGKILL to a direct child of this process and, when the child leads its own process group
// (as every child started by `spawnChild` does), to that whole group. Does nothing when `child`
// is no longer a child of this process.
void killChildProcessTree(pid_t child);

// Starts a program as a child in a process group of its own, with standard input and output on
// /dev/null, standard error shared with the helper, an empty signal mask and default signal
// handling. The child gets SIGKILL when the calling thread ends, so it does not outlive a helper
// that is killed outright: call it from the thread that waits for the child. Gives the child's
// id, or -1 with errno set (also when the program cannot be run); once `blockChildSpawns` has
// been called it starts nothing and gives -1 with errno ECANCELED.
pid_t spawnChild(const std::vector<std::string>& argv);

// Stops all later starts by `spawnChild` and waits for one under way to finish, so that a list of
// children taken afterwards is complete.
void blockChildSpawns();

// Waits for a child started by `spawnChild` and gives its wait status, or -1 on failure.
int waitChild(pid_t child);

}  // namespace ostrel
