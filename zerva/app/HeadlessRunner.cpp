// The headless run: the program runs without a display on a virtual clock
// until it has drawn its frames, ended or been stopped; then the picture,
// the recording and the globals are written.
#include "HeadlessRunner.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Globals.h"
#include "HeadlessOutputs.h"
#include "HeadlessStop.h"
#include "HeadlessWatch.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "app/App.h"
#include "app/Headless.h"
#include "app/ProgramFault.h"
#include "app/ProgramText.h"
#include "compiler/Compiler.h"
#include "machine/Machine.h"
#include "debugger/Debugger.h"
#include "record/OutputFile.h"
#include "record/PngFile.h"
#include "record/Recording.h"
#include "scene/ProgramFiles.h"

namespace {

// How long the outputs may take past --timeout before zerva gives up on them.
constexpr double kOutputGraceSeconds = 10;

constexpr uint64_t kTicksPerSecond = 10'000'000;  // 100 ns units
constexpr uint64_t kFramesPerSecond = 60;

void HeadlessMessage(void*, const char* text) {
    if (text && *text) std::fprintf(stderr, "zerva: %s\n", text);
}

}  // namespace

// Returns the exit status so that a caller can report the problem and leave in one statement.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "zerva: %s\nTry 'zerva --help'.\n", problem.c_str());
    return kExitUsage;
}

// "NAME:LINE:COLUMN: message" (or "NAME: message" without a position).
void PrintCompileError(const std::string& name, const std::string& text, const char* message,
                       int64_t offset) {
    const TextLocation at = LocateOffset(text.c_str(), text.size(), offset);
    if (at.line > 0)
        std::fprintf(stderr, "%s:%d:%d: %s\n", name.c_str(), at.line, at.column, message);
    else
        std::fprintf(stderr, "%s: %s\n", name.c_str(), message);
}

HeadlessRunner* HeadlessRunner::running_ = nullptr;

// Multiplies before dividing so that rounding does not add up: one frame gives 166,666 ticks, yet
// 60 frames give exactly 10,000,000, one second.
uint64_t HeadlessRunner::VirtualClock::Now() const {
    return start + frames * kTicksPerSecond / kFramesPerSecond + slept;
}

// The time and sleep hooks are plain functions without a user pointer, so they find the clock
// through running_. Without a runner the time is 0 and a sleep does nothing.
uint64_t HeadlessRunner::VirtualTime() { return running_ ? running_->clock_.Now() : 0; }

void HeadlessRunner::VirtualSleep(uint32_t milliseconds) {
    // Sleeping only moves the clock, by 10,000 ticks per millisecond, so 5 ms add 50,000 and no
    // real time passes. The widening comes before the multiplication, which could overflow 32
    // bits.
    if (running_) running_->clock_.slept += uint64_t(milliseconds) * 10'000u;
}

// Prints the error and leaves a flag; Run reads that flag after AppStart to learn that compiling
// failed.
void HeadlessRunner::ShowCompileError(void* user, const char* source, int offset) {
    auto* runner = static_cast<HeadlessRunner*>(user);
    runner->compileFailed_ = true;
    const std::string text = source ? source : "";
    PrintCompileError(runner->documentName_, text,
                      AppCompileErrorMessage() ? AppCompileErrorMessage() : "error", offset);
}

// Loads the program, checks the output names, installs the virtual clock, starts the program and
// runs the frame loop. Afterwards it settles the exit status in steps, where a later finding
// replaces an earlier one: limit, fault, failed output, signal. Once AppStart has been called,
// each way out releases the world first.
int HeadlessRunner::Run() {
    const HeadlessOptions& options = options_;
    running_ = this;
    // Clears running_ on every return, so the static time functions cannot reach a runner that is
    // gone.
    struct Unset {
        ~Unset() { running_ = nullptr; }
    } unset;

    if (options.fileGiven && options.file.empty()) {
        std::fprintf(stderr, "zerva: no program file given\n");
        return kExitFile;
    }
    KelSetWindowSystem(nullptr);
    AppPublishProgramPath();

    AppHooks hooks;
    hooks.user = this;
    hooks.showCompileError = ShowCompileError;
    hooks.showMessage = HeadlessMessage;
    AppSetHooks(hooks);

    std::string programPath = options.file;
    if (!options.file.empty()) {
        std::string bytes;
        if (!ReadProgramText(options.file, &bytes)) {
            std::fprintf(stderr, "zerva: cannot read %s\n", options.file.c_str());
            return kExitFile;
        }
        AppSetDocument(bytes, options.file);
        documentName_ = options.file;
    } else {
        AppNewDocument();
        // A new document holds either the demo or autoexec.txt, told apart by comparing the text.
        // For the demo programPath stays empty, and the output check then has no program file to
        // compare with.
        const bool demo = AppDocumentText() == AppDemoProgram();
        const std::string autoexec = demo ? std::string() : FindProgramFile("autoexec.txt").path;
        documentName_ = demo ? "(demo)" : autoexec;
        if (!demo) programPath = autoexec;
    }
    // Done before the program starts, so a bad name costs no run and the program file cannot be
    // overwritten by an output.
    if (const std::string problem = HeadlessOutputProblem({programPath, options.shot, options.record});
        !problem.empty())
        return Usage(problem);

    SetRecordingLog(options.verbose);
    const HeadlessSignalGuard signals;
    // --timeout bounds the writing of the outputs too: a run that has not
    // ended a while after its limit (a write that blocks) ends here.
    const HeadlessDeadline deadline(
        options.timeout > 0 ? options.timeout + kOutputGraceSeconds : 0, [this, &options] {
            // _Exit runs no destructors and no exit handlers, so the temporary files have to be
            // removed here first. With --timeout 30 this happens after 40 s.
            RemoveOutputTemporaries();
            const std::string message = "zerva: " + documentName_ + ": stopped: still not done " +
                                        FloatText(float(kOutputGraceSeconds)) + " s after the run took " +
                                        FloatText(float(options.timeout)) + " s (--timeout)\n";
            // Written straight to the descriptor, since a blocked print elsewhere could be holding
            // the lock of the stdio stream.
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
            std::_Exit(kExitStalled);
        });

    // The clock is reset and installed before AppStart, so the program sees virtual time from its
    // first instruction.
    clock_ = VirtualClock{};
    SetTimeSource(VirtualTime);
    SetSleepFunction(VirtualSleep);
    KelSetTimeSource(VirtualTime);
    if (options.quiet) {
        KelSetMessageBoxHandler([](const char*, const char*) {});
        KelSetNoticeHandler([](const char*) {});
    }

    KelWindow* view = KelWinCreate(nullptr, "zerva", 0, 0, options.width, options.height, true);
    compileFailed_ = false;
    AppStart(view);
    if (compileFailed_) {
        AppReleaseWorld();
        return kExitCompileError;
    }

    std::unique_ptr<Recording> recording;
    if (!options.record.empty()) {
        std::string problem;
        recording =
            Recording::Open({options.record, options.width, options.height, int(options.fps)}, &problem);
        if (!recording) {
            std::fprintf(stderr, "zerva: cannot record to %s: %s\n", options.record.c_str(), problem.c_str());
            AppReleaseWorld();
            return kExitFile;
        }
    }

    const std::vector<GlobalVariable> globals =
        options.globals ? ListGlobals(AppStartedProgram()) : std::vector<GlobalVariable>{};
    // One past the highest cell in use, which is the size the snapshot needs. An array of 10
    // one-cell elements starting at cell 6 gives 16; a single variable has elements 0 and counts
    // as one. Without --globals the list is empty and no snapshot is taken.
    size_t globalCells = 0;
    for (const GlobalVariable& g : globals)
        globalCells = std::max<size_t>(globalCells, g.cell + CellsOf(g.type) * std::max(1u, g.elements));
    std::vector<int32_t> snapshot(globalCells);

    MachineContext* context = ActiveContext();
    // The watch text must not mix with the JSON object on standard output.
    HeadlessWatch watch(AppStartedProgramText(), AppStartedProgram(), options.watchLine, options.watchLimit,
                        options.json ? stderr : stdout);
    std::function<void()> takeSnapshot = [&] {
        // Once the value area is gone this does nothing, so the last copy survives later calls.
        if (context && context->valueArea && globalCells > 0 && globalCells <= size_t(kCellCount))
            std::memcpy(snapshot.data(), context->valueArea, globalCells * sizeof(int32_t));
    };
    takeSnapshot();
    // A program that ends at the end of its code or by Exit gives its cells
    // back at once: keep the values it computed.
    struct Release {
        MachineContext* context;
        std::function<void()>* take;
    } release{context, &takeSnapshot};
    SetContextReleaseHook(
        [](const MachineContext& ended, void* user) {
            auto* r = static_cast<Release*>(user);
            // Another context may be released during the run; only the end of the started program
            // may refresh the copy.
            if (&ended == r->context) (*r->take)();
        },
        &release);
    std::function<void()> afterFrame = [&] {
        // Virtual time moves by a sixtieth of a second per counted Render, however long the frame
        // really took. Between Renders only sleeps advance it.
        ++clock_.frames;
        takeSnapshot();
    };

    HeadlessLoopSettings loop;
    loop.frames = options.frames;
    loop.timeoutSeconds = options.timeout;
    loop.stallSeconds = options.stall;
    loop.showProgress = !options.quiet && StandardErrorIsTerminal();
    loop.view = view;
    loop.recording = recording.get();
    loop.every = options.every;
    // The loop takes a plain function pointer, so the capturing function travels through the user
    // pointer; afterFrame must outlive the loop.
    loop.onFrame = [](void* user) { (*static_cast<std::function<void()>*>(user))(); };
    loop.user = &afterFrame;
    if (watch.line() != 0) {
        loop.runSlice = [](void* user) { return static_cast<HeadlessWatch*>(user)->RunSlice(); };
        loop.sliceUser = &watch;
    }
    const HeadlessOutcome outcome = RunHeadlessFrames(loop);
    // The hook points at locals of this method, so it is removed before they go and before
    // AppReleaseWorld.
    SetContextReleaseHook(nullptr, nullptr);

    int status = kExitOk;
    if (outcome.end == HeadlessEnd::Timeout || outcome.end == HeadlessEnd::Stall) {
        const std::string message = HeadlessLimitMessage(documentName_, outcome.pc, outcome.end,
                                                         outcome.measuredSeconds, outcome.loading);
        std::fprintf(stderr, "zerva: %s\n", message.c_str());
        status = kExitStalled;
    }
    HeadlessEnd end = outcome.end;
    // The loop reports a fault as an ordinary end, because in both cases no context is active any
    // more; the context's record tells them apart.
    if (end == HeadlessEnd::ProgramEnded && context) {
        // The machine keeps the record of a program that stopped on a fault.
        const ProgramFault fault = ClassifyProgramFault(*context);
        if (fault.fault != RunFault::None) {
            end = HeadlessEnd::Fault;
            const std::string message =
                HeadlessStopMessage(documentName_, fault.codeOffset, RunFaultReason(fault.fault));
            std::fprintf(stderr, "zerva: %s\n", message.c_str());
            status = kExitFault;
        }
    }
    // An output that was not written outweighs how the run ended: the run
    // did not do what it was asked for.
    std::string outputError;
    if (recording) {
        // Finish stands first in the condition, so it is called even after a failed Add.
        if (!recording->Finish() || outcome.end == HeadlessEnd::RecordFailed) {
            outputError = "cannot record to " + options.record + ": " + recording->Error();
            std::fprintf(stderr, "zerva: %s\n", outputError.c_str());
            end = HeadlessEnd::RecordFailed;
            status = kExitFile;
        }
        recording.reset();
    }
    // A program that ended (or never rendered) still shows its scene.
    if (outcome.end != HeadlessEnd::Frames || outcome.framesDrawn == 0) KelRenderScene();

    if (!options.shot.empty()) {
        const KelPicture picture = KelWinCompose(view);
        std::string problem;
        if (!WritePng(options.shot, picture, &problem)) {
            const std::string error = "cannot write " + options.shot + ": " + problem;
            std::fprintf(stderr, "zerva: %s\n", error.c_str());
            // When the recording failed too, its text and end name stay in the results; the
            // picture's error is then only printed.
            if (outputError.empty()) {
                outputError = error;
                end = HeadlessEnd::ShotFailed;
            }
            status = kExitFile;
        }
    }
    // A signal, also one that came after the last frame, ends the run as
    // the signal's.
    const int signal = outcome.signal ? outcome.signal : HeadlessStopSignal();
    // A failed output keeps its end name in the results, but the exit status is the signal's
    // either way: signal 2 gives kExitSignalBase + 2.
    if (signal) {
        if (end != HeadlessEnd::RecordFailed && end != HeadlessEnd::ShotFailed) end = HeadlessEnd::Signal;
        // Only a signal that stopped the loop comes with a code position to report.
        if (outcome.end == HeadlessEnd::Signal)
            std::fprintf(
                stderr, "zerva: %s\n",
                HeadlessStopMessage(documentName_, outcome.pc, std::string("SIG") + sigabbrev_np(signal))
                    .c_str());
        status = kExitSignalBase + signal;
    }
    if (options.globals) {
        // The context keeps its cells unless the program ended with Exit.
        const bool live = context && context->valueArea;
        takeSnapshot();
        // Reads the program's own cells while they exist, else the copy kept from before they were
        // given back.
        const int32_t* cells = live ? context->valueArea : snapshot.data();
        const size_t cellCount = live ? size_t(kCellCount) : snapshot.size();
        // Relative to the clock's start: 120 frames without sleeps are 20,000,000 ticks, so 2.0 s.
        const double virtualTime = double(clock_.Now() - clock_.start) / double(kTicksPerSecond);
        const std::string listing =
            options.json ? HeadlessResultsJson(globals, cells, cellCount, end, outcome.framesDrawn,
                                               virtualTime, outputError, LoadFailures())
                         : FormatGlobals(globals, cells, cellCount);
        std::fputs(listing.c_str(), stdout);
        std::fflush(stdout);
    }
    // Comes after the listing, which may still read the context's cells.
    AppReleaseWorld();
    if (options.quiet) KelSetNoticeHandler(nullptr);
    return status;
}
