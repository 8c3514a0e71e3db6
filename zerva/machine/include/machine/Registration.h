// How other subsystems (scene, figure, input) plug their built-ins and the
// calls Render makes into the machine.
//
// Call convention. When a built-in's opcode executes, its arguments lie on
// the operand stack in order: the last one in the top slot, the one before
// it directly below, down to the first (a vector argument takes three
// cells). The positions follow from the built-in's argument letters in the
// built-in table (Builtins.h); opcode 0x53 ("position") takes "ivf" like
// Move. Every argument already has its declared type; the helpers below read
// the raw cells as that type.
//
// A handler is called with the arguments in place. It reads them with the
// Arg... helpers and, if the built-in has a result, writes it with one of the
// Result... helpers. When the handler returns the machine consumes the
// arguments: `top` moves down to the first argument's slot and the tags of
// the slots it leaves are cleared; a result written by the handler occupies
// that first slot (three cells tagged 'v', 'y', 'z' for a vector). A
// built-in without arguments has its result written into the top slot as it
// stands. A built-in with a result whose handler wrote none yields the
// failure value for its result letter: -1 for 'i' (object handles; 0 for
// the integer answers of IsMoving and GetStickButton), 0.0 for 'f',
// (0, 0, 0) for 'v'.
//
// Strings: a string argument is a string-heap handle that the built-in owns.
// ArgString reads its text and releases the handle. A string argument the
// handler did not read is released by the machine after the handler
// returns, if its cell is tagged 's'.
//
// A built-in whose opcode has no registered handler consumes its arguments
// (releasing its string arguments) and yields its failure value.
//
// The helpers may only be called from inside a handler, with the context the
// handler received; outside one they read 0 and write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/Machine.h"

struct VectorValue {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

using BuiltinHandler = void (*)(MachineContext& context);

// Installs the handler of a built-in opcode (null removes it). The opcodes
// the machine implements itself (math, Vector, GetTime, Sleep, Render,
// Exit) cannot be replaced; the answer is then false.
bool RegisterBuiltin(uint8_t opcode, BuiltinHandler handler);
BuiltinHandler RegisteredBuiltin(uint8_t opcode);

// Number of declared arguments of the running built-in.
int ArgumentCount(const MachineContext& context);
// Argument k (0 = first) as an integer / float / vector, read raw.
int32_t ArgInt(const MachineContext& context, int k);
float ArgFloat(const MachineContext& context, int k);
VectorValue ArgVector(const MachineContext& context, int k);
// Argument k as a string handle: its text (empty optional for a handle
// outside the heap); the handle is released after reading. A second read of
// the same argument answers the empty optional.
std::optional<std::string> ArgString(MachineContext& context, int k);

// The result of the running built-in, written into the first argument's
// slot (the top slot when there are no arguments).
void ResultInt(MachineContext& context, int32_t value);
void ResultFloat(MachineContext& context, float value);
void ResultVector(MachineContext& context, VectorValue value);

// ---------------------------------------------------------------------------
// Hooks. All default to doing nothing.

using MachineHook = void (*)();
// Render: first PlayMotions (advance the motions), then the scene render
// (KelRenderScene for every stage of the hall).
void SetPlayMotionsHook(MachineHook hook);
void SetRenderSceneHook(MachineHook hook);
// Empties the object table; called when a program starts (VLDispatch) and
// when a context is reset.
void SetResetObjectsHook(MachineHook hook);

// x2v of an object value (tag 'm', only in hand-made code images): the
// object's position. Default: (0, 0, 0).
using ObjectPositionHook = VectorValue (*)(int32_t handle);
void SetObjectPositionHook(ObjectPositionHook hook);
