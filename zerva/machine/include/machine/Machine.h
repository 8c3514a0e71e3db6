// The virtual machine and its run driver.
//
// A program's run-time state lives in one MachineContext (exported as the
// type _Vorlane), handed out from a fixed table of 256 by VLInitialize and
// made the running one by VLDispatch. RunSlice runs the active context until
// the program renders a frame, ends or fails. The run driver (CompileSource,
// RunCodeImage, StopActiveProgram, TrialMain) goes from source text to a
// running program. Everything here runs on the host's user-interface thread.
//
// Cells are 32 bits (integer, float bits, string handle, object handle, code
// offset or one vector component); each has a one-byte tag: 'i', 'f', 'v',
// 'y', 'z', 's', 'p', 'm' or 0 (empty).
//
// Every code read, stack movement, variable index, frame and string handle
// is checked: a program that would step outside its code image, its 65536
// cells, its variables or its frames ends as call overflow does (no active
// context, SliceResult::Fault). No code image can make the machine touch memory
// outside its own context.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kCellCount = 65536;       // cells (and tags) per context
inline constexpr int kStackStartCell = 32768;  // operand stack without MkStack
inline constexpr int kContextCount = 256;      // records of the context table
inline constexpr int kReturnStackWords = 5120;
inline constexpr int kMaxCallDepth = 1022;   // calls that may be in progress
inline constexpr int kMarkStackSize = 4096;  // pending MarkFrame marks

struct MachineContext {
    uint8_t* code;                            // the code image; owned once attached
    uint32_t pc;                              // offset in `code` of the next instruction
    int32_t* top;                             // the top slot
    uint8_t* tagTop;                          // tag of the top slot (same index as `top`)
    int32_t* frameBase;                       // one past the current frame; local k is frameBase[k]
    uint8_t* tagFrameBase;                    // the same position in the tag area
    int32_t* valueArea;                       // 65536 cells, globals from cell 0
    uint8_t* tagArea;                         // 65536 tags
    int32_t* callMark;                        // start of the next call's frame (last MarkFrame)
    uint32_t* returnTop;                      // next free word of returnStack
    uint32_t returnStack[kReturnStackWords];  // saved frames, five words each
    int32_t depth;                            // calls in progress

    // Bookkeeping for the bounds checks and the per-call marks.
    uint32_t codeSize;                  // bytes of `code`
    int32_t frameStart;                 // first cell of the current frame (locals reach down to it)
    int32_t markCount;                  // pending marks in markStack
    int32_t markStack[kMarkStackSize];  // one mark (a cell index) per pending call

    // Set by a debugger (see DebugHook below); null for a normal run.
    const struct DebugHook* debug;
};
using _Vorlane = MachineContext;

// A code image and its length in bytes. `code` comes from KelMalloc; the
// image belongs to whoever holds it until RunCodeImage attaches it to a
// context, which frees it at reset.
struct CodeImage {
    uint8_t* code = nullptr;
    uint32_t size = 0;
};
void FreeCodeImage(CodeImage& image);

// ---------------------------------------------------------------------------
// Contexts and slices

extern "C" {
// Hands out a free record of the context table (never handed out, or reset),
// with zero-filled areas, pc 0, top and frame base at cell 32768 and no
// code; null while all 256 records are handed out and none is reset.
MachineContext* VLInitialize();
// Makes `context` the active one: resets another active context first,
// empties the object table (ResetObjects) and sets lastRenderTime. Always 0.
int32_t VLDispatch(MachineContext* context);
// Compiles the built-in demo program (SetDemoProgram) and runs it, or shows
// its compile error through the error display (SetCompileErrorDisplay).
void TrialMain();
}

// How a slice ended.
enum class SliceResult {
    // No context was active; nothing ran.
    Inactive,
    // The program called Render; the context stays active.
    Rendered,
    // The program ended: RETURN from the outermost level (no context active;
    // the record is kept, so the scene stays) or BRK / Exit (context reset).
    Ended,
    // The instruction budget ran out; the context stays active and the next
    // slice goes on at the next instruction.
    BudgetOut,
    // An instruction the machine cannot run: a byte that is no instruction,
    // or div(/) on an unsupported left operand. The context stays active and
    // the next slice goes on after the instruction.
    InvalidOpcode,
    // A call overflow, a bad CALL target, a bounds fault or a damaged
    // context ended the program (no context active; the record is kept for
    // its scene and state), or the program was stopped while a built-in or
    // Sleep ran.
    Fault,
    // A debug hook asked for a pause (see DebugHook); the context stays active.
    Paused,
};

// Runs the active context until the program yields, ends or fails.
SliceResult RunSlice();

// A debugger's view into the slice loop. While `context->debug` is set,
// RunSlice runs every instruction one by one (no fast path) and calls
// `shouldPause(context, pc, user)` before each one, the first of the slice
// included; when it answers true the slice ends with SliceResult::Paused, the
// context stays active and `pc` names the instruction not yet run, with
// every other part of the state as the previous instruction left it. The
// hook decides by itself not to pause again at the pc it paused at when the
// program resumes. The hook must not change the context.
struct DebugHook {
    bool (*shouldPause)(const MachineContext& context, uint32_t pc, void* user);
    void* user;
};

// Frees the areas and the code image, empties the object table, zeroes the record.
void ResetContext(MachineContext* context);

// Called with a context just before ResetContext frees its areas (the
// program ended at its end or by Exit, or was stopped), so that a caller can
// keep the values it computed. One at a time; a null hook removes it.
using ContextReleaseHook = void (*)(const MachineContext& context, void* user);
void SetContextReleaseHook(ContextReleaseHook hook, void* user);
// Resets the active context, if any; afterwards none is active.
void StopActiveProgram();
// The context RunSlice runs, or null.
MachineContext* ActiveContext();

// Starts a code image: StopActiveProgram, resets the records of programs
// that ended (kept until now for their scene), VLInitialize, attach,
// VLDispatch. Answers 1; when no context record is free the image is freed,
// nothing starts, and the answer is 0.
int RunCodeImage(CodeImage image);

// ---------------------------------------------------------------------------
// Compiler hook and compile error record

// Clears the compile error record and runs the installed compiler over the
// NUL-terminated text. The caller tests compileErrorMessage: when it is set,
// the image must not be run (free it with FreeCodeImage). Without an
// installed compiler the answer is an empty image and the message
// "No compiler." is recorded.
CodeImage CompileSource(const char* text);
using CompilerFunction = CodeImage (*)(const char* text);
void SetCompiler(CompilerFunction compiler);  // null: none

// The last compile error: one of the compiler's fixed messages (null: none)
// and the character of the compiled text where it was found (null: none).
extern const char* compileErrorMessage;
extern const char* compileErrorPosition;
void ClearCompileError();
void RecordCompileError(const char* message, const char* position);

// TrialMain's demo text (owned by the host, kept as a pointer) and the
// display of a compile error in the editor: the source text and the error's
// offset in it (-1 when the error has no position).
void SetDemoProgram(const char* text);
using CompileErrorDisplay = void (*)(const char* text, int offset);
void SetCompileErrorDisplay(CompileErrorDisplay display);

// ---------------------------------------------------------------------------
// Clock

// Seconds (machine clock) at the last Render or VLDispatch.
extern float lastRenderTime;
// Records the current system time as the time base.
void SetTimeBase();
// Seconds since the time base: the 64-bit difference of 100 ns stamps * 1e-7.
double ElapsedSeconds();

// The system time in 100 ns units (CLOCK_REALTIME); replaceable for tests.
using TimeSource = uint64_t (*)();
void SetTimeSource(TimeSource source);  // null: the system clock
uint64_t SystemTimeStamp();             // the current stamp of the installed source
// The thread sleep Sleep uses, in milliseconds; replaceable for tests.
using SleepFunction = void (*)(uint32_t milliseconds);
void SetSleepFunction(SleepFunction sleep);  // null: nanosleep

// ---------------------------------------------------------------------------
// Instruction budget (build option ZERVA_INSTRUCTION_LIMIT)

// True when the machine was built with the budget.
bool InstructionBudgetAvailable();
// After `instructions` instructions a slice ends with
// SliceResult::BudgetOut, the context staying active; 0 means unlimited (the default). Without the build
// option this does nothing.
void SetInstructionBudget(uint64_t instructions);

// ---------------------------------------------------------------------------
// String heap: 32-byte blocks shared by all contexts, never emptied.
// A string of length L takes (L + 1) / 32 + 1 blocks; its handle is the index
// of its first block.

// A new string holding `text`; -1 when no room could be found (the heap
// stops growing at kStringHeapMaxBytes).
int32_t StringHeapMake(const char* text);
// The text of a handle; null for a handle outside the heap. Always
// NUL-terminated within the heap.
const char* StringHeapGet(int32_t handle);
// Frees a string; negative handles and handles of free blocks are ignored.
void StringHeapRelease(int32_t handle);
inline constexpr uint32_t kStringHeapGrowth = 4096;         // first store; each growth doubles it
inline constexpr uint32_t kStringHeapMaxBytes = 64u << 20;  // growth limit
uint32_t StringHeapCapacity();                              // bytes of block store
uint32_t StringHeapUsedBlocks();                            // blocks marked used
uint32_t StringHeapHint();                                  // where the next search starts
bool StringHeapBlockUsed(uint32_t block);
