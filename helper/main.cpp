// The helper program: started by the host application for one conversion, it follows its
// parent's life and the signals that end a process, refuses a parent it does not know, reads its
// command line, runs the conversion task and ends with status 0 (completed, an ending signal,
// parent gone), 1 (bad command line, unknown converter, failed conversion) or 2 (parent refused).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "helper/conversion_task.h"
#include "helper/framework/ffmpeg.h"
#include "helper/framework/helper_message.h"
#include "helper/framework/log.h"
#include "helper/helper_config.h"
#include "helper/parent_policy.h"
#include "helper/platform/main_queue.h"
#include "helper/platform/process.h"
#include "helper/stderr_log_sink.h"

namespace ostrel {
namespace {

// The parent as it was at start: its id and a pidfd on it, which also serves as the parent
// watch (it becomes readable when the parent ends).
pid_t parentProcessID = -1;
ProcessHandle* parentProcess = nullptr;

bool validateParentProcess() {
    // The parent must still be the process the handle was opened for: after its death the
    // helper would have been given to another process.
    if (::getppid() != parentProcessID || parentProcess->descriptor() < 0) return false;
    const std::optional<ParentPolicy> policy = loadParentPolicy();
    return policy && parentIsAllowed(*parentProcess, *policy);
}

// Kills the helper's child processes, each with the process group it leads, and removes what
// they left unfinished.
void killChildProcesses() {
    blockChildSpawns();
    for (pid_t child : listChildProcesses(::getpid()))
        if (child > 0) killChildProcessTree(child);
    discardUnfinishedOutputs();
}

// Ends the process on an ending signal or the parent's exit: no message goes out after this begins, and
// the conversion's children are killed before it could report their end as a failure.
[[noreturn]] void stopConversion(const char* notice) {
    claimProcessEnd();
    closeHelperMessageChannel();
    if (notice) std::fputs(notice, stderr);
    killChildProcesses();
    endProcess(0);
}

void handleParentExitEvent() {
    pollfd watch{parentProcess->descriptor(), POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0 || !(watch.revents & POLLIN)) return;
    stopConversion("Parent process died, exiting\n");
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

int helperMain(int argc, char** argv) {
    // Standard output is the message channel and standard error the log: a descriptor the parent
    // left closed gets /dev/null, so that no file opened later takes its number.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) endProcess(1);

    // The signals that end a process are blocked rather than ignored, in this thread and so in
    // every thread started later, so that they wait for the main queue's signal sources: SIGTERM,
    // and those of a terminal or a user (SIGINT, SIGHUP, SIGQUIT), which end the helper the same
    // way, its children killed and no unfinished output left. A parent that closed the message
    // channel must not end the helper through SIGPIPE.
    constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    sigset_t ending;
    sigemptyset(&ending);
    for (int signo : kEndingSignals) sigaddset(&ending, signo);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    MainQueue& mainQueue = MainQueue::shared();
    for (int signo : kEndingSignals) {
        // Without its source a signal keeps its default action, so it still ends the helper.
        if (mainQueue.addSignalSource(signo, [] { stopConversion(nullptr); })) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }

    parentProcessID = ::getppid();
    static ProcessHandle parent(parentProcessID);
    parentProcess = &parent;
    if (parent.descriptor() >= 0) mainQueue.addReadSource(parent.descriptor(), handleParentExitEvent);

    if (!validateParentProcess()) {
        std::fputs("Parent process validation failed\n", stderr);
        endProcess(2);
    }

    Log::setSink(std::make_shared<StderrLogSink>());
    const std::string executable = ownExecutablePath();
    Log::debug(LogCategory::conversion(), [&] { return "Helper bundle: " + directoryOf(executable); });
    Log::debug(LogCategory::conversion(), [] {
        const std::string ffmpeg = FFmpeg::executableURL();
        const bool exists = !ffmpeg.empty() && ::access(ffmpeg.c_str(), F_OK) == 0;
        const bool executable = exists && ::access(ffmpeg.c_str(), X_OK) == 0;
        return "Resolved ffmpeg binary: " + ffmpeg + " (exists: " + (exists ? "true" : "false") +
               ", executable: " + (executable ? "true" : "false") + ")";
    });

    std::optional<HelperConfig> config = parseHelperConfig(std::vector<std::string>(argv, argv + argc));
    if (!config) {
        HelperMessage::write(HelperMessage::error(HelperErrorInfo{"Invalid arguments", std::nullopt, std::nullopt}));
        endProcess(1);
    }
    std::shared_ptr<Converter> converter = lookupConverter(config->converterID);
    if (!converter) {
        HelperMessage::write(HelperMessage::error(
            HelperErrorInfo{"Unknown converter: " + config->converterID, std::nullopt, std::nullopt}));
        endProcess(1);
    }
    Log::debug(LogCategory::conversion(), [&] { return helperConfigSummary(*config); });
    FFmpeg::setVideoToolboxAvailability(config->videoToolboxAvailability);
    setProcessPerformancePolicy({1, config->threadCount, config->qos});

    try {
        std::thread(runConversion, std::move(converter), std::move(*config)).detach();
    } catch (const std::system_error& e) {
        HelperMessage::write(HelperMessage::error(
            HelperErrorInfo{std::string("cannot start the conversion: ") + e.what(), std::nullopt, std::nullopt}));
        endProcess(1);
    }
    // The conversion thread may still run: the process ends without running static destructors.
    mainQueue.run();
    endProcess(0);
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) { return ostrel::helperMain(argc, argv); }
