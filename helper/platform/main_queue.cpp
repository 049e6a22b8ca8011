// The helper's main queue: work posted from any thread, a signal source and descriptor sources,
// all served one at a time on the main thread by `run`.
#include "helper/platform/main_queue.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ostrel {

// Runs handlers and posted work on one thread by polling an eventfd together with the registered
// descriptors. async queues work under the lock and then writes the eventfd, which ends the poll
// in run. Sources must be added before run starts, since it builds its poll list once and reads
// sources_ without the lock.
MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

MainQueue::MainQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool MainQueue::addSignalSource(int signo, std::function<void()> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    sources_.push_back({fd, true, std::move(handler)});
    return true;
}

bool MainQueue::addReadSource(int fd, std::function<void()> handler) {
    if (fd < 0) return false;
    sources_.push_back({fd, false, std::move(handler)});
    return true;
}

void MainQueue::async(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        work_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MainQueue::run() {
    std::vector<pollfd> fds;
    fds.push_back({wake_, POLLIN, 0});
    for (const Source& s : sources_) fds.push_back({s.fd, POLLIN, 0});
    for (;;) {
        for (pollfd& p : fds) p.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Slot 0 of fds is the wake descriptor, so source i sits at i + 1.
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (sources_[i].isSignal) {
                signalfd_siginfo info;
                while (::read(sources_[i].fd, &info, sizeof info) == sizeof info) sources_[i].handler();
            } else {
                sources_[i].handler();
            }
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // The counter is drained before the queue is taken: work posted after the swap writes
            // the eventfd again, so the next poll returns for it.
            while (::read(wake_, &count, sizeof count) == sizeof count) {
            }
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Swapping the queue out lets the work run without the lock, so it may itself call
                // async without deadlocking.
                ready.swap(work_);
            }
            for (auto& work : ready) work();
        }
    }
}

}  // namespace ostrel
