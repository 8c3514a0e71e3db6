// The machine against Lua 5.4 on the same workloads, in one process.
//
// The zerva side is compiled from its source text when the compiler library
// is part of the build, and otherwise assembled by hand in the form the
// compiler gives these programs (the same instruction sequences for
// statements, loops, calls and element access). Each workload checks that both sides compute the same result
// and prints the two times and their ratio (Lua time / zerva time: above 1 means the machine is faster).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CodeBuilder.h"
#include "FastPath.h"
#include "FastPathBefore.h"
#include "machine/Disassemble.h"
#include "machine/Machine.h"
#include "machine/Testing.h"
#ifdef ZERVA_BENCH_COMPILER
#include "compiler/Compiler.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Emit = std::function<void()>;

// Emits code in the compiler's shapes.
class Program : public CodeBuilder {
public:
    // The value of a global: index, LoadGlobal.
    Program& Global(int32_t slot) {
        // The slot number becomes the current value and LoadGlobal replaces it with the cell's
        // content, so nothing is left on the stack and the result can serve directly as a right
        // operand.
        Int(slot).Op(op::LoadGlobal);
        return *this;
    }
    Program& Local(int32_t index) {
        Int(index).Op(op::LoadLocal);
        return *this;
    }
    // left op right: left, PUSH, right, op.
    Emit Binary(uint8_t opcode, Emit left, Emit right) {
        // Nothing is emitted until the returned closure runs, which lets callers nest expressions
        // and have the bytes come out in evaluation order. The operands are captured by value
        // because they are usually temporaries, but the program is captured by pointer, so a
        // closure must run while this same object is alive. Binary(Lt, G(0), I(9)) emits: 0,
        // LoadGlobal, PUSH, 9, Lt.
        return [=, this] {
            left();
            Op(op::PUSH);
            right();
            Op(opcode);
        };
    }
    Emit G(int32_t slot) {
        return [=, this] { Global(slot); };
    }
    Emit L(int32_t index) {
        return [=, this] { Local(index); };
    }
    Emit I(int32_t value) {
        return [=, this] { Int(value); };
    }
    Emit F(float value) {
        return [=, this] { Float(value); };
    }
    // a[e] of a global array at `slot`.
    Emit Element(int32_t slot, Emit index) {
        // The cell address is computed at run time as slot plus index: a[5] of an array at slot
        // 1000 loads cell 1005. No range check is emitted, so the index expression itself must
        // stay within the array.
        return [=, this] {
            Int(slot).Op(op::PUSH);
            index();
            Ops(op::Add, op::LoadGlobal);
        };
    }
    // «g = e;»: index, PUSH, e, StoreGlobal, then the ";" as ClearStack.
    void Assign(int32_t slot, Emit value) {
        // The target slot goes on the stack before the value is computed, because StoreGlobal
        // takes the slot from below the value.
        Int(slot).Op(op::PUSH);
        value();
        Ops(op::StoreGlobal, op::ClearStack);
    }
    // «a[i] = e;»
    void AssignElement(int32_t slot, Emit index, Emit value) {
        // The finished sum of slot and index is pushed as the store's target, so the index is
        // evaluated before the right-hand side, and the value may itself read the same array.
        Int(slot).Op(op::PUSH);
        index();
        Ops(op::Add, op::PUSH);
        value();
        Ops(op::StoreGlobal, op::ClearStack);
    }
    // «for (g = 0; cond; g++) body»: init, L: cond, IFGOTO X, GOTO B,
    // U: update, GOTO L, B: body, GOTO U, X:.
    void For(int32_t counter, Emit condition, const std::function<void()>& body) {
        // Neither this store nor the PostInc below is followed by ClearStack, unlike the
        // statements that Assign emits.
        Int(counter).Op(op::PUSH).Int(0).Op(op::StoreGlobal);
        uint32_t loop = Here();
        condition();
        // The exit and body addresses are not known yet, so Jump answers the position of the field
        // and Patch fills it in later. IFGOTO is taken when the condition is false, here as in
        // IfElse.
        uint32_t exit = Jump(op::IFGOTO);
        uint32_t toBody = Jump(op::GOTO);
        // The update is emitted before the body but runs after it, which is why the first jump has
        // to skip over it. One round therefore executes three GOTOs: to the body, back to the
        // update, and back to the condition.
        uint32_t update = Here();
        Int(counter).Op(op::PostInc);
        JumpTo(op::GOTO, loop);
        Patch(toBody, Here());
        // The callback runs once, while emitting; the repetition comes from the jumps around the
        // code it produces.
        body();
        JumpTo(op::GOTO, update);
        Patch(exit, Here());
    }
    // «if (cond) { then } else { otherwise }»
    void IfElse(Emit condition, const std::function<void()>& then, const std::function<void()>& otherwise) {
        condition();
        uint32_t toElse = Jump(op::IFGOTO);
        then();
        uint32_t toEnd = Jump(op::GOTO);
        Patch(toElse, Here());
        otherwise();
        Patch(toEnd, Here());
    }
    // Start of an image: the globals, then the code that fills function slots.
    void Begin(const std::string& globals) { MkStack(globals); }
    // The function's code offset is not known while this store is emitted, so a placeholder is
    // loaded and its position answered. The caller must fill it with PatchInt once the body's
    // start is reached. Call this before Entry, since the store has to run before the jump to
    // main.
    uint32_t FunctionSlot(int32_t slot) {
        Int(slot).Op(op::PUSH);
        uint32_t at = LoadPlaceholder();
        Ops(op::StoreGlobal, op::ClearStack);
        return at;
    }
    // GOTO main, BRK, the reserved area; answers the GOTO's field.
    uint32_t Entry(int functionRecords) {
        // The returned field must be patched to main's first instruction, which also makes
        // execution skip the BRK and the zero bytes. Callers pass one record more than the
        // functions they define: 2 for main alone, giving 20 bytes, and 3 for main and add, giving
        // 30.
        uint32_t field = Jump(op::GOTO);
        Op(op::BRK);
        for (int i = 0; i < 10 * functionRecords; ++i) Op(0);
        return field;
    }
    // Closes the last function of an image with RETURN and four zero bytes. An earlier function
    // ends with a plain RETURN, as main does in FunctionCalls.
    void End() {
        Op(op::RETURN);
        for (int i = 0; i < 4; ++i) Op(0);
    }
};

// One benchmark in two languages. The zerva and Lua programs have to do the same steps in the same
// order, because their results are compared as well as their times.
struct Workload {
    const char* name;
    const char* source;  // the zerva program; %d stands for the iteration count
    // Empty for workloads that exist only as source text; the timing loop in main skips those when
    // the compiler is not built in. The count n is emitted as a constant, so a new count needs a
    // new image.
    std::function<Program(int32_t n)> zerva;
    // Reads the zerva result from the finished context's globals.
    std::function<double(const MachineContext&)> zervaResult;
    // The chunk is loaded once and its function is then called again in each round, so the
    // function has to reset the variables it accumulates in before it starts.
    const char* lua;  // a chunk returning function(n) -> result
    // Largest accepted difference from the Lua result, relative to that result's size but never to
    // less than 1. Zero demands equality, as the integer workloads do.
    double tolerance;
};

// The leading :: reaches the conversion of a single cell at global scope; without it the lookup
// would stop at this function, which takes other parameters.
float CellFloat(const MachineContext& c, int32_t i) { return ::CellFloat(c.valueArea[i]); }

// --- workloads -------------------------------------------------------------

// int i; int s;  for (i = 0; i < n; i++) { if (i % 3 == 0) { s = s + i % 1000; } else { s = s - 1; } }
Program IntegerLoop(int32_t n) {
    // Nothing sets s before the loop, so the result depends on the global starting at zero. For n
    // = 6 the steps are +0, -1, -1, +3, -1, -1, which leaves s at -1. The slot numbers must match
    // the order of the letters given to Begin, and the workload table reads s from cell 1.
    Program p;
    const int32_t i = 0, s = 1;
    p.Begin("ii");
    uint32_t toMain = p.Entry(2);
    p.Patch(toMain, p.Here());
    p.MkLocStack("");
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(n)), [&] {
        p.IfElse(
            p.Binary(op::Eq, p.Binary(op::Mod, p.G(i), p.I(3)), p.I(0)),
            [&] { p.Assign(s, p.Binary(op::Add, p.G(s), p.Binary(op::Mod, p.G(i), p.I(1000)))); },
            [&] { p.Assign(s, p.Binary(op::Sub, p.G(s), p.I(1))); });
    });
    p.End();
    return p;
}

// float x, y, z; int i;  for (...) { x = x + 0.25; y = y * 0.5 + 1.0; z = (z + 3.0) / 2.0; }
Program FloatArithmetic(int32_t n) {
    // With the globals starting at zero, x grows by 0.25 a round while y approaches 2 and z
    // approaches 3, so the sum of the three after 3000000 rounds is close to 750005.
    Program p;
    const int32_t x = 0, y = 1, z = 2, i = 3;
    p.Begin("fffi");
    uint32_t toMain = p.Entry(2);
    p.Patch(toMain, p.Here());
    p.MkLocStack("");
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(n)), [&] {
        p.Assign(x, p.Binary(op::Add, p.G(x), p.F(0.25f)));
        p.Assign(y, p.Binary(op::Add, p.Binary(op::Mul, p.G(y), p.F(0.5f)), p.F(1.0f)));
        p.Assign(z, p.Binary(op::Div, p.Binary(op::Add, p.G(z), p.F(3.0f)), p.F(2.0f)));
    });
    p.End();
    return p;
}

// int a[1000]; int i; int s;
// for (...) { a[i % 1000] = a[i * 7 % 1000] + i % 13; }  for (i < 1000) { s = s + a[i]; }
Program ArrayReadsAndWrites(int32_t n) {
    Program p;
    // The array takes one cell per element, 0 to 999, so the two scalars follow at 1000 and 1001.
    // Changing the array's length means changing these slots, the letters given to Begin and the
    // cell that the workload table reads.
    const int32_t a = 0, i = 1000, s = 1001;
    p.Begin(std::string(1000, 'i') + "ii");
    uint32_t toMain = p.Entry(2);
    p.Patch(toMain, p.Here());
    p.MkLocStack("");
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(n)), [&] {
        // The read index runs ahead of the write index, so values written earlier feed later ones.
        // At i = 143 the element read is 1001 % 1000 = 1, which became 1 in round 1, and 143 % 13
        // is 0, so a[143] becomes 1.
        p.AssignElement(
            a, p.Binary(op::Mod, p.G(i), p.I(1000)),
            p.Binary(op::Add, p.Element(a, p.Binary(op::Mod, p.Binary(op::Mul, p.G(i), p.I(7)), p.I(1000))),
                     p.Binary(op::Mod, p.G(i), p.I(13))));
    });
    // The same counter serves both loops, as For stores 0 in it again. The second loop always
    // covers the 1000 elements, whatever n is.
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(1000)),
          [&] { p.Assign(s, p.Binary(op::Add, p.G(s), p.Element(a, p.G(i)))); });
    p.End();
    return p;
}

// int acc; int i; void add(int x, int y) { acc = acc + x * y % 5; }  for (...) { add(i, 3); }
Program FunctionCalls(int32_t n) {
    Program p;
    const int32_t acc = 0, i = 1, add = 2;
    p.Begin("iip");
    // The slot of add must hold its code offset before main calls it, so this store is emitted
    // ahead of the jump to main. The offset itself is filled in below, when the body of add
    // begins.
    uint32_t slot = p.FunctionSlot(add);
    uint32_t toMain = p.Entry(3);
    // main is the last definition, so its body comes first.
    p.Patch(toMain, p.Here());
    p.MkLocStack("");
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(n)), [&] {
        // MarkFrame comes before the arguments, which are pushed from left to right. The
        // function's offset is loaded last and not pushed, because CALL takes it as the current
        // value.
        p.Op(op::MarkFrame);
        p.Global(i).Op(op::PUSH);
        p.Int(3).Op(op::PUSH);
        p.Global(add).Op(op::CALL);
        p.Op(op::ClearStack);
    });
    p.Op(op::RETURN);
    // The offset is taken before MkLocStack is emitted, so that a call enters at the instruction
    // that sets up the frame for add.
    p.PatchInt(slot, static_cast<int32_t>(p.Here()));
    // The two letters stand for the parameters x and y; add has no locals of its own. Arguments
    // are addressed backwards from the frame, so the first of two is -2 and the last is -1. The
    // product is taken before the remainder: i = 4 adds 12 % 5 = 2.
    p.MkLocStack("ii");
    p.Assign(acc,
             p.Binary(op::Add, p.G(acc), p.Binary(op::Mod, p.Binary(op::Mul, p.L(-2), p.L(-1)), p.I(5))));
    p.End();
    return p;
}

// vector p, v, q; int i;  v = Vector(1, 2, 0.5);  for (...) { p = p + v * 0.5; q = p - v; }
Program VectorArithmetic(int32_t n) {
    Program p;
    // A vector takes three cells, written as the letters vyz, so the slots advance by 3 and the
    // counter lands on 9.
    const int32_t pos = 0, vel = 3, q = 6, i = 9;
    p.Begin("vyzvyzvyzi");
    uint32_t toMain = p.Entry(2);
    p.Patch(toMain, p.Here());
    p.MkLocStack("");
    // The first two components are pushed and the third stays the current value for VECTOR. The
    // integers 1 and 2 go through X2f to become floats, and the literal 0.5 passes through it too.
    p.Assign(vel, [&] {
        p.Int(1).Op(op::X2f).Op(op::PUSH).Int(2).Op(op::X2f).Op(op::PUSH).Float(0.5f).Op(op::X2f).Op(
            op::VECTOR);
    });
    p.For(i, p.Binary(op::Lt, p.G(i), p.I(n)), [&] {
        p.Assign(pos, p.Binary(op::Add, p.G(pos), p.Binary(op::Mul, p.G(vel), p.F(0.5f))));
        // This reads the p just updated in the same round. After one round p is (0.5, 1, 0.25) and
        // q is (-0.5, -1, -0.25), so the six components add up to 0.
        p.Assign(q, p.Binary(op::Sub, p.G(pos), p.G(vel)));
    });
    p.End();
    return p;
}

// The first entry also gets the interpreter and hook rows, so the order matters. Recursive
// workloads divide n by the calls one round makes, so that n counts calls roughly: walk(9) makes
// 2^10 - 1 = 1023, and fib(20) makes 21891, as each call adds one to those of its two children.
// With n = 3000000 that gives 2932 and 137 rounds; a smaller n than the divisor gives none. Lua
// tables here are indexed from 1, hence the + 1 in the array chunks.
const std::vector<Workload> kWorkloads = {
    {"integer loop with %, locals",
     "int g; void main() { int i; int s; s = 0; for (i = 0; i < %d; i++) { if (i % 3 == 0) { s = s + i % "
     "1000; } else { s = s - 1; } } g = s; }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(return function(n)
          local s = 0
          for i = 0, n - 1 do
            if i % 3 == 0 then s = s + i % 1000 else s = s - 1 end
          end
          return s
        end)",
     0.0},
    {"integer loop with %, globals",
     "int i; int s; void main() { for (i = 0; i < %d; i++) { if (i % 3 == 0) { s = s + i % 1000; } else { s "
     "= s - 1; } } }",
     IntegerLoop, [](const MachineContext& c) { return static_cast<double>(c.valueArea[1]); },
     R"(return function(n)
          s = 0
          i = 0
          while i < n do
            if i % 3 == 0 then s = s + i % 1000 else s = s - 1 end
            i = i + 1
          end
          return s
        end)",
     0.0},
    {"float arithmetic, locals",
     "float r; void main() { float x; float y; float z; int i; x = 0.0; y = 0.0; z = 0.0; for (i = 0; i < "
     "%d; i++) { x = x + 0.25; y = y * 0.5 + 1.0; z = (z + 3.0) / 2.0; } r = x + y + z; }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(CellFloat(c, 0)); },
     R"(return function(n)
          local x, y, z = 0.0, 0.0, 0.0
          for i = 0, n - 1 do
            x = x + 0.25; y = y * 0.5 + 1.0; z = (z + 3.0) / 2.0
          end
          return x + y + z
        end)",
     1e-5},
    {"float arithmetic, globals",
     "float x; float y; float z; int i; void main() { for (i = 0; i < %d; i++) { x = x + 0.25; y = y * 0.5 + "
     "1.0; z = (z + 3.0) / 2.0; } }",
     FloatArithmetic,
     [](const MachineContext& c) { return CellFloat(c, 0) + CellFloat(c, 1) + CellFloat(c, 2); },
     R"(return function(n)
          x, y, z = 0.0, 0.0, 0.0
          i = 0
          while i < n do
            x = x + 0.25; y = y * 0.5 + 1.0; z = (z + 3.0) / 2.0
            i = i + 1
          end
          return x + y + z
        end)",
     1e-5},
    {"global array fill and sum",
     "int a[1000]; int i; int s; void main() { for (i = 0; i < %d; i++) { a[i % 1000] = a[i * 7 % 1000] + i "
     "% 13; } for (i = 0; i < 1000; i++) { s = s + a[i]; } }",
     ArrayReadsAndWrites, [](const MachineContext& c) { return static_cast<double>(c.valueArea[1001]); },
     R"(return function(n)
          a = {}
          for k = 1, 1000 do a[k] = 0 end
          i = 0
          while i < n do a[i % 1000 + 1] = a[i * 7 % 1000 + 1] + i % 13; i = i + 1 end
          s = 0
          i = 1
          while i <= 1000 do s = s + a[i]; i = i + 1 end
          return s
        end)",
     0.0},
    {"recursive calls with arguments",
     "int acc; int i; void walk(int d, int k) { acc = acc + k % 7; if (d > 0) { walk(d - 1, k + 1); walk(d - "
     "1, k + 2); } } void main() { for (i = 0; i < %d / 1023; i++) { walk(9, i); } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(function walk(d, k)
          acc = acc + k % 7
          if d > 0 then walk(d - 1, k + 1); walk(d - 1, k + 2) end
        end
        return function(n)
          acc = 0
          i = 0
          while i < math.floor(n / 1023) do walk(9, i); i = i + 1 end
          return acc
        end)",
     0.0},
    {"user-function calls with arguments",
     "int acc; int i; void add(int x, int y) { acc = acc + x * y % 5; } void main() { for (i = 0; i < %d; "
     "i++) { add(i, 3); } }",
     FunctionCalls, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(function add(x, y) acc = acc + x * y % 5 end
        return function(n)
          acc = 0
          i = 0
          while i < n do add(i, 3); i = i + 1 end
          return acc
        end)",
     0.0},
    {"vector arithmetic, globals",
     "vector p; vector v; vector q; int i; void main() { v = Vector(1, 2, 0.5); for (i = 0; i < %d; i++) { p "
     "= p + v * 0.5; q = p - v; } }",
     VectorArithmetic,
     [](const MachineContext& c) {
         // Adds the components of p in cells 0 to 2 and of q in cells 6 to 8, in line with the sum
         // the Lua chunk returns. Cells 3 to 5 hold v, which stays constant and is left out.
         double sum = 0;
         for (int k = 0; k < 3; ++k) sum += CellFloat(c, k) + CellFloat(c, 6 + k);
         return sum;
     },
     R"(return function(n)
          px, py, pz = 0.0, 0.0, 0.0
          vx, vy, vz = 1.0, 2.0, 0.5
          qx, qy, qz = 0.0, 0.0, 0.0
          i = 0
          while i < n do
            px = px + vx * 0.5; py = py + vy * 0.5; pz = pz + vz * 0.5
            qx = px - vx; qy = py - vy; qz = pz - vz
            i = i + 1
          end
          return px + py + pz + qx + qy + qz
        end)",
     1e-5},
    {"vector arithmetic, locals",
     "vector r; void main() { vector p; vector v; vector q; int i; p = Vector(0, 0, 0); q = Vector(0, 0, 0); "
     "v = Vector(1, 2, 0.5); for (i = 0; i < %d; i++) { p = p + v * 0.5; q = p - v; } r = p + q; }",
     nullptr, [](const MachineContext& c) { return CellFloat(c, 0) + CellFloat(c, 1) + CellFloat(c, 2); },
     R"(return function(n)
          local px, py, pz = 0.0, 0.0, 0.0
          local vx, vy, vz = 1.0, 2.0, 0.5
          local qx, qy, qz = 0.0, 0.0, 0.0
          for i = 0, n - 1 do
            px = px + vx * 0.5; py = py + vy * 0.5; pz = pz + vz * 0.5
            qx = px - vx; qy = py - vy; qz = pz - vz
          end
          return px + py + pz + qx + qy + qz
        end)",
     1e-5},
    {"array fill and sum, local index",
     "int a[1000]; int s; void main() { int i; int t; for (i = 0; i < %d; i++) { a[i % 1000] = a[i * 7 % "
     "1000] + i % 13; } t = 0; for (i = 0; i < 1000; i++) { t = t + a[i]; } s = t; }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[1000]); },
     R"(return function(n)
          local a = {}
          for k = 1, 1000 do a[k] = 0 end
          for i = 0, n - 1 do a[i % 1000 + 1] = a[i * 7 % 1000 + 1] + i % 13 end
          local t = 0
          for i = 1, 1000 do t = t + a[i] end
          return t
        end)",
     0.0},
    {"recursive calls (fib)",
     "int r; void fib(int n) { if (n < 2) { r = r + n; } else { fib(n - 1); fib(n - 2); } } void main() { "
     "int "
     "i; for (i = 0; i < %d / 21891; i++) { fib(20); } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(local function fib(n)
          if n < 2 then return n end
          return fib(n - 1) + fib(n - 2)
        end
        return function(n)
          local r = 0
          for i = 1, math.floor(n / 21891) do r = r + fib(20) end
          return r
        end)",
     0.0},
    {"call with 3 arguments, locals",
     "int acc; void add3(int x, int y, int z) { acc = acc + (x * y + z) % 5; } void main() { int i; for (i = "
     "0; i < %d; i++) { add3(i, 3, 1); } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(local acc = 0
        local function add3(x, y, z) acc = acc + (x * y + z) % 5 end
        return function(n)
          acc = 0
          for i = 0, n - 1 do add3(i, 3, 1) end
          return acc
        end)",
     0.0},
    {"call with 3 arguments, globals",
     "int acc; int i; void add3(int x, int y, int z) { acc = acc + (x * y + z) % 5; } void main() { for (i = "
     "0; i < %d; i++) { add3(i, 3, 1); } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(function add3(x, y, z) acc = acc + (x * y + z) % 5 end
        return function(n)
          acc = 0
          i = 0
          while i < n do add3(i, 3, 1); i = i + 1 end
          return acc
        end)",
     0.0},
    {"nested loops with if/else, locals",
     "int g; void main() { int i; int j; int s; s = 0; for (i = 0; i < %d / 100; i++) { for (j = 0; j < 100; "
     "j++) { if (j < 50) { s = s + j; } else { s = s - i % 7; } } } g = s; }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[0]); },
     R"(return function(n)
          local s = 0
          for i = 0, math.floor(n / 100) - 1 do
            for j = 0, 99 do
              if j < 50 then s = s + j else s = s - i % 7 end
            end
          end
          return s
        end)",
     0.0},
    {"nested loops with if/else, globals",
     "int i; int j; int s; void main() { for (i = 0; i < %d / 100; i++) { for (j = 0; j < 100; j++) { if (j "
     "< "
     "50) { s = s + j; } else { s = s - i % 7; } } } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(c.valueArea[2]); },
     R"(return function(n)
          s = 0
          i = 0
          while i < math.floor(n / 100) do
            j = 0
            while j < 100 do
              if j < 50 then s = s + j else s = s - i % 7 end
              j = j + 1
            end
            i = i + 1
          end
          return s
        end)",
     0.0},
    {"sin/cos built-ins, locals",
     "float r; void main() { float x; float a; int i; x = 0.0; a = 0.0; for (i = 0; i < %d; i++) { x = x + "
     "sin(a) * cos(a); a = a + 0.5; if (a > 360.0) { a = a - 360.0; } } r = x; }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(CellFloat(c, 0)); },
     R"(return function(n)
          local x, a = 0.0, 0.0
          local sin, cos, k = math.sin, math.cos, 0.017453292
          for i = 0, n - 1 do
            x = x + sin(a * k) * cos(a * k)
            a = a + 0.5
            if a > 360.0 then a = a - 360.0 end
          end
          return x
        end)",
     1e-2},
    {"sin/cos built-ins, globals",
     "float x; float a; int i; void main() { for (i = 0; i < %d; i++) { x = x + sin(a) * cos(a); a = a + "
     "0.5; "
     "if (a > 360.0) { a = a - 360.0; } } }",
     nullptr, [](const MachineContext& c) { return static_cast<double>(CellFloat(c, 0)); },
     R"(return function(n)
          x, a = 0.0, 0.0
          i = 0
          while i < n do
            x = x + math.sin(a * 0.017453292) * math.cos(a * 0.017453292)
            a = a + 0.5
            if a > 360.0 then a = a - 360.0 end
            i = i + 1
          end
          return x
        end)",
     1e-2},
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The zerva image of a workload: compiled when the compiler is built in.
bool ZervaImage(const Workload& w, int32_t n, CodeImage& image) {
#ifdef ZERVA_BENCH_COMPILER
    // The source with its count filled in has to fit in 1023 characters; snprintf cuts off a
    // longer one, and the compiler would then see an incomplete program.
    char text[1024];
    std::snprintf(text, sizeof text, w.source, n);
    CompileResult compiled = CompileText(text, std::strlen(text));
    if (compiled.errorMessage != nullptr) {
        std::fprintf(stderr, "%s: %s at %lld\n", w.name, compiled.errorMessage,
                     static_cast<long long>(compiled.errorOffset));
        // On failure the caller's image is never set, so whatever the compiler produced is
        // released here.
        FreeCodeImage(compiled.image);
        return false;
    }
    image = compiled.image;
#else
    // On success the image passes to the caller, which either hands it to RunCodeImage or frees it
    // itself.
    image = w.zerva(n).Image();
#endif
    return true;
}

// Selects how RunZervaOnce executes the image. BeforeFastPath keeps the fast path enabled but
// swaps in the older runner, ByteInterpreter disables the fast path, and NeverPausingHook leaves
// it enabled and attaches a debug hook.
enum class Mode { FastPath, BeforeFastPath, ByteInterpreter, NeverPausingHook };

// Never asks for a pause, so the program runs to its end and the measured difference is the cost
// of having a hook attached.
bool NeverPause(const MachineContext&, uint32_t, void*) { return false; }

// One zerva run (compile excluded): seconds and result.
bool RunZervaOnce(const Workload& w, int32_t n, Mode mode, double& seconds, double& result) {
    CodeImage image;
    if (!ZervaImage(w, n, image)) return false;
    // The engine is chosen before the image starts, since translation happens inside the first
    // slice. The timed span therefore includes translation but not compiling or assembling.
    SetFastPathEnabled(mode != Mode::ByteInterpreter);
    ResetBeforeEngine();
    SetTranslatedRunnerForTesting(mode == Mode::BeforeFastPath ? RunTranslatedBefore : nullptr);
    if (RunCodeImage(image) != 1) return false;
    // The pointer is kept because a program that has ended is no longer the active context, while
    // its globals are still needed for the result.
    MachineContext* context = ActiveContext();
    DebugHook hook{NeverPause, nullptr};
    if (mode == Mode::NeverPausingHook) context->debug = &hook;
    auto start = Clock::now();
    const SliceResult sliceResult = RunSlice();
    auto stop = Clock::now();
    // The hook is a local variable of this function, so the context must let go of it before the
    // function returns. The two settings after it are process-wide and go back to the ordinary
    // fast path for the next user.
    context->debug = nullptr;
    SetFastPathEnabled(true);
    SetTranslatedRunnerForTesting(nullptr);
    // One slice must carry the program to its end. A slice that stops for another reason would
    // give a time for part of the work, so it counts as a failure.
    if (sliceResult != SliceResult::Ended || ActiveContext() != nullptr) {
        std::fprintf(stderr, "%s: the zerva program did not end normally (%d)\n", w.name,
                     static_cast<int>(sliceResult));
        return false;
    }
    seconds = Seconds(stop - start);
    // The globals have to be read before ResetContext gives up the context's state.
    result = w.zervaResult(*context);
    ResetContext(context);
    return true;
}

// Owns one Lua state per workload and reuses it over the rounds. Between runs the function
// returned by the chunk stays on top of the stack, and Run relies on finding it there. A null L
// marks a chunk that failed to load.
struct LuaRunner {
    lua_State* L = nullptr;
    explicit LuaRunner(const Workload& w) {
        L = luaL_newstate();
        luaL_openlibs(L);
        // Running the chunk defines its helper functions and leaves the returned function on the
        // stack. If it fails, the state is closed and L set to null, which makes Run answer false
        // and the destructor do nothing.
        if (luaL_dostring(L, w.lua) != LUA_OK) {
            std::fprintf(stderr, "%s: %s\n", w.name, lua_tostring(L, -1));
            lua_close(L);
            L = nullptr;
        }
    }
    ~LuaRunner() {
        if (L != nullptr) lua_close(L);
    }
    bool Run(int32_t n, double& seconds, double& result) {
        if (L == nullptr) return false;
        // lua_pcall removes the function and its argument from the stack, so a copy is called and
        // the original stays for the next round.
        lua_pushvalue(L, -1);
        lua_pushinteger(L, n);
        auto start = Clock::now();
        int status = lua_pcall(L, 1, 1, 0);
        auto stop = Clock::now();
        if (status != LUA_OK) {
            std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
            return false;
        }
        // Integer and float results both arrive as double, the type used for comparing the sides.
        // The pop then puts the function back on top.
        result = lua_tonumber(L, -1);
        lua_pop(L, 1);
        seconds = Seconds(stop - start);
        return true;
    }
};

// The LuaJIT interpreter (luajit -joff) on the same chunk, one process per
// run; the chunk times itself, so start-up is not counted.
struct LuaJitRunner {
    // Path of the temporary script, removed by the destructor. While it is empty there is nothing
    // to run and Run answers false.
    std::string script;
    static bool Available() {
        // The static makes the check run once per process, although it is asked for by each runner
        // and each workload. Exit status 0 means the command was found and ran.
        static const bool available = std::system("luajit -v >/dev/null 2>&1") == 0;
        return available;
    }
    explicit LuaJitRunner(const Workload& w) {
        if (!Available()) return;
        // mkstemp writes the chosen name over the six X characters and creates the file, so this
        // must be a writable array. Its descriptor is closed at once because the script is written
        // through stdio.
        char name[] = "/tmp/zerva-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        close(fd);
        script = name;
        FILE* f = std::fopen(script.c_str(), "w");
        if (f == nullptr) {
            script.clear();
            return;
        }
        // The chunk is wrapped in a function that is called immediately, so its return value
        // becomes run. The doubled percent signs survive this fprintf as single ones for
        // string.format. Seventeen significant digits carry a double through text unchanged.
        // os.clock measures processor time, while the other sides are timed with the steady clock.
        std::fprintf(f,
                     "local run = (function()\n%s\nend)()\nlocal n = tonumber(arg[1])\n"
                     "local t0 = os.clock()\nlocal r = run(n)\nlocal t1 = os.clock()\n"
                     "io.write(string.format('%%.9f %%.17g\\n', t1 - t0, r))\n",
                     w.lua);
        std::fclose(f);
    }
    ~LuaJitRunner() {
        if (!script.empty()) std::remove(script.c_str());
    }
    bool Run(int32_t n, double& seconds, double& result) {
        if (script.empty()) return false;
        const std::string command = "luajit -joff " + script + " " + std::to_string(n);
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) return false;
        // The outcome of the read is stored first so that pclose runs in either case and collects
        // the child process. Both a readable line and exit status 0 are required.
        const bool read = std::fscanf(p, "%lf %lf", &seconds, &result) == 2;
        return pclose(p) == 0 && read;
    }
};

// Takes its argument by value because it sorts it. An even count yields the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No values give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Translation cost and size for a program of about `bytes` bytes of code:
// many functions of assignments, conditions and loops, none of them called.
void TranslationCost(uint32_t bytes) {
#ifdef ZERVA_BENCH_COMPILER
    std::string text = "int g; float h; int a[100];\n";
    int functions = 0;
    // The target is a length of source text, taken as one and a half times the wanted code size:
    // for 1048576 bytes, at least 1572864 characters. It is only an estimate, so the report uses
    // the size of the compiled image.
    while (text.size() < bytes * 3 / 2) {
        text +=
            "void f" + std::to_string(functions++) + "(int p) { int i; float x; for (i = 0; i < p; i++) {";
        // Varying the constants with k makes the statements differ. The divisor starts at 2 and
        // reaches 41, so it is never zero.
        for (int k = 0; k < 40; ++k) {
            text += " g = g + i % " + std::to_string(k + 2) + "; x = x * 0.5 + h; if (g > " +
                    std::to_string(k) + ") { a[i % 100] = a[(i + 1) % 100] + g; }";
        }
        text += " } }\n";
    }
    text += "void main() { }\n";
    CompileResult compiled = CompileText(text.data(), text.size());
    if (compiled.errorMessage != nullptr) {
        std::fprintf(stderr, "translation: %s at %lld\n", compiled.errorMessage,
                     static_cast<long long>(compiled.errorOffset));
        FreeCodeImage(compiled.image);
        return;
    }
    const uint32_t size = compiled.image.size;
    // Index 0 holds the interpreted runs and index 1 the translated ones. Alternating them within
    // a round exposes both to the same changes in machine load.
    std::vector<double> times[2];
    size_t translationBytes = 0;
    for (int round = 0; round < 5; ++round) {
        for (int fast = 0; fast < 2; ++fast) {
            // Each run gets its own copy of the code, because the image is handed over to
            // RunCodeImage and the compiled original is needed again for the next run. The
            // original is freed after the last round.
            CodeImage copy;
            copy.size = size;
            copy.code = static_cast<uint8_t*>(KelMalloc(size));
            std::memcpy(copy.code, compiled.image.code, size);
            SetFastPathEnabled(fast == 1);
            RunCodeImage(copy);
            MachineContext* context = ActiveContext();
            auto start = Clock::now();
            RunSlice();  // translates the whole image, then runs the empty main
            auto stop = Clock::now();
            times[fast].push_back(Seconds(stop - start));
            // Read right after the translated slice, since an interpreted run produces no
            // translation to measure.
            if (fast == 1) translationBytes = LastTranslationBytes();
            ResetContext(context);
        }
    }
    SetFastPathEnabled(true);
    FreeCodeImage(compiled.image);
    // The interpreted slice stands for what both runs share, so subtracting its median leaves the
    // translation alone: 12 ms against 0.5 ms would be reported as 11.5 ms.
    std::printf(
        "translation of a %.2f MB code image: %.2f ms (first slice %.2f ms, interpreted %.3f ms), "
        "%.1f MB translated (%.1f bytes per code byte)\n",
        size / 1048576.0, (Median(times[1]) - Median(times[0])) * 1e3, Median(times[1]) * 1e3,
        Median(times[0]) * 1e3, translationBytes / 1048576.0, static_cast<double>(translationBytes) / size);
#else
    (void)bytes;
#endif
}

}  // namespace

// Arguments are the iteration count, a part of a workload name, and a mode. The exit status is 1
// if a run failed or a machine result differs from Lua's; a differing LuaJIT result is reported
// without affecting it.
int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 3000000;
    const char* only = argc > 2 ? argv[2] : nullptr;  // run the workloads whose name holds this
    // "--list" as a third argument prints each chosen workload's code image instead of timing it.
    const bool list = argc > 3 && std::strcmp(argv[3], "--list") == 0;
    if (list) {
        for (const Workload& w : kWorkloads) {
            if (only != nullptr && std::strstr(w.name, only) == nullptr) continue;
            CodeImage image;
            if (!ZervaImage(w, n, image)) return 1;
            std::printf("%s:\n%s\n", w.name, Disassemble(image.code, image.size).c_str());
            // Listed images are never run, so they are freed here.
            FreeCodeImage(image);
        }
        return 0;
    }
    // "--fast-only" as a third argument runs only the translated zerva side
    // (for instruction counts under callgrind: 5 runs per workload).
    // "--old-only": the same for the fast path before the register back end.
    const bool oldOnly = argc > 3 && std::strcmp(argv[3], "--old-only") == 0;
    // The old-only mode is the fast-only mode with another engine: it takes the same short path
    // through the rounds and differs in the Mode passed to RunZervaOnce.
    const bool fastOnly = oldOnly || (argc > 3 && std::strcmp(argv[3], "--fast-only") == 0);
    // ZERVA_BENCH_ROUNDS sets the rounds (more for steadier medians on a busy machine).
    const char* roundsText = std::getenv("ZERVA_BENCH_ROUNDS");
    // A missing, non-numeric or non-positive setting falls back to 5 rounds for a single engine
    // and 7 otherwise. The setting also overrides the count in the single-engine modes.
    const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : fastOnly ? 5 : 7;
    // RunZervaOnce makes a single RunSlice call and expects the program to end in it, so a budget
    // that cut the slice short would turn the run into a failure.
    SetInstructionBudget(0);
#ifdef ZERVA_BENCH_COMPILER
    const char* origin = "compiled";
#else
    const char* origin = "hand-assembled";
#endif
    std::printf(
        "machine vs Lua 5.4 and the LuaJIT interpreter, %d iterations per workload, medians of %d interleaved "
        "rounds, zerva programs %s%s\n",
        n, rounds, origin, InstructionBudgetAvailable() ? ", instruction budget compiled in" : "");
    std::printf(
        "(new: today's fast path; old: the fast path before the register back end; - : not run; ratios: "
        "the median of each round's ratio)\n");
    std::printf("%-44s %8s %8s %8s %8s %8s %8s %8s\n", "workload", "new s", "old s", "lua s", "luajit s",
                "new/lua", "new/jit", "new/old");
    bool ok = true;
    for (const Workload& w : kWorkloads) {
        if (only != nullptr && std::strstr(w.name, only) == nullptr) continue;
#ifndef ZERVA_BENCH_COMPILER
        if (w.zerva == nullptr) continue;
#endif
        // Both runners live for all rounds of a workload, so the Lua chunk is loaded once, whereas
        // RunZervaOnce builds a new image each time. Their destructors also run when the loop
        // continues early.
        LuaRunner lua(w);
        LuaJitRunner luajit(w);
        // The interpreter and hook rows only for the first workload: the cost of those paths.
        const bool extraRows = (&w == &kWorkloads[0] || only != nullptr) && !fastOnly;
        // Each list gets one entry per round in the same order, which is what allows the ratios to
        // pair times by index.
        std::vector<double> fast, before, bytes, hooked, luaTimes, jitTimes;
        // These keep the value of the latest round, so the comparison after the loop looks at the
        // last round's results.
        double zr = 0, orr = 0, br = 0, hr = 0, lr = 0, jr = 0;
        bool runOk = true, jitOk = LuaJitRunner::Available();
        for (int round = 0; round < rounds && runOk; ++round) {
            double t = 0;
            runOk = RunZervaOnce(w, n, oldOnly ? Mode::BeforeFastPath : Mode::FastPath, t, zr);
            // A failed run also adds an entry, but its lists are never printed because the
            // workload is dropped below.
            fast.push_back(t);
            if (fastOnly) continue;
            // The short circuit skips the remaining machine and Lua runs of a round once one has
            // failed, and the loop condition then ends the rounds.
            runOk = runOk && lua.Run(n, t, lr);
            luaTimes.push_back(t);
            runOk = runOk && RunZervaOnce(w, n, Mode::BeforeFastPath, t, orr);
            before.push_back(t);
            // LuaJIT is optional: its first failure stops further attempts and turns its columns
            // into dashes, while the workload itself goes on.
            if (jitOk) {
                jitOk = luajit.Run(n, t, jr);
                jitTimes.push_back(t);
            }
            // Besides the first workload, any workload picked with a name filter gets these two
            // runs.
            if (extraRows) {
                runOk = runOk && RunZervaOnce(w, n, Mode::ByteInterpreter, t, br);
                bytes.push_back(t);
                runOk = runOk && RunZervaOnce(w, n, Mode::NeverPausingHook, t, hr);
                hooked.push_back(t);
            }
        }
        // The failure is remembered for the exit status, and the next workload still runs.
        if (!runOk) {
            ok = false;
            continue;
        }
        // Lua has not run in this mode, so there is no result to compare and only the median time
        // is printed.
        if (fastOnly) {
            std::printf("%-44s %8.4f\n", w.name, Median(fast));
            continue;
        }
        const double ls = Median(luaTimes), js = jitOk ? Median(jitTimes) : 0.0, os = Median(before);
        // With a tolerance of 1e-5 and a Lua result of 750005, a difference of up to about 7.5
        // passes; near zero the limit is 1e-5 itself. A NaN on either side makes the comparison
        // false and is reported as a difference.
        auto same = [&](double r) { return std::fabs(r - lr) <= w.tolerance * std::max(1.0, std::fabs(lr)); };
        auto cell = [](double v, bool shown) {
            char text[32];
            if (shown) {
                std::snprintf(text, sizeof text, "%8.4f", v);
            } else {
                std::snprintf(text, sizeof text, "%8s", "-");
            }
            return std::string(text);
        };
        // The median of the rounds' ratios: each round's runs follow each
        // other, so a machine that slows down for a while moves both sides.
        auto ratio = [](const std::vector<double>& a, const std::vector<double>& b, bool shown) {
            char text[32];
            std::vector<double> ratios;
            // Pairs run up to the shorter list, and a zero divisor is skipped. Times 1, 2, 9
            // against 2, 4, 3 give ratios 0.5, 0.5 and 3, so the median is 0.50, where dividing
            // the medians would give 0.67.
            for (size_t i = 0; shown && i < a.size() && i < b.size(); ++i)
                if (b[i] > 0) ratios.push_back(a[i] / b[i]);
            if (!ratios.empty()) {
                std::snprintf(text, sizeof text, "%8.2f", Median(ratios));
            } else {
                std::snprintf(text, sizeof text, "%8s", "-");
            }
            return std::string(text);
        };
        auto row = [&](const std::string& name, const std::vector<double>& times, double result,
                       bool withOld) {
            const double zs = Median(times);
            // The ratio columns divide this row's times by the other side's, so a value below 1
            // means this row was faster: 0.5 s against 1.0 s prints 0.50.
            std::printf("%-44s %s %s %s %s %s %s %s%s\n", name.c_str(), cell(zs, true).c_str(),
                        cell(os, withOld).c_str(), cell(ls, true).c_str(), cell(js, jitOk).c_str(),
                        ratio(times, luaTimes, true).c_str(), ratio(times, jitTimes, jitOk).c_str(),
                        ratio(times, before, withOld).c_str(), same(result) ? "" : "  RESULTS DIFFER");
            if (!same(result)) {
                std::printf("    zerva %.9g, lua %.9g\n", result, lr);
                ok = false;
            }
        };
        row(w.name, fast, zr, true);
        // The main row checks only the result of the current fast path, so the old engine's result
        // needs a check of its own.
        if (!same(orr)) {
            std::printf("%s: the old fast path's result differs: %.9g\n", w.name, orr);
            ok = false;
        }
        if (jitOk && !same(jr)) std::printf("%s: LuaJIT's result differs: %.9g\n", w.name, jr);
        if (extraRows) {
            // These rows leave the old-engine columns as dashes but are compared with Lua like the
            // main row, and a difference fails the whole benchmark.
            row(std::string(w.name) + ", interpreter", bytes, br, false);
            row(std::string(w.name) + ", hook", hooked, hr, false);
        }
    }
    // (Also alone: `machine_bench 0 translation`.)
    if ((only == nullptr && !fastOnly) || (only != nullptr && std::strcmp(only, "translation") == 0))
        TranslationCost(1u << 20);
    return ok ? 0 : 1;
}
