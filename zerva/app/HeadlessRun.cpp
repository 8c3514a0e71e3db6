// The headless frame loop with its wall-clock limits, recording and
// progress line, and the texts it prints.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Globals.h"
#include "HeadlessStop.h"
#include "KelWindow.h"
#include "app/App.h"
#include "app/Headless.h"
#include "compiler/Compiler.h"
#include "debugger/Debugger.h"
#include "machine/Machine.h"
#include "machine/Values.h"
#include "record/Recording.h"
#include "rm/rm.h"

namespace {

// Instructions per slice while no Render comes: a few milliseconds of
// computing, so that the wall clock is looked at often enough.
constexpr uint64_t kSliceInstructions = 2'000'000;
constexpr double kProgressInterval = 0.1;  // seconds between progress lines

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds to whole tenths before splitting into fields, so a carry reaches the minutes: 59.96 s is
// 600 tenths and gives "1:00.0", not "0:60.0". The hour field appears from 36000 tenths, so 3600 s
// gives "1:00:00.0". The negated comparison turns NaN into 0 as well as negative values.
std::string Duration(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    const long tenths = std::lround(seconds * 10);
    char text[48];
    if (tenths >= 36000)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld.%ld", tenths / 36000, tenths / 600 % 60,
                      tenths / 10 % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// Writes the progress line over the previous one.
void ShowProgress(long drawn, long total, double elapsed, bool last) {
    const std::string line = HeadlessProgressLine(drawn, total, elapsed);
    // The carriage return goes back to the start of the line and the escape sequence clears what a
    // longer previous line left behind. Only the last call ends the line, so later messages start
    // on their own.
    std::fprintf(stderr, "\r%s\x1b[K%s", line.c_str(), last ? "\n" : "");
    std::fflush(stderr);
}

void AppendJsonString(std::string* out, const std::string& text) {
    *out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += char(c);
        } else if (c < 0x20 || c >= 0x80) {
            // Control bytes, and bytes that are not UTF-8 text (names are
            // bytes), are written as the characters of those code points.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
        } else {
            *out += char(c);
        }
    }
    *out += '"';
}

}  // namespace

// These words are written as exitReason in the JSON results, so changing one changes what readers
// of that output see.
const char* HeadlessEndName(HeadlessEnd end) {
    switch (end) {
        case HeadlessEnd::Frames: return "frames";
        case HeadlessEnd::ProgramEnded: return "ended";
        case HeadlessEnd::Timeout: return "timeout";
        case HeadlessEnd::Stall: return "stall";
        case HeadlessEnd::RecordFailed: return "record-failed";
        case HeadlessEnd::Fault: return "fault";
        case HeadlessEnd::ShotFailed: return "shot-failed";
        case HeadlessEnd::Signal: return "signal";
    }
    return "?";
}

std::string HeadlessProgressLine(long drawn, long total, double elapsedSeconds) {
    const double fps = elapsedSeconds > 0 ? drawn / elapsedSeconds : 0;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", fps);
    std::string line = "frame " + std::to_string(drawn) + "/" + std::to_string(total) + "  " + rate +
                       " fps  " + Duration(elapsedSeconds) + " elapsed  ";
    // Assumes the remaining frames take as long as the average so far: 30 of 120 frames after 2 s
    // give 2 / 30 * 90 = 6, shown as "0:06.0 left". With no frame drawn there is no average to
    // divide by, hence the question marks.
    if (drawn > 0 && total >= drawn)
        line += Duration(elapsedSeconds / drawn * (total - drawn)) + " left";
    else
        line += "?:??.? left";
    return line;
}

std::string HeadlessStopMessage(const std::string& name, uint32_t pc, const std::string& what) {
    // The started program's statement table says which line holds `pc`.
    int line = 0;
    // A negative offset means no statement is known for this code position; the line then stays 0
    // and the message carries the name alone.
    const int64_t offset = AppSourceOffsetOfCode(pc);
    const std::string& text = AppStartedProgramText();
    if (offset >= 0) line = LocateOffset(text.c_str(), text.size(), offset).line;
    const std::string where = line > 0 ? name + ":" + std::to_string(line) : name;
    return where + ": stopped: " + what;
}

std::string HeadlessLimitMessage(const std::string& name, uint32_t pc, HeadlessEnd end, double seconds,
                                 const std::string& loading) {
    // Cuts down to tenths instead of rounding, so the message does not claim more time than was
    // measured: 5.07 s becomes 50.7, then 50, then 5.0. The small addend keeps a product that
    // lands just under a whole number from losing a tenth.
    const std::string amount = FloatText(float(std::floor(seconds * 10 + 1e-6) / 10)) + " s";
    std::string what = end == HeadlessEnd::Timeout ? "the run took " + amount + " (--timeout)"
                                                   : "no Render for " + amount + " (--stall)";
    if (!loading.empty()) what += " while loading " + loading;
    return HeadlessStopMessage(name, pc, what);
}

// Builds the object by hand as one line, with every free text passed through AppendJsonString. The
// error key is present only when there is an error, while loadFailures is written even when empty.
std::string HeadlessResultsJson(const std::vector<GlobalVariable>& globals, const int32_t* cells,
                                size_t cellCount, HeadlessEnd end, long framesDrawn, double virtualTime,
                                const std::string& error, const std::vector<LoadFailure>& loadFailures) {
    std::string out = "{\"globals\":[";
    bool first = true;
    for (const GlobalVariable& variable : globals) {
        const size_t width = CellsOf(variable.type);
        const size_t count = variable.elements ? variable.elements : 1;
        // A variable that does not fit entirely is dropped, whereas FormatGlobals prints the
        // elements that can be read. The check also lets the lambda below dereference its result
        // without testing it. Null cells leave the globals list empty.
        if (!cells || variable.cell + count * width > cellCount) continue;
        auto json = [&](size_t k) {  // inside the cells, as just checked
            return ValueJson(*ReadValue(cells, cellCount, int64_t(variable.cell + k * width), variable.type));
        };
        if (!first) out += ",";
        first = false;
        out += "{\"name\":";
        AppendJsonString(&out, variable.name);
        out += ",\"type\":\"";
        out += TypeName(variable.type);
        out += "\",\"value\":";
        if (variable.elements == 0) {
            out += json(0);
        } else {
            out += "[";
            for (size_t k = 0; k < count; ++k) {
                if (k) out += ",";
                out += json(k);
            }
            out += "]";
        }
        out += "}";
    }
    char time[64];
    // to_chars writes the shortest digits that read back as the same double and ignores the
    // locale, so the decimal separator stays a point. It adds no terminator, which is why the text
    // is appended up to written.ptr.
    const std::to_chars_result written = std::to_chars(time, time + sizeof time, virtualTime);
    out += "],\"exitReason\":\"";
    out += HeadlessEndName(end);
    out += "\",\"framesDrawn\":" + std::to_string(framesDrawn) + ",\"virtualTime\":";
    out.append(time, written.ptr);
    if (!error.empty()) {
        out += ",\"error\":";
        AppendJsonString(&out, error);
    }
    out += ",\"loadFailures\":[";
    for (size_t i = 0; i < loadFailures.size(); ++i) {
        const LoadFailure& failure = loadFailures[i];
        out += i ? ",{\"builtin\":" : "{\"builtin\":";
        AppendJsonString(&out, failure.builtin);
        out += ",\"line\":" + std::to_string(failure.line) + ",\"file\":";
        AppendJsonString(&out, failure.file);
        out += ",\"lookedIn\":[";
        for (size_t k = 0; k < failure.lookedIn.size(); ++k) {
            if (k) out += ",";
            AppendJsonString(&out, failure.lookedIn[k]);
        }
        out += "],\"path\":";
        AppendJsonString(&out, failure.path);
        out += ",\"reason\":";
        AppendJsonString(&out, failure.reason);
        out += "}";
    }
    out += "]}\n";
    return out;
}

namespace {

// What the loader's waits are bounded by during a run: what is left of
// --timeout and of --stall.
struct LoadLimits {
    Clock::time_point start;
    Clock::time_point lastRender;
    double timeoutSeconds;
    double stallSeconds;
    std::string cutShort;  // the last load a limit cut short
};

// Called back by the loader to learn how long it may still wait; the smaller remainder of the two
// limits wins. With 6 s left of --timeout and 0.5 s left of --stall it returns 500. A result of -1
// means neither limit is set.
long long LoadMillisecondsLeft(void* user) {
    const auto* limits = static_cast<const LoadLimits*>(user);
    double left = -1;
    auto take = [&](double seconds) {
        // Clamped at zero because a negative number would be taken for "no limit" by the
        // comparison below and by the return.
        const double ms = std::max(0.0, seconds * 1000);
        if (left < 0 || ms < left) left = ms;
    };
    if (limits->timeoutSeconds > 0) take(limits->timeoutSeconds - SecondsSince(limits->start));
    if (limits->stallSeconds > 0) take(limits->stallSeconds - SecondsSince(limits->lastRender));
    // Rounds up so that a fraction of a millisecond still counts as time left: 0.2 becomes 1, not
    // 0.
    return left < 0 ? -1 : static_cast<long long>(std::ceil(left));
}

void LoadCutShort(const char* path, void* user) { static_cast<LoadLimits*>(user)->cutShort = path; }

}  // namespace

// Runs slices until the frames are drawn, the program ends, a limit passes, a signal arrives or
// recording fails. The limits use the steady wall clock, independent of the virtual time the
// program sees, and are tested between slices; inside a long load the wait bound stands in for
// them.
HeadlessOutcome RunHeadlessFrames(const HeadlessLoopSettings& settings) {
    HeadlessOutcome outcome;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastRender = start;
    LoadLimits limits{start, start, settings.timeoutSeconds, settings.stallSeconds, {}};
    rm::LoadWaitBound bound;
    bound.millisecondsLeft = LoadMillisecondsLeft;
    bound.cutShort = LoadCutShort;
    bound.user = &limits;
    rm::SetLoadWaitBound(bound);
    // Starting one interval in the past lets the first frame show progress at once.
    double lastProgress = -kProgressInterval;
    // Bounded slices always: a stop signal must be seen in a program that
    // never renders.
    if (InstructionBudgetAvailable()) SetInstructionBudget(kSliceInstructions);

    while (outcome.framesDrawn < settings.frames && ActiveContext()) {
        if (const int signal = HeadlessStopSignal()) {
            outcome.end = HeadlessEnd::Signal;
            outcome.signal = signal;
            outcome.pc = ActiveContext()->pc;
            break;
        }
        const SliceResult result = settings.runSlice ? settings.runSlice(settings.sliceUser) : RunSlice();
        // Fetched again after each slice, because the slice may have ended the program; a pointer
        // taken before it could not be relied on here.
        MachineContext* context = ActiveContext();
        if (!context) {
            outcome.end = HeadlessEnd::ProgramEnded;
            break;
        }
        if (result == SliceResult::Rendered) {
            // A Render: one frame drawn. A slice that held the program from
            // Render longer than --stall (one long built-in, such as a load
            // the limit cut short) is a stall too, found as it ends.
            const double gap = SecondsSince(lastRender);
            // Tested before the frame is counted, so a Render that comes too late is neither
            // counted nor recorded and onFrame does not run for it.
            if (settings.stallSeconds > 0 && gap >= settings.stallSeconds) {
                outcome.end = HeadlessEnd::Stall;
                outcome.pc = context->pc;
                outcome.measuredSeconds = gap;
                outcome.loading = limits.cutShort;
                break;
            }
            ++outcome.framesDrawn;
            lastRender = Clock::now();
            limits.lastRender = lastRender;
            if (settings.onFrame) settings.onFrame(settings.user);
            // With every = 3, frames 3, 6 and 9 are kept and get the indexes 0, 1 and 2. The value
            // must not be zero when recording, since it is used as a divisor.
            if (settings.recording && settings.view && outcome.framesDrawn % settings.every == 0) {
                const int64_t kept = outcome.framesDrawn / settings.every - 1;
                if (!settings.recording->Add(KelWinCompose(settings.view), kept)) {
                    outcome.end = HeadlessEnd::RecordFailed;
                    break;
                }
                // Encoding is zerva's time, not the program's.
                lastRender = Clock::now();
                limits.lastRender = lastRender;
            }
        }
        // A slice that ended on the budget (or an invalid instruction) simply
        // continues; only the wall clock decides.
        const double elapsed = SecondsSince(start);
        // A run that has just drawn its last frame counts as complete even if the time ran out in
        // the same slice.
        if (settings.timeoutSeconds > 0 && elapsed >= settings.timeoutSeconds &&
            outcome.framesDrawn < settings.frames) {
            outcome.end = HeadlessEnd::Timeout;
            outcome.pc = context->pc;
            outcome.measuredSeconds = elapsed;
            outcome.loading = limits.cutShort;
            break;
        }
        // Covers slices that ended without a Render; those that ended with one were measured
        // above, before lastRender was moved forward.
        if (settings.stallSeconds > 0 && result != SliceResult::Rendered &&
            SecondsSince(lastRender) >= settings.stallSeconds) {
            outcome.end = HeadlessEnd::Stall;
            outcome.pc = context->pc;
            outcome.measuredSeconds = SecondsSince(lastRender);
            outcome.loading = limits.cutShort;
            break;
        }
        if (settings.showProgress && result == SliceResult::Rendered &&
            elapsed - lastProgress >= kProgressInterval) {
            lastProgress = elapsed;
            ShowProgress(outcome.framesDrawn, settings.frames, elapsed, false);
        }
    }
    // Drawn regardless of the interval, so the final count is shown and the progress line is
    // closed before other messages are printed.
    if (settings.showProgress && settings.frames > 0)
        ShowProgress(outcome.framesDrawn, settings.frames, SecondsSince(start), true);
    // Both settings outlive this function unless undone, and the wait bound holds a pointer to the
    // local limits, which is gone after the return.
    SetInstructionBudget(0);
    rm::SetLoadWaitBound(rm::LoadWaitBound{});
    return outcome;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
