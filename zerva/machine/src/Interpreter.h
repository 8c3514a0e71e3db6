// The byte interpreter: one handler per opcode over the registers of a slice.
// It is the reference for what every instruction does; the translated fast
// path (FastPath.h) falls back to it one instruction at a time.
#pragma once

#include <cstdint>
#include <limits>

#include "MachineInternal.h"

// Type tags of the cells.
namespace tag {
inline constexpr uint8_t Empty = uint8_t(ValueType::None);
inline constexpr uint8_t Int = uint8_t(ValueType::Int);
inline constexpr uint8_t Float = uint8_t(ValueType::Float);
inline constexpr uint8_t VectorX = uint8_t(ValueType::Vector);
inline constexpr uint8_t VectorY = uint8_t(kVectorYTag);
inline constexpr uint8_t VectorZ = uint8_t(kVectorZTag);
inline constexpr uint8_t String = uint8_t(ValueType::String);
inline constexpr uint8_t Function = uint8_t(ValueType::Function);
inline constexpr uint8_t Object = uint8_t(ValueType::Object);
}  // namespace tag

inline constexpr int32_t kLastCell = kCellCount - 1;
// Comparisons other than "<" and ">" treat values this close as equal.
inline constexpr double kCompareTolerance = 0.0001;
// Words of one saved frame on the return stack.
inline constexpr int kFrameWords = 5;
// A budget no slice reaches.
inline constexpr int64_t kUnlimitedBudget = std::numeric_limits<int64_t>::max();

// The state a slice works on: the context's fields as cell indices, plus the
// instructions the slice may still run.
struct Regs {
    MachineContext* context;
    int32_t* V;
    uint8_t* T;
    const uint8_t* code;
    uint32_t size;
    uint32_t pc;
    int32_t top;
    int32_t frameBase;
    int32_t frameStart;
    int64_t budget;
};

// Step's answer when the slice goes on; any other value is the slice's
// SliceResult as SliceEnd makes it.
inline constexpr int kGoOn = 100;
constexpr int SliceEnd(SliceResult result) { return static_cast<int>(result); }

// Writes the registers back into the context.
void SaveRegs(const Regs& r);
// Runs the instruction at r.pc (the budget is the caller's business).
int Step(Regs& r);
// Runs instructions until the slice ends, counting the budget.
int RunBytes(Regs& r);
// Runs at least one instruction, then goes on until the slice ends (its
// result) or pc reaches an offset whose entry is not negative (kGoOn).
int RunBytesUntil(Regs& r, const int32_t* entry);
// As RunBytes, asking the context's debug hook before every instruction.
int RunBytesWithHook(Regs& r);

// The run driver's side of a slice end: the context ended without a reset
// (RETURN from the outermost level or a fault); no context is active after.
void AbandonActiveContext(MachineContext* context);
void ClearActiveContextAfterReset();
