// The machine clock: 100 ns system time stamps relative to a time base.
#include <ctime>

#include "MachineInternal.h"
#include "machine/Machine.h"

namespace {

uint64_t RealTimeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

void RealSleep(uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

TimeSource timeSource = nullptr;
SleepFunction sleepFunction = nullptr;
uint64_t timeBase = 0;

}  // namespace

float lastRenderTime = 0.0f;

uint64_t SystemTimeStamp() { return timeSource ? timeSource() : RealTimeStamp(); }

void SetTimeSource(TimeSource source) { timeSource = source; }
void SetSleepFunction(SleepFunction sleep) { sleepFunction = sleep; }

void SetTimeBase() { timeBase = SystemTimeStamp(); }

double ElapsedSeconds() {
    // Unsigned 64-bit subtraction borrows across the words as the two-word
    // subtraction does; a stamp before the base wraps the same way.
    uint64_t difference = SystemTimeStamp() - timeBase;
    return static_cast<double>(static_cast<int64_t>(difference)) * 1e-7;
}

void MachineSleep(uint32_t milliseconds) {
    if (sleepFunction) {
        sleepFunction(milliseconds);
    } else {
        RealSleep(milliseconds);
    }
}

void ResetClockForTesting() {
    timeSource = nullptr;
    sleepFunction = nullptr;
    timeBase = 0;
    lastRenderTime = 0.0f;
}
