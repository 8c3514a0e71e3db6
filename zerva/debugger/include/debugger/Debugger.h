// The zerva debugger: breakpoints, pausing, stepping and inspection of a
// running program, for the desktop application and the headless runner.
//
// A Debugger holds one compiled program (its text and the compiler's
// statement and symbol tables) and watches the machine context that runs
// it through the machine's debug hook. It pauses only at statement starts:
// at a breakpoint, on a pause request, or at the end of a step. The hook is
// set (and the machine runs instruction by instruction) only while there
// are breakpoints, a pause request or a step; otherwise the program runs at
// full speed, as without a debugger. Inspection reads the
// context's cells and saved frames and never changes them; every read is
// checked against the areas, so any state of the context is safe to show.
// Everything runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "machine/Machine.h"

// The program a debugger shows: its text and the compiler's tables.
struct DebugProgram {
    std::string text;
    // Offsets where the lines of `text` start (up to its first NUL), for
    // finding a line by binary search; filled by MakeDebugProgram (when
    // empty, LineOfOffset counts the lines of the text itself).
    std::vector<size_t> lineStarts;
    uint32_t codeSize = 0;
    std::vector<StatementStart> statements;
    std::vector<GlobalSymbol> globals;
    std::vector<FunctionSymbol> functions;
};
// The tables of a successful compilation of `text` (the image stays the caller's).
DebugProgram MakeDebugProgram(const std::string& text, const CompileResult& result);

// The line (from 1) of a text offset; 0 for none.
int LineOfOffset(const DebugProgram& program, int64_t textOffset);
// The line of the statement whose code holds `pc`; 0 for none.
int LineOfCode(const DebugProgram& program, uint32_t pc);
// The code offsets of the statements that start on `line`.
std::vector<uint32_t> StatementsOnLine(const DebugProgram& program, int line);
// The function whose code holds `pc`; null outside every function (the
// global initialisers and the jump to main).
const FunctionSymbol* FunctionAt(const DebugProgram& program, uint32_t pc);
// The function whose code starts at `entry` (MachineFrame::function); null
// for -1 or an entry the tables do not name.
const FunctionSymbol* FunctionWithEntry(const DebugProgram& program, int64_t entry);

// The listing of the image with the source: before the first instruction of
// each statement a line "; LINE: source text", and every instruction line
// of the disassembly followed by "  ; line LINE" of the statement it is in.
std::string ListingWithSource(const DebugProgram& program, const CodeImage& image);

// One variable as shown: "name" (an array element "name[k]"), its type
// ("int", "float", "vector") and its value as text (a vector as "x y z").
struct DebugValue {
    std::string name;
    std::string type;
    std::string value;
};

// One frame of the call stack: the function ("(globals)" for the global
// initialisers), the line it is at, the code offset, its parameters and
// locals (parameters first).
struct DebugFrame {
    std::string function;
    int line = 0;
    uint32_t pc = 0;
    int depth = 0;  // 0: the outermost level
    std::vector<DebugValue> variables;
};

enum class PauseReason { None, Breakpoint, Request, Step, Fault };

// What the last Debugger::RunSlice did.
enum class DebugEvent {
    Paused,    // the program paused at a statement start (see Reason)
    Rendered,  // a frame was rendered; the program goes on
    Yielded,   // the slice ended otherwise (budget); the program goes on
    Ended,     // the program ended (returned from main or Exit)
    Faulted,   // the program stopped on a fault; it is shown paused there
    NotRunning,
};

class Debugger {
public:
    explicit Debugger(DebugProgram program);
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    // Watches `context` (installs the hook); null or another call detaches
    // from the one before. The context must run this program's image.
    void Attach(MachineContext* context);
    void Detach();
    MachineContext* Context() const { return context_; }
    const DebugProgram& Program() const { return program_; }

    // Breakpoints by line. A line without a statement takes the next line
    // that has one; answers the line set or cleared, 0 when there is none.
    int SetBreakpoint(int line, bool on);
    int ToggleBreakpoint(int line);
    std::vector<int> BreakpointLines() const;  // increasing
    void ClearBreakpoints();
    bool HasBreakpoints() const { return !breakpointLines_.empty(); }

    // Commands. Each resumes a paused program (the next RunSlice goes on);
    // RequestPause makes the next statement start pause.
    void RequestPause();
    void Continue();
    void StepInto();  // the next statement start, at any depth
    void StepOver();  // the next statement start at the same or a lower depth
    void StepOut();   // the next statement start in the caller

    // Runs one machine slice of the watched context while it is the active
    // one and not paused.
    DebugEvent RunSlice();

    bool Paused() const { return paused_; }
    // Pauses so far (faults included): tells one pause from the next.
    uint64_t PauseCount() const { return pauseCount_; }
    bool Finished() const { return finished_; }
    PauseReason Reason() const { return reason_; }
    uint32_t PausedPc() const { return pausedPc_; }
    int PausedLine() const;

    // The call stack, innermost frame first; empty without a context.
    std::vector<DebugFrame> CallStack() const;
    // The globals, arrays element by element.
    std::vector<DebugValue> Globals() const;

private:
    static bool ShouldPause(const MachineContext& context, uint32_t pc, void* user);
    bool Decide(const MachineContext& context, uint32_t pc);
    void Resume();
    void Rebuild();
    bool NeedsHook() const;
    void UpdateHook();

    enum class Mode { Run, Into, Over, Out };
    enum : uint8_t { kStatement = 1, kBreakpoint = 2 };

    DebugProgram program_;
    std::vector<uint8_t> marks_;  // per code offset: kStatement, kBreakpoint
    std::vector<int> breakpointLines_;
    MachineContext* context_ = nullptr;
    DebugHook hook_{};
    Mode mode_ = Mode::Run;
    int32_t stepDepth_ = 0;
    bool pauseRequested_ = false;
    bool paused_ = false;
    bool finished_ = false;
    bool skipPausedPc_ = false;  // resuming: do not stop again where we stand
    PauseReason reason_ = PauseReason::None;
    uint32_t pausedPc_ = 0;
    uint32_t lastPc_ = 0;  // the instruction last let run
    uint64_t pauseCount_ = 0;
};

// The call stack and the variables as text, for the headless runner: one
// line per frame "#k function line L", then "  name type value" per
// variable, and after the frames "globals" and its variables.
std::string FormatStop(const Debugger& debugger);
