/*
 * Maps compiled code back to source lines, and pauses, steps and inspects a program running on the
 * machine. The free functions turn a code offset into a text offset and then a line, or a line
 * back into code offsets. Debugger folds statement starts and breakpoints into one mark per code
 * offset. After Attach, RunSlice runs the program a slice at a time; the machine's hook leads to
 * Decide, which records a pause, and Continue or a step must clear it before the next slice can
 * run. CallStack and Globals read the attached context, and FormatStop prints both.
 */
#include "debugger/Debugger.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "machine/Debug.h"
#include "machine/Disassemble.h"
#include "machine/Opcodes.h"
#include "machine/Values.h"

namespace {

// The value of a variable of type letter `letter` at `cell`; "?" when its
// cells lie outside the area.
std::string VariableText(const MachineContext& context, char letter, int64_t cell) {
    const std::optional<Value> value = ReadValue(context.valueArea, kCellCount, cell, TypeOfLetter(letter));
    return value ? ValueText(*value) : "?";
}

const char* TypeNameOf(char letter) { return TypeName(TypeOfLetter(letter)); }

}  // namespace

// ---------------------------------------------------------------------------
// The program's tables

DebugProgram MakeDebugProgram(const std::string& text, const CompileResult& result) {
    DebugProgram program;
    program.text = text;
    program.lineStarts = LineStarts(text.data(), text.size());
    program.codeSize = result.image.size;
    program.statements = result.statements;
    program.globals = result.globals;
    program.functions = result.functions;
    return program;
}

int LineOfOffset(const DebugProgram& program, int64_t textOffset) {
    if (program.lineStarts.empty())
        return LocateOffset(program.text.data(), program.text.size(), textOffset).line;
    // Calls the overload that searches the table of line starts, not this function again.
    return LineOfOffset(program.lineStarts, textOffset);
}

int LineOfCode(const DebugProgram& program, uint32_t pc) {
    const int64_t offset = TextOffsetOfCode(program.statements, pc);
    return offset < 0 ? 0 : LineOfOffset(program, offset);
}

// Several statements can share a line, so this returns every matching code offset, in table order.
// A line without a statement gives an empty list.
std::vector<uint32_t> StatementsOnLine(const DebugProgram& program, int line) {
    std::vector<uint32_t> offsets;
    for (const StatementStart& s : program.statements) {
        if (LineOfOffset(program, s.textOffset) == line) offsets.push_back(s.codeOffset);
    }
    return offsets;
}

const FunctionSymbol* FunctionAt(const DebugProgram& program, uint32_t pc) {
    for (const FunctionSymbol& function : program.functions) {
        // The range is half open: with codeStart 10 and codeEnd 20, pc 19 belongs to the function
        // and 20 does not.
        if (pc >= function.codeStart && pc < function.codeEnd) return &function;
    }
    return nullptr;
}

const FunctionSymbol* FunctionWithEntry(const DebugProgram& program, int64_t entry) {
    if (entry < 0) return nullptr;
    for (const FunctionSymbol& function : program.functions) {
        if (function.codeStart == entry) return &function;
    }
    return nullptr;
}

std::string ListingWithSource(const DebugProgram& program, const CodeImage& image) {
    // Line starts of the text, for quoting a line.
    std::vector<size_t> lineStarts{0};
    for (size_t i = 0; i < program.text.size(); ++i) {
        if (program.text[i] == '\n') lineStarts.push_back(i + 1);
    }
    auto lineText = [&](int line) {
        if (line < 1 || size_t(line) > lineStarts.size()) return std::string();
        const size_t from = lineStarts[size_t(line) - 1];
        size_t to = program.text.find('\n', from);
        if (to == std::string::npos) to = program.text.size();
        std::string text = program.text.substr(from, to - from);
        // Text with CRLF line ends leaves a carriage return before the newline; it must not reach
        // the listing.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const size_t first = text.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : text.substr(first);
    };

    std::string out;
    std::istringstream lines(Disassemble(image.code, image.size));
    std::string row;
    size_t next = 0;  // the next statement start to announce
    int line = 0;
    while (std::getline(lines, row)) {
        uint32_t offset = 0;
        // Reads the decimal number at the front of the row. A row that starts with no number
        // leaves offset at 0.
        std::from_chars(row.data(), row.data() + row.size(), offset);
        // A loop, because more than one statement can start at or before this row. With starts 0,
        // 4, 4 and a row at 4, both later statements are announced and the row is tagged with the
        // last. This relies on the statements being ordered by code offset.
        while (next < program.statements.size() && program.statements[next].codeOffset <= offset) {
            line = LineOfOffset(program, program.statements[next].textOffset);
            out += "; " + std::to_string(line) + ": " + lineText(line) + "\n";
            ++next;
        }
        out += row;
        if (line > 0) out += "  ; line " + std::to_string(line);
        out += "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Breakpoints and commands

Debugger::Debugger(DebugProgram program) : program_(std::move(program)) {
    hook_.shouldPause = &Debugger::ShouldPause;
    // The static callback gets back to this object through the raw pointer, so the object must
    // stay in place while attached. The destructor detaches for the same reason.
    hook_.user = this;
    Rebuild();
}

Debugger::~Debugger() { Detach(); }

void Debugger::Attach(MachineContext* context) {
    // Takes the hook off the previous context first, so that it keeps no pointer to this debugger.
    // Breakpoints stay set across contexts.
    Detach();
    context_ = context;
    paused_ = finished_ = pauseRequested_ = skipPausedPc_ = false;
    reason_ = PauseReason::None;
    mode_ = Mode::Run;
    UpdateHook();
}

bool Debugger::NeedsHook() const {
    // These are the conditions Decide can pause for; with none of them the hook would only cost
    // time.
    return !breakpointLines_.empty() || pauseRequested_ || mode_ != Mode::Run;
}

void Debugger::UpdateHook() {
    if (!context_ || !context_->valueArea) return;
    const bool needed = NeedsHook();
    // A flag left set would outlive its purpose: if the hook came back later for a new breakpoint
    // on the same statement, the first arrival there would be skipped.
    if (!needed) skipPausedPc_ = false;  // nothing to skip at full speed
    context_->debug = needed ? &hook_ : nullptr;
}

void Debugger::Detach() {
    // Removes only this debugger's own hook; one installed by someone else is left alone.
    if (context_ && context_->debug == &hook_) context_->debug = nullptr;
    context_ = nullptr;
}

void Debugger::Rebuild() {
    marks_.assign(program_.codeSize, 0);
    for (const StatementStart& s : program_.statements) {
        // Decide pauses only at offsets with this mark, so a pause never falls in the middle of a
        // statement.
        if (s.codeOffset < marks_.size()) marks_[s.codeOffset] |= kStatement;
    }
    for (int line : breakpointLines_) {
        for (uint32_t offset : StatementsOnLine(program_, line)) {
            if (offset < marks_.size()) marks_[offset] |= kBreakpoint;
        }
    }
    UpdateHook();
}

int Debugger::SetBreakpoint(int line, bool on) {
    // The first line at or after `line` that holds a statement.
    int target = 0;
    // Scans the whole table for the smallest fitting line, so the result does not depend on the
    // order of statements.
    for (const StatementStart& s : program_.statements) {
        const int l = LineOfOffset(program_, s.textOffset);
        if (l >= line && (target == 0 || l < target)) target = l;
    }
    if (target == 0) return 0;
    // Keeps the list sorted and free of duplicates, which the binary search in ToggleBreakpoint
    // needs.
    auto at = std::lower_bound(breakpointLines_.begin(), breakpointLines_.end(), target);
    const bool present = at != breakpointLines_.end() && *at == target;
    if (on && !present) breakpointLines_.insert(at, target);
    if (!on && present) breakpointLines_.erase(at);
    Rebuild();
    return target;
}

int Debugger::ToggleBreakpoint(int line) {
    const bool set = std::binary_search(breakpointLines_.begin(), breakpointLines_.end(), line);
    return SetBreakpoint(line, !set);
}

std::vector<int> Debugger::BreakpointLines() const { return breakpointLines_; }

void Debugger::ClearBreakpoints() {
    breakpointLines_.clear();
    Rebuild();
}

void Debugger::RequestPause() {
    // A request made while already paused is dropped; otherwise it would stop the program again
    // just after it resumes.
    if (!paused_) pauseRequested_ = true;
    UpdateHook();
}

void Debugger::Resume() {
    // A finished program stays paused for inspection after a fault, but cannot be resumed.
    if (!paused_ || finished_) return;
    paused_ = false;
    // Without this the breakpoint on the paused statement would stop the program again at the same
    // place, and it would never move on.
    skipPausedPc_ = true;
    reason_ = PauseReason::None;
    UpdateHook();
}

void Debugger::Continue() {
    // The mode must be set before Resume, whose UpdateHook reads it to decide whether the hook is
    // needed.
    mode_ = Mode::Run;
    Resume();
}

void Debugger::StepInto() {
    if (finished_ || !context_) return;
    mode_ = Mode::Into;
    // The call depth now is the mark that later depths are compared with. If the program is not
    // paused, Resume returns early and the next RunSlice installs the hook for the step.
    stepDepth_ = context_->depth;
    Resume();
}

void Debugger::StepOver() {
    if (finished_ || !context_) return;
    mode_ = Mode::Over;
    stepDepth_ = context_->depth;
    Resume();
}

void Debugger::StepOut() {
    if (finished_ || !context_) return;
    mode_ = Mode::Out;
    stepDepth_ = context_->depth;
    Resume();
}

int Debugger::PausedLine() const { return paused_ ? LineOfCode(program_, pausedPc_) : 0; }

bool Debugger::ShouldPause(const MachineContext& context, uint32_t pc, void* user) {
    return static_cast<Debugger*>(user)->Decide(context, pc);
}

bool Debugger::Decide(const MachineContext& context, uint32_t pc) {
    lastPc_ = pc;
    if (skipPausedPc_) {
        // The skip serves one call only, so a loop that comes back to the same statement does
        // pause there.
        skipPausedPc_ = false;
        if (pc == pausedPc_) return false;
    }
    if (pc >= marks_.size() || !(marks_[pc] & kStatement)) return false;
    PauseReason why = PauseReason::None;
    // A breakpoint wins over a pause request, and both win over a step. For a step begun at depth
    // 2, Over passes statements at depth 3 and stops at 2 or less, while Out stops only at 1 or
    // less.
    if (marks_[pc] & kBreakpoint)
        why = PauseReason::Breakpoint;
    else if (pauseRequested_)
        why = PauseReason::Request;
    else if (mode_ == Mode::Into)
        why = PauseReason::Step;
    else if (mode_ == Mode::Over && context.depth <= stepDepth_)
        why = PauseReason::Step;
    else if (mode_ == Mode::Out && context.depth < stepDepth_)
        why = PauseReason::Step;
    if (why == PauseReason::None) return false;
    paused_ = true;
    ++pauseCount_;
    reason_ = why;
    pausedPc_ = pc;
    // Any pause here cancels a pending request and step, so a step over a call that meets a
    // breakpoint inside it is abandoned.
    pauseRequested_ = false;
    mode_ = Mode::Run;
    return true;
}

DebugEvent Debugger::RunSlice() {
    if (!context_ || finished_) return DebugEvent::NotRunning;
    if (paused_) return DebugEvent::Paused;
    // The machine's RunSlice takes no context and works on the active one, so this check keeps the
    // debugger from running some other program.
    if (ActiveContext() != context_) return DebugEvent::NotRunning;
    // Without breakpoints, a pause request or a step the program runs on the
    // machine's normal path, without the hook.
    UpdateHook();
    const bool hooked = context_->debug == &hook_;
    const SliceResult result = ::RunSlice();
    // Decide did not run, so the last position is estimated as the offset just before the
    // machine's pc, with 0 as the floor.
    if (!hooked) lastPc_ = context_->pc > 0 ? context_->pc - 1 : 0;
    // Decide has already recorded the reason and position of this pause.
    if (result == SliceResult::Paused) return DebugEvent::Paused;
    if (ActiveContext() == context_) {
        if (result == SliceResult::Rendered) return DebugEvent::Rendered;
        // An invalid opcode stops the slice with the context active: shown as a
        // fault, from which the program may go on after the byte. (Without the
        // hook the program runs as it would undebugged, and the slice counts as
        // one that ended.)
        if (hooked && context_->code && lastPc_ < context_->codeSize &&
            KindOfOpcode(context_->code[lastPc_]) == OpcodeKind::Invalid) {
            paused_ = true;
            ++pauseCount_;
            reason_ = PauseReason::Fault;
            pausedPc_ = lastPc_;
            return DebugEvent::Faulted;
        }
        return DebugEvent::Yielded;
    }
    // The context is no longer active, so the program is over. After a fault paused_ is set as
    // well: the state can be shown, yet Resume and further slices refuse to go on.
    finished_ = true;
    if (result == SliceResult::Fault) {
        // A fault ended the program; its record keeps the state to show.
        paused_ = true;
        ++pauseCount_;
        reason_ = PauseReason::Fault;
        pausedPc_ = lastPc_;
        return DebugEvent::Faulted;
    }
    return DebugEvent::Ended;
}

// ---------------------------------------------------------------------------
// Inspection

std::vector<DebugFrame> Debugger::CallStack() const {
    std::vector<DebugFrame> frames;
    const MachineContext* c = context_;
    if (!c || !c->valueArea || !c->tagArea) return frames;
    const int count = FrameCount(*c);
    // Goes from the innermost frame outwards, so the first entry is where the program stands.
    for (int level = count - 1; level >= 0; --level) {
        MachineFrame at;
        if (!FrameAt(*c, level, at)) continue;
        DebugFrame frame;
        frame.depth = level;
        const int64_t base = at.frameBase;
        // For a caller with return address 25, the line is looked up at 24. Offset 25 may already
        // begin the next statement and would give the wrong line.
        uint32_t where;  // an offset inside the statement the frame is at
        int64_t entry = at.function;
        if (level == count - 1) {
            frame.pc = paused_ ? pausedPc_ : at.pc;
            where = frame.pc;
            // The paused position can differ from the machine's own pc, so the function is looked
            // up again to match the position shown.
            if (frame.pc != at.pc) entry = FunctionEntryAt(*c, frame.pc);
        } else {
            // A caller: its return address is just after its CALL.
            frame.pc = at.pc;
            where = at.pc > 0 ? at.pc - 1 : 0;
        }
        frame.line = LineOfCode(program_, where);
        const FunctionSymbol* function = FunctionWithEntry(program_, entry);
        frame.function = function ? function->name : "(globals)";
        if (function) {
            // A local lives at the frame base plus its offset: base 100 and offset 3 give cell
            // 103. A negative base has no cells to read, so each value shows as "?".
            for (const LocalSymbol& local : function->locals) {
                const std::string value =
                    base < 0 ? "?" : VariableText(*c, local.type, base + local.frameOffset);
                frame.variables.push_back({local.name, TypeNameOf(local.type), value});
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<DebugValue> Debugger::Globals() const {
    std::vector<DebugValue> values;
    const MachineContext* c = context_;
    if (!c || !c->valueArea) return values;
    for (const GlobalSymbol& g : program_.globals) {
        // Zero elements marks a plain variable. An array of 3 at slot 20 is listed as [0] to [2],
        // read from cells 20, 21 and 22.
        if (g.elements == 0) {
            values.push_back({g.name, TypeNameOf(g.type), VariableText(*c, g.type, g.slot)});
            continue;
        }
        for (uint32_t k = 0; k < g.elements; ++k) {
            values.push_back({g.name + "[" + std::to_string(k) + "]", TypeNameOf(g.type),
                              VariableText(*c, g.type, int64_t(g.slot) + k)});
        }
    }
    return values;
}

std::string FormatStop(const Debugger& debugger) {
    // Indexed by the numeric value of PauseReason, so the order here must follow that enum. Value
    // 0 prints no reason.
    static const char* const kReasons[] = {"", "breakpoint", "pause", "step", "fault"};
    std::string out = "stop at line ";
    out += std::to_string(debugger.PausedLine());
    const int reason = int(debugger.Reason());
    if (reason > 0 && reason < 5) {
        out += " (";
        out += kReasons[reason];
        out += ")";
    }
    out += "\n";
    auto variables = [&out](const std::vector<DebugValue>& values) {
        for (const DebugValue& v : values) {
            out += "  ";
            out += v.name;
            out += ' ';
            out += v.type;
            out += ' ';
            out += v.value;
            out += '\n';
        }
    };
    for (const DebugFrame& frame : debugger.CallStack()) {
        out += '#';
        out += std::to_string(frame.depth);
        out += ' ';
        out += frame.function;
        out += " line ";
        out += std::to_string(frame.line);
        out += '\n';
        variables(frame.variables);
    }
    out += "globals\n";
    variables(debugger.Globals());
    return out;
}
