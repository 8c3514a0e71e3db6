// The context table and the slice loop's entry.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FastPath.h"
#include "machine/Debug.h"
#include "Interpreter.h"
#include "KelUtils.h"
#include "MachineInternal.h"
#include "StringHeapInternal.h"
#include "machine/Opcodes.h"
#include "machine/Testing.h"

namespace {

// Static storage starts zeroed, so every record passes RecordFree at first. A record's index here
// also selects its entry in contextEnded and functionEntries and its translation.
MachineContext contextTable[kContextCount];
// Records that ended (RETURN from the outermost level, a fault) and were
// kept unreset so that their scene stays; the next program resets them.
bool contextEnded[kContextCount];
MachineContext* activeContext = nullptr;
int nextRecord = 0;  // where VLInitialize's search starts
bool fastPathEnabled = true;

#ifdef ZERVA_INSTRUCTION_LIMIT
uint64_t instructionBudget = 0;
#endif

// Gives -1 for a context that lies outside the table; callers that can meet one test for this
// before using the index.
int IndexOf(const MachineContext* context) {
    if (context < contextTable || context >= contextTable + kContextCount) return -1;
    return static_cast<int>(context - contextTable);
}

// A record is free when it was never handed out or has been reset (both
// leave it all zeros, without areas).
bool RecordFree(const MachineContext& context) {
    return context.valueArea == nullptr && context.tagArea == nullptr;
}

// The function entries of a record's image, for FunctionEntryAt.
struct FunctionEntries {
    // The code pointer and size are the key under which the offsets stay valid; FunctionEntryAt
    // scans again when either differs.
    const uint8_t* code = nullptr;
    uint32_t size = 0;
    std::vector<uint32_t> offsets;  // increasing
};
FunctionEntries functionEntries[kContextCount];

// The frees must come before the memset, which wipes the pointers. ResetContext arrives here with
// those pointers already null, while ResetMachineForTesting leaves the freeing to this function.
void FreeRecord(MachineContext& context) {
    _KelFree(context.valueArea);  // (the tags with it)
    _KelFree(context.code);
    std::memset(static_cast<void*>(&context), 0, sizeof(MachineContext));
    const int index = IndexOf(&context);
    if (index >= 0) {
        contextEnded[index] = false;
        DiscardTranslation(index);
        // A later image may be allocated at the same address with the same size. The key would
        // then match and stale offsets would be served, so the entry is dropped here.
        functionEntries[index] = FunctionEntries{};
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts

MachineContext* VLInitialize() {
    // The search goes round the table from the record after the last one
    // handed out, so a record just reset is taken last.
    MachineContext* context = nullptr;
    // With nextRecord at the last index, k = 0 tests the last record and k = 1 wraps to record 0.
    // When no record is free the caller gets null.
    for (int k = 0; k < kContextCount; ++k) {
        MachineContext& record = contextTable[(nextRecord + k) % kContextCount];
        if (RecordFree(record)) {
            context = &record;
            break;
        }
    }
    if (context == nullptr) return nullptr;
    nextRecord = (IndexOf(context) + 1) % kContextCount;
    std::memset(static_cast<void*>(context), 0, sizeof(MachineContext));
    contextEnded[IndexOf(context)] = false;
    // One block: the cells, then their tags (the fast path reaches both from one pointer).
    context->valueArea = static_cast<int32_t*>(KelMalloc(kCellCount * (sizeof(int32_t) + 1)));
    // valueArea counts in int32_t, so adding kCellCount skips four bytes per cell. With 1000 cells
    // the block would be 5000 bytes and the tags would start at byte 4000. The tags are never
    // freed on their own.
    context->tagArea =
        context->valueArea ? reinterpret_cast<uint8_t*>(context->valueArea + kCellCount) : nullptr;
    context->pc = 0;
    context->top = context->frameBase = context->valueArea + kStackStartCell;
    context->tagTop = context->tagFrameBase = context->tagArea + kStackStartCell;
    context->callMark = nullptr;
    // An empty return stack goes with depth 0; RunSlice faults a context whose returnTop and depth
    // disagree.
    context->returnTop = context->returnStack;
    context->depth = 0;
    context->frameStart = kStackStartCell;
    return context;
}

namespace {
ContextReleaseHook releaseHook = nullptr;
void* releaseUser = nullptr;
}  // namespace

void SetContextReleaseHook(ContextReleaseHook hook, void* user) {
    releaseHook = hook;
    releaseUser = user;
}

// The order matters: the release hook sees the record while its areas still exist, and it is not
// called for a record without them.
void ResetContext(MachineContext* context) {
    if (context == nullptr) return;
    if (releaseHook && context->valueArea) releaseHook(*context, releaseUser);
    _KelFree(context->valueArea);  // (the tags with it)
    _KelFree(context->code);
    // Cleared before the calls below, so that FreeRecord does not free the same blocks a second
    // time.
    context->valueArea = nullptr;
    context->tagArea = nullptr;
    context->code = nullptr;
    CallResetObjects();
    FreeRecord(*context);
    if (activeContext == context) activeContext = nullptr;
}

// Only a different active context is reset. Dispatching the active one again keeps its areas and
// its pc, so the next slice goes on from there. Nothing runs until RunSlice is called.
int32_t VLDispatch(MachineContext* context) {
    if (activeContext != nullptr && activeContext != context) ResetContext(activeContext);
    CallResetObjects();
    activeContext = context;
    lastRenderTime = static_cast<float>(ElapsedSeconds());
    return 0;
}

void StopActiveProgram() {
    if (activeContext != nullptr) ResetContext(activeContext);
    activeContext = nullptr;
}

// An ended context that was dispatched again is active and is passed over. For the others,
// ResetContext clears the flag through FreeRecord.
void ResetEndedContexts() {
    for (int i = 0; i < kContextCount; ++i) {
        if (contextEnded[i] && &contextTable[i] != activeContext) ResetContext(&contextTable[i]);
    }
}

MachineContext* ActiveContext() { return activeContext; }

// The areas stay allocated, so RecordFree is false and VLInitialize cannot hand the record out
// until it is reset.
void AbandonActiveContext(MachineContext* context) {
    const int index = IndexOf(context);
    if (index >= 0) contextEnded[index] = true;
    activeContext = nullptr;
}

void ClearActiveContextAfterReset() { activeContext = nullptr; }

// Ended records still count here until they are reset.
int ContextsHandedOut() {
    int count = 0;
    for (const MachineContext& record : contextTable) count += RecordFree(record) ? 0 : 1;
    return count;
}

void SetFastPathEnabled(bool enabled) { fastPathEnabled = enabled; }
namespace {
TranslatedRunner translatedRunner = RunTranslated;
}
void SetTranslatedRunnerForTesting(TranslatedRunner runner) {
    translatedRunner = runner != nullptr ? runner : RunTranslated;
}
bool FastPathEnabled() { return fastPathEnabled; }

bool InstructionBudgetAvailable() {
#ifdef ZERVA_INSTRUCTION_LIMIT
    return true;
#else
    return false;
#endif
}

// Without ZERVA_INSTRUCTION_LIMIT the argument is ignored. With it, RunSlice gives the whole
// amount to each slice, and 0 means no limit.
void SetInstructionBudget([[maybe_unused]] uint64_t instructions) {
#ifdef ZERVA_INSTRUCTION_LIMIT
    instructionBudget = instructions;
#endif
}

void ResetMachineForTesting() {
    // (A free record is all zeros already.)
    for (MachineContext& record : contextTable) {
        // A record without areas counts as free but may still own code, hence the second test. The
        // release hook is not called on this path.
        if (!RecordFree(record) || record.code != nullptr) FreeRecord(record);
    }
    activeContext = nullptr;
    nextRecord = 0;
    fastPathEnabled = true;
    ResetFastPathForTesting();
    ResetStringHeap();
    ResetClockForTesting();
    SetInstructionBudget(0);
}

// ---------------------------------------------------------------------------
// The slice loop

SliceResult RunSlice() {
    MachineContext* const context = activeContext;
    if (context == nullptr) return SliceResult::Inactive;
    if (context->valueArea == nullptr || context->tagArea == nullptr) {
        AbandonActiveContext(context);
        return SliceResult::Fault;
    }

    // Checked before any instruction runs, because the engines work from indices derived from
    // these fields. The return stack must match the depth exactly: at depth 2, returnTop has to be
    // 10 words past returnStack.
    if (context->top < context->valueArea || context->top > context->valueArea + kLastCell ||
        context->frameBase < context->valueArea || context->frameBase > context->valueArea + kLastCell ||
        context->tagFrameBase < context->tagArea || context->tagFrameBase > context->tagArea + kLastCell ||
        context->frameStart < 0 || context->frameStart >= kCellCount || context->depth < 0 ||
        context->depth > kMaxCallDepth ||
        context->returnTop != context->returnStack + kFrameWords * context->depth || context->markCount < 0 ||
        context->markCount > kMarkStackSize) {
        AbandonActiveContext(context);
        return SliceResult::Fault;
    }

    Regs r;
    r.context = context;
    r.V = context->valueArea;
    r.T = context->tagArea;
    r.code = context->code;
    r.size = context->code != nullptr ? context->codeSize : 0;
    r.pc = context->pc;
    // Subtracting the pointers yields a cell index, and that one index serves both V and T.
    r.top = static_cast<int32_t>(context->top - r.V);
    r.frameBase = static_cast<int32_t>(context->frameBase - r.V);
    r.frameStart = context->frameStart;
    r.budget = kUnlimitedBudget;
#ifdef ZERVA_INSTRUCTION_LIMIT
    // Compared unsigned before the cast, so a value too large for int64_t keeps the unlimited
    // budget instead of turning negative.
    if (instructionBudget != 0 && instructionBudget < static_cast<uint64_t>(kUnlimitedBudget))
        r.budget = static_cast<int64_t>(instructionBudget);
#endif

    // The engines end a slice with SliceEnd(result).
    if (context->debug != nullptr) return static_cast<SliceResult>(RunBytesWithHook(r));
    const int index = IndexOf(context);
    // Reached only without a debug hook, since a hooked context takes the byte loop even when the
    // fast path is enabled. Translations are kept by table index, so a context outside the table
    // is interpreted, as is one without code.
    if (fastPathEnabled && index >= 0 && r.size > 0)
        return static_cast<SliceResult>(translatedRunner(r, index));
    return static_cast<SliceResult>(RunBytes(r));
}

// ---------------------------------------------------------------------------
// Frames for a debugger

namespace {

// Calls whose saved words can be read: as many as returnTop has saved, at
// most the depth; -1 without areas.
int64_t SavedFrames(const MachineContext& c) {
    if (c.valueArea == nullptr || c.tagArea == nullptr) return -1;
    // Compared as integers because returnTop may point anywhere. If it is misaligned or outside
    // the return stack, no saved frames are reported. Division drops a partial frame: 12 words
    // give 2 frames.
    const auto area = reinterpret_cast<uintptr_t>(c.returnStack),
               top = reinterpret_cast<uintptr_t>(c.returnTop);
    int64_t saved = 0;
    if (top >= area && (top - area) % sizeof(uint32_t) == 0 &&
        (top - area) / sizeof(uint32_t) <= static_cast<uint64_t>(kReturnStackWords))
        saved = static_cast<int64_t>((top - area) / sizeof(uint32_t)) / kFrameWords;
    if (c.depth >= 0 && saved > c.depth) saved = c.depth;
    return saved;
}

}  // namespace

// The running frame is added to the saved ones: two saved calls give 3 frames, and a context
// without areas gives -1 + 1 = 0.
int FrameCount(const MachineContext& context) { return static_cast<int>(SavedFrames(context) + 1); }

// Level 0 is the outermost. With two saved calls, levels 0 and 1 come from the return stack at
// words 0 and 5, and level 2 from the context's own fields. Without areas every level is refused.
bool FrameAt(const MachineContext& context, int level, MachineFrame& frame) {
    const int64_t saved = SavedFrames(context);
    if (level < 0 || level > saved) return false;
    if (level == saved) {
        frame.pc = context.pc;
        frame.function = FunctionEntryAt(context, context.pc);
        const auto area = reinterpret_cast<uintptr_t>(context.valueArea),
                   base = reinterpret_cast<uintptr_t>(context.frameBase);
        frame.frameBase = -1;
        // frameBase stays -1 unless the pointer falls exactly on a cell of the value area.
        if (base >= area && (base - area) % sizeof(int32_t) == 0 &&
            (base - area) / sizeof(int32_t) < kCellCount)
            frame.frameBase = static_cast<int64_t>((base - area) / sizeof(int32_t));
        return true;
    }
    // The saved words of the call made from this level: its return address
    // and this level's frame base.
    const uint32_t* words = context.returnStack + static_cast<int64_t>(level) * kFrameWords;
    frame.pc = words[0];
    frame.frameBase = static_cast<int64_t>(words[2]);
    // A caller's pc is just after its CALL.
    frame.function = FunctionEntryAt(context, frame.pc > 0 ? frame.pc - 1 : 0);
    return true;
}

// Finds the last MkLocStack at or before the offset, or -1 if there is none. The image is scanned
// once per table record and the result kept.
int64_t FunctionEntryAt(const MachineContext& context, uint32_t offset) {
    if (context.code == nullptr || context.codeSize == 0) return -1;
    const int index = IndexOf(&context);
    FunctionEntries local;
    // A context outside the table has no cache slot, so its image is scanned on every call.
    FunctionEntries& entries = index >= 0 ? functionEntries[index] : local;
    if (entries.code != context.code || entries.size != context.codeSize) {
        entries.code = context.code;
        entries.size = context.codeSize;
        entries.offsets.clear();
        for (uint32_t pc = 0; pc < context.codeSize;) {
            const DecodedInstruction d = DecodeInstruction(context.code, context.codeSize, pc);
            // A zero length would keep pc in place forever. Entries beyond such a point are not
            // listed.
            if (d.length == 0) break;
            if (d.opcode == op::MkLocStack) entries.offsets.push_back(pc);
            pc += d.length;
        }
    }
    // With entries at 10 and 40, offset 40 yields 40, offset 39 yields 10 and offset 5 yields -1.
    const auto after = std::upper_bound(entries.offsets.begin(), entries.offsets.end(), offset);
    return after == entries.offsets.begin() ? -1 : static_cast<int64_t>(*(after - 1));
}
