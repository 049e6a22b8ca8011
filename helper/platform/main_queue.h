// The helper's main queue: work posted from any thread, a signal source and descriptor sources,
// all served one at a time on the main thread by `run`.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ostrel {

class MainQueue {
public:
    static MainQueue& shared();

    // Delivers each arrival of the signal to the handler on the main queue. The signal must be
    // blocked in every thread beforehand (block it before any thread is started): it then stays
    // pending until the queue runs, and is never acted on by its default disposition. False when
    // the source cannot be made.
    bool addSignalSource(int signo, std::function<void()> handler);
    // Calls the handler on the main queue whenever the descriptor is readable; the handler must
    // make it unreadable or end the process, or it is called again.
    bool addReadSource(int fd, std::function<void()> handler);
    // Runs the work on the main queue, after the work posted before it. Any thread.
    void async(std::function<void()> work);
    // Serves the queue and the sources on the calling (main) thread. Returns only when waiting
    // fails.
    void run();

private:
    MainQueue();
    struct Source {
        int fd;
        bool isSignal;
        std::function<void()> handler;
    };
    std::vector<Source> sources_;
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
    int wake_ = -1;
};

}  // namespace ostrel
