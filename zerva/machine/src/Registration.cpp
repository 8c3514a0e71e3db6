// Registered built-ins, the argument helpers and the hooks.
#include "machine/Registration.h"

#include <cstring>

#include "MachineInternal.h"
#include "machine/Builtins.h"

namespace {

// Indexed by opcode; a null entry means no handler, and InvokeBuiltin then goes straight to the
// default result.
BuiltinHandler handlers[256] = {};
MachineHook playMotionsHook = nullptr;
MachineHook renderSceneHook = nullptr;
MachineHook resetObjectsHook = nullptr;
ObjectPositionHook objectPositionHook = nullptr;

constexpr int kMaxArguments = 15;
constexpr int32_t kLastCell = kCellCount - 1;

// The built-in being run: where its arguments lie and what it has done.
struct RunningBuiltin {
    MachineContext* context = nullptr;
    int count = 0;
    int32_t cell[kMaxArguments] = {};
    ValueType type[kMaxArguments] = {};
    // One bit per argument is enough, as kMaxArguments is 15.
    uint32_t stringsRead = 0;  // bit k: argument k was read as a string
    int32_t base = 0;          // first argument's cell (the result slot)
    int32_t end = 0;           // one past the last argument's last cell
    ValueType resultWritten = ValueType::None;
    bool fault = false;
};

// Shared by InvokeBuiltin, which fills it, and the Arg and Result helpers, which act only when
// their context is the one recorded here.
RunningBuiltin running;

// Opcodes that RegisterBuiltin refuses to give a handler.
bool MachineOwned(uint8_t opcode) {
    switch (opcode) {
        case op::BRK:
        case op::VECTOR:
        case op::Sleep:
        case op::GetTime:
        case op::Render: return true;
        default: return opcode >= 0x40 && opcode <= 0x4F;
    }
}

bool Inside(const MachineContext& context, int k) {
    return running.context == &context && k >= 0 && k < running.count;
}

}  // namespace

// The opcode must be an instruction with a built-in record; Position needs none, since
// InvokeBuiltin supplies its argument letters itself. A null handler removes the earlier one.
bool RegisterBuiltin(uint8_t opcode, BuiltinHandler handler) {
    if (MachineOwned(opcode) || KindOfOpcode(opcode) != OpcodeKind::Instruction) return false;
    if (opcode != op::Position && BuiltinForOpcode(opcode) == nullptr) return false;
    handlers[opcode] = handler;
    return true;
}

BuiltinHandler RegisteredBuiltin(uint8_t opcode) { return handlers[opcode]; }

void SetPlayMotionsHook(MachineHook hook) { playMotionsHook = hook; }
void SetRenderSceneHook(MachineHook hook) { renderSceneHook = hook; }
void SetResetObjectsHook(MachineHook hook) { resetObjectsHook = hook; }
void SetObjectPositionHook(ObjectPositionHook hook) { objectPositionHook = hook; }

void CallPlayMotions() {
    if (playMotionsHook) playMotionsHook();
}
void CallRenderScene() {
    if (renderSceneHook) renderSceneHook();
}
void CallResetObjects() {
    if (resetObjectsHook) resetObjectsHook();
}
// Without a hook the answer is a default VectorValue.
VectorValue ObjectPosition(int32_t handle) {
    return objectPositionHook ? objectPositionHook(handle) : VectorValue{};
}

int ArgumentCount(const MachineContext& context) { return running.context == &context ? running.count : 0; }

// Returns the raw cell without looking at the argument's declared type; a wrong index or a foreign
// context gives 0.
int32_t ArgInt(const MachineContext& context, int k) {
    return Inside(context, k) ? context.valueArea[running.cell[k]] : 0;
}

float ArgFloat(const MachineContext& context, int k) {
    return Inside(context, k) ? CellFloat(context.valueArea[running.cell[k]]) : 0.0f;
}

VectorValue ArgVector(const MachineContext& context, int k) {
    if (!Inside(context, k)) return {};
    int32_t c = running.cell[k];
    if (c + 2 > kLastCell) return {};
    const int32_t* v = context.valueArea;
    return {CellFloat(v[c]), CellFloat(v[c + 1]), CellFloat(v[c + 2])};
}

// Hands a string over once: the text is copied first, then its heap blocks are released, so a
// second read of the same argument gives nullopt. The bit is set even when the handle is bad,
// which keeps InvokeBuiltin from releasing it again.
std::optional<std::string> ArgString(MachineContext& context, int k) {
    if (!Inside(context, k) || (running.stringsRead & (1u << k)) != 0) return std::nullopt;
    running.stringsRead |= 1u << k;
    int32_t handle = context.valueArea[running.cell[k]];
    const char* text = StringHeapGet(handle);
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    StringHeapRelease(handle);
    return copy;
}

// The result goes into the first argument's cell, so a handler must read argument 0 before it
// writes a result.
void ResultInt(MachineContext& context, int32_t value) {
    if (running.context != &context) return;
    context.valueArea[running.base] = value;
    running.resultWritten = ValueType::Int;
}

void ResultFloat(MachineContext& context, float value) {
    if (running.context != &context) return;
    context.valueArea[running.base] = FloatCell(value);
    running.resultWritten = ValueType::Float;
}

// Fills three cells from base on, which can also cover later arguments: read those first. If the
// cells do not fit, only the fault flag is set, and InvokeBuiltin turns it into a Fault once the
// handler returns.
void ResultVector(MachineContext& context, VectorValue value) {
    if (running.context != &context) return;
    if (running.base + 2 > kLastCell) {
        running.fault = true;
        return;
    }
    int32_t* v = context.valueArea + running.base;
    v[0] = FloatCell(value.x);
    v[1] = FloatCell(value.y);
    v[2] = FloatCell(value.z);
    running.resultWritten = ValueType::Vector;
}

// Finds the argument cells from the built-in's letters, runs the handler, then leaves just the
// result slot on the stack. Range checks come before the handler, so those faults happen without
// running it.
BuiltinResult InvokeBuiltin(MachineContext& context, uint8_t opcode, int32_t top) {
    const char* letters = "ivf";  // "position" takes Move's arguments
    ValueType resultType = ValueType::None;
    if (opcode != op::Position) {
        const BuiltinRecord* record = BuiltinForOpcode(opcode);
        if (record == nullptr) return {BuiltinOutcome::Fault, top};
        letters = record->arguments;
        resultType = BuiltinHasResult(*record) ? TypeOfLetter(record->resultType) : ValueType::None;
    }

    RunningBuiltin call;
    call.context = &context;
    call.count = static_cast<int>(std::strlen(letters));
    if (call.count > kMaxArguments) return {BuiltinOutcome::Fault, top};
    // The last argument is at `top`; each earlier one lies below the next.
    int64_t cell = top;
    // Walks down from the last argument, whose first cell is `top`, stepping by the size of each
    // earlier one. For "ivf" with top 10, f is at 10, v at 7 (three cells) and i at 6, so base is
    // 6 and end is 11.
    for (int k = call.count - 1; k >= 0; --k) {
        call.type[k] = TypeOfLetter(letters[k]);
        if (k < call.count - 1) cell -= CellsOf(call.type[k]);
        if (cell < 0) return {BuiltinOutcome::Fault, top};
        call.cell[k] = static_cast<int32_t>(cell);
    }
    // Without arguments the result slot is the cell at `top` itself.
    call.base = call.count > 0 ? call.cell[0] : top;
    int32_t lastSize = call.count > 0 ? CellsOf(call.type[call.count - 1]) : 1;
    call.end = top + lastSize;
    if (call.end > kCellCount) return {BuiltinOutcome::Fault, top};
    // Checked before the handler runs, because the default vector result below writes base + 1 and
    // base + 2 without another check.
    if (resultType == ValueType::Vector && call.base + 2 > kLastCell) return {BuiltinOutcome::Fault, top};

    uint8_t* const tags = context.tagArea;
    int32_t* const values = context.valueArea;

    RunningBuiltin outer = running;  // a handler may run a nested machine call
    running = call;
    if (BuiltinHandler handler = handlers[opcode]) handler(context);
    // What the handler recorded is taken out before the outer call's record goes back; otherwise
    // the helpers of an outer handler would see the wrong arguments.
    call = running;
    running = outer;

    // The handler may have stopped the program.
    if (context.tagArea != tags || context.valueArea != values) return {BuiltinOutcome::ContextGone, top};
    if (call.fault) return {BuiltinOutcome::Fault, top};

    // Strings the handler did not take are released here.
    for (int k = 0; k < call.count; ++k) {
        // Strings read through ArgString are already released, so their bit excludes them here.
        if (call.type[k] == ValueType::String && (call.stringsRead & (1u << k)) == 0 &&
            tags[call.cell[k]] == uint8_t(ValueType::String)) {
            StringHeapRelease(values[call.cell[k]]);
        }
    }

    ValueType result = call.resultWritten;
    // A declared result that the handler did not write gets a default, so the program still finds
    // a value of the expected type.
    if (resultType != ValueType::None && result == ValueType::None) {
        result = resultType;
        if (resultType == ValueType::Int) {
            // Object handles fail with -1; the two integer answers with 0.
            values[call.base] = (opcode == op::IsMoving || opcode == op::GetStickButton) ? 0 : -1;
        } else if (resultType == ValueType::Float) {
            values[call.base] = FloatCell(0.0f);
        } else {
            values[call.base] = values[call.base + 1] = values[call.base + 2] = FloatCell(0.0f);
        }
    }
    int32_t kept = 1;  // cells of the first slot that stay
    if (result == ValueType::Vector) {
        if (call.base + 2 > kLastCell) return {BuiltinOutcome::Fault, top};
        tags[call.base] = uint8_t(ValueType::Vector);
        tags[call.base + 1] = uint8_t(kVectorYTag);
        tags[call.base + 2] = uint8_t(kVectorZTag);
        kept = 3;
    } else if (result != ValueType::None) {
        // The tag follows what the handler wrote, even where the record declares no result.
        tags[call.base] = static_cast<uint8_t>(result);
    } else if (call.count > 0 && call.type[0] == ValueType::Vector) {
        // With no result, a leading vector argument keeps its three tags together, so the slot
        // remains a whole vector.
        kept = 3;
    }
    // Empties the tags of the remaining argument cells. In the "ivf" example without a result,
    // cells 7 to 10 are cleared and the top becomes 6.
    for (int32_t c = call.base + kept; c < call.end; ++c) tags[c] = 0;
    top = call.base;
    context.top = values + top;
    context.tagTop = tags + top;
    return {BuiltinOutcome::Done, top};
}
