/*
 * Two independent stops. The signal handler only sets a process-wide flag, which
 * HeadlessStopSignal hands to the polling loop, and the deadline is a thread waiting on a
 * condition variable until its time passes or the destructor wakes it. The flag and the saved
 * handlers are shared statics, so only one HeadlessSignalGuard may live at a time.
 */
#include "HeadlessStop.h"

#include <signal.h>

#include <chrono>
#include <csignal>

#include "record/OutputFile.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_stopSignal = 0;
struct sigaction g_previous[3];

void OnStopSignal(int number) {
    if (g_stopSignal != 0) {
        // The second one: nothing is finished any more.
        RemoveOutputTemporaries();
        // The signal is blocked while its own handler runs, so the raised one stays pending and
        // ends the process when the handler returns.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    g_stopSignal = number;
}

}  // namespace

HeadlessSignalGuard::HeadlessSignalGuard() {
    g_stopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls go on: the loop looks at the flag between slices.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &g_previous[i]);
}

HeadlessSignalGuard::~HeadlessSignalGuard() {
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

int HeadlessStopSignal() { return g_stopSignal; }

HeadlessDeadline::HeadlessDeadline(double seconds, std::function<void()> onExpiry) {
    if (!(seconds > 0)) return;
    m_thread = std::thread([this, seconds, expire = std::move(onExpiry)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // False only when the time passed with m_done still unset; an early wake-up just waits on.
        if (!m_changed.wait_until(lock, until, [this] { return m_done; })) expire();
    });
}

HeadlessDeadline::~HeadlessDeadline() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}
