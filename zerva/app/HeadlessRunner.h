// The headless run of the command line: the options as parsed, and the
// runner that owns the virtual clock, the document's name and the compile
// state of one run.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kExitOk = 0;
inline constexpr int kExitCompileError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFile = 3;
inline constexpr int kExitStalled = 4;
inline constexpr int kExitFault = 5;
inline constexpr int kExitSignalBase = 128;

// Prints "zerva: PROBLEM" and the hint to --help; answers kExitUsage.
int Usage(const std::string& problem);

// "NAME:LINE:COLUMN: message" (or "NAME: message" without a position).
void PrintCompileError(const std::string& name, const std::string& text, const char* message, int64_t offset);

struct HeadlessOptions {
    long frames = 60;
    int width = 640;
    int height = 480;
    std::string shot;
    bool globals = false;
    bool json = false;
    double timeout = 0;  // seconds; 0: none
    double stall = 10;   // seconds; 0: never
    bool quiet = false;
    bool verbose = false;
    std::string record;
    long fps = 60;
    bool fpsGiven = false;
    long every = 1;
    int watchLine = 0;
    long watchLimit = 100;
    std::string file;
    bool fileGiven = false;
};

// One headless run. The app's hooks reach this runner through their user
// pointer; the machine's clock and sleep are plain function pointers and
// reach it through `running_`, set while Run runs.
class HeadlessRunner {
public:
    explicit HeadlessRunner(const HeadlessOptions& options) : options_(options) {}
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    // Runs the program; answers the exit status.
    int Run();

private:
    // The clock of the run: 1/60 s per frame drawn plus the time slept.
    struct VirtualClock {
        uint64_t start = 116'444'736'000'000'000ull;  // any stamp will do; only differences count
        uint64_t frames = 0;
        uint64_t slept = 0;  // 100 ns units
        uint64_t Now() const;
    };

    static uint64_t VirtualTime();
    static void VirtualSleep(uint32_t milliseconds);
    static void ShowCompileError(void* user, const char* source, int offset);

    static HeadlessRunner* running_;

    const HeadlessOptions& options_;
    VirtualClock clock_;
    std::string documentName_;  // the document's name in error lines
    bool compileFailed_ = false;
};
