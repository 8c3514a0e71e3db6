// The context table and the interpreter loop.
#include <algorithm>
#include <cstring>

#include "KelUtils.h"
#include "MachineInternal.h"
#include "StringHeapInternal.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"

// The interpreter's helpers are lambdas over its local state; inlining them
// keeps that state in registers.
#define ZERVA_INLINE __attribute__((always_inline))

namespace {

MachineContext contextTable[kContextCount];
int contextsHandedOut = 0;
MachineContext* activeContext = nullptr;

#ifdef ZERVA_INSTRUCTION_LIMIT
uint64_t instructionBudget = 0;
#endif

constexpr int32_t kLastCell = kCellCount - 1;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr double kRadiansToDegrees = 57.29577791868204;
constexpr int kFrameWords = 5;

enum class Arith { Add, Sub, Mul, Div };

inline __attribute__((always_inline)) int32_t IntArith(Arith op, int32_t l, int32_t r) {
  uint32_t a = static_cast<uint32_t>(l), b = static_cast<uint32_t>(r);
  switch (op) {
    case Arith::Add: return static_cast<int32_t>(a + b);
    case Arith::Sub: return static_cast<int32_t>(a - b);
    case Arith::Mul: return static_cast<int32_t>(a * b);
    case Arith::Div:
      if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
      return l / r;
  }
  return 0;
}

inline __attribute__((always_inline)) float FloatArith(Arith op, float l, float r) {
  switch (op) {
    case Arith::Add: return l + r;
    case Arith::Sub: return l - r;
    case Arith::Mul: return l * r;
    case Arith::Div: return l / r;
  }
  return 0.0f;
}

inline __attribute__((always_inline)) int32_t IntMod(int32_t l, int32_t r) {
  if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
  return l % r;
}

float Modulus(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// ---------------------------------------------------------------------------
// Simple assignments in one step

// The interpreter's state as the statement runner sees it.
struct StatementState {
  const uint8_t* code;
  uint32_t size;
  uint32_t pc;         // at the target index of «LOADBYTE target»
  int32_t* V;
  uint8_t* T;
  int32_t top;
  int32_t frameBase;
  int32_t frameStart;
  int64_t budget;      // instructions the slice may still run after the LOADBYTE
};

// Longest statement taken at once, in bytes from its target index.
constexpr uint32_t kStatementWindow = 64;

// A constant or a scalar variable read at `p`: its value, tag, bytes and
// instructions. Variables must lie below `below` (the statement's stack
// cells), so that no read can meet a cell the statement writes. At most six
// bytes from `p` are read.
struct Operand {
  int32_t value;
  uint32_t tag;
  uint32_t bytes;
  int count;
};

inline __attribute__((always_inline)) bool ReadOperand(const StatementState& s, const uint8_t* p, int32_t below,
                                                       Operand& out) {
  int32_t index;
  uint32_t n;
  if (p[0] == op::LOADBYTE) {
    index = static_cast<int8_t>(p[1]);
    n = 2;
  } else if (p[0] == op::LOADFLOAT || p[0] == op::LOAD) {
    std::memcpy(&out.value, p + 1, 4);
    out.tag = p[0] == op::LOAD ? 'i' : 'f';
    out.bytes = 5;
    out.count = 1;
    return true;
  } else if (p[0] == op::LOADSHORT) {
    int16_t k;
    std::memcpy(&k, p + 1, 2);
    index = k;
    n = 3;
  } else {
    return false;
  }
  int32_t cell;
  if (p[n] == op::LoadGlobal) {
    if (index < 0) return false;
    cell = index;
  } else if (p[n] == op::LoadLocal) {
    cell = s.frameBase + index;
    if (index >= 0 || cell < s.frameStart || cell < 0) return false;
  } else {
    out.value = index;
    out.tag = 'i';
    out.bytes = n;
    out.count = 1;
    return true;
  }
  if (cell >= below) return false;
  const uint8_t tag = s.T[cell];
  if (tag != 'i' && tag != 'f') return false;
  out.value = s.V[cell];
  out.tag = tag;
  out.bytes = n + 1;
  out.count = 2;
  return true;
}

// «target = a op b op c ...;» as the compiler emits it: LOADBYTE target,
// PUSH, an operand, then any number of PUSH, operand, operator (add, sub,
// mul, div, mod) groups, StoreGlobal or StoreLocal and ClearStack; every
// operand a constant or variable of the target's kind (int or float). It
// runs only when every instruction of it would run without a fault or a
// conversion and the budget covers all of them; it then leaves exactly the
// state the single instructions leave. Answers the instructions run after
// the LOADBYTE (0: not run, the caller goes on instruction by instruction).
__attribute__((noinline)) int RunSimpleAssignment(StatementState& s) {
  const int32_t t0 = s.top;
  // Every code read below stays under `limit` bytes from the target index,
  // inside the image.
  const uint32_t limit = std::min(s.size - s.pc, kStatementWindow);
  if (t0 < 0 || t0 + 2 > kLastCell || limit < 10) return 0;
  const uint8_t* const w = s.code + s.pc;  // w[0] is the target index
  const int32_t target = static_cast<int8_t>(w[0]);
  uint32_t at = 2;  // after the PUSH (checked by the caller)
  Operand first;
  if (!ReadOperand(s, w + at, t0, first)) return 0;
  at += first.bytes;
  const uint32_t tag = first.tag;
  int count = 1 + first.count;  // PUSH and the operand
  // The value so far; nothing is written before the whole statement is known.
  int32_t acc = first.value;
  int32_t last = 0;  // the last right operand
  bool terms = false;
  while (at < limit && w[at] == op::PUSH) {
    if (at + 9 > limit) return 0;  // PUSH, an operand, the operator and the byte after
    Operand t;
    if (!ReadOperand(s, w + at + 1, t0, t) || t.tag != tag) return 0;
    const uint8_t o = w[at + 1 + t.bytes];
    const int32_t r = t.value;
    if (tag == 'i') {
      switch (o) {
        case op::Add: acc = IntArith(Arith::Add, acc, r); break;
        case op::Sub: acc = IntArith(Arith::Sub, acc, r); break;
        case op::Mul: acc = IntArith(Arith::Mul, acc, r); break;
        case op::Div: acc = IntArith(Arith::Div, acc, r); break;
        case op::Mod: acc = IntMod(acc, r); break;
        default: return 0;
      }
    } else {
      switch (o) {
        case op::Add: acc = FloatCell(CellFloat(acc) + CellFloat(r)); break;
        case op::Sub: acc = FloatCell(CellFloat(acc) - CellFloat(r)); break;
        case op::Mul: acc = FloatCell(CellFloat(acc) * CellFloat(r)); break;
        case op::Div: acc = FloatCell(CellFloat(acc) / CellFloat(r)); break;
        case op::Mod: acc = IntMod(acc, r); break;
        default: return 0;
      }
    }
    last = r;
    terms = true;
    count += 1 + t.count + 1;
    at += 1 + t.bytes + 1;
  }
  if (at + 2 > limit) return 0;
  int32_t cell;
  if (w[at] == op::StoreGlobal) {
    if (target < 0) return 0;
    cell = target;
  } else if (w[at] == op::StoreLocal) {
    cell = s.frameBase + target;
    if (target >= 0 || cell < s.frameStart || cell < 0) return 0;
  } else {
    return 0;
  }
  if (cell >= t0 || s.T[cell] != tag || w[at + 1] != op::ClearStack) return 0;
  count += 2;
  if (s.budget < count) return 0;

  int32_t* V = s.V;
  uint8_t* T = s.T;
  V[cell] = acc;
  V[t0] = acc;
  V[t0 + 1] = acc;
  T[t0] = 0;
  T[t0 + 1] = 0;
  if (terms) {
    V[t0 + 2] = last;
    T[t0 + 2] = 0;
  }
  s.pc += at + 2;
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts

MachineContext* VLInitialize() {
  if (contextsHandedOut >= kContextCount) return nullptr;
  MachineContext* context = &contextTable[contextsHandedOut++];
  std::memset(static_cast<void*>(context), 0, sizeof(MachineContext));
  context->valueArea = static_cast<int32_t*>(KelMalloc(kCellCount * sizeof(int32_t)));
  context->tagArea = static_cast<uint8_t*>(KelMalloc(kCellCount));
  context->pc = 0;
  context->top = context->frameBase = context->valueArea + kStackStartCell;
  context->tagTop = context->tagFrameBase = context->tagArea + kStackStartCell;
  context->callMark = nullptr;
  context->returnTop = context->returnStack;
  context->depth = 0;
  context->frameStart = kStackStartCell;
  return context;
}

void ResetContext(MachineContext* context) {
  if (context == nullptr) return;
  _KelFree(context->valueArea);
  _KelFree(context->tagArea);
  _KelFree(context->code);
  context->valueArea = nullptr;
  context->tagArea = nullptr;
  context->code = nullptr;
  CallResetObjects();
  std::memset(static_cast<void*>(context), 0, sizeof(MachineContext));
  if (activeContext == context) activeContext = nullptr;
}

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

MachineContext* ActiveContext() { return activeContext; }

int ContextsHandedOut() { return contextsHandedOut; }

bool InstructionBudgetAvailable() {
#ifdef ZERVA_INSTRUCTION_LIMIT
  return true;
#else
  return false;
#endif
}

void SetInstructionBudget([[maybe_unused]] uint64_t instructions) {
#ifdef ZERVA_INSTRUCTION_LIMIT
  instructionBudget = instructions;
#endif
}

void ResetMachineForTesting() {
  for (int i = 0; i < contextsHandedOut; ++i) {
    MachineContext& context = contextTable[i];
    _KelFree(context.valueArea);
    _KelFree(context.tagArea);
    _KelFree(context.code);
    std::memset(static_cast<void*>(&context), 0, sizeof(MachineContext));
  }
  contextsHandedOut = 0;
  activeContext = nullptr;
  ResetStringHeap();
  ResetClockForTesting();
  SetInstructionBudget(0);
}

// ---------------------------------------------------------------------------
// The slice loop

namespace {
template <bool kDebugging>
int RunSliceLoop(MachineContext* context);
}  // namespace

int RunSlice() {
  MachineContext* const context = activeContext;
  if (context == nullptr) return -1;
  // A debugger's hook runs the one-instruction path with a check before
  // every instruction; a normal run pays this one test per slice.
  return context->debug ? RunSliceLoop<true>(context) : RunSliceLoop<false>(context);
}

namespace {

template <bool kDebugging>
int RunSliceLoop(MachineContext* const context) {
  [[maybe_unused]] const DebugHook* const debugHook = context->debug;
  if (context->valueArea == nullptr || context->tagArea == nullptr) {
    activeContext = nullptr;
    return 1;
  }

  if (context->top < context->valueArea || context->top > context->valueArea + (kCellCount - 1) ||
      context->frameBase < context->valueArea || context->frameBase > context->valueArea + (kCellCount - 1) ||
      context->tagFrameBase < context->tagArea || context->tagFrameBase > context->tagArea + (kCellCount - 1) ||
      context->frameStart < 0 || context->frameStart >= kCellCount || context->depth < 0 ||
      context->depth > kMaxCallDepth || context->returnTop != context->returnStack + 5 * context->depth ||
      context->markCount < 0 || context->markCount > kMarkStackSize) {
    activeContext = nullptr;
    return 1;
  }

  int32_t* const V = context->valueArea;
  uint8_t* const T = context->tagArea;
  const uint8_t* const code = context->code;
  const uint32_t size = code != nullptr ? context->codeSize : 0;
  uint32_t pc = context->pc;
  int32_t top = static_cast<int32_t>(context->top - V);
  int32_t frameBase = static_cast<int32_t>(context->frameBase - V);
  int32_t frameStart = context->frameStart;
  // The call depth, the return stack and the tag frame base stay in the
  // context: only calls and frames use them, and the loop's registers are
  // better spent on the rest.

#ifdef ZERVA_INSTRUCTION_LIMIT
  // Instructions the slice may still run; unlimited is a count no slice reaches.
  constexpr uint64_t kUnlimited = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t budgetLeft =
      static_cast<int64_t>(instructionBudget != 0 && instructionBudget < kUnlimited ? instructionBudget : kUnlimited);
#endif

  auto save = [&]() ZERVA_INLINE {
    context->pc = pc;
    context->top = V + top;
    context->tagTop = T + top;
    context->frameBase = V + frameBase;
    context->frameStart = frameStart;
  };

  // Bounds helpers. A cell index is valid in [0, kLastCell].
  auto cellOk = [](int64_t i) ZERVA_INLINE { return i >= 0 && i <= kLastCell; };
  auto vectorOk = [](int64_t i) ZERVA_INLINE { return i >= 0 && i + 2 <= kLastCell; };
  // A local index k addresses frameBase + k; the variable (size cells) must
  // lie inside the current frame.
  auto localCell = [&](int32_t k, int32_t& cell) ZERVA_INLINE {
    int64_t c = static_cast<int64_t>(frameBase) + k;
    if (k >= 0 || c < frameStart || !cellOk(c)) return false;
    cell = static_cast<int32_t>(c);
    return true;
  };
  auto localFits = [&](int32_t k, int32_t cells) ZERVA_INLINE { return static_cast<int64_t>(k) + cells <= 0; };
  auto variableCell = [&](int32_t x, int32_t& cell) ZERVA_INLINE {
    if (x >= 0) {
      if (x > kLastCell) return false;
      cell = x;
      return true;
    }
    return localCell(x, cell);
  };

  // Empties the slot at `i`: a vector loses its three tags, a string is released.
  auto emptySlot = [&](int32_t i) ZERVA_INLINE {
    uint8_t tag = T[i];
    if (tag == 'v') {
      T[i] = 0;
      if (i + 1 <= kLastCell) T[i + 1] = 0;
      if (i + 2 <= kLastCell) T[i + 2] = 0;
    } else {
      if (tag == 's') StringHeapRelease(V[i]);
      T[i] = 0;
    }
  };

  // Opens a new top slot (PUSH rule); false when it would leave the cells.
  auto openSlot = [&]() ZERVA_INLINE {
    uint8_t tag = T[top];
    int32_t next = tag == 0 ? top : (tag == 'v' ? top + 3 : top + 1);
    if (next > kLastCell) return false;
    top = next;
    T[top] = 0;
    return true;
  };

  auto writeVector = [&](int32_t i, float x, float y, float z) ZERVA_INLINE {
    V[i] = FloatCell(x);
    V[i + 1] = FloatCell(y);
    V[i + 2] = FloatCell(z);
    T[i] = 'v';
    T[i + 1] = 'y';
    T[i + 2] = 'z';
  };

  // Converts the value at cell i (no stepping) to `target` ('f', 'i', 'v');
  // false when a vector would not fit.
  auto convertAt = [&](int32_t i, uint8_t target) ZERVA_INLINE {
    uint8_t tag = T[i];
    if (tag == target) return true;
    if (target == 'f' || target == 'i') {
      float f;
      if (tag == 'i') {
        f = static_cast<float>(V[i]);
      } else if (tag == 'f') {
        f = CellFloat(V[i]);
      } else if (tag == 'v') {
        if (!vectorOk(i)) return false;
        f = Modulus(CellFloat(V[i]), CellFloat(V[i + 1]), CellFloat(V[i + 2]));
        T[i + 1] = 0;
        T[i + 2] = 0;
      } else {
        f = 0.0f;
      }
      if (target == 'f') {
        V[i] = FloatCell(f);
      } else {
        V[i] = tag == 'i' ? V[i] : (tag == 'f' || tag == 'v' ? TruncateToInt(f) : 0);
      }
      T[i] = target;
      return true;
    }
    // target 'v'
    if (!vectorOk(i)) return false;
    if (tag == 'i') {
      writeVector(i, 0.0f, 0.0f, static_cast<float>(V[i]));
    } else if (tag == 'f') {
      writeVector(i, 0.0f, 0.0f, CellFloat(V[i]));
    } else if (tag == 'm') {
      VectorValue p = ObjectPosition(V[i]);
      writeVector(i, p.x, p.y, p.z);
    } else {
      writeVector(i, 0.0f, 0.0f, 0.0f);
    }
    return true;
  };

  // The x2* instructions: step down from a 'y' or 'z' cell to the vector's
  // first cell, then convert.
  auto convertTop = [&](uint8_t target) ZERVA_INLINE {
    if (T[top] == 'y') {
      if (top < 1) return false;
      top -= 1;
    } else if (T[top] == 'z') {
      if (top < 2) return false;
      top -= 2;
    }
    return convertAt(top, target);
  };

  // Loads variable `cell` (declared by its tag) into the top slot.
  auto loadVariable = [&](int32_t cell, bool local) ZERVA_INLINE {
    if (T[cell] == 'v') {
      if (local ? !localFits(cell - frameBase, 3) : !vectorOk(cell)) return false;
      if (!vectorOk(top)) return false;
      int32_t x = V[cell], y = V[cell + 1], z = V[cell + 2];
      V[top] = x;
      V[top + 1] = y;
      V[top + 2] = z;
      T[top] = 'v';
      T[top + 1] = 'y';
      T[top + 2] = 'z';
    } else {
      V[top] = V[cell];
      T[top] = T[cell];
    }
    return true;
  };

  // StoreGlobal / StoreLocal: below holds the variable index, top the value.
  auto storeVariable = [&](bool local) ZERVA_INLINE {
    if (top < 1) return false;
    int32_t x = V[top - 1];
    int32_t cell;
    if (local) {
      if (!localCell(x, cell)) return false;
    } else {
      if (x < 0 || x > kLastCell) return false;
      cell = x;
    }
    uint8_t declared = T[cell];
    if (T[top] != declared && (declared == 'f' || declared == 'i' || declared == 'v')) {
      if (!convertAt(top, declared)) return false;
    }
    int32_t cells = T[top] == 'v' ? 3 : 1;
    if (cells == 3) {
      if (!vectorOk(top)) return false;
      if (local ? !localFits(x, 3) : !vectorOk(cell)) return false;
    }
    // The value is stored, then moves down one slot and stays as the
    // assignment's value.
    if (cells == 1) {
      const int32_t value = V[top];
      V[cell] = value;
      V[top - 1] = value;
      T[top - 1] = T[top];
      T[top] = 0;
    } else {
      const int32_t x = V[top], y = V[top + 1], z = V[top + 2];
      V[cell] = x;
      V[cell + 1] = y;
      V[cell + 2] = z;
      V[top - 1] = x;
      V[top] = y;
      V[top + 1] = z;
      T[top - 1] = 'v';
      T[top] = 'y';
      T[top + 1] = 'z';
      T[top + 2] = 0;
    }
    top -= 1;
    return true;
  };

  // Reads the int32 operand at pc.
  auto readInt32 = [&](int32_t& value) ZERVA_INLINE {
    if (size - pc < 4) return false;
    std::memcpy(&value, code + pc, 4);
    pc += 4;
    return true;
  };

  // Jump relative to the offset field at `field`.
  auto jumpFrom = [&](uint32_t field, int32_t offset) ZERVA_INLINE {
    int64_t target = static_cast<int64_t>(field) + offset;
    if (target < 0 || target >= static_cast<int64_t>(size)) return false;
    pc = static_cast<uint32_t>(target);
    return true;
  };

  // Length of the NUL-terminated text at pc, or -1 when the image ends first.
  auto textLength = [&]() ZERVA_INLINE -> int64_t {
    const void* nul = std::memchr(code + pc, 0, size - pc);
    if (nul == nullptr) return -1;
    return static_cast<const uint8_t*>(nul) - (code + pc);
  };

  // Left operand position of a binary operator (right operand at top).
  auto leftOperand = [&](int32_t& left) ZERVA_INLINE {
    int32_t l = top - 1;
    if (l < 0) return false;
    if (T[l] == 'z') l -= 2;
    if (l < 0) return false;
    left = l;
    return true;
  };

  auto clearRight = [&](int32_t right, bool releaseString) ZERVA_INLINE {
    uint8_t tag = T[right];
    if (tag == 's' && releaseString) StringHeapRelease(V[right]);
    T[right] = 0;
    if (tag == 'v') {
      if (right + 1 <= kLastCell) T[right + 1] = 0;
      if (right + 2 <= kLastCell) T[right + 2] = 0;
    }
  };

  // A scalar result replacing a vector operand: its y and z tags go.
  auto clearVectorTail = [&](int32_t i) ZERVA_INLINE {
    if (T[i] != 'v') return;
    if (i + 1 <= kLastCell) T[i + 1] = 0;
    if (i + 2 <= kLastCell) T[i + 2] = 0;
  };

  // Value of an operand for comparisons as a float number.
  auto comparand = [&](int32_t i) ZERVA_INLINE -> double {
    uint8_t tag = T[i];
    if (tag == 'f') return CellFloat(V[i]);
    if (tag == 'i') return static_cast<double>(V[i]);
    if (tag == 'v') return i + 2 <= kLastCell ? CellFloat(V[i + 2]) : 0.0;
    return 0.0;
  };

  // add/sub/mul/div. Returns 0 done, 1 fault, 2 unsupported left for div.
  auto arithmetic = [&](Arith op) ZERVA_INLINE -> int {
    int32_t l;
    if (!leftOperand(l)) return 1;
    int32_t r = top;
    uint8_t lt = T[l], rt = T[r];
    bool releaseRight = false;
    if (lt == 'i') {
      if (rt == 'i') {
        V[l] = IntArith(op, V[l], V[r]);
      } else if (rt == 'f') {
        V[l] = IntArith(op, V[l], TruncateToInt(CellFloat(V[r])));
      }
      releaseRight = true;
    } else if (lt == 'f') {
      if (rt == 'f') {
        V[l] = FloatCell(FloatArith(op, CellFloat(V[l]), CellFloat(V[r])));
      } else if (rt == 'i') {
        V[l] = FloatCell(FloatArith(op, CellFloat(V[l]), static_cast<float>(V[r])));
      }
      releaseRight = true;
    } else if (lt == 'v') {
      if (!vectorOk(l)) return 1;
      if (rt == 'v') {
        if (!vectorOk(r)) return 1;
        for (int k = 0; k < 3; ++k) V[l + k] = FloatCell(FloatArith(op, CellFloat(V[l + k]), CellFloat(V[r + k])));
      } else if (rt == 'f') {
        float s = CellFloat(V[r]);
        if (op == Arith::Mul || op == Arith::Div) {
          for (int k = 0; k < 3; ++k) V[l + k] = FloatCell(FloatArith(op, CellFloat(V[l + k]), s));
        } else {
          V[l + 2] = FloatCell(FloatArith(op, CellFloat(V[l + 2]), s));
        }
      }
    } else if (op == Arith::Div) {
      return 2;
    }
    clearRight(r, releaseRight);
    top = l;
    return 0;
  };

  enum class Cmp { Lt, Gt, Ne, Eq, Le, Ge };
  auto compare = [&](Cmp op) ZERVA_INLINE {
    int32_t l;
    if (!leftOperand(l)) return false;
    int32_t r = top;
    bool result;
    if (T[l] == 'i' && T[r] == 'i') {
      int32_t a = V[l], b = V[r];
      switch (op) {
        case Cmp::Lt: result = a < b; break;
        case Cmp::Gt: result = a > b; break;
        case Cmp::Ne: result = a != b; break;
        case Cmp::Eq: result = a == b; break;
        case Cmp::Le: result = a <= b; break;
        default: result = a >= b; break;
      }
    } else {
      double a = comparand(l), b = comparand(r);
      double d = a - b;
      switch (op) {
        case Cmp::Lt: result = a < b; break;
        case Cmp::Gt: result = a > b; break;
        case Cmp::Ne: result = d > 0.0001 || d < -0.0001; break;
        case Cmp::Eq: result = d >= -0.0001 && d <= 0.0001; break;
        case Cmp::Le: result = a < b + 0.0001; break;
        default: result = a > b - 0.0001; break;
      }
    }
    clearRight(r, false);
    clearVectorTail(l);
    V[l] = result ? 1 : 0;
    T[l] = 'i';
    top = l;
    return true;
  };

  // Integer operators of codes 0x7A..0x7F: float operands are truncated.
  auto intValue = [&](int32_t i) ZERVA_INLINE { return T[i] == 'f' ? TruncateToInt(CellFloat(V[i])) : V[i]; };
  auto integerOperator = [&](uint8_t opcode) ZERVA_INLINE {
    int32_t l;
    if (!leftOperand(l)) return false;
    int32_t r = top;
    int32_t a = intValue(l), b = intValue(r);
    uint32_t ua = static_cast<uint32_t>(a);
    int32_t result = 0;
    switch (opcode) {
      case op::LogicalOr: result = (a != 0 || b != 0) ? 1 : 0; break;
      case op::LogicalAnd: result = (a != 0 && b != 0) ? 1 : 0; break;
      case op::ShiftLeft: result = static_cast<int32_t>(ua << (b & 31)); break;
      case op::ShiftRight: result = a >> (b & 31); break;
      case op::BitAnd: result = a & b; break;
      default: result = a | b; break;
    }
    clearRight(r, false);
    clearVectorTail(l);
    V[l] = result;
    T[l] = 'i';
    top = l;
    return true;
  };

  auto mathResult = [&](int32_t i, float value) ZERVA_INLINE {
    V[i] = FloatCell(value);
    T[i] = 'f';
  };

  // Dispatch: each handler ends by fetching and jumping to the next one.
  static void* labels[256];
  static bool labelsReady = false;
  if (!labelsReady) {
    for (int b = 0; b < 256; ++b) {
      OpcodeKind kind = KindOfOpcode(static_cast<uint8_t>(b));
      labels[b] = kind == OpcodeKind::NoOp ? &&L_nop : kind == OpcodeKind::Invalid ? &&L_invalid : &&L_builtin;
    }
    labels[op::BRK] = &&L_BRK;
    labels[op::LoadGlobal] = &&L_LoadGlobal;
    labels[op::StoreGlobal] = &&L_StoreGlobal;
    labels[op::LoadLocal] = &&L_LoadLocal;
    labels[op::StoreLocal] = &&L_StoreLocal;
    labels[op::CALL] = &&L_CALL;
    labels[op::RETURN] = &&L_RETURN;
    labels[op::LOAD] = &&L_LOAD;
    labels[op::LOADBYTE] = &&L_LOADBYTE;
    labels[op::LOADSHORT] = &&L_LOADSHORT;
    labels[op::LOADFLOAT] = &&L_LOADFLOAT;
    labels[op::STRING] = &&L_STRING;
    labels[op::PUSH] = &&L_PUSH;
    labels[op::POP] = &&L_POP;
    labels[op::ClearStack] = &&L_ClearStack;
    labels[op::IFGOTO] = &&L_IFGOTO;
    labels[op::GOTO] = &&L_GOTO;
    labels[op::VECTOR] = &&L_VECTOR;
    labels[op::Sin] = &&L_Sin;
    labels[op::Cos] = &&L_Cos;
    labels[op::Tan] = &&L_Tan;
    labels[op::Asin] = &&L_Asin;
    labels[op::Acos] = &&L_Acos;
    labels[op::Atan] = &&L_Atan;
    labels[op::Sqrt] = &&L_Sqrt;
    labels[op::Atan2] = &&L_Atan2;
    labels[0x43] = &&L_x43;
    labels[0x47] = &&L_x47;
    labels[0x49] = &&L_x49;
    labels[0x4B] = &&L_x4B;
    labels[0x4C] = &&L_x4C;
    labels[0x4D] = &&L_x4D;
    labels[0x4E] = &&L_x4E;
    labels[0x4F] = &&L_x4F;
    labels[op::Add] = &&L_Add;
    labels[op::Sub] = &&L_Sub;
    labels[op::Mul] = &&L_Mul;
    labels[op::Div] = &&L_Div;
    labels[op::Mod] = &&L_Mod;
    labels[op::Lt] = &&L_Lt;
    labels[op::Gt] = &&L_Gt;
    labels[op::Ne] = &&L_Ne;
    labels[op::Eq] = &&L_Eq;
    labels[op::Le] = &&L_Le;
    labels[op::Ge] = &&L_Ge;
    labels[op::PostInc] = &&L_PostInc;
    labels[op::PostDec] = &&L_PostDec;
    labels[op::PreInc] = &&L_PreInc;
    labels[op::PreDec] = &&L_PreDec;
    labels[op::Neg] = &&L_Neg;
    labels[op::NOT] = &&L_NOT;
    labels[op::LogicalOr] = &&L_LogicalOr;
    labels[op::LogicalAnd] = &&L_LogicalAnd;
    labels[op::ShiftLeft] = &&L_ShiftLeft;
    labels[op::ShiftRight] = &&L_ShiftRight;
    labels[op::BitAnd] = &&L_BitAnd;
    labels[op::BitOr] = &&L_BitOr;
    labels[op::X2f] = &&L_X2f;
    labels[op::X2i] = &&L_X2i;
    labels[op::X2m] = &&L_X2m;
    labels[op::X2v] = &&L_X2v;
    labels[op::MkStack] = &&L_MkStack;
    labels[op::MkLocStack] = &&L_MkLocStack;
    labels[op::PushInt] = &&L_PushInt;
    labels[op::PushString] = &&L_PushString;
    labels[op::PushVec] = &&L_PushVec;
    labels[op::PushMesh] = &&L_PushMesh;
    labels[op::PushFloat] = &&L_PushFloat;
    labels[op::MarkFrame] = &&L_MarkFrame;
    labels[op::Sleep] = &&L_Sleep;
    labels[op::GetTime] = &&L_GetTime;
    labels[op::Render] = &&L_Render;
    labelsReady = true;
  }

// While debugging, the hook is asked before every instruction, and no fused
// group or whole statement runs (they would skip the asks in between).
#define ZERVA_ASK_DEBUGGER()                                                     \
  if constexpr (kDebugging) {                                                    \
    save();                                                                      \
    if (debugHook->shouldPause(*context, pc, debugHook->user)) return kSlicePaused; \
  }
#ifdef ZERVA_INSTRUCTION_LIMIT
#define ZERVA_COUNT_INSTRUCTION() \
  ZERVA_ASK_DEBUGGER()            \
  if (--budgetLeft < 0) [[unlikely]] { \
    save();                       \
    return 1;                     \
  }
// True (and counted) when the budget lets one more instruction run.
#define ZERVA_BUDGET_ALLOWS_ONE_MORE() (!kDebugging && budgetLeft > 0 && (--budgetLeft, true))
// True (and counted) when the budget lets N more instructions run; a fused
// group runs only when the budget covers all of it.
#define ZERVA_BUDGET_TAKE(N) (!kDebugging && budgetLeft >= static_cast<int64_t>(N) && (budgetLeft -= (N), true))
#define ZERVA_BUDGET_GIVE_BACK(N) (budgetLeft += (N))
#define ZERVA_BUDGET_LEFT() (kDebugging ? 0 : budgetLeft)
#else
#define ZERVA_COUNT_INSTRUCTION() ZERVA_ASK_DEBUGGER()
#define ZERVA_BUDGET_ALLOWS_ONE_MORE() (!kDebugging)
#define ZERVA_BUDGET_TAKE(N) ((void)(N), !kDebugging)
#define ZERVA_BUDGET_GIVE_BACK(N) ((void)0)
#define ZERVA_BUDGET_LEFT() (kDebugging ? 0 : std::numeric_limits<int64_t>::max())
#endif
// Goes straight to the handler of the likely next instruction when it is
// there (saves a dispatch; the instruction is counted as usual).
#define FOLLOW(OPCODE, LABEL)                      \
  do {                                             \
    if (pc < size && code[pc] == (OPCODE)) {       \
      ZERVA_COUNT_INSTRUCTION()                    \
      pc += 1;                                     \
      goto LABEL;                                  \
    }                                              \
  } while (0)
#define NEXT()                  \
  do {                          \
    ZERVA_COUNT_INSTRUCTION()   \
    if (pc >= size) goto fault; \
    goto* labels[code[pc++]];   \
  } while (0)

  int32_t storeCell;  // StoreGlobal / StoreLocal: the checked variable cell
  // Statements the last tries found no simple assignment (a speed hint only:
  // a statement skipped here runs instruction by instruction all the same).
  uint32_t notAssignment[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  NEXT();
  {
      L_BRK:
        pc = 0;
        save();
        ResetContext(context);
        activeContext = nullptr;
        return -1;

      L_LoadGlobal: {
        int32_t x = V[top];
        if (x < 0 || x > kLastCell) goto fault;
        if (!loadVariable(x, false)) goto fault;
        FOLLOW(op::PUSH, L_PUSH);
        NEXT();
      }
      L_StoreGlobal:
        if (top >= 1) {
          const int32_t x = V[top - 1];
          if (x >= 0 && x <= kLastCell && (T[top] == 'i' || T[top] == 'f')) {
            storeCell = x;
            goto storeScalar;
          }
        }
        if (!storeVariable(false)) goto fault;
        FOLLOW(op::ClearStack, L_ClearStack);
        NEXT();
      storeScalar: {
        // A scalar into a variable of its own kind (no conversion): the
        // value goes to the variable and down one slot; with the statement's
        // ClearStack after it the slot empties at once.
        const uint8_t tag = T[top];
        if ((tag == 'i' || tag == 'f') && T[storeCell] == tag) [[likely]] {
          const int32_t value = V[top];
          V[storeCell] = value;
          V[top - 1] = value;
          T[top - 1] = tag;
          T[top] = 0;
          top -= 1;
          if (pc < size && code[pc] == op::ClearStack && ZERVA_BUDGET_ALLOWS_ONE_MORE()) {
            pc += 1;
            T[top] = 0;
            FOLLOW(op::LOADBYTE, L_LOADBYTE);  // the next statement's first index
          }
          NEXT();
        }
        if (!storeVariable(code[pc - 1] == op::StoreLocal)) goto fault;
        FOLLOW(op::ClearStack, L_ClearStack);
        NEXT();
      }
      L_LoadLocal: {
        int32_t cell;
        if (!localCell(V[top], cell)) goto fault;
        if (!loadVariable(cell, true)) goto fault;
        NEXT();
      }
      L_StoreLocal:
        if (top >= 1 && (T[top] == 'i' || T[top] == 'f') && localCell(V[top - 1], storeCell)) goto storeScalar;
        if (!storeVariable(true)) goto fault;
        FOLLOW(op::ClearStack, L_ClearStack);
        NEXT();

      L_CALL: {
        context->depth += 1;
        if (context->depth >= kMaxCallDepth + 1) goto fault;
        if (context->markCount <= 0) goto fault;
        int32_t target = V[top];
        if (target < 0 || static_cast<uint32_t>(target) >= size || code[target] != op::MkLocStack) goto fault;
        int32_t mark = context->markStack[--context->markCount];
        context->callMark = context->markCount > 0 ? V + context->markStack[context->markCount - 1] : nullptr;
        uint32_t* frame = context->returnTop;
        frame[0] = pc;
        frame[1] = static_cast<uint32_t>(mark);
        frame[2] = static_cast<uint32_t>(frameBase);
        frame[3] = static_cast<uint32_t>(context->tagFrameBase - T);
        frame[4] = static_cast<uint32_t>(frameStart);
        context->returnTop += kFrameWords;
        pc = static_cast<uint32_t>(target);
        T[top] = 0;
        top = mark;
        frameBase = mark;
        FOLLOW(op::MkLocStack, L_MkLocStack);
        NEXT();
      }
      L_RETURN: {
        context->depth -= 1;
        if (context->depth < 0) {
          save();
          activeContext = nullptr;
          return 0;
        }
        context->returnTop -= kFrameWords;
        const uint32_t* frame = context->returnTop;
        frameStart = static_cast<int32_t>(frame[4]);
        context->tagFrameBase = T + frame[3];
        frameBase = static_cast<int32_t>(frame[2]);
        top = static_cast<int32_t>(frame[1]);
        pc = frame[0];
        FOLLOW(op::ClearStack, L_ClearStack);
        FOLLOW(op::PUSH, L_PUSH);
        NEXT();
      }

      L_LOAD: {
        int32_t value;
        if (!readInt32(value)) goto fault;
        V[top] = value;
        T[top] = 'i';
        NEXT();
      }
      L_LOADBYTE: {
        if (size - pc < 1) goto fault;
        // «target = variable ...;»: the whole statement at once when it can.
        if (!kDebugging && size - pc >= 10 && code[pc + 1] == op::PUSH && notAssignment[pc & 3] != pc &&
            code[pc + 2] == op::LOADBYTE && code[pc + 4] == op::LoadGlobal &&
            (T[static_cast<uint8_t>(code[pc + 3]) & 0x7F] == 'i' || T[static_cast<uint8_t>(code[pc + 3]) & 0x7F] == 'f')) {
          StatementState statement{code, size, pc, V, T, top, frameBase, frameStart, ZERVA_BUDGET_LEFT()};
          const int ran = RunSimpleAssignment(statement);
          if (ran > 0) {
            (void)ZERVA_BUDGET_TAKE(ran);
            pc = statement.pc;
            FOLLOW(op::LOADBYTE, L_LOADBYTE);
            NEXT();
          }
          notAssignment[pc & 3] = pc;
        }
        const int32_t k = static_cast<int8_t>(code[pc]);
        pc += 1;
        int32_t value = k;
        uint8_t tag = 'i';
        // A variable read: the index, then LoadGlobal or LoadLocal.
        if (pc < size) {
          const uint8_t next = code[pc];
          // (Not when the variable is the top slot itself: there the read
          // sees the index just written.)
          if (next == op::LoadGlobal && k >= 0 && k != top && T[k] != 'v' && ZERVA_BUDGET_ALLOWS_ONE_MORE()) {
            pc += 1;
            value = V[k];
            tag = T[k];
          } else if (next == op::LoadLocal && k < 0 && frameBase + k >= frameStart && frameBase + k != top &&
                     T[frameBase + k] != 'v' && ZERVA_BUDGET_ALLOWS_ONE_MORE()) {
            pc += 1;
            value = V[frameBase + k];
            tag = T[frameBase + k];
          }
        }
        // Read the following opcode before the stores (they might alias it
        // as far as the compiler knows), so a PUSH needs no tag reload.
        const bool pushFollows = pc < size && code[pc] == op::PUSH;
        V[top] = value;
        T[top] = tag;
        if (pushFollows) {
          ZERVA_COUNT_INSTRUCTION()
          pc += 1;
          goto L_PUSH;
        }
        NEXT();
      }
      L_LOADSHORT: {
        if (size - pc < 2) goto fault;
        int16_t value;
        std::memcpy(&value, code + pc, 2);
        V[top] = value;
        T[top] = 'i';
        pc += 2;
        NEXT();
      }
      L_LOADFLOAT: {
        int32_t value;
        if (!readInt32(value)) goto fault;
        V[top] = value;
        T[top] = 'f';
        NEXT();
      }
      L_STRING: {
        int64_t length = textLength();
        if (length < 0) goto fault;
        V[top] = StringHeapMake(reinterpret_cast<const char*>(code + pc));
        T[top] = 's';
        pc += static_cast<uint32_t>(length) + 1;
        NEXT();
      }

      L_PUSH: {
        // PUSH on a scalar, then a constant or a scalar variable read: done
        // here in one step, and with the binary operator (and a comparison's
        // IFGOTO) that follows when both operands are of one kind. Every
        // check of the single instructions is made first; when one would
        // fail, or the budget cannot cover the whole group, the instructions
        // run one by one below.
        const uint8_t lt = T[top];
        if ((lt == 'i' || lt == 'f') && top < kLastCell && size - pc >= 16) [[likely]] {
          const uint8_t* const p = code + pc;
          int32_t rv;
          uint8_t rt;
          uint32_t n;       // operand bytes
          uint32_t count;   // their instructions
          int32_t index;
          switch (p[0]) {
            case op::LOADBYTE: index = static_cast<int8_t>(p[1]); n = 2; goto pushIndex;
            case op::LOADSHORT: {
              int16_t k;
              std::memcpy(&k, p + 1, 2);
              index = k;
              n = 3;
              goto pushIndex;
            }
            case op::LOAD:
            case op::LOADFLOAT:
              std::memcpy(&rv, p + 1, 4);
              rt = p[0] == op::LOAD ? 'i' : 'f';
              n = 5;
              count = 1;
              goto pushOperand;
            default: goto pushPlain;
          }
        pushIndex:
          if (p[n] == op::LoadGlobal) {
            // The variable must not be the new slot, where the index itself lies.
            if (index < 0 || index == top + 1) goto pushPlain;
            if (T[index] == 'v') {
              // A vector variable: its three cells into the new slot's three.
              const int32_t r = top + 1;
              // (Not when its cells reach the new slot: there the read sees the index.)
              if (index + 2 > kLastCell || r + 2 > kLastCell || (index < r && index + 2 >= r) || !ZERVA_BUDGET_TAKE(2))
                goto pushPlain;
              const int32_t x = V[index], y = V[index + 1], z = V[index + 2];
              V[r] = x;
              V[r + 1] = y;
              V[r + 2] = z;
              T[r] = 'v';
              T[r + 1] = 'y';
              T[r + 2] = 'z';
              top = r;
              pc += n + 1;
              FOLLOW(op::PUSH, L_PUSH);
              NEXT();
            }
            rv = V[index];
            rt = T[index];
            n += 1;
            count = 2;
          } else if (p[n] == op::LoadLocal) {
            const int32_t cell = frameBase + index;
            if (index >= 0 || cell < frameStart || cell < 0 || cell == top + 1 || T[cell] == 'v') goto pushPlain;
            rv = V[cell];
            rt = T[cell];
            n += 1;
            count = 2;
          } else {
            rv = index;
            rt = 'i';
            count = 1;
          }
        pushOperand: {
          const uint8_t o = p[n];
          const int32_t l = top, r = top + 1;
          if (rt == lt && ZERVA_BUDGET_TAKE(count + 1)) {
            switch (o) {
              case op::Add:
              case op::Sub:
              case op::Mul:
              case op::Div: {
                const Arith a = o == op::Add ? Arith::Add : o == op::Sub ? Arith::Sub : o == op::Mul ? Arith::Mul : Arith::Div;
                V[l] = lt == 'i' ? IntArith(a, V[l], rv) : FloatCell(FloatArith(a, CellFloat(V[l]), CellFloat(rv)));
                goto binaryDone;
              }
              case op::Mod:
                V[l] = IntMod(V[l], rv);
                goto binaryDone;
              case op::Lt:
              case op::Gt:
              case op::Ne:
              case op::Eq:
              case op::Le:
              case op::Ge: {
                bool result;
                if (lt == 'i') {
                  const int32_t a = V[l], b = rv;
                  result = o == op::Lt ? a < b : o == op::Gt ? a > b : o == op::Ne ? a != b : o == op::Eq ? a == b
                         : o == op::Le ? a <= b : a >= b;
                } else {
                  const double a = CellFloat(V[l]), b = CellFloat(rv), d = a - b;
                  result = o == op::Lt ? a < b : o == op::Gt ? a > b
                         : o == op::Ne ? (d > 0.0001 || d < -0.0001) : o == op::Eq ? (d >= -0.0001 && d <= 0.0001)
                         : o == op::Le ? a < b + 0.0001 : a > b - 0.0001;
                }
                V[r] = rv;
                T[r] = 0;
                V[l] = result ? 1 : 0;
                T[l] = 'i';
                pc += n + 1;
                if (p[n + 1] == op::IFGOTO && ZERVA_BUDGET_ALLOWS_ONE_MORE()) {
                  const uint32_t field = pc + 1;
                  int32_t offset;
                  std::memcpy(&offset, p + n + 2, 4);
                  pc = field + 4;
                  if (!result) {
                    if (!jumpFrom(field, offset)) goto fault;
                    NEXT();
                  }
                  FOLLOW(op::GOTO, L_GOTO);
                }
                NEXT();
              }
              default:
                ZERVA_BUDGET_GIVE_BACK(count + 1);
                break;
            }
          }
          // No operator to join: PUSH and the operand alone.
          if (!ZERVA_BUDGET_TAKE(count)) goto pushPlain;
          V[r] = rv;
          T[r] = rt;
          top = r;
          pc += n;
          FOLLOW(op::PUSH, L_PUSH);
          NEXT();
        binaryDone:
          V[r] = rv;
          T[r] = 0;
          pc += n + 1;
          FOLLOW(op::PUSH, L_PUSH);
          FOLLOW(op::StoreGlobal, L_StoreGlobal);
          NEXT();
        }
        }
      pushPlain:
        if (!openSlot()) goto fault;
        FOLLOW(op::LOADBYTE, L_LOADBYTE);
        NEXT();
      }
      L_POP:
        emptySlot(top);
        top -= 1;
        if (top < 0) goto fault;
        if (T[top] == 'y') {
          top -= 1;
        } else if (T[top] == 'z') {
          top -= 2;
        }
        if (top < 0) goto fault;
        NEXT();
      L_ClearStack:
        emptySlot(top);
        FOLLOW(op::LOADBYTE, L_LOADBYTE);  // the next statement's first index
        NEXT();

      L_IFGOTO: {
        uint32_t field = pc;
        int32_t offset;
        if (!readInt32(offset)) goto fault;
        if (V[top] == 0) {
          if (!jumpFrom(field, offset)) goto fault;
          NEXT();
        }
        FOLLOW(op::GOTO, L_GOTO);  // a for loop's jump to its body
        NEXT();
      }
      L_GOTO: {
        uint32_t field = pc;
        int32_t offset;
        if (!readInt32(offset)) goto fault;
        if (!jumpFrom(field, offset)) goto fault;
        NEXT();
      }

      L_VECTOR:
        if (top < 2) goto fault;
        top -= 2;
        T[top] = 'v';
        T[top + 1] = 'y';
        T[top + 2] = 'z';
        NEXT();

      L_Sin:
      L_Cos:
      L_Tan: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        if (!convertTop('f')) goto fault;
        double radians = CellFloat(V[top]) * kDegreesToRadians;
        double value = opcode == op::Sin ? std::sin(radians) : opcode == op::Cos ? std::cos(radians) : std::tan(radians);
        mathResult(top, static_cast<float>(value));
        NEXT();
      }
      L_Asin:
      L_Acos:
      L_Atan: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        if (!convertTop('f')) goto fault;
        double x = CellFloat(V[top]);
        double value = opcode == op::Asin ? std::asin(x) : opcode == op::Acos ? std::acos(x) : std::atan(x);
        mathResult(top, static_cast<float>(value * kRadiansToDegrees));
        NEXT();
      }
      L_Sqrt:
        if (!convertTop('f')) goto fault;
        mathResult(top, std::sqrt(CellFloat(V[top])));
        NEXT();
      L_Atan2: {
        if (!convertTop('f')) goto fault;
        if (top < 1) goto fault;
        double x = CellFloat(V[top]);
        double y = CellFloat(V[top - 1]);
        T[top] = 0;
        top -= 1;
        mathResult(top, static_cast<float>(std::atan2(y, x) * kRadiansToDegrees));
        NEXT();
      }
      L_x43:
      L_x47:
      L_x49:
      L_x4B:
      L_x4C:
      L_x4D:
      L_x4E:
      L_x4F:
        if (!convertTop('f')) goto fault;
        mathResult(top, 0.0f);
        NEXT();

      L_Add: {
        // Two scalars of the same kind: the common case, done here.
        if (top >= 1) {
          const uint8_t lt = T[top - 1], rt = T[top];
          if (lt == 'i' && rt == 'i') {
            V[top - 1] = IntArith(Arith::Add, V[top - 1], V[top]);
            T[top] = 0;
            top -= 1;
            NEXT();
          }
          if (lt == 'f' && rt == 'f') {
            V[top - 1] = FloatCell(CellFloat(V[top - 1]) + CellFloat(V[top]));
            T[top] = 0;
            top -= 1;
            NEXT();
          }
        }
        int outcome = arithmetic(Arith::Add);
        if (outcome == 1) goto fault;
        if (outcome == 2) {
          save();
          return 1;
        }
        NEXT();
      }
      L_Sub: {
        // Two scalars of the same kind: the common case, done here.
        if (top >= 1) {
          const uint8_t lt = T[top - 1], rt = T[top];
          if (lt == 'i' && rt == 'i') {
            V[top - 1] = IntArith(Arith::Sub, V[top - 1], V[top]);
            T[top] = 0;
            top -= 1;
            NEXT();
          }
          if (lt == 'f' && rt == 'f') {
            V[top - 1] = FloatCell(CellFloat(V[top - 1]) - CellFloat(V[top]));
            T[top] = 0;
            top -= 1;
            NEXT();
          }
        }
        int outcome = arithmetic(Arith::Sub);
        if (outcome == 1) goto fault;
        if (outcome == 2) {
          save();
          return 1;
        }
        NEXT();
      }
      L_Mul: {
        // Two scalars of the same kind: the common case, done here.
        if (top >= 1) {
          const uint8_t lt = T[top - 1], rt = T[top];
          if (lt == 'i' && rt == 'i') {
            V[top - 1] = IntArith(Arith::Mul, V[top - 1], V[top]);
            T[top] = 0;
            top -= 1;
            NEXT();
          }
          if (lt == 'f' && rt == 'f') {
            V[top - 1] = FloatCell(CellFloat(V[top - 1]) * CellFloat(V[top]));
            T[top] = 0;
            top -= 1;
            NEXT();
          }
        }
        int outcome = arithmetic(Arith::Mul);
        if (outcome == 1) goto fault;
        if (outcome == 2) {
          save();
          return 1;
        }
        NEXT();
      }
      L_Div: {
        // Two scalars of the same kind: the common case, done here.
        if (top >= 1) {
          const uint8_t lt = T[top - 1], rt = T[top];
          if (lt == 'i' && rt == 'i') {
            V[top - 1] = IntArith(Arith::Div, V[top - 1], V[top]);
            T[top] = 0;
            top -= 1;
            NEXT();
          }
          if (lt == 'f' && rt == 'f') {
            V[top - 1] = FloatCell(CellFloat(V[top - 1]) / CellFloat(V[top]));
            T[top] = 0;
            top -= 1;
            NEXT();
          }
        }
        int outcome = arithmetic(Arith::Div);
        if (outcome == 1) goto fault;
        if (outcome == 2) {
          save();
          return 1;
        }
        NEXT();
      }
      L_Mod: {
        int32_t l;
        if (!leftOperand(l)) goto fault;
        V[l] = IntMod(V[l], V[top]);
        clearRight(top, false);
        top = l;
        NEXT();
      }
      L_Lt:
        if (!compare(Cmp::Lt)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();
      L_Gt:
        if (!compare(Cmp::Gt)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();
      L_Ne:
        if (!compare(Cmp::Ne)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();
      L_Eq:
        if (!compare(Cmp::Eq)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();
      L_Le:
        if (!compare(Cmp::Le)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();
      L_Ge:
        if (!compare(Cmp::Ge)) goto fault;
        FOLLOW(op::IFGOTO, L_IFGOTO);
        NEXT();

      L_PostInc:
      L_PostDec:
      L_PreInc:
      L_PreDec: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        int32_t cell;
        if (!variableCell(V[top], cell)) goto fault;
        uint32_t old = static_cast<uint32_t>(V[cell]);
        uint32_t updated = (opcode == op::PostInc || opcode == op::PreInc) ? old + 1 : old - 1;
        V[cell] = static_cast<int32_t>(updated);
        V[top] = static_cast<int32_t>((opcode == op::PostInc || opcode == op::PostDec) ? old : updated);
        T[top] = 'i';
        FOLLOW(op::GOTO, L_GOTO);  // a for loop's update
        NEXT();
      }
      L_Neg: {
        uint8_t tag = T[top];
        if (tag == 'i') {
          V[top] = static_cast<int32_t>(0u - static_cast<uint32_t>(V[top]));
        } else if (tag == 'f') {
          V[top] = FloatCell(-CellFloat(V[top]));
        } else if (tag == 'v') {
          if (!vectorOk(top)) goto fault;
          for (int k = 0; k < 3; ++k) V[top + k] = FloatCell(-CellFloat(V[top + k]));
        }
        NEXT();
      }
      L_NOT:
        if (T[top] == 'i') {
          V[top] = V[top] == 0 ? 1 : 0;
        } else if (T[top] == 'f') {
          V[top] = CellFloat(V[top]) == 0.0f ? 1 : 0;
          T[top] = 'i';
        }
        NEXT();

      L_LogicalOr:
      L_LogicalAnd:
      L_ShiftLeft:
      L_ShiftRight:
      L_BitAnd:
      L_BitOr: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        if (!integerOperator(opcode)) goto fault;
        NEXT();
      }

      L_X2f:
        if (!convertTop('f')) goto fault;
        NEXT();
      L_X2i:
      L_X2m:
        if (!convertTop('i')) goto fault;
        NEXT();
      L_X2v:
        if (!convertTop('v')) goto fault;
        NEXT();

      L_MkStack: {
        int64_t length = textLength();
        if (length < 0 || length > kLastCell) goto fault;
        std::memcpy(T, code + pc, static_cast<size_t>(length) + 1);
        pc += static_cast<uint32_t>(length) + 1;
        top = static_cast<int32_t>(length);
        context->tagFrameBase = T + top;
        NEXT();
      }
      L_MkLocStack: {
        // A function's few parameter and local types: found and copied in
        // place; longer lists through memchr and memcpy.
        int64_t length = -1;
        const uint32_t scan = std::min<uint32_t>(size - pc, 16);
        for (uint32_t i = 0; i < scan; ++i) {
          if (code[pc + i] == 0) {
            length = i;
            break;
          }
        }
        const bool shortList = length >= 0;
        if (!shortList) length = textLength();
        if (length < 0 || top + length > kLastCell) goto fault;
        if (shortList) {
          for (int64_t i = 0; i <= length; ++i) T[top + i] = code[pc + i];
        } else {
          std::memcpy(T + top, code + pc, static_cast<size_t>(length) + 1);
        }
        pc += static_cast<uint32_t>(length) + 1;
        frameStart = top;
        top += static_cast<int32_t>(length);
        frameBase = top;
        context->tagFrameBase = T + top;
        NEXT();
      }

      L_PushInt:
      L_PushString: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        if (!openSlot()) goto fault;
        T[top] = opcode == op::PushInt ? 'i' : 's';
        NEXT();
      }
      L_PushVec:
        if (!openSlot()) goto fault;
        if (!vectorOk(top)) goto fault;
        T[top] = 'v';
        T[top + 1] = 'y';
        T[top + 2] = 'z';
        NEXT();
      L_PushMesh:
      L_PushFloat: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        if (!openSlot()) goto fault;
        if (top + 1 > kLastCell) goto fault;
        top += 1;
        T[top] = opcode == op::PushMesh ? 'm' : 'f';
        NEXT();
      }

      L_MarkFrame:
        if (context->markCount >= kMarkStackSize) goto fault;
        context->markStack[context->markCount++] = top;
        context->callMark = V + top;
        FOLLOW(op::LOADBYTE, L_LOADBYTE);
        NEXT();

      L_Sleep: {
        double seconds = CellFloat(V[top]);
        if (seconds < 0) NEXT();
        double remaining = seconds - (ElapsedSeconds() - static_cast<double>(lastRenderTime));
        if (!(remaining >= 0)) NEXT();  // also NaN
        double ms = remaining * 1000.0;
        uint32_t milliseconds = ms > 30000.0 ? 30000u : static_cast<uint32_t>(ms);
        save();
        MachineSleep(milliseconds);
        if (activeContext != context || context->tagArea != T) return 1;
        T[top] = 0;
        NEXT();
      }
      L_GetTime:
        V[top] = FloatCell(static_cast<float>(ElapsedSeconds()));
        T[top] = 'f';
        NEXT();
      L_Render:
        save();
        CallPlayMotions();
        CallRenderScene();
        lastRenderTime = static_cast<float>(ElapsedSeconds());
        return 0;


      L_nop:
        NEXT();
      L_invalid:
        save();
        return 1;
      L_builtin: {
        const uint8_t opcode = code[pc - 1];  // the byte that brought us here
        save();
        BuiltinResult outcome = InvokeBuiltin(*context, opcode, top);
        if (outcome.status == BuiltinOutcome::ContextGone) return 1;
        if (outcome.status == BuiltinOutcome::Fault) goto fault;
        top = outcome.top;
        NEXT();
      }
  }
#undef NEXT
#undef FOLLOW
#undef ZERVA_COUNT_INSTRUCTION
#undef ZERVA_BUDGET_ALLOWS_ONE_MORE
#undef ZERVA_BUDGET_TAKE
#undef ZERVA_BUDGET_GIVE_BACK
#undef ZERVA_BUDGET_LEFT
#undef ZERVA_ASK_DEBUGGER

fault:
  save();
  activeContext = nullptr;
  return 1;
}

}  // namespace
