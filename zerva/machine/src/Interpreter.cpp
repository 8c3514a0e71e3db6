// The byte interpreter. Every handler checks what it reads: a code read past
// the image, a cell outside the 65536, a local outside its frame or a broken
// call ends the program as a fault (slice result 1, no context active).
#include "Interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Operations.h"
#include "StringHeapInternal.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"

// Forces inlining on GCC and Clang. StepInline is expanded into each caller and most handlers into
// its switch, so a change to a marked function affects every run loop below.
#define ZERVA_INLINE inline __attribute__((always_inline))

namespace {

enum class Arith { Add, Sub, Mul, Div };
enum class Cmp { Lt, Gt, Ne, Eq, Le, Ge };

// Add, Sub and Mul run on unsigned values because signed overflow is undefined in C++. The result
// wraps: 2147483647 + 1 gives -2147483648. Division is left to IntDiv.
ZERVA_INLINE int32_t IntArith(Arith op, int32_t l, int32_t r) {
    uint32_t a = static_cast<uint32_t>(l), b = static_cast<uint32_t>(r);
    switch (op) {
        case Arith::Add: return static_cast<int32_t>(a + b);
        case Arith::Sub: return static_cast<int32_t>(a - b);
        case Arith::Mul: return static_cast<int32_t>(a * b);
        case Arith::Div: return IntDiv(l, r);
    }
    return 0;
}

ZERVA_INLINE float FloatArith(Arith op, float l, float r) {
    switch (op) {
        case Arith::Add: return l + r;
        case Arith::Sub: return l - r;
        case Arith::Mul: return l * r;
        case Arith::Div: return l / r;
    }
    return 0.0f;
}

ZERVA_INLINE bool IntCompare(Cmp op, int32_t a, int32_t b) {
    switch (op) {
        case Cmp::Lt: return a < b;
        case Cmp::Gt: return a > b;
        case Cmp::Ne: return a != b;
        case Cmp::Eq: return a == b;
        case Cmp::Le: return a <= b;
        case Cmp::Ge: return a >= b;
    }
    return false;
}

// Lt and Gt are exact while the other four use the tolerance, so a value just below b is both Lt
// and Eq to it. With a NaN operand all six answers are false, Ne included, because Ne is written
// as two range tests.
ZERVA_INLINE bool NumberCompare(Cmp op, double a, double b) {
    const double d = a - b;
    switch (op) {
        case Cmp::Lt: return a < b;
        case Cmp::Gt: return a > b;
        case Cmp::Ne: return d > kCompareTolerance || d < -kCompareTolerance;
        case Cmp::Eq: return d >= -kCompareTolerance && d <= kCompareTolerance;
        case Cmp::Le: return a < b + kCompareTolerance;
        case Cmp::Ge: return a > b - kCompareTolerance;
    }
    return false;
}

float Modulus(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// The index is 64 bits wide so that a sum built by the caller is tested before it could wrap.
ZERVA_INLINE bool CellOk(int64_t i) { return i >= 0 && i <= kLastCell; }
// A vector takes the cells i, i + 1 and i + 2, so the highest start allowed is kLastCell - 2.
ZERVA_INLINE bool VectorOk(int64_t i) { return i >= 0 && i + 2 <= kLastCell; }

// A local index k addresses frameBase + k; it must lie inside the current frame.
ZERVA_INLINE bool LocalCell(const Regs& r, int32_t k, int32_t& cell) {
    // Widened before the addition, because k comes from the program and may be near the 32-bit
    // limits.
    int64_t c = static_cast<int64_t>(r.frameBase) + k;
    // Locals lie below frameBase, so k is negative: k = -1 is the cell just under it. frameStart
    // is the lowest cell the frame owns.
    if (k >= 0 || c < r.frameStart || !CellOk(c)) return false;
    cell = static_cast<int32_t>(c);
    return true;
}
// Keeps a value of several cells below frameBase. A vector at k = -3 fits (-3 + 3 = 0), one at k =
// -2 would reach frameBase and is refused.
ZERVA_INLINE bool LocalFits(int32_t k, int32_t cells) { return static_cast<int64_t>(k) + cells <= 0; }
// The sign of the index selects the kind of variable: zero and above is a global cell number,
// below zero a local of the current frame.
ZERVA_INLINE bool VariableCell(const Regs& r, int32_t x, int32_t& cell) {
    if (x >= 0) {
        if (x > kLastCell) return false;
        cell = x;
        return true;
    }
    return LocalCell(r, x, cell);
}

// Handlers return this result directly. It differs from kGoOn, so the run loop stops at once. The
// registers are saved before the context is abandoned.
int Fault(Regs& r) {
    SaveRegs(r);
    AbandonActiveContext(r.context);
    return SliceEnd(SliceResult::Fault);
}

// Opens a new top slot (PUSH rule); false when it would leave the cells.
ZERVA_INLINE bool OpenSlot(Regs& r) {
    // An Empty top slot is reused, so two PUSHes in a row open one slot. Otherwise the new slot
    // follows the value: from top 10 an integer leads to 11, a vector to 13. The tag is cleared
    // but the value cell keeps its old bits.
    uint8_t t = r.T[r.top];
    int32_t next = t == tag::Empty ? r.top : (t == tag::VectorX ? r.top + 3 : r.top + 1);
    if (next > kLastCell) return false;
    r.top = next;
    r.T[r.top] = tag::Empty;
    return true;
}

// Writes three cells without a range check; the caller must have tested VectorOk(i).
ZERVA_INLINE void WriteVector(Regs& r, int32_t i, float x, float y, float z) {
    r.V[i] = FloatCell(x);
    r.V[i + 1] = FloatCell(y);
    r.V[i + 2] = FloatCell(z);
    r.T[i] = tag::VectorX;
    r.T[i + 1] = tag::VectorY;
    r.T[i + 2] = tag::VectorZ;
}

// Converts the value at cell i (no stepping) to `target` ('f', 'i', 'v');
// false when a vector would not fit.
bool ConvertAt(Regs& r, int32_t i, uint8_t target) {
    int32_t* V = r.V;
    uint8_t* T = r.T;
    uint8_t t = T[i];
    // A value that already has the target tag is left as it is, before any range check.
    if (t == target) return true;
    if (target == tag::Float || target == tag::Int) {
        float f;
        if (t == tag::Int) {
            // A float holds 24 significant bits, so large integers are rounded here: 16777217
            // becomes 16777216.
            f = static_cast<float>(V[i]);
        } else if (t == tag::Float) {
            f = CellFloat(V[i]);
        } else if (t == tag::VectorX) {
            if (!VectorOk(i)) return false;
            // A vector becomes its length, for example (3, 4, 0) becomes 5. The tags of the two
            // cells behind it are emptied, since one cell now holds the whole value.
            f = Modulus(CellFloat(V[i]), CellFloat(V[i + 1]), CellFloat(V[i + 2]));
            T[i + 1] = tag::Empty;
            T[i + 2] = tag::Empty;
        } else {
            // Strings, objects and empty cells have no numeric value and become zero.
            f = 0.0f;
        }
        if (target == tag::Float) {
            V[i] = FloatCell(f);
        } else {
            V[i] = t == tag::Int ? V[i] : (t == tag::Float || t == tag::VectorX ? TruncateToInt(f) : 0);
        }
        T[i] = target;
        return true;
    }
    // From here the target is a vector. A number goes into z, so 5 becomes (0, 0, 5), an object
    // gives its position and other tags give the zero vector. The two cells above i are
    // overwritten.
    if (!VectorOk(i)) return false;
    if (t == tag::Int) {
        WriteVector(r, i, 0.0f, 0.0f, static_cast<float>(V[i]));
    } else if (t == tag::Float) {
        WriteVector(r, i, 0.0f, 0.0f, CellFloat(V[i]));
    } else if (t == tag::Object) {
        VectorValue p = ObjectPosition(V[i]);
        WriteVector(r, i, p.x, p.y, p.z);
    } else {
        WriteVector(r, i, 0.0f, 0.0f, 0.0f);
    }
    return true;
}

// The x2* instructions: step down from a 'y' or 'z' cell to the vector's
// first cell, then convert.
bool ConvertTop(Regs& r, uint8_t target) {
    // top normally rests on a vector's first cell. When it rests on y or z it is moved back first,
    // and that move stays in r.top after the conversion.
    if (r.T[r.top] == tag::VectorY) {
        if (r.top < 1) return false;
        r.top -= 1;
    } else if (r.T[r.top] == tag::VectorZ) {
        if (r.top < 2) return false;
        r.top -= 2;
    }
    return ConvertAt(r, r.top, target);
}

// Loads variable `cell` (declared by its tag) into the top slot.
ZERVA_INLINE bool LoadVariable(Regs& r, int32_t cell, bool local) {
    int32_t* V = r.V;
    uint8_t* T = r.T;
    if (T[cell] == tag::VectorX) {
        // A local vector must end below frameBase, a global one just has to lie within the cells.
        if (local ? !LocalFits(cell - r.frameBase, 3) : !VectorOk(cell)) return false;
        if (!VectorOk(r.top)) return false;
        // All three components are read before the first write, because the variable and the top
        // slot may overlap.
        int32_t x = V[cell], y = V[cell + 1], z = V[cell + 2];
        V[r.top] = x;
        V[r.top + 1] = y;
        V[r.top + 2] = z;
        T[r.top] = tag::VectorX;
        T[r.top + 1] = tag::VectorY;
        T[r.top + 2] = tag::VectorZ;
    } else {
        // Value and tag are copied as they are. For a string this copies the handle, with no call
        // to the string heap.
        V[r.top] = V[cell];
        T[r.top] = T[cell];
    }
    return true;
}

// StoreGlobal / StoreLocal: below holds the variable index, top the value.
// The value is stored, then moves down one slot and stays as the
// assignment's value.
ZERVA_INLINE bool StoreVariable(Regs& r, bool local) {
    int32_t* V = r.V;
    uint8_t* T = r.T;
    const int32_t top = r.top;
    if (top < 1) return false;
    // The index is taken from the cell directly below the value, so the value's first cell must be
    // at top.
    int32_t x = V[top - 1];
    int32_t cell;
    if (local) {
        if (!LocalCell(r, x, cell)) return false;
    } else {
        if (x < 0 || x > kLastCell) return false;
        cell = x;
    }
    // The tag of the variable's cell is its declared type. Float, integer and vector variables
    // convert the incoming value first; for other declared types it is stored unconverted.
    uint8_t declared = T[cell];
    if (T[top] != declared && (declared == tag::Float || declared == tag::Int || declared == tag::VectorX)) {
        if (!ConvertAt(r, top, declared)) return false;
    }
    // The branch follows the value's tag after conversion. The variable's own tag is not written,
    // so it keeps its type across assignments.
    if (T[top] != tag::VectorX) {
        const int32_t value = V[top];
        V[cell] = value;
        V[top - 1] = value;
        T[top - 1] = T[top];
        T[top] = tag::Empty;
    } else {
        if (!VectorOk(top)) return false;
        if (local ? !LocalFits(x, 3) : !VectorOk(cell)) return false;
        // Source and destination overlap when the result moves down one cell, so the components
        // are read first. With top 10 the value in cells 10 to 12 ends up in 9 to 11, and cell 12
        // is emptied.
        const int32_t vx = V[top], vy = V[top + 1], vz = V[top + 2];
        V[cell] = vx;
        V[cell + 1] = vy;
        V[cell + 2] = vz;
        V[top - 1] = vx;
        V[top] = vy;
        V[top + 1] = vz;
        T[top - 1] = tag::VectorX;
        T[top] = tag::VectorY;
        T[top + 1] = tag::VectorZ;
        T[top + 2] = tag::Empty;
    }
    r.top = top - 1;
    return true;
}

ZERVA_INLINE bool ReadInt32(Regs& r, int32_t& value) {
    // The subtraction relies on pc not exceeding size. StepInline ensures this by testing pc
    // before it steps past the opcode byte.
    if (r.size - r.pc < 4) return false;
    // memcpy is used because the operand may start at an odd address in the image.
    std::memcpy(&value, r.code + r.pc, 4);
    r.pc += 4;
    return true;
}

// Jump relative to the offset field at `field`.
ZERVA_INLINE bool JumpFrom(Regs& r, uint32_t field, int32_t offset) {
    // The offset counts from its own field, not from the next instruction. With the field at 101,
    // an offset of 4 lands on 105, the instruction right after it. The sum is 64 bits wide so it
    // cannot wrap back into the image.
    int64_t target = static_cast<int64_t>(field) + offset;
    if (target < 0 || target >= static_cast<int64_t>(r.size)) return false;
    r.pc = static_cast<uint32_t>(target);
    return true;
}

// Length of the NUL-terminated text at pc, or -1 when the image ends first.
ZERVA_INLINE int64_t TextLength(const Regs& r) {
    const void* nul = std::memchr(r.code + r.pc, 0, r.size - r.pc);
    if (nul == nullptr) return -1;
    return static_cast<const uint8_t*>(nul) - (r.code + r.pc);
}

// Left operand position of a binary operator (right operand at top).
ZERVA_INLINE bool LeftOperand(const Regs& r, int32_t& left) {
    int32_t l = r.top - 1;
    if (l < 0) return false;
    // The cell below the right operand is the last cell of the left one. If it is a z cell the
    // vector starts two lower: with top 10 and z in cell 9, left is 7.
    if (r.T[l] == tag::VectorZ) l -= 2;
    if (l < 0) return false;
    left = l;
    return true;
}

ZERVA_INLINE void ClearRight(Regs& r, int32_t right, bool releaseString) {
    // The tag is kept in a local because it is still needed after the cell's tag has been emptied.
    uint8_t t = r.T[right];
    if (t == tag::String && releaseString) StringHeapRelease(r.V[right]);
    r.T[right] = tag::Empty;
    if (t == tag::VectorX) {
        if (right + 1 <= kLastCell) r.T[right + 1] = tag::Empty;
        if (right + 2 <= kLastCell) r.T[right + 2] = tag::Empty;
    }
}

// A scalar result replacing a vector operand: its y and z tags go.
ZERVA_INLINE void ClearVectorTail(Regs& r, int32_t i) {
    // Must run before the result's tag is written to cell i, or the vector tag it looks for is
    // already gone.
    if (r.T[i] != tag::VectorX) return;
    if (i + 1 <= kLastCell) r.T[i + 1] = tag::Empty;
    if (i + 2 <= kLastCell) r.T[i + 2] = tag::Empty;
}

// Value of an operand for comparisons as a floating-point number.
ZERVA_INLINE double Comparand(const Regs& r, int32_t i) {
    // A vector is compared by its z component alone. Strings, objects and empty cells count as
    // 0.0, so their contents play no part in the comparison.
    uint8_t t = r.T[i];
    if (t == tag::Float) return CellFloat(r.V[i]);
    if (t == tag::Int) return static_cast<double>(r.V[i]);
    if (t == tag::VectorX) return i + 2 <= kLastCell ? CellFloat(r.V[i + 2]) : 0.0;
    return 0.0;
}

// add/sub/mul/div.
ZERVA_INLINE int Arithmetic(Regs& r, Arith op) {
    int32_t* V = r.V;
    int32_t l;
    if (!LeftOperand(r, l)) return Fault(r);
    const int32_t rr = r.top;
    const uint8_t lt = r.T[l], rt = r.T[rr];
    bool releaseRight = false;
    // The left operand decides the type of the result. Integer 7 * float 0.5 truncates the right
    // side and gives 0, while float 0.5 * integer 7 gives 3.5. A right operand that is not a
    // number leaves the left value unchanged.
    if (lt == tag::Int) {
        if (rt == tag::Int) {
            V[l] = IntArith(op, V[l], V[rr]);
        } else if (rt == tag::Float) {
            V[l] = IntArith(op, V[l], TruncateToInt(CellFloat(V[rr])));
        }
        releaseRight = true;
    } else if (lt == tag::Float) {
        if (rt == tag::Float) {
            V[l] = FloatCell(FloatArith(op, CellFloat(V[l]), CellFloat(V[rr])));
        } else if (rt == tag::Int) {
            V[l] = FloatCell(FloatArith(op, CellFloat(V[l]), static_cast<float>(V[rr])));
        }
        releaseRight = true;
    } else if (lt == tag::VectorX) {
        if (!VectorOk(l)) return Fault(r);
        if (rt == tag::VectorX) {
            if (!VectorOk(rr)) return Fault(r);
            // Multiplication and division also work component by component; there is no dot or
            // cross product here.
            for (int k = 0; k < 3; ++k)
                V[l + k] = FloatCell(FloatArith(op, CellFloat(V[l + k]), CellFloat(V[rr + k])));
        } else if (rt == tag::Float) {
            float s = CellFloat(V[rr]);
            // A float scales all three components, but for add and sub it changes z alone: (1, 2,
            // 3) + 5 gives (1, 2, 8). An integer on the right leaves the vector unchanged.
            if (op == Arith::Mul || op == Arith::Div) {
                for (int k = 0; k < 3; ++k) V[l + k] = FloatCell(FloatArith(op, CellFloat(V[l + k]), s));
            } else {
                V[l + 2] = FloatCell(FloatArith(op, CellFloat(V[l + 2]), s));
            }
        }
    } else if (op == Arith::Div) {
        // div(/) on an unsupported left operand: the slice ends, the program stays.
        SaveRegs(r);
        return SliceEnd(SliceResult::InvalidOpcode);
    }
    // Reached also when no case matched, so add, sub and mul on an unsupported left operand drop
    // the right one and keep the left.
    ClearRight(r, rr, releaseRight);
    r.top = l;
    return kGoOn;
}

ZERVA_INLINE int Compare(Regs& r, Cmp op) {
    int32_t l;
    if (!LeftOperand(r, l)) return Fault(r);
    const int32_t rr = r.top;
    bool result;
    // Two integers are compared exactly. Any other pair goes through double and the tolerance.
    if (r.T[l] == tag::Int && r.T[rr] == tag::Int) {
        result = IntCompare(op, r.V[l], r.V[rr]);
    } else {
        result = NumberCompare(op, Comparand(r, l), Comparand(r, rr));
    }
    // The order matters: the operands' tags tell how many cells to clear, so both are cleaned up
    // before the result's integer tag replaces the left one.
    ClearRight(r, rr, false);
    ClearVectorTail(r, l);
    r.V[l] = result ? 1 : 0;
    r.T[l] = tag::Int;
    r.top = l;
    return kGoOn;
}

// Integer operators of codes 0x7A..0x7F: float operands are truncated.
ZERVA_INLINE int32_t IntValue(const Regs& r, int32_t i) {
    // A cell that is not a float is used as its raw 32 bits, whatever its tag.
    return r.T[i] == tag::Float ? TruncateToInt(CellFloat(r.V[i])) : r.V[i];
}
ZERVA_INLINE int IntegerOperator(Regs& r, uint8_t opcode) {
    int32_t l;
    if (!LeftOperand(r, l)) return Fault(r);
    const int32_t rr = r.top;
    // Both values are already on the stack, so the logical operators have no short circuit.
    int32_t a = IntValue(r, l), b = IntValue(r, rr);
    uint32_t ua = static_cast<uint32_t>(a);
    int32_t result = 0;
    switch (opcode) {
        case op::LogicalOr: result = (a != 0 || b != 0) ? 1 : 0; break;
        case op::LogicalAnd: result = (a != 0 && b != 0) ? 1 : 0; break;
        // The count is masked to 0..31, since larger shifts are undefined in C++; a shift by 33
        // shifts by 1. The unsigned left operand lets bits drop off the top.
        case op::ShiftLeft: result = static_cast<int32_t>(ua << (b & 31)); break;
        // The operand is signed, so the sign is kept: -8 >> 1 gives -4.
        case op::ShiftRight: result = a >> (b & 31); break;
        case op::BitAnd: result = a & b; break;
        // The handlers send six opcodes here, and BitOr is the one left for this case.
        default: result = a | b; break;
    }
    ClearRight(r, rr, false);
    ClearVectorTail(r, l);
    r.V[l] = result;
    r.T[l] = tag::Int;
    r.top = l;
    return kGoOn;
}

ZERVA_INLINE void MathResult(Regs& r, int32_t i, float value) {
    r.V[i] = FloatCell(value);
    r.T[i] = tag::Float;
}

// ---------------------------------------------------------------------------
// The handlers, one per opcode of the list (Handle_<handler column>).

ZERVA_INLINE int Handle_BRK(Regs& r, uint8_t) {
    // pc is set to zero before saving, so the context already stands at its start when
    // ResetContext gets it.
    r.pc = 0;
    SaveRegs(r);
    ResetContext(r.context);
    ClearActiveContextAfterReset();
    return SliceEnd(SliceResult::Ended);
}
ZERVA_INLINE int Handle_LoadGlobal(Regs& r, uint8_t) {
    // The index is read from the top cell without looking at its tag, and the loaded value then
    // replaces it.
    const int32_t x = r.V[r.top];
    if (x < 0 || x > kLastCell) return Fault(r);
    if (!LoadVariable(r, x, false)) return Fault(r);
    return kGoOn;
}
ZERVA_INLINE int Handle_StoreGlobal(Regs& r, uint8_t) { return StoreVariable(r, false) ? kGoOn : Fault(r); }
ZERVA_INLINE int Handle_LoadLocal(Regs& r, uint8_t) {
    int32_t cell;
    if (!LocalCell(r, r.V[r.top], cell)) return Fault(r);
    if (!LoadVariable(r, cell, true)) return Fault(r);
    return kGoOn;
}
ZERVA_INLINE int Handle_StoreLocal(Regs& r, uint8_t) { return StoreVariable(r, true) ? kGoOn : Fault(r); }

ZERVA_INLINE int Handle_CALL(Regs& r, uint8_t) { return EnterCall(r) ? kGoOn : Fault(r); }
ZERVA_INLINE int Handle_RETURN(Regs& r, uint8_t) {
    // When there is no call to return from, the program is over. That is a normal end, not a
    // fault, though the context is abandoned in the same way.
    if (LeaveCall(r)) return kGoOn;
    SaveRegs(r);
    AbandonActiveContext(r.context);
    return SliceEnd(SliceResult::Ended);
}

ZERVA_INLINE int Handle_LOAD(Regs& r, uint8_t) {
    int32_t value;
    if (!ReadInt32(r, value)) return Fault(r);
    // The constant goes into the current top slot; no slot is opened here, so a push has to come
    // first to keep the value below.
    r.V[r.top] = value;
    r.T[r.top] = tag::Int;
    return kGoOn;
}
ZERVA_INLINE int Handle_LOADBYTE(Regs& r, uint8_t) {
    if (r.size - r.pc < 1) return Fault(r);
    // The byte is sign-extended: 0xFF loads -1.
    r.V[r.top] = static_cast<int8_t>(r.code[r.pc]);
    r.T[r.top] = tag::Int;
    r.pc += 1;
    return kGoOn;
}
ZERVA_INLINE int Handle_LOADSHORT(Regs& r, uint8_t) {
    if (r.size - r.pc < 2) return Fault(r);
    int16_t value;
    std::memcpy(&value, r.code + r.pc, 2);
    r.V[r.top] = value;
    r.T[r.top] = tag::Int;
    r.pc += 2;
    return kGoOn;
}
ZERVA_INLINE int Handle_LOADFLOAT(Regs& r, uint8_t) {
    int32_t value;
    if (!ReadInt32(r, value)) return Fault(r);
    // The operand already holds the bits of a float, so it is stored without conversion.
    r.V[r.top] = value;
    r.T[r.top] = tag::Float;
    return kGoOn;
}
ZERVA_INLINE int Handle_STRING(Regs& r, uint8_t) {
    // The terminator is looked for first, because StringHeapMake gets a bare pointer without a
    // length and must not read past the image.
    const int64_t length = TextLength(r);
    if (length < 0) return Fault(r);
    r.V[r.top] = StringHeapMake(reinterpret_cast<const char*>(r.code + r.pc));
    r.T[r.top] = tag::String;
    r.pc += static_cast<uint32_t>(length) + 1;
    return kGoOn;
}

ZERVA_INLINE int Handle_PUSH(Regs& r, uint8_t) { return OpenSlot(r) ? kGoOn : Fault(r); }
ZERVA_INLINE int Handle_POP(Regs& r, uint8_t) {
    EmptySlot(r, r.top);
    r.top -= 1;
    if (r.top < 0) return Fault(r);
    // After the pop, top must rest on the first cell of the value below. If that value is a
    // vector, top has landed on its tail and moves down again, which is why the bound is tested a
    // second time.
    if (r.T[r.top] == tag::VectorY) {
        r.top -= 1;
    } else if (r.T[r.top] == tag::VectorZ) {
        r.top -= 2;
    }
    if (r.top < 0) return Fault(r);
    return kGoOn;
}
ZERVA_INLINE int Handle_ClearStack(Regs& r, uint8_t) {
    EmptySlot(r, r.top);
    return kGoOn;
}

ZERVA_INLINE int Handle_IFGOTO(Regs& r, uint8_t) {
    // Kept before ReadInt32 moves pc, because the jump is measured from the field.
    const uint32_t field = r.pc;
    int32_t offset;
    if (!ReadInt32(r, offset)) return Fault(r);
    // Jumps when the cell is zero and falls through otherwise. The raw bits are tested, so a float
    // -0.0 does not count as zero. The condition stays in its slot.
    if (r.V[r.top] == 0 && !JumpFrom(r, field, offset)) return Fault(r);
    return kGoOn;
}
ZERVA_INLINE int Handle_GOTO(Regs& r, uint8_t) {
    const uint32_t field = r.pc;
    int32_t offset;
    if (!ReadInt32(r, offset)) return Fault(r);
    if (!JumpFrom(r, field, offset)) return Fault(r);
    return kGoOn;
}

ZERVA_INLINE int Handle_VECTOR(Regs& r, uint8_t) {
    // Turns the three topmost cells into one vector by changing tags alone. The cells must already
    // hold floats, as no conversion takes place.
    if (r.top < 2) return Fault(r);
    r.top -= 2;
    r.T[r.top] = tag::VectorX;
    r.T[r.top + 1] = tag::VectorY;
    r.T[r.top + 2] = tag::VectorZ;
    return kGoOn;
}

ZERVA_INLINE int MathOnTop(Regs& r, uint8_t opcode) {
    // A vector operand is reduced to its length before the function is applied.
    if (!ConvertTop(r, tag::Float)) return Fault(r);
    MathResult(r, r.top, MathOfOne(opcode, CellFloat(r.V[r.top])));
    return kGoOn;
}
int Handle_Sin(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Cos(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Tan(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Asin(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Acos(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Atan(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Sqrt(Regs& r, uint8_t opcode) { return MathOnTop(r, opcode); }
int Handle_Atan2(Regs& r, uint8_t) {
    // Just the top operand, x, is converted. The cell below is read as a float whatever its tag,
    // so y must have been converted earlier. The result is in degrees: y = 1, x = 1 gives 45.
    if (!ConvertTop(r, tag::Float)) return Fault(r);
    if (r.top < 1) return Fault(r);
    const double x = CellFloat(r.V[r.top]);
    const double y = CellFloat(r.V[r.top - 1]);
    r.T[r.top] = tag::Empty;
    r.top -= 1;
    MathResult(r, r.top, static_cast<float>(std::atan2(y, x) * kRadiansToDegrees));
    return kGoOn;
}
// The math codes without a built-in name: x2f, then a float (0.0).
int Handle_MathUnnamed(Regs& r, uint8_t) {
    if (!ConvertTop(r, tag::Float)) return Fault(r);
    MathResult(r, r.top, 0.0f);
    return kGoOn;
}

ZERVA_INLINE int Handle_Add(Regs& r, uint8_t) { return Arithmetic(r, Arith::Add); }
ZERVA_INLINE int Handle_Sub(Regs& r, uint8_t) { return Arithmetic(r, Arith::Sub); }
ZERVA_INLINE int Handle_Mul(Regs& r, uint8_t) { return Arithmetic(r, Arith::Mul); }
ZERVA_INLINE int Handle_Div(Regs& r, uint8_t) { return Arithmetic(r, Arith::Div); }
ZERVA_INLINE int Handle_Mod(Regs& r, uint8_t) {
    int32_t l;
    if (!LeftOperand(r, l)) return Fault(r);
    // Both cells are taken as integers without conversion, and the left cell keeps its tag.
    r.V[l] = IntMod(r.V[l], r.V[r.top]);
    ClearRight(r, r.top, false);
    r.top = l;
    return kGoOn;
}
ZERVA_INLINE int Handle_Lt(Regs& r, uint8_t) { return Compare(r, Cmp::Lt); }
ZERVA_INLINE int Handle_Gt(Regs& r, uint8_t) { return Compare(r, Cmp::Gt); }
ZERVA_INLINE int Handle_Ne(Regs& r, uint8_t) { return Compare(r, Cmp::Ne); }
ZERVA_INLINE int Handle_Eq(Regs& r, uint8_t) { return Compare(r, Cmp::Eq); }
ZERVA_INLINE int Handle_Le(Regs& r, uint8_t) { return Compare(r, Cmp::Le); }
ZERVA_INLINE int Handle_Ge(Regs& r, uint8_t) { return Compare(r, Cmp::Ge); }

// ++ and --: the variable's cell as a 32-bit integer whatever its tag.
ZERVA_INLINE int IncrementVariable(Regs& r, int32_t delta, bool post) {
    int32_t cell;
    if (!VariableCell(r, r.V[r.top], cell)) return Fault(r);
    const uint32_t old = static_cast<uint32_t>(r.V[cell]);
    // Unsigned addition makes -1 work as a decrement and lets the value wrap at the limits. For a
    // variable holding 5, ++ stores 6 and leaves 5 (post) or 6 (pre) on the stack.
    const uint32_t updated = old + static_cast<uint32_t>(delta);
    r.V[cell] = static_cast<int32_t>(updated);
    r.V[r.top] = static_cast<int32_t>(post ? old : updated);
    r.T[r.top] = tag::Int;
    return kGoOn;
}
ZERVA_INLINE int Handle_PostInc(Regs& r, uint8_t) { return IncrementVariable(r, 1, true); }
ZERVA_INLINE int Handle_PostDec(Regs& r, uint8_t) { return IncrementVariable(r, -1, true); }
ZERVA_INLINE int Handle_PreInc(Regs& r, uint8_t) { return IncrementVariable(r, 1, false); }
ZERVA_INLINE int Handle_PreDec(Regs& r, uint8_t) { return IncrementVariable(r, -1, false); }

ZERVA_INLINE int Handle_Neg(Regs& r, uint8_t) {
    const uint8_t t = r.T[r.top];
    if (t == tag::Int) {
        // Negation through unsigned keeps the lowest integer defined: it wraps to itself. Tags
        // other than integer, float and vector are left unchanged.
        r.V[r.top] = static_cast<int32_t>(0u - static_cast<uint32_t>(r.V[r.top]));
    } else if (t == tag::Float) {
        r.V[r.top] = FloatCell(-CellFloat(r.V[r.top]));
    } else if (t == tag::VectorX) {
        if (!VectorOk(r.top)) return Fault(r);
        for (int k = 0; k < 3; ++k) r.V[r.top + k] = FloatCell(-CellFloat(r.V[r.top + k]));
    }
    return kGoOn;
}
ZERVA_INLINE int Handle_NOT(Regs& r, uint8_t) {
    if (r.T[r.top] == tag::Int) {
        r.V[r.top] = r.V[r.top] == 0 ? 1 : 0;
    } else if (r.T[r.top] == tag::Float) {
        // Compared as a float, so -0.0 counts as zero here. The result is an integer; strings,
        // objects and vectors pass through unchanged.
        r.V[r.top] = CellFloat(r.V[r.top]) == 0.0f ? 1 : 0;
        r.T[r.top] = tag::Int;
    }
    return kGoOn;
}
int Handle_LogicalOr(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }
int Handle_LogicalAnd(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }
int Handle_ShiftLeft(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }
int Handle_ShiftRight(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }
int Handle_BitAnd(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }
int Handle_BitOr(Regs& r, uint8_t opcode) { return IntegerOperator(r, opcode); }

ZERVA_INLINE int Handle_X2f(Regs& r, uint8_t) { return ConvertTop(r, tag::Float) ? kGoOn : Fault(r); }
ZERVA_INLINE int Handle_X2i(Regs& r, uint8_t) { return ConvertTop(r, tag::Int) ? kGoOn : Fault(r); }
// Converts to an integer just as X2i does, so the result carries the integer tag and not the
// object tag.
ZERVA_INLINE int Handle_X2m(Regs& r, uint8_t) { return ConvertTop(r, tag::Int) ? kGoOn : Fault(r); }
ZERVA_INLINE int Handle_X2v(Regs& r, uint8_t) { return ConvertTop(r, tag::VectorX) ? kGoOn : Fault(r); }

int Handle_MkStack(Regs& r, uint8_t) {
    const int64_t length = TextLength(r);
    // The text is a list of tags, one byte for each cell. The limit leaves room for its
    // terminator, which is copied too.
    if (length < 0 || length > kLastCell) return Fault(r);
    std::memcpy(r.T, r.code + r.pc, static_cast<size_t>(length) + 1);
    r.pc += static_cast<uint32_t>(length) + 1;
    // A text of 5 tags describes cells 0 to 4 and puts top at 5. The value cells are not touched.
    r.top = static_cast<int32_t>(length);
    r.context->tagFrameBase = r.T + r.top;
    return kGoOn;
}
ZERVA_INLINE int Handle_MkLocStack(Regs& r, uint8_t) {
    const int64_t length = TextLength(r);
    if (length < 0) return Fault(r);
    // OpenFrame reads the tags at pc, so pc moves past the text afterwards.
    if (!OpenFrame(r, r.code + r.pc, length)) return Fault(r);
    r.pc += static_cast<uint32_t>(length) + 1;
    return kGoOn;
}

int Handle_PushInt(Regs& r, uint8_t) {
    if (!OpenSlot(r)) return Fault(r);
    // Sets the type alone; the value cell keeps what it held until something is loaded.
    r.T[r.top] = tag::Int;
    return kGoOn;
}
int Handle_PushString(Regs& r, uint8_t) {
    if (!OpenSlot(r)) return Fault(r);
    r.T[r.top] = tag::String;
    return kGoOn;
}
int Handle_PushVec(Regs& r, uint8_t) {
    if (!OpenSlot(r)) return Fault(r);
    // OpenSlot checked just the first cell, and a vector needs two more.
    if (!VectorOk(r.top)) return Fault(r);
    r.T[r.top] = tag::VectorX;
    r.T[r.top + 1] = tag::VectorY;
    r.T[r.top + 2] = tag::VectorZ;
    return kGoOn;
}
// PushMesh and PushFloat open a slot, then move up one further cell.
int PushOneHigher(Regs& r, uint8_t t) {
    if (!OpenSlot(r)) return Fault(r);
    // From an integer at 10, cell 11 is opened and stays Empty, and cell 12 gets the tag and
    // becomes top.
    if (r.top + 1 > kLastCell) return Fault(r);
    r.top += 1;
    r.T[r.top] = t;
    return kGoOn;
}
int Handle_PushMesh(Regs& r, uint8_t) { return PushOneHigher(r, tag::Object); }
int Handle_PushFloat(Regs& r, uint8_t) { return PushOneHigher(r, tag::Float); }

ZERVA_INLINE int Handle_MarkFrame(Regs& r, uint8_t) {
    MachineContext* context = r.context;
    // The bound is tested before the write, so marks nested too deeply end the program instead of
    // overrunning markStack.
    if (context->markCount >= kMarkStackSize) return Fault(r);
    context->markStack[context->markCount++] = r.top;
    context->callMark = r.V + r.top;
    return kGoOn;
}

int Handle_Sleep(Regs& r, uint8_t) {
    const double seconds = CellFloat(r.V[r.top]);
    if (seconds < 0) return kGoOn;
    // Time already spent since the last render is subtracted: a sleep of 0.1 s, 0.04 s after the
    // render, waits 60 ms. When the time is already used up, the program goes on without waiting.
    const double remaining = seconds - (ElapsedSeconds() - static_cast<double>(lastRenderTime));
    if (!(remaining >= 0)) return kGoOn;  // also NaN
    const double ms = remaining * 1000.0;
    // Caps one wait at 30 seconds. Testing before the cast also keeps huge or infinite values out
    // of a conversion that would be undefined.
    const uint32_t milliseconds = ms > 30000.0 ? 30000u : static_cast<uint32_t>(ms);
    SaveRegs(r);
    MachineSleep(milliseconds);
    // Other code may run during the wait and end or replace this context. The registers would then
    // be stale, so they are neither saved nor passed to Fault.
    if (ActiveContext() != r.context || r.context->tagArea != r.T) return SliceEnd(SliceResult::Fault);
    r.T[r.top] = tag::Empty;
    return kGoOn;
}
int Handle_GetTime(Regs& r, uint8_t) {
    r.V[r.top] = FloatCell(static_cast<float>(ElapsedSeconds()));
    r.T[r.top] = tag::Float;
    return kGoOn;
}
int Handle_Render(Regs& r, uint8_t) {
    // pc already points past this instruction, so the next slice continues after it. Saving comes
    // first because the callbacks may look at the context.
    SaveRegs(r);
    CallPlayMotions();
    CallRenderScene();
    // Taken after the scene is drawn, so the time Sleep subtracts does not include the drawing.
    lastRenderTime = static_cast<float>(ElapsedSeconds());
    return SliceEnd(SliceResult::Rendered);
}

int Handle_Builtin(Regs& r, uint8_t opcode) {
    // The built-in works on the context rather than on these registers, so the context must be
    // brought up to date first.
    SaveRegs(r);
    const BuiltinResult outcome = InvokeBuiltin(*r.context, opcode, r.top);
    // The context no longer exists for this run, so it is not touched again. In the Fault case
    // below it is still there and gets abandoned.
    if (outcome.status == BuiltinOutcome::ContextGone) return SliceEnd(SliceResult::Fault);
    if (outcome.status == BuiltinOutcome::Fault) return Fault(r);
    r.top = outcome.top;
    return kGoOn;
}

// Bytes that are no instruction.
ZERVA_INLINE int DoNothing(Regs&) { return kGoOn; }
// Unlike Fault this leaves the context active, with pc already past the unknown byte.
int StopInvalid(Regs& r) {
    SaveRegs(r);
    return SliceEnd(SliceResult::InvalidOpcode);
}

// One instruction, dispatched through a switch the opcode list generates.
ZERVA_INLINE int StepInline(Regs& r) {
    // Tested before every fetch, so running off the end of the image is a fault. pc then moves
    // past the opcode, and handlers find their operands at pc.
    if (r.pc >= r.size) return Fault(r);
    const uint8_t opcode = r.code[r.pc++];
    switch (opcode) {
// Each entry of the list needs a Handle_ function of matching name, or the build fails. The opcode
// is passed as a constant, so one shared helper can serve several instructions.
#define ZERVA_OPCODE_CASE(identifier, byte, name, operand, handler) \
    case byte: return Handle_##handler(r, byte);
        ZERVA_OPCODES(ZERVA_OPCODE_CASE)
#undef ZERVA_OPCODE_CASE
        default: return KindOfOpcode(opcode) == OpcodeKind::NoOp ? DoNothing(r) : StopInvalid(r);
    }
}

}  // namespace

// Writes the indices back to the context as pointers. It must run before code that reads the
// context, since handlers change just the registers. The remaining budget is not stored.
void SaveRegs(const Regs& r) {
    MachineContext* context = r.context;
    context->pc = r.pc;
    context->top = r.V + r.top;
    context->tagTop = r.T + r.top;
    context->frameBase = r.V + r.frameBase;
    context->frameStart = r.frameStart;
}

// Runs a single instruction without charging the budget.
int Step(Regs& r) { return StepInline(r); }

int RunBytes(Regs& r) {
    for (;;) {
        // Charged before the instruction runs: a budget of 3 allows three instructions, and the
        // fourth attempt stops. pc still points at the instruction not yet run, so a later slice
        // can resume there.
        if (--r.budget < 0) [[unlikely]] {
            SaveRegs(r);
            return SliceEnd(SliceResult::BudgetOut);
        }
        const int result = StepInline(r);
        if (result != kGoOn) return result;
    }
}

int RunBytesUntil(Regs& r, const int32_t* entry) {
    // The body runs before the test, so at least one instruction is executed even when pc already
    // stands on an entry.
    do {
        if (--r.budget < 0) [[unlikely]] {
            SaveRegs(r);
            return SliceEnd(SliceResult::BudgetOut);
        }
        const int result = StepInline(r);
        if (result != kGoOn) return result;
    } while (r.pc >= r.size || entry[r.pc] < 0);
    return kGoOn;
}

int RunBytesWithHook(Regs& r) {
    // The caller must make sure a hook is set, as the pointer is used without a test.
    const DebugHook* hook = r.context->debug;
    for (;;) {
        // Saved before every instruction so the hook sees the current state. A pause comes before
        // the budget is charged, so the instruction it stops at costs nothing yet.
        SaveRegs(r);
        if (hook->shouldPause(*r.context, r.pc, hook->user)) return SliceEnd(SliceResult::Paused);
        if (--r.budget < 0) {
            SaveRegs(r);
            return SliceEnd(SliceResult::BudgetOut);
        }
        const int result = StepInline(r);
        if (result != kGoOn) return result;
    }
}
