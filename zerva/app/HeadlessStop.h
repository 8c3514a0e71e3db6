// What ends a headless run from outside: SIGINT, SIGTERM and SIGHUP, which
// the frame loop notices at its next slice, and a last deadline past
// --timeout for a run that hangs where the loop cannot look (a write that
// blocks).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// While it lives, the first SIGINT, SIGTERM or SIGHUP is only noted (see
// HeadlessStopSignal); a second one removes the output temporaries and ends
// the process at once with the signal's own status. The handlers before are
// put back at the end.
class HeadlessSignalGuard {
public:
    HeadlessSignalGuard();
    ~HeadlessSignalGuard();
    HeadlessSignalGuard(const HeadlessSignalGuard&) = delete;
    HeadlessSignalGuard& operator=(const HeadlessSignalGuard&) = delete;
};

// The number of the first signal noted, 0 while none came.
int HeadlessStopSignal();

// Calls `onExpiry` from its own thread when it still lives `seconds` after
// it was made (0: never); `onExpiry` must end the process.
class HeadlessDeadline {
public:
    HeadlessDeadline(double seconds, std::function<void()> onExpiry);
    ~HeadlessDeadline();
    HeadlessDeadline(const HeadlessDeadline&) = delete;
    HeadlessDeadline& operator=(const HeadlessDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};
