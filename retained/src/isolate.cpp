// Running a parser of untrusted files in a child process.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "internal.h"

// AddressSanitizer needs far more address space than the child's cap allows;
// GCC and clang announce it differently.
#if defined(__SANITIZE_ADDRESS__)
#define ZERVA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERVA_UNDER_ASAN 1
#endif
#endif
#ifndef ZERVA_UNDER_ASAN
#define ZERVA_UNDER_ASAN 0
#endif

namespace rm::detail {

namespace {

// write may take only part of the data, so the loop resumes at the first unsent byte. An
// interrupted call is repeated; any other failure gives false.
bool WriteAll(int fd, const std::string& b) {
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t kMaxReply = size_t(1) << 30;  // 1 GiB is far beyond any model
constexpr int kTimeoutMs = 60000;

}  // namespace

// True only when the child closed its end in time and exited with 0. On false, reply may still
// hold part of an answer.
bool RunIsolated(const std::function<std::string()>& work, std::string* reply) {
    reply->clear();
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Child: work, send, leave without running any of the parent's exit
        // code. A crash only ends the child, quietly.
        close(fds[0]);
        signal(SIGPIPE, SIG_DFL);
        struct sigaction quiet {};
        quiet.sa_handler = [](int) { _exit(3); };
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &quiet, nullptr);
#if !ZERVA_UNDER_ASAN
        // Allocations past 8 GiB of address space fail; a resulting bad_alloc is caught below and
        // becomes exit code 1.
        rlimit limit{size_t(8) << 30, size_t(8) << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        bool ok = false;
        try {
            ok = WriteAll(fds[1], work());
        } catch (...) {
            ok = false;
        }
        close(fds[1]);
        _exit(ok ? 0 : 1);
    }
    // The parent must drop its own write end, or read would never report end of file and the loop
    // would run until the deadline.
    close(fds[1]);
    bool complete = false;
    // One deadline covers the whole exchange, so a child that sends slowly gains no extra time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    char buffer[65536];
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        int wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // End of file also follows a crash, so the exit status is checked as well at the end.
        if (n == 0) {
            complete = true;
            break;
        }
        if (reply->size() + static_cast<size_t>(n) > kMaxReply) break;
        reply->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Killing comes before waitpid, which has no time limit and would otherwise block on a child
    // still working.
    if (!complete) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace rm::detail
