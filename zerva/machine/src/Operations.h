// What the frame and call instructions do, defined once for the byte
// interpreter and the translated fast path: each answers whether the
// instruction could run (false: the program faults, nothing changed that a
// fault would not also leave).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Interpreter.h"
#include "machine/Opcodes.h"

#define ZERVA_OPERATION inline __attribute__((always_inline))

// Integer division; by zero (and the one overflowing case) it is 0.
ZERVA_OPERATION int32_t IntDiv(int32_t l, int32_t r) {
    if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
    return l / r;
}

inline constexpr float kDegreesToRadians = 0.017453292f;
inline constexpr double kRadiansToDegrees = 57.29577791868204;

// The one-argument math built-ins on a float: sin, cos and tan of degrees,
// asin, acos and atan in degrees, sqrt.
ZERVA_OPERATION bool IsMathOfOne(uint8_t opcode) {
    return opcode == op::Sin || opcode == op::Cos || opcode == op::Tan || opcode == op::Asin ||
           opcode == op::Acos || opcode == op::Atan || opcode == op::Sqrt;
}
ZERVA_OPERATION float MathOfOne(uint8_t opcode, float x) {
    const double radians = x * kDegreesToRadians;
    switch (opcode) {
        case op::Sin: return static_cast<float>(std::sin(radians));
        case op::Cos: return static_cast<float>(std::cos(radians));
        case op::Tan: return static_cast<float>(std::tan(radians));
        case op::Asin: return static_cast<float>(std::asin(static_cast<double>(x)) * kRadiansToDegrees);
        case op::Acos: return static_cast<float>(std::acos(static_cast<double>(x)) * kRadiansToDegrees);
        case op::Atan: return static_cast<float>(std::atan(static_cast<double>(x)) * kRadiansToDegrees);
        default: return std::sqrt(x);
    }
}

// Empties the slot at `i` (ClearStack, POP): a vector loses its three tags,
// a string is released.
ZERVA_OPERATION void EmptySlot(const int32_t* V, uint8_t* T, int32_t i) {
    const uint8_t t = T[i];
    if (t == tag::VectorX) {
        T[i] = tag::Empty;
        if (i + 1 <= kLastCell) T[i + 1] = tag::Empty;
        if (i + 2 <= kLastCell) T[i + 2] = tag::Empty;
    } else {
        if (t == tag::String) StringHeapRelease(V[i]);
        T[i] = tag::Empty;
    }
}
ZERVA_OPERATION void EmptySlot(Regs& r, int32_t i) { EmptySlot(r.V, r.T, i); }

// CALL (r.pc already past the opcode): the code offset at the top slot, the
// frame from the last MarkFrame, the caller's frame saved on the return stack.
ZERVA_OPERATION bool EnterCall(Regs& r) {
    MachineContext* context = r.context;
    context->depth += 1;
    if (context->depth >= kMaxCallDepth + 1) return false;
    if (context->markCount <= 0) return false;
    const int32_t target = r.V[r.top];
    if (target < 0 || static_cast<uint32_t>(target) >= r.size || r.code[target] != op::MkLocStack)
        return false;
    const int32_t mark = context->markStack[--context->markCount];
    context->callMark = context->markCount > 0 ? r.V + context->markStack[context->markCount - 1] : nullptr;
    uint32_t* frame = context->returnTop;
    frame[0] = r.pc;
    frame[1] = static_cast<uint32_t>(mark);
    frame[2] = static_cast<uint32_t>(r.frameBase);
    frame[3] = static_cast<uint32_t>(context->tagFrameBase - r.T);
    frame[4] = static_cast<uint32_t>(r.frameStart);
    context->returnTop += kFrameWords;
    r.pc = static_cast<uint32_t>(target);
    r.T[r.top] = tag::Empty;
    r.top = mark;
    r.frameBase = mark;
    return true;
}

// RETURN: the caller's frame back; false at the outermost level (the
// program ends, depth already counted down).
ZERVA_OPERATION bool LeaveCall(Regs& r) {
    MachineContext* context = r.context;
    context->depth -= 1;
    if (context->depth < 0) return false;
    context->returnTop -= kFrameWords;
    const uint32_t* frame = context->returnTop;
    r.frameStart = static_cast<int32_t>(frame[4]);
    context->tagFrameBase = r.T + frame[3];
    r.frameBase = static_cast<int32_t>(frame[2]);
    r.top = static_cast<int32_t>(frame[1]);
    r.pc = frame[0];
    return true;
}

// MkLocStack with its type string of `length` letters at `letters` (the
// caller moves pc past the string afterwards): the locals' tags from the
// string, the frame above the top slot.
ZERVA_OPERATION bool OpenFrame(Regs& r, const uint8_t* letters, int64_t length) {
    if (r.top + length > kLastCell) return false;
    std::memcpy(r.T + r.top, letters, static_cast<size_t>(length) + 1);
    r.frameStart = r.top;
    r.top += static_cast<int32_t>(length);
    r.frameBase = r.top;
    r.context->tagFrameBase = r.T + r.top;
    return true;
}
