// The runner of the fast path: each slice runs the operations of its code
// image's translation (Translator.cpp makes it at the image's first slice),
// and the byte interpreter where there is none or its guards fail.
//
// At run time an operation runs when the budget covers all of its
// instructions and its guards hold; otherwise (or when an element guard
// fails on the way, before anything outside the stack cells was written)
// the byte interpreter runs the next instruction instead.
#include "FastPath.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Operations.h"
#include "Translation.h"
#include "machine/Opcodes.h"
#include "machine/Testing.h"

namespace {

using namespace fast;

std::unique_ptr<Translation> translations[kContextCount];
uint64_t translatedInstructions = 0;
size_t lastTranslationBytes = 0;
TranslationHook translationHook = nullptr;

#define ZERVA_INLINE inline __attribute__((always_inline))

ZERVA_INLINE int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// The tags an operation leaves, by overlapping copies (no jump table on the way).
ZERVA_INLINE void WriteTags(uint8_t* to, const uint8_t* tags, uint32_t n) {
    if (n >= 4 && n <= 8) {
        std::memcpy(to, tags, 4);
        std::memcpy(to + n - 4, tags + n - 4, 4);
    } else if (n >= 2 && n < 4) {
        std::memcpy(to, tags, 2);
        std::memcpy(to + n - 2, tags + n - 2, 2);
    } else if (n == 1) {
        to[0] = tags[0];
    } else if (n > 8) {
        std::memcpy(to, tags, n);
    }
}

ZERVA_INLINE int32_t DivInt(int32_t l, int32_t r) {
    if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
    return l / r;
}

ZERVA_INLINE double AsNumber(int32_t cell, bool isInt) {
    return isInt ? static_cast<double>(cell) : static_cast<double>(CellFloat(cell));
}

// The function whose frame is proven at r.pc (see kUnproven), checked
// afresh: the frame as that function's MkLocStack made it, the top slot not
// below it.
// MkLocStack for a function of up to 7 letters: its letters written as one
// word (the tags after them kept) and the frame opened. False when the
// frame does not fit that way (OpenFrame does the rest).
ZERVA_INLINE bool OpenFrameAsWord(Regs& r, const Function& f) {
    if (f.length > kWordLetters || r.top + 8 > kCellCount) return false;
    uint64_t tags;
    std::memcpy(&tags, r.T + r.top, 8);
    tags = (tags & ~f.mask) | f.word;
    std::memcpy(r.T + r.top, &tags, 8);
    r.frameStart = r.top;
    r.top += static_cast<int32_t>(f.length);
    r.frameBase = r.top;
    r.context->tagFrameBase = r.T + r.top;
    return true;
}

ZERVA_INLINE int32_t ProvenFunction(const Translation& tr, const Regs& r) {
    if (r.pc >= r.size) return kUnproven;
    const int32_t function = tr.functionAt[r.pc];
    if (function < 0) return kUnproven;
    const Function& f = tr.functions[static_cast<size_t>(function)];
    if (r.frameBase - r.frameStart != static_cast<int32_t>(f.length) || r.top < r.frameBase ||
        r.frameStart < 0 || r.frameBase > kLastCell)
        return kUnproven;
    if (f.length <= kWordLetters && r.frameStart + 8 <= kCellCount) {
        uint64_t tags;
        std::memcpy(&tags, r.T + r.frameStart, 8);
        // (The NUL after the letters is the first slot's tag, not the frame's.)
        const uint64_t letters = f.mask >> 8;
        return (tags & letters) == (f.word & letters) ? function : kUnproven;
    }
    if (std::memcmp(r.T + r.frameStart, f.letters, f.length) != 0) return kUnproven;
    return function;
}

// One operator with a constant right operand (kAddIIk ... kGeIIk; kEnd: none).
ZERVA_INLINE int32_t ConstStep(uint8_t kind, int32_t v, int32_t c) {
    switch (kind) {
        case kEnd: return v;
        case kAddIIk: return Wrap(static_cast<uint32_t>(v) + static_cast<uint32_t>(c));
        case kSubIIk: return Wrap(static_cast<uint32_t>(v) - static_cast<uint32_t>(c));
        case kMulIIk: return Wrap(static_cast<uint32_t>(v) * static_cast<uint32_t>(c));
        case kDivIIk: return IntDiv(v, c);
        case kAddFFk: return FloatCell(CellFloat(v) + CellFloat(c));
        case kSubFFk: return FloatCell(CellFloat(v) - CellFloat(c));
        case kMulFFk: return FloatCell(CellFloat(v) * CellFloat(c));
        case kDivFFk: return FloatCell(CellFloat(v) / CellFloat(c));
        case kModk: return IntMod(v, c);
        case kLtIIk: return v < c;
        case kGtIIk: return v > c;
        case kNeIIk: return v != c;
        case kEqIIk: return v == c;
        case kLeIIk: return v <= c;
        default: return v >= c;
    }
}

// Whether the guards from `g` to `end` hold (global tags; locals' tags and
// cells inside the frame, below the top slot `t`).
ZERVA_INLINE bool GuardsHold(const Guard* g, const Guard* end, const uint8_t* T, int32_t frameBase,
                             int32_t frameStart, int32_t t) {
    for (; g < end; ++g) {
        switch (g->kind) {
            case kGlobalTag:
                if (T[g->a] != g->tag) return false;
                break;
            case kLocalTag: {
                const int32_t cell = frameBase + g->a;
                if (cell < frameStart || cell >= t || T[cell] != g->tag) return false;
                break;
            }
            default: {
                const int32_t cell = frameBase + g->a;
                if (cell < frameStart || cell >= t) return false;
                break;
            }
        }
    }
    return true;
}

// Runs an operation's steps (from `m` to its kEnd) on its stack cells from
// the top slot `t`; false when an element or mark guard fails on the way,
// before anything but stack cells was written (the byte interpreter then
// runs the operation instead). The general runner and the proven loop share it.
__attribute__((noinline)) bool RunSteps(const Micro* m, int32_t* const V, const uint8_t* const T,
                                        const int32_t t, const int32_t frameBase,
                                        MachineContext* const context) {
    int32_t* const S = V + t;  // the stack cells of the operation
    // Threaded dispatch over the steps: each ends by jumping to the next one.
    static const void* const kSteps[] = {
#define ZERVA_MICRO_LABEL(kind, label) &&label,
        ZERVA_MICRO_STEPS(ZERVA_MICRO_LABEL)
#undef ZERVA_MICRO_LABEL
    };
    static_assert(sizeof kSteps / sizeof kSteps[0] == kMicroKinds);
    int32_t* x;
#define ZERVA_NEXT_STEP()      \
    do {                       \
        ++m;                   \
        x = S + m->off;        \
        goto* kSteps[m->kind]; \
    } while (0)
#define ZERVA_STEP(label, statement) \
    label : {                        \
        statement;                   \
        ZERVA_NEXT_STEP();           \
    }
    x = S + m->off;
    goto* kSteps[m->kind];
    ZERVA_STEP(s_Const, x[0] = m->a)
    ZERVA_STEP(s_LoadGlobal, x[0] = V[m->a])
    ZERVA_STEP(s_LoadLocal, x[0] = V[frameBase + m->a])
s_LoadElement : {
    const int32_t cell = x[0];
    if (cell < 0 || cell >= t || T[cell] != m->a) return false;
    x[0] = V[cell];
    ZERVA_NEXT_STEP();
}
    ZERVA_STEP(s_AddII, x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(x[1])))
    ZERVA_STEP(s_SubII, x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(x[1])))
    ZERVA_STEP(s_MulII, x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(x[1])))
    ZERVA_STEP(s_DivII, x[0] = DivInt(x[0], x[1]))
    ZERVA_STEP(s_AddIF, x[0] = Wrap(static_cast<uint32_t>(x[0]) +
                                    static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))))
    ZERVA_STEP(s_SubIF, x[0] = Wrap(static_cast<uint32_t>(x[0]) -
                                    static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))))
    ZERVA_STEP(s_MulIF, x[0] = Wrap(static_cast<uint32_t>(x[0]) *
                                    static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))))
    ZERVA_STEP(s_DivIF, x[0] = DivInt(x[0], TruncateToInt(CellFloat(x[1]))))
    ZERVA_STEP(s_AddFF, x[0] = FloatCell(CellFloat(x[0]) + CellFloat(x[1])))
    ZERVA_STEP(s_SubFF, x[0] = FloatCell(CellFloat(x[0]) - CellFloat(x[1])))
    ZERVA_STEP(s_MulFF, x[0] = FloatCell(CellFloat(x[0]) * CellFloat(x[1])))
    ZERVA_STEP(s_DivFF, x[0] = FloatCell(CellFloat(x[0]) / CellFloat(x[1])))
    ZERVA_STEP(s_AddFI, x[0] = FloatCell(CellFloat(x[0]) + static_cast<float>(x[1])))
    ZERVA_STEP(s_SubFI, x[0] = FloatCell(CellFloat(x[0]) - static_cast<float>(x[1])))
    ZERVA_STEP(s_MulFI, x[0] = FloatCell(CellFloat(x[0]) * static_cast<float>(x[1])))
    ZERVA_STEP(s_DivFI, x[0] = FloatCell(CellFloat(x[0]) / static_cast<float>(x[1])))
    ZERVA_STEP(s_Mod, x[0] = IntMod(x[0], x[1]))
    ZERVA_STEP(s_LtII, x[0] = x[0] < x[1])
    ZERVA_STEP(s_GtII, x[0] = x[0] > x[1])
    ZERVA_STEP(s_NeII, x[0] = x[0] != x[1])
    ZERVA_STEP(s_EqII, x[0] = x[0] == x[1])
    ZERVA_STEP(s_LeII, x[0] = x[0] <= x[1])
    ZERVA_STEP(s_GeII, x[0] = x[0] >= x[1])
s_Number : {
    // A comparison where one side is a float: both as numbers.
    const double a = AsNumber(x[0], m->aux & 1), b = AsNumber(x[1], m->aux & 2), d = a - b;
    bool result;
    switch (m->kind) {
        case kLtN: result = a < b; break;
        case kGtN: result = a > b; break;
        case kNeN: result = d > kCompareTolerance || d < -kCompareTolerance; break;
        case kEqN: result = d >= -kCompareTolerance && d <= kCompareTolerance; break;
        case kLeN: result = a < b + kCompareTolerance; break;
        default: result = a > b - kCompareTolerance; break;
    }
    x[0] = result ? 1 : 0;
    ZERVA_NEXT_STEP();
}
    ZERVA_STEP(s_IntToFloat, x[0] = FloatCell(static_cast<float>(x[0])))
    ZERVA_STEP(s_Math, x[0] = FloatCell(MathOfOne(static_cast<uint8_t>(m->a),
                                                  m->aux ? static_cast<float>(x[0]) : CellFloat(x[0]))))
    ZERVA_STEP(s_FloatToInt, x[0] = TruncateToInt(CellFloat(x[0])))
    ZERVA_STEP(s_StoreGlobal, V[m->a] = x[0]; x[-1] = x[0])
    ZERVA_STEP(s_StoreLocal, V[frameBase + m->a] = x[0]; x[-1] = x[0])
s_StoreElement : {
    const int32_t cell = x[-1];
    if (cell < 0 || cell >= t || T[cell] != m->a) return false;
    V[cell] = x[0];
    x[-1] = x[0];
    ZERVA_NEXT_STEP();
}
    ZERVA_STEP(s_AddIIk, x[1] = m->a; x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(m->a)))
    ZERVA_STEP(s_SubIIk, x[1] = m->a; x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(m->a)))
    ZERVA_STEP(s_MulIIk, x[1] = m->a; x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(m->a)))
    ZERVA_STEP(s_DivIIk, x[1] = m->a; x[0] = DivInt(x[0], m->a))
    ZERVA_STEP(s_AddFFk, x[1] = m->a; x[0] = FloatCell(CellFloat(x[0]) + CellFloat(m->a)))
    ZERVA_STEP(s_SubFFk, x[1] = m->a; x[0] = FloatCell(CellFloat(x[0]) - CellFloat(m->a)))
    ZERVA_STEP(s_MulFFk, x[1] = m->a; x[0] = FloatCell(CellFloat(x[0]) * CellFloat(m->a)))
    ZERVA_STEP(s_DivFFk, x[1] = m->a; x[0] = FloatCell(CellFloat(x[0]) / CellFloat(m->a)))
    ZERVA_STEP(s_Modk, x[1] = m->a; x[0] = IntMod(x[0], m->a))
    ZERVA_STEP(s_LtIIk, x[1] = m->a; x[0] = x[0] < m->a)
    ZERVA_STEP(s_GtIIk, x[1] = m->a; x[0] = x[0] > m->a)
    ZERVA_STEP(s_NeIIk, x[1] = m->a; x[0] = x[0] != m->a)
    ZERVA_STEP(s_EqIIk, x[1] = m->a; x[0] = x[0] == m->a)
    ZERVA_STEP(s_LeIIk, x[1] = m->a; x[0] = x[0] <= m->a)
    ZERVA_STEP(s_GeIIk, x[1] = m->a; x[0] = x[0] >= m->a)
    ZERVA_STEP(s_LoadGlobalVector, x[0] = V[m->a]; x[1] = V[m->a + 1]; x[2] = V[m->a + 2])
s_LoadLocalVector : {
    const int32_t* local = V + frameBase + m->a;
    x[0] = local[0];
    x[1] = local[1];
    x[2] = local[2];
    ZERVA_NEXT_STEP();
}
s_StoreLocalVector : {
    int32_t* local = V + frameBase + m->a;
    const int32_t vx = x[0], vy = x[1], vz = x[2];
    local[0] = vx;
    local[1] = vy;
    local[2] = vz;
    x[-1] = vx;
    x[0] = vy;
    x[1] = vz;
    ZERVA_NEXT_STEP();
}
    ZERVA_STEP(s_AddVV, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) + CellFloat(x[3 + k])))
    ZERVA_STEP(s_SubVV, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) - CellFloat(x[3 + k])))
    ZERVA_STEP(s_MulVV, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) * CellFloat(x[3 + k])))
    ZERVA_STEP(s_DivVV, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) / CellFloat(x[3 + k])))
    ZERVA_STEP(s_AddVF, x[2] = FloatCell(CellFloat(x[2]) + CellFloat(x[3])))
    ZERVA_STEP(s_SubVF, x[2] = FloatCell(CellFloat(x[2]) - CellFloat(x[3])))
    ZERVA_STEP(s_MulVF, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) * CellFloat(x[3])))
    ZERVA_STEP(s_DivVF, for (int k = 0; k < 3; ++k) x[k] = FloatCell(CellFloat(x[k]) / CellFloat(x[3])))
s_StoreGlobalVector : {
    const int32_t vx = x[0], vy = x[1], vz = x[2];
    V[m->a] = vx;
    V[m->a + 1] = vy;
    V[m->a + 2] = vz;
    x[-1] = vx;
    x[0] = vy;
    x[1] = vz;
    ZERVA_NEXT_STEP();
}
s_MarkFrame : {
    if (context->markCount >= kMarkStackSize) return false;
    context->markStack[context->markCount++] = t + m->off;
    context->callMark = V + t + m->off;
    ZERVA_NEXT_STEP();
}
s_Inc : {
    const int32_t cell = m->kind == kIncGlobal ? m->a : frameBase + m->a;
    const uint32_t old = static_cast<uint32_t>(V[cell]);
    const uint32_t updated = (m->aux & 1) ? old - 1 : old + 1;
    V[cell] = static_cast<int32_t>(updated);
    x[0] = static_cast<int32_t>(m->aux < 2 ? old : updated);
    ZERVA_NEXT_STEP();
}
#undef ZERVA_STEP
#undef ZERVA_NEXT_STEP
stepsDone:
    return true;
}

// Where the loop of proven operations stopped.
struct ProvenRun {
    uint32_t pc;
    int32_t e;
    int32_t top;
    int64_t budget;
    int32_t function;  // whose frame is proven (kUnproven: none)
};

ZERVA_INLINE uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// The first n (up to 8) bytes of `word` stored at `to` by overlapping
// stores of those bytes alone. Nothing is loaded before: a load of the tags
// there would wait for an earlier operation's narrower store to them.
ZERVA_INLINE void StoreTagBytes(uint8_t* to, uint64_t word, uint32_t n) {
    if (n >= 4) {
        const uint32_t head = static_cast<uint32_t>(word), tail = static_cast<uint32_t>(word >> (8 * (n - 4)));
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n >= 2) {
        const uint16_t head = static_cast<uint16_t>(word), tail = static_cast<uint16_t>(word >> (8 * (n - 2)));
        std::memcpy(to, &head, 2);
        std::memcpy(to + n - 2, &tail, 2);
    } else if (n == 1) {
        to[0] = static_cast<uint8_t>(word);
    }
}

// The first n (up to 8) bytes at `from` as a word (the rest 0), read by
// loads of those bytes alone: a wider load would also take in the slots
// above them, which the latest operations have just stored to, and wait.
ZERVA_INLINE uint64_t LoadTagBytes(const uint8_t* from, uint32_t n) {
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        return head | static_cast<uint64_t>(tail) << (8 * (n - 4));
    }
    if (n >= 2) {
        uint16_t head, tail;
        std::memcpy(&head, from, 2);
        std::memcpy(&tail, from + n - 2, 2);
        return head | static_cast<uint64_t>(tail) << (8 * (n - 2));
    }
    return n == 1 ? from[0] : 0;
}

// Whether the globals an operation of the loop reads and writes have the tags it was made for.
ZERVA_INLINE bool GlobalTagsHold(const uint8_t* T, const ProvenOp* op) {
    for (const Guard *g = op->globalGuards, *end = g + op->globalGuardCount; g != end; ++g) {
        if (T[g->a] != g->tag) return false;
    }
    return true;
}

// Each ZERVA_PROVEN_STEPS step as a function of its two values.
template <uint8_t Step>
ZERVA_INLINE int32_t ProvenStepValue(int32_t x, int32_t y) {
    static_assert(Step < kBinaryStep, "a ZERVA_PROVEN_STEPS step");
#define ZERVA_PROVEN_STEP_VALUE(step, expression) \
    if constexpr (Step == kStep##step)            \
        return (expression);                      \
    else
    ZERVA_PROVEN_STEPS(ZERVA_PROVEN_STEP_VALUE)
#undef ZERVA_PROVEN_STEP_VALUE
        return 0;
}

// The locals-only statements «d = a op (b op2 k);» that run as one handler: X(op2, op), the
// integer and float operators of loops that count and accumulate.
// clang-format off
#define ZERVA_LOCAL_BINARY_PAIRS(X) \
  X(ModIByConstant, AddI) X(ModIByConstant, SubI) X(ModIByConstant, MulI)    \
  X(DivIByConstant, AddI) X(DivIByConstant, SubI) X(DivIByConstant, MulI)    \
  X(MulI, AddI) X(MulI, SubI) X(AddI, MulI) X(SubI, MulI) X(AddI, AddI) X(SubI, SubI) \
  X(MulF, AddF) X(MulF, SubF) X(DivF, AddF) X(DivF, SubF) X(AddF, MulF) X(SubF, MulF) \
  X(AddF, DivF) X(SubF, DivF) X(AddF, AddF) X(SubF, SubF) X(MulF, MulF) X(DivF, MulF)
// clang-format on

// The local chains «d = a op k op2 k2;» and «if (a op k op2 k2)» that run as one handler:
// X(op, op2), arithmetic of loops and the tests of a remainder.
// clang-format off
#define ZERVA_LOCAL_CHAIN_PAIRS(X) \
  X(MulF, AddF) X(MulF, SubF) X(AddF, DivF) X(SubF, DivF) X(AddF, MulF) X(SubF, MulF) \
  X(DivF, AddF) X(DivF, SubF) X(MulI, AddI) X(MulI, SubI) X(AddI, MulI) X(SubI, MulI) \
  X(AddI, ModIByConstant) X(MulI, ModIByConstant) X(ModIByConstant, Eq) X(ModIByConstant, Ne) \
  X(ModIByConstant, Lt) X(ModIByConstant, Gt) X(AddI, Lt) X(SubI, Gt)
// clang-format on

// The tags an operation of the loop leaves.
ZERVA_INLINE void WriteProvenTags(uint8_t* T, int32_t t, const ProvenOp* op) {
    StoreTagBytes(T + t, op->tagWord, op->tagCount);
}

// The writes of a two-operand statement of the loop whose value `v` goes
// to cell `d` (b's value `b` and constant left above it), and its tags.
// (`bStepped`: whether b has a step of its own, if known where it is called.)
ZERVA_INLINE void WriteBinaryStore(int32_t* V, uint8_t* T, int32_t t, const ProvenOp* op, int32_t* d,
                                   int32_t v, int32_t b, bool bStepped) {
    int32_t* const S = V + t + op->chainOff;
    S[0] = v;
    S[1] = b;
    if (bStepped) S[2] = op->const1;
    *d = v;
    S[-1] = v;
    WriteProvenTags(T, t, op);
}

// The writes of a chain of the loop: its value `v` (and its last constant
// above it), stored to cell `d` when `stored`, and its tags.
template <bool stored>
ZERVA_INLINE void WriteChain(int32_t* V, uint8_t* T, int32_t t, const ProvenOp* op, int32_t* d, int32_t v) {
    int32_t* const S = V + t + op->chainOff;
    S[0] = v;
    if (op->chainSteps != 0) S[1] = op->const2;
    if constexpr (stored) {
        *d = v;
        S[-1] = v;
    }
    WriteProvenTags(T, t, op);
}

// The compares a loop's test makes, as ProvenOp::compare has them (bits 0,
// 1, 2: less, equal, greater answer 1), with their C++ relation.
#define ZERVA_LOOP_COMPARES(X) X(1, <) X(2, ==) X(3, <=) X(4, >) X(5, !=) X(6, >=)
constexpr uint8_t kLoopCompares = 6;

// Whether a loop's compare (bits 0, 1, 2 of `compare`: less, equal,
// greater answer 1) holds.
ZERVA_INLINE bool CompareHolds(uint8_t compare, int32_t a, int32_t b) {
    const int order = a < b ? 0 : (a == b ? 1 : 2);
    return (compare >> order) & 1;
}

// A float into a cell (as its bits, straight from a float register).
ZERVA_INLINE void StoreFloat(int32_t* cell, float value) { std::memcpy(cell, &value, 4); }

// A vector step's operator (kAddVV ... kDivVF) on two floats.
template <uint8_t Kind>
ZERVA_INLINE float VectorOperator(float x, float y) {
    constexpr int k = Kind >= kAddVF ? Kind - kAddVF : Kind - kAddVV;
    if constexpr (k == 0) return x + y;
    if constexpr (k == 1) return x - y;
    if constexpr (k == 2) return x * y;
    return x / y;
}

// A vector and a float as s_AddVF ... s_DivVF take them (a float added or
// subtracted moves z alone).
template <uint8_t Kind>
ZERVA_INLINE void VectorByFloat(float& x, float& y, float& z, float s) {
    if constexpr (Kind == kMulVF || Kind == kDivVF) {
        x = VectorOperator<Kind>(x, s);
        y = VectorOperator<Kind>(y, s);
    }
    z = VectorOperator<Kind>(z, s);
}

// The result of a vector statement stored to d and left as the steps leave
// it: moved down one cell, z twice.
ZERVA_INLINE void StoreVectorResult(float x, float y, float z, int32_t* S, int32_t* d) {
    StoreFloat(d, x);
    StoreFloat(d + 1, y);
    StoreFloat(d + 2, z);
    StoreFloat(S - 1, x);
    StoreFloat(S, y);
    StoreFloat(S + 1, z);
    StoreFloat(S + 2, z);
}

// «d = a op b;» or «d = a op (b op k);» of vectors (Inner: kEnd for none):
// b (and k) left in the slot at 3.
// (With SSE2 the three cells of each vector in one register; the lanes
// compute exactly what the single floats do.)
#if defined(__SSE2__)
template <uint8_t Outer, uint8_t Inner>
ZERVA_INLINE void VectorWithVector(const int32_t* a, const int32_t* b, int32_t k, int32_t* S, int32_t* d) {
    // (Three lanes read, the fourth zero: no stray cell in the arithmetic.)
    auto load = [](const int32_t* v) {
        const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
        return _mm_movelh_ps(xy, _mm_load_ss(reinterpret_cast<const float*>(v + 2)));
    };
    auto operate = [](auto kind, __m128 x, __m128 y) {
        constexpr uint8_t K = decltype(kind)::value;
        constexpr int o = K >= kAddVF ? K - kAddVF : K - kAddVV;
        if constexpr (o == 0) return _mm_add_ps(x, y);
        if constexpr (o == 1) return _mm_sub_ps(x, y);
        if constexpr (o == 2) return _mm_mul_ps(x, y);
        return _mm_div_ps(x, y);
    };
    __m128 w = load(b);
    if constexpr (Inner != kEnd) {
        const __m128 c = _mm_set1_ps(CellFloat(k));
        const __m128 changed = operate(std::integral_constant<uint8_t, Inner>{}, w, c);
        if constexpr (Inner == kMulVF || Inner == kDivVF) {
            w = changed;
        } else {
            // z alone: x and y kept as they are (their bits too).
            const __m128 zOnly = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, 0));
            w = _mm_or_ps(_mm_and_ps(zOnly, changed), _mm_andnot_ps(zOnly, w));
        }
        // b's three cells and the constant above them.
        const __m128 withK =
            _mm_shuffle_ps(w, _mm_shuffle_ps(w, c, _MM_SHUFFLE(0, 0, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
        _mm_storeu_ps(reinterpret_cast<float*>(S + 3), withK);
    } else {
        _mm_storel_pi(reinterpret_cast<__m64*>(S + 3), w);
        _mm_store_ss(reinterpret_cast<float*>(S + 5), _mm_movehl_ps(w, w));
    }
    const __m128 r = operate(std::integral_constant<uint8_t, Outer>{}, load(a), w);
    _mm_storel_pi(reinterpret_cast<__m64*>(d), r);
    _mm_store_ss(reinterpret_cast<float*>(d + 2), _mm_movehl_ps(r, r));
    // Moved down one cell: x y z z.
    _mm_storeu_ps(reinterpret_cast<float*>(S - 1), _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 1, 0)));
}
#else
template <uint8_t Outer, uint8_t Inner>
ZERVA_INLINE void VectorWithVector(const int32_t* a, const int32_t* b, int32_t k, int32_t* S, int32_t* d) {
    float wx = CellFloat(b[0]), wy = CellFloat(b[1]), wz = CellFloat(b[2]);
    if constexpr (Inner != kEnd) VectorByFloat<Inner>(wx, wy, wz, CellFloat(k));
    const float x = VectorOperator<Outer>(CellFloat(a[0]), wx);
    const float y = VectorOperator<Outer>(CellFloat(a[1]), wy);
    const float z = VectorOperator<Outer>(CellFloat(a[2]), wz);
    if constexpr (Inner != kEnd) S[6] = k;
    StoreFloat(S + 3, wx);
    StoreFloat(S + 4, wy);
    StoreFloat(S + 5, wz);
    StoreVectorResult(x, y, z, S, d);
}
#endif

// «d = a op f;» of a vector and a float: f left in the slot at 3.
template <uint8_t Outer>
ZERVA_INLINE void VectorWithFloat(const int32_t* a, int32_t f, int32_t* S, int32_t* d) {
    float x = CellFloat(a[0]), y = CellFloat(a[1]), z = CellFloat(a[2]);
    VectorByFloat<Outer>(x, y, z, CellFloat(f));
    S[3] = f;
    StoreVectorResult(x, y, z, S, d);
}

// The variants of kVectorStore (VectorVariantOf): X(operator, b's operator),
// kConst for a constant float b.
// clang-format off
#define ZERVA_VECTOR_VARIANTS(X) \
  X(AddVV, End) X(AddVV, AddVF) X(AddVV, SubVF) X(AddVV, MulVF) X(AddVV, DivVF) \
  X(SubVV, End) X(SubVV, AddVF) X(SubVV, SubVF) X(SubVV, MulVF) X(SubVV, DivVF) \
  X(MulVV, End) X(MulVV, AddVF) X(MulVV, SubVF) X(MulVV, MulVF) X(MulVV, DivVF) \
  X(DivVV, End) X(DivVV, AddVF) X(DivVV, SubVF) X(DivVV, MulVF) X(DivVV, DivVF) \
  X(AddVF, End) X(SubVF, End) X(MulVF, End) X(DivVF, End)                       \
  X(AddVF, Const) X(SubVF, Const) X(MulVF, Const) X(DivVF, Const)
// clang-format on
#define ZERVA_VECTOR_VARIANT_CHECK(outer, inner) \
    static_assert(VectorVariantOf(k##outer, k##inner) < kVectorVariants);
ZERVA_VECTOR_VARIANTS(ZERVA_VECTOR_VARIANT_CHECK)
#undef ZERVA_VECTOR_VARIANT_CHECK

// Runs operations in the proven frame of `function` (frame base `frameBase`)
// for as long as each has a proven form and the budget covers it; stops at
// the first other operation (s.e) without running it. Each handler ends by
// going on to the record of the way it took with its own indirect jump; a
// handler that cannot run its operation stops there, before any write.
// Chains and two-operand statements run in three pieces: the form's checks
// and reads, each step by a handler of its own (ZERVA_PROVEN_STEPS), and the
// form's writes. Small and apart from the general runner, so that its state
// stays in registers.
// (GCC would otherwise join the handlers' jumps into one, which every
// handler then shares and no branch predictor can tell apart.)
#if defined(__GNUC__) && !defined(__clang__)
#define ZERVA_THREADED __attribute__((noinline, optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize")))
#else
#define ZERVA_THREADED __attribute__((noinline))
#endif
ZERVA_THREADED void RunProvenOps(const Translation& tr, Regs& r, ProvenRun& s, Translation* link) {
    static const void* const kHandlers[] = {
#define ZERVA_PROOF_FORM_LABEL(form, label) &&label,
        ZERVA_PROOF_FORMS(ZERVA_PROOF_FORM_LABEL)
#undef ZERVA_PROOF_FORM_LABEL
    };
    static_assert(sizeof kHandlers / sizeof kHandlers[0] == kProofForms, "one handler per proof form");
    // A chain's first step, then its second (or a statement's operator), then its form's writes;
    // from kBinaryStep on, a chain's only step, then its writes.
    static const void* const kFirstSteps[kNoStep + 1] = {
#define ZERVA_FIRST_STEP_LABEL(step, expression) &&first##step,
#define ZERVA_ONLY_STEP_LABEL(step, expression) &&only##step,
        ZERVA_PROVEN_STEPS(ZERVA_FIRST_STEP_LABEL) ZERVA_PROVEN_STEPS(ZERVA_ONLY_STEP_LABEL)
#undef ZERVA_ONLY_STEP_LABEL
#undef ZERVA_FIRST_STEP_LABEL
            && noStep,
    };
    static const void* const kSecondSteps[kNoStep + 1] = {
#define ZERVA_SECOND_STEP_LABEL(step, expression) &&second##step,
        ZERVA_PROVEN_STEPS(ZERVA_SECOND_STEP_LABEL)
#undef ZERVA_SECOND_STEP_LABEL
#define ZERVA_BINARY_STEP_LABEL(step, expression) &&binary##step,
                ZERVA_PROVEN_STEPS(ZERVA_BINARY_STEP_LABEL)
#undef ZERVA_BINARY_STEP_LABEL
            && noStep,
    };
    static const void* const kWrites[] = {
#define ZERVA_WRITES_LABEL(form, label) &&label##Writes,
        ZERVA_PROOF_FORMS(ZERVA_WRITES_LABEL)
#undef ZERVA_WRITES_LABEL
    };
    // An expression's steps (ExpressionStep): with a constant, of two cells, the loads and stores.
    static const void* const kExpressionSteps[kExpressionSteps] = {
#define ZERVA_CONSTANT_STEP_LABEL(step, expression) &&constant##step,
        ZERVA_PROVEN_STEPS(ZERVA_CONSTANT_STEP_LABEL)
#undef ZERVA_CONSTANT_STEP_LABEL
#define ZERVA_CELLS_STEP_LABEL(step, expression) &&cells##step,
                ZERVA_PROVEN_STEPS(ZERVA_CELLS_STEP_LABEL)
#undef ZERVA_CELLS_STEP_LABEL
            && noStep,
#define ZERVA_WITH_LOCAL_STEP_LABEL(step, expression) &&withLocal##step,
        ZERVA_PROVEN_STEPS(ZERVA_WITH_LOCAL_STEP_LABEL)
#undef ZERVA_WITH_LOCAL_STEP_LABEL
#define ZERVA_WITH_GLOBAL_STEP_LABEL(step, expression) &&withGlobal##step,
                ZERVA_PROVEN_STEPS(ZERVA_WITH_GLOBAL_STEP_LABEL)
#undef ZERVA_WITH_GLOBAL_STEP_LABEL
#define ZERVA_LOCAL_WITH_STEP_LABEL(step, expression) &&localWith##step,
                    ZERVA_PROVEN_STEPS(ZERVA_LOCAL_WITH_STEP_LABEL)
#undef ZERVA_LOCAL_WITH_STEP_LABEL
            && expressionConst,
        &&expressionLocal,
        &&expressionGlobal,
        &&expressionStoreLocal,
        &&expressionStoreGlobal,
        &&expressionEnd,
        &&callArgumentsPushed,
    };
    // Each form's handler after the budget check of a loop head.
    static const void* const kCheckedHandlers[] = {
#define ZERVA_CHECKED_LABEL(form, label) &&checked_##label,
        ZERVA_PROOF_FORMS(ZERVA_CHECKED_LABEL)
#undef ZERVA_CHECKED_LABEL
    };
    // A locals-only two-operand statement's operator (from kBinaryStep on) with its writes.
    static const void* const kLocalBinarySteps[kBinaryStep] = {
#define ZERVA_LOCAL_BINARY_LABEL(step, expression) &&localBinary##step,
        ZERVA_PROVEN_STEPS(ZERVA_LOCAL_BINARY_LABEL)
#undef ZERVA_LOCAL_BINARY_LABEL
    };
    // A locals-only two-operand statement whole, and its reads with b's step (see
    // ZERVA_LOCAL_BINARY_WHOLE_HANDLERS).
    static const void* const kLocalBinaryWholes[] = {
#define ZERVA_LOCAL_BINARY_WHOLE_LABELS(step, expression) &&localBinaryWhole##step,
        ZERVA_PROVEN_STEPS(ZERVA_LOCAL_BINARY_WHOLE_LABELS)
#undef ZERVA_LOCAL_BINARY_WHOLE_LABELS
    };
    static const void* const kLocalBinaryHeads[] = {
#define ZERVA_LOCAL_BINARY_HEAD_LABELS(step, expression) &&localBinaryHead##step,
        ZERVA_PROVEN_STEPS(ZERVA_LOCAL_BINARY_HEAD_LABELS)
#undef ZERVA_LOCAL_BINARY_HEAD_LABELS
    };
    // A loop's compare of a local with a constant, and its «i++» joined to that test, by the
    // compare (ZERVA_LOOP_COMPARES), plain and after a loop head's budget check.
    static const void* const kCompareJumps[][2] = {
#define ZERVA_COMPARE_JUMP_LABELS(mask, relation) {&&compareJump##mask, &&checkedCompareJump##mask},
        ZERVA_LOOP_COMPARES(ZERVA_COMPARE_JUMP_LABELS)
#undef ZERVA_COMPARE_JUMP_LABELS
    };
    static const void* const kIncrementCompares[][2] = {
#define ZERVA_INCREMENT_COMPARE_LABELS(mask, relation) {&&incrementCompare##mask, &&checkedIncrementCompare##mask},
        ZERVA_LOOP_COMPARES(ZERVA_INCREMENT_COMPARE_LABELS)
#undef ZERVA_INCREMENT_COMPARE_LABELS
    };
    // A local chain's last step with its writes: stored, or branched on; its second step, or its
    // only one.
    static const void* const kChainStoreSteps[2][kBinaryStep] = {
        {
#define ZERVA_CHAIN_STORE_SECOND_LABEL(step, expression) &&chainStoreSecond##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_STORE_SECOND_LABEL)
#undef ZERVA_CHAIN_STORE_SECOND_LABEL
        },
        {
#define ZERVA_CHAIN_STORE_ONLY_LABEL(step, expression) &&chainStoreOnly##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_STORE_ONLY_LABEL)
#undef ZERVA_CHAIN_STORE_ONLY_LABEL
        },
    };
    // A local chain of one step with its reads and writes (by that step), stored or branched on.
    static const void* const kChainWholes[2][kBinaryStep] = {
        {
#define ZERVA_CHAIN_WHOLE_LABEL(step, expression) &&chainStoreWhole##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_WHOLE_LABEL)
#undef ZERVA_CHAIN_WHOLE_LABEL
        },
        {
#define ZERVA_CHAIN_WHOLE_LABEL(step, expression) &&chainBranchWhole##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_WHOLE_LABEL)
#undef ZERVA_CHAIN_WHOLE_LABEL
        },
    };
    static const void* const kChainBranchSteps[2][kBinaryStep] = {
        {
#define ZERVA_CHAIN_BRANCH_SECOND_LABEL(step, expression) &&chainBranchSecond##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_BRANCH_SECOND_LABEL)
#undef ZERVA_CHAIN_BRANCH_SECOND_LABEL
        },
        {
#define ZERVA_CHAIN_BRANCH_ONLY_LABEL(step, expression) &&chainBranchOnly##step,
            ZERVA_PROVEN_STEPS(ZERVA_CHAIN_BRANCH_ONLY_LABEL)
#undef ZERVA_CHAIN_BRANCH_ONLY_LABEL
        },
    };
    if (link != nullptr) {
        // The records' labels (see ProvenOp::go), once, before the loop runs them. A step
        // that leaves the value as it is (kStepEnd) is passed over.
        // (The expression steps' too: going on to the next step is then one load.)
        link->linkedSteps.clear();
        for (const Micro& m : link->expressionSteps) {
            const void* const go = kExpressionSteps[m.kind < ExpressionStep::kExpressionSteps ? m.kind : uint8_t{kNoStep}];
            link->linkedSteps.push_back(LinkedStep{go, m.a, m.off, m.aux});
        }
        link->linkedSteps.push_back(LinkedStep{kExpressionSteps[kNoStep], 0, 0, 0});  // (where a record without steps stops)
        // (The pairs of ZERVA_LOCAL_BINARY_PAIRS, by b's step and the operator.)
        const void* pairs[kBinaryStep][kBinaryStep] = {};
#define ZERVA_LOCAL_BINARY_PAIR_LABELS(inner, outer) pairs[kStep##inner][kStep##outer] = &&localBinaryPair##inner##outer;
        ZERVA_LOCAL_BINARY_PAIRS(ZERVA_LOCAL_BINARY_PAIR_LABELS)
#undef ZERVA_LOCAL_BINARY_PAIR_LABELS
        // (And those of ZERVA_LOCAL_CHAIN_PAIRS, by the first step and the second, stored or not.)
        const void* chainPairs[2][kBinaryStep][kBinaryStep] = {};
#define ZERVA_LOCAL_CHAIN_PAIR_LABELS(first, second)                              \
    chainPairs[0][kStep##first][kStep##second] = &&chainStorePair##first##second; \
    chainPairs[1][kStep##first][kStep##second] = &&chainBranchPair##first##second;
        ZERVA_LOCAL_CHAIN_PAIRS(ZERVA_LOCAL_CHAIN_PAIR_LABELS)
#undef ZERVA_LOCAL_CHAIN_PAIR_LABELS
        for (ProvenOp& p : link->proven) {
            p.globalGuards = link->guards.data() + p.guardBegin + p.localGuardCount;
            p.globalGuardCount = p.guardCount > p.localGuardCount ? p.guardCount - p.localGuardCount : 0;
            const bool stepped = p.form == kProvenExpression || p.form == kProvenCall;
            const bool found = p.variable2 >= 0 && static_cast<size_t>(p.variable2) < link->expressionSteps.size();
            p.steps = link->linkedSteps.data() + (stepped && found ? p.variable2 : link->expressionSteps.size());
            p.go = p.handler == kCheckBudget ? kCheckedHandlers[p.form] : kHandlers[p.handler];
            p.goForm = kHandlers[p.form];
            p.goWrites = kWrites[p.form];
            p.goStep2 = p.step2 == kStepEnd ? p.goWrites : kSecondSteps[std::min<uint32_t>(p.step2, kNoStep)];
            if (p.form == kLocalBinaryStore && p.step2 >= kBinaryStep && p.step2 < kNoStep)
                p.goStep2 = kLocalBinarySteps[p.step2 - kBinaryStep];
            const bool localChain = p.form == kProvenChainStore || p.form == kProvenChainBranch;
            const auto& fused = p.form == kProvenChainStore ? kChainStoreSteps : kChainBranchSteps;
            if (localChain && p.step2 > kStepEnd && p.step2 < kBinaryStep) p.goStep2 = fused[0][p.step2];
            p.goStep1 = p.step1 == kStepEnd                ? p.goStep2
                        : p.step1 == kBinaryStep + kStepEnd ? p.goWrites
                                                            : kFirstSteps[std::min<uint32_t>(p.step1, kNoStep)];
            if (localChain && p.step1 > kBinaryStep + kStepEnd && p.step1 < kNoStep)
                p.goStep1 = fused[1][p.step1 - kBinaryStep];
            if (p.form == kProvenCall && p.target->form == kFrameOpen) {
                p.enterWord = (p.tagWord & ~p.target->tagMask) | p.target->tagWord;
                p.enterCount = std::max(p.tagCount, p.target->tagCount);
            }
            // (The joined handlers below have no entry after a loop head's budget check: a loop
            // head keeps its form's handler.)
            const void* joined = nullptr;
            const uint32_t step1 = p.step1, step2 = p.step2;
            if (p.form == kLocalBinaryStore && step2 >= kBinaryStep && step2 < kNoStep && step1 < kBinaryStep) {
                joined = step1 == kStepEnd ? kLocalBinaryWholes[step2 - kBinaryStep] : kLocalBinaryHeads[step1];
                if (pairs[step1][step2 - kBinaryStep] != nullptr) joined = pairs[step1][step2 - kBinaryStep];
            } else if (localChain && step1 > kStepEnd && step1 < kBinaryStep && step2 > kStepEnd &&
                       step2 < kBinaryStep) {
                joined = chainPairs[p.form == kProvenChainStore ? 0 : 1][step1][step2];
            } else if (localChain && step1 > kBinaryStep + kStepEnd && step1 < kNoStep) {
                joined = kChainWholes[p.form == kProvenChainStore ? 0 : 1][step1 - kBinaryStep];
            }
            if (joined != nullptr) {
                p.goForm = joined;
                if (p.handler != kCheckBudget) p.go = joined;
            }
            const bool compareJump = p.form == kProvenCompareJump;
            const uint8_t test = compareJump ? p.compare : p.form == kProvenIncrementCompare ? p.testCompare : 0;
            if (test >= 1 && test <= kLoopCompares) {
                const void* const* labels = compareJump ? kCompareJumps[test - 1] : kIncrementCompares[test - 1];
                p.goForm = labels[0];
                p.go = labels[p.handler == kCheckBudget ? 1 : 0];
            }
        }
        return;
    }
    // (The tags follow the cells in one block: one register reaches both.)
    if (r.T != reinterpret_cast<uint8_t*>(r.V + kCellCount)) return;
    // (Where GCC builds for x86-64, the cells and the frame in registers of their own, and
    // said to be changed at each handler's jump so that it keeps them there: left to itself,
    // it keeps both on the stack in this many-labelled function and loads them in every
    // handler.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    register int32_t* V asm("r12") = r.V;
    uint8_t* const T = reinterpret_cast<uint8_t*>(V + kCellCount);
    int32_t frameBase = r.frameBase;
    register int32_t* F asm("r14") = V + frameBase;  // the frame's first slot
#define ZERVA_KEEP() asm("" : "+r"(V), "+r"(F))
#else
    int32_t* const V = r.V;
    uint8_t* const T = reinterpret_cast<uint8_t*>(V + kCellCount);
    int32_t frameBase = r.frameBase;
    int32_t* F = V + frameBase;  // the frame's first slot
#define ZERVA_KEEP() (void)0
#endif
    // (Whose frame is proven stays in s.function: only calls and returns change it.)
    const ProvenOp* op = &tr.proven[static_cast<size_t>(s.e)];
    // The budget, the top slot, and the value a chain or statement works on.
    int64_t budget = s.budget;
    int32_t t = s.top;
    int32_t v = 0;
    // A statement's left and right operands.
    int32_t a = 0, b = 0;
    // An expression's step and its stack cells.
    const LinkedStep* es = nullptr;
    int32_t* ecells = nullptr;
    // A call's callee (the record of its MkLocStack) and its code offset.
    const ProvenOp* callee = nullptr;
    int32_t calleeAt = 0;
    // The return points of the calls this run made, by depth from ownDepth up: a return to one
    // of them needs no proof, as nothing the loop runs writes a frame's words or a tag below
    // the callee's frame.
    const ProvenOp* ownReturns[kMaxCallDepth];
    int32_t ownDepth = r.context->depth;
    // The last mark once CALL has taken its own: the same for every call of the run, as only
    // calls touch the marks and each makes and takes one above those below.
    const MachineContext& marks = *r.context;
    int32_t* const markAfterCall = marks.markCount > 0 ? V + marks.markStack[marks.markCount - 1] : nullptr;
// Goes on with the record `way` (its handler checks the budget where the
// loop must: see ProvenOp::reach).
#define ZERVA_GO_ON(way)              \
    do {                              \
        op = (way);                   \
        ZERVA_KEEP();                 \
        goto* op->go;                 \
    } while (0)
// Goes on with the record `way` when the budget covers its reach: where the
// loop starts, and after a call or return.
#define ZERVA_ENTER(way)                   \
    do {                                   \
        op = (way);                        \
        if (op->reach > budget) goto stop; \
        ZERVA_KEEP();                      \
        goto* op->goForm;                  \
    } while (0)
// The end of a branching operation: 0 takes the target, else `next`.
#define ZERVA_BRANCH(result)                         \
    do {                                             \
        const bool holds = (result);                 \
        budget -= holds ? op->trueCount : op->count; \
        ZERVA_GO_ON(holds ? op->next : op->target);  \
    } while (0)
// The end of a compare with the constant k: the result and k left at the
// top slot (an int, then an emptied cell), and the way it takes.
#define ZERVA_COMPARE_END(result, k) \
    do {                             \
        V[t] = (result) ? 1 : 0;     \
        V[t + 1] = (k);              \
        T[t] = tag::Int;             \
        T[t + 1] = tag::Empty;       \
        ZERVA_BRANCH(result);        \
    } while (0)
// The end of an operation that falls through or jumps.
#define ZERVA_STORE_END()      \
    do {                       \
        budget -= op->count;   \
        ZERVA_GO_ON(op->next); \
    } while (0)

    ZERVA_ENTER(op);

// (A loop head's record goes to its form's checked entry, made here.)
#define ZERVA_CHECKED_HANDLER(form, label) \
    checked_##label:                       \
    if (op->reach > budget) goto stop;     \
    goto label;
    ZERVA_PROOF_FORMS(ZERVA_CHECKED_HANDLER)
#undef ZERVA_CHECKED_HANDLER

// --- the steps of chains and statements
#define ZERVA_STEP_HANDLERS(step, expression) \
    first##step : {                           \
        const int32_t x = v, y = op->const1;  \
        v = (expression);                     \
    }                                         \
    goto* op->goStep2;                        \
    only##step : {                            \
        const int32_t x = v, y = op->const1;  \
        v = (expression);                     \
    }                                         \
    goto* op->goWrites;                       \
    second##step : {                          \
        const int32_t x = v, y = op->const2;  \
        v = (expression);                     \
    }                                         \
    goto* op->goWrites;                       \
    binary##step : {                          \
        const int32_t x = a, y = v;           \
        b = v;                                \
        v = (expression);                     \
    }                                         \
    goto* op->goWrites;
    ZERVA_PROVEN_STEPS(ZERVA_STEP_HANDLERS)
#undef ZERVA_STEP_HANDLERS
#define ZERVA_LOCAL_BINARY_HANDLER(step, expression)           \
    localBinary##step : {                                      \
        {                                                      \
            const int32_t x = a, y = v;                        \
            b = v;                                             \
            v = (expression);                                  \
        }                                                      \
        WriteBinaryStore(V, T, t, op, F + op->constant, v, b, op->step1 != kStepEnd); \
        t += op->finalOff;                                     \
        ZERVA_STORE_END();                                     \
    }
    ZERVA_PROVEN_STEPS(ZERVA_LOCAL_BINARY_HANDLER)
#undef ZERVA_LOCAL_BINARY_HANDLER
// A locals-only two-operand statement in one handler when b has no step of its own (by the
// operator), and its reads joined to b's step when it has one (by that step).
#define ZERVA_LOCAL_BINARY_WHOLE_HANDLERS(step, expression)            \
    localBinaryWhole##step : {                                         \
        if (t > op->limit) goto stop;                                  \
        const int32_t x = F[op->variable], y = F[op->variable2];       \
        v = (expression);                                              \
        WriteBinaryStore(V, T, t, op, F + op->constant, v, y, false);  \
        t += op->finalOff;                                             \
        ZERVA_STORE_END();                                             \
    }                                                                  \
    localBinaryHead##step : {                                          \
        if (t > op->limit) goto stop;                                  \
        a = F[op->variable];                                           \
        const int32_t x = F[op->variable2], y = op->const1;            \
        v = (expression);                                              \
    }                                                                  \
    goto* op->goStep2;
    ZERVA_PROVEN_STEPS(ZERVA_LOCAL_BINARY_WHOLE_HANDLERS)
#undef ZERVA_LOCAL_BINARY_WHOLE_HANDLERS
#define ZERVA_LOCAL_BINARY_PAIR_HANDLERS(inner, outer)                                     \
    localBinaryPair##inner##outer : {                                                       \
        if (t > op->limit) goto stop;                                                       \
        const int32_t right = ProvenStepValue<kStep##inner>(F[op->variable2], op->const1);  \
        v = ProvenStepValue<kStep##outer>(F[op->variable], right);                          \
        WriteBinaryStore(V, T, t, op, F + op->constant, v, right, true);                    \
        t += op->finalOff;                                                                  \
        ZERVA_STORE_END();                                                                  \
    }
    ZERVA_LOCAL_BINARY_PAIRS(ZERVA_LOCAL_BINARY_PAIR_HANDLERS)
#undef ZERVA_LOCAL_BINARY_PAIR_HANDLERS
// (A local chain's last step with its form's writes: as second##step or only##step, then
// h_ChainStoreWrites or h_ChainBranchWrites.)
#define ZERVA_FUSED_CHAIN_STEP(label, which, expression, writes) \
    label : {                                                    \
        {                                                        \
            const int32_t x = v, y = op->which;                  \
            v = (expression);                                    \
        }                                                        \
        writes;                                                  \
    }
#define ZERVA_CHAIN_STORE_WRITES()                          \
    WriteChain<true>(V, T, t, op, F + op->constant, v);     \
    t += op->finalOff;                                      \
    ZERVA_STORE_END()
#define ZERVA_CHAIN_BRANCH_WRITES()       \
    WriteChain<false>(V, T, t, op, V, v); \
    t += op->finalOff;                    \
    ZERVA_BRANCH(V[t] != 0)
#define ZERVA_LOCAL_CHAIN_HANDLERS(step, expression)                                                 \
    ZERVA_FUSED_CHAIN_STEP(chainStoreSecond##step, const2, expression, ZERVA_CHAIN_STORE_WRITES())   \
    ZERVA_FUSED_CHAIN_STEP(chainStoreOnly##step, const1, expression, ZERVA_CHAIN_STORE_WRITES())     \
    ZERVA_FUSED_CHAIN_STEP(chainBranchSecond##step, const2, expression, ZERVA_CHAIN_BRANCH_WRITES()) \
    ZERVA_FUSED_CHAIN_STEP(chainBranchOnly##step, const1, expression, ZERVA_CHAIN_BRANCH_WRITES())
    ZERVA_PROVEN_STEPS(ZERVA_LOCAL_CHAIN_HANDLERS)
#undef ZERVA_LOCAL_CHAIN_HANDLERS
// A local chain of one step with its reads and writes, stored or branched on.
#define ZERVA_CHAIN_HEAD(label, expression, then)          \
    label : {                                              \
        if (t > op->limit) goto stop;                      \
        const int32_t x = F[op->variable], y = op->const1; \
        v = (expression);                                  \
    }                                                      \
    then;
#define ZERVA_LOCAL_CHAIN_HEADS(step, expression)                                  \
    ZERVA_CHAIN_HEAD(chainStoreWhole##step, expression, ZERVA_CHAIN_STORE_WRITES()) \
    ZERVA_CHAIN_HEAD(chainBranchWhole##step, expression, ZERVA_CHAIN_BRANCH_WRITES())
    ZERVA_PROVEN_STEPS(ZERVA_LOCAL_CHAIN_HEADS)
#undef ZERVA_LOCAL_CHAIN_HEADS
// A local chain of two steps in one handler (ZERVA_LOCAL_CHAIN_PAIRS), stored or branched on.
#define ZERVA_CHAIN_PAIR(label, first, second, writes)                                         \
    label : if (t > op->limit) goto stop;                                                      \
    v = ProvenStepValue<kStep##second>(ProvenStepValue<kStep##first>(F[op->variable], op->const1), op->const2); \
    writes;
#define ZERVA_LOCAL_CHAIN_PAIR_HANDLERS(first, second)                                         \
    ZERVA_CHAIN_PAIR(chainStorePair##first##second, first, second, ZERVA_CHAIN_STORE_WRITES()) \
    ZERVA_CHAIN_PAIR(chainBranchPair##first##second, first, second, ZERVA_CHAIN_BRANCH_WRITES())
    ZERVA_LOCAL_CHAIN_PAIRS(ZERVA_LOCAL_CHAIN_PAIR_HANDLERS)
#undef ZERVA_LOCAL_CHAIN_PAIR_HANDLERS
#undef ZERVA_CHAIN_PAIR
#undef ZERVA_CHAIN_HEAD
#undef ZERVA_CHAIN_BRANCH_WRITES
#undef ZERVA_CHAIN_STORE_WRITES
#undef ZERVA_FUSED_CHAIN_STEP
noStep:
    goto stop;

// --- an expression's steps (es) on its cells (ecells)
#define ZERVA_NEXT_EXPRESSION_STEP()      \
    do {                                  \
        ++es;                             \
        goto* es->go;                     \
    } while (0)
#define ZERVA_EXPRESSION_STEP_HANDLERS(step, expression)     \
    constant##step : {                                       \
        int32_t* const cell = ecells + es->off;              \
        const int32_t x = cell[0], y = es->a;                \
        cell[1] = y;                                         \
        cell[0] = (expression);                              \
    }                                                        \
    ZERVA_NEXT_EXPRESSION_STEP();                            \
    cells##step : {                                          \
        int32_t* const cell = ecells + es->off;              \
        const int32_t x = cell[0], y = cell[1];              \
        cell[0] = (expression);                              \
    }                                                        \
    ZERVA_NEXT_EXPRESSION_STEP();                            \
    withLocal##step : {                                      \
        int32_t* const cell = ecells + es->off;              \
        const int32_t x = cell[0], y = F[es->a];             \
        cell[1] = y;                                         \
        cell[0] = (expression);                              \
    }                                                        \
    ZERVA_NEXT_EXPRESSION_STEP();                            \
    withGlobal##step : {                                     \
        int32_t* const cell = ecells + es->off;              \
        const int32_t x = cell[0], y = V[es->a];             \
        cell[1] = y;                                         \
        cell[0] = (expression);                              \
    }                                                        \
    ZERVA_NEXT_EXPRESSION_STEP();                            \
    localWith##step : {                                      \
        int32_t* const cell = ecells + es->off;              \
        const int32_t x = F[-es->aux], y = es->a;            \
        cell[1] = y;                                         \
        cell[0] = (expression);                              \
    }                                                        \
    ZERVA_NEXT_EXPRESSION_STEP();
    ZERVA_PROVEN_STEPS(ZERVA_EXPRESSION_STEP_HANDLERS)
#undef ZERVA_EXPRESSION_STEP_HANDLERS
expressionConst:
    ecells[es->off] = es->a;
    ZERVA_NEXT_EXPRESSION_STEP();
expressionLocal:
    ecells[es->off] = F[es->a];
    ZERVA_NEXT_EXPRESSION_STEP();
expressionGlobal:
    ecells[es->off] = V[es->a];
    ZERVA_NEXT_EXPRESSION_STEP();
expressionStoreLocal : {
    int32_t* const cell = ecells + es->off;
    F[es->a] = cell[-1] = cell[0];
    ZERVA_NEXT_EXPRESSION_STEP();
}
expressionStoreGlobal : {
    int32_t* const cell = ecells + es->off;
    V[es->a] = cell[-1] = cell[0];
    ZERVA_NEXT_EXPRESSION_STEP();
}
#undef ZERVA_NEXT_EXPRESSION_STEP
expressionEnd:
    WriteProvenTags(T, t, op);
    t += op->finalOff;
    if (op->end == kFallThrough || op->end == kJump) ZERVA_STORE_END();
    ZERVA_BRANCH(V[t] != 0);

// --- the forms
h_Leave:
h_LeaveWrites:
h_IncrementJumpWrites:
h_CompareJumpWrites:
h_ChainWrites:
h_IncrementCompareWrites:
h_CallWrites:
h_ReturnWrites:
h_JumpWrites:
h_GlobalIncrementJumpWrites:
h_GlobalCompareJumpWrites:
h_GlobalIncrementCompareWrites:
h_CheckBudget:  // (no record goes here: see LinkProvenOps)
h_CheckBudgetWrites:
h_ExpressionWrites:
h_FrameOpen:
h_FrameOpenWrites:
h_ReturnPoint:
h_ReturnPointWrites:
    goto stop;

h_Expression : {
    if (t > op->limit || op->maxGlobal >= t) goto stop;
    if (!GlobalTagsHold(T, op)) goto stop;
    ecells = V + t;
    es = op->steps;
    goto* es->go;
}

h_GlobalIncrementCompare : {
    // (The test's fields and ways are the record's own: see BuildProvenOps.)
    const int32_t cell = op->variable, tested = op->variable2;
    if (t > op->limit || cell >= t || tested >= t || T[tested] != tag::Int) goto stop;
    const uint32_t old = U(V[cell]);
    V[cell] = Wrap(old + U(op->const1));
    const int32_t k = op->const2;
    const bool result = CompareHolds(op->testCompare, V[tested], k);
    ZERVA_COMPARE_END(result, k);
}

h_GlobalIncrementJump : {
    const int32_t cell = op->variable;
    if (cell >= t) goto stop;
    const uint32_t old = U(V[cell]);
    const uint32_t updated = old + U(op->const1);
    V[cell] = Wrap(updated);
    V[t] = Wrap(op->compare < 2 ? old : updated);
    T[t] = tag::Int;
    budget -= op->count;
    ZERVA_GO_ON(op->target);
}

h_GlobalCompareJump : {
    const int32_t cell = op->variable;
    if (t > op->limit || cell >= t || T[cell] != tag::Int) goto stop;
    const int32_t k = op->constant;
    const bool result = CompareHolds(op->compare, V[cell], k);
    ZERVA_COMPARE_END(result, k);
}

h_BinaryStore:
h_GlobalBinaryStore : {
    if (t > op->limit || op->maxGlobal >= t) goto stop;
    if (!GlobalTagsHold(T, op)) goto stop;
    const uint8_t locals = op->operandLocal;
    a = (locals & 1 ? F : V)[op->variable];
    v = (locals & 2 ? F : V)[op->variable2];
    goto* op->goStep1;
}
h_General : {
    if (t > op->limit || op->maxGlobal >= t) goto stop;
    const FastOp& f = tr.ops[static_cast<size_t>(op->e)];
    const Guard* const g = tr.guards.data() + f.guardBegin;
    if (!GuardsHold(g + f.localGuardCount, g + f.guardCount, T, frameBase, r.frameStart, t) ||
        !RunSteps(tr.micro.data() + f.microBegin, V, T, t, frameBase, r.context))
        goto stop;
    WriteTags(T + t, tr.tags.data() + f.tagBegin, f.tagCount);
    t += op->finalOff;
    if (op->end == kFallThrough || op->end == kJump) ZERVA_STORE_END();
    ZERVA_BRANCH(V[t] != 0);
}
h_GeneralWrites:
    goto stop;

h_LocalBinaryStore:
    if (t > op->limit) goto stop;
    a = F[op->variable];
    v = F[op->variable2];
    goto* op->goStep1;
h_LocalBinaryStoreWrites : {
    WriteBinaryStore(V, T, t, op, F + op->constant, v, b, op->step1 != kStepEnd);
    t += op->finalOff;
    ZERVA_STORE_END();
}
h_BinaryStoreWrites:
h_GlobalBinaryStoreWrites : {
    WriteBinaryStore(V, T, t, op, (op->operandLocal & 4 ? F : V) + op->constant, v, b, op->step1 != kStepEnd);
    t += op->finalOff;
    ZERVA_STORE_END();
}

h_GlobalChainStore:
h_GlobalChainBranch : {
    if (t > op->limit || op->maxGlobal >= t) goto stop;
    if (!GlobalTagsHold(T, op)) goto stop;  // (all its guards: it has no local ones)
    v = V[op->variable];
    goto* op->goStep1;
}
h_GlobalChainStoreWrites : {
    WriteChain<true>(V, T, t, op, V + op->constant, v);
    t += op->finalOff;
    ZERVA_STORE_END();
}
h_ChainBranchWrites:
h_GlobalChainBranchWrites : {
    WriteChain<false>(V, T, t, op, V, v);
    t += op->finalOff;
    ZERVA_BRANCH(V[t] != 0);
}

h_Jump:
    budget -= op->count;
    ZERVA_GO_ON(op->target);

h_IncrementCompare : {
    // (The test's fields and ways are the record's own: see BuildProvenOps.)
    if (t > op->limit) goto stop;
    int32_t* const cell = F + op->variable;
    const uint32_t old = U(*cell);
    *cell = Wrap(old + U(op->const1));
    // (The test's writes cover the increment's value and tag.)
    const int32_t k = op->const2;
    const bool result = CompareHolds(op->testCompare, F[op->variable2], k);
    ZERVA_COMPARE_END(result, k);
}

h_IncrementJump : {
    if (t > op->limit) goto stop;
    int32_t* const cell = F + op->variable;
    const uint32_t old = U(*cell);
    const uint32_t updated = old + U(op->const1);
    *cell = Wrap(updated);
    V[t] = Wrap(op->compare < 2 ? old : updated);
    T[t] = tag::Int;
    budget -= op->count;
    ZERVA_GO_ON(op->target);
}

h_CompareJump : {
    if (t > op->limit) goto stop;
    const int32_t k = op->constant;
    const bool result = CompareHolds(op->compare, F[op->variable], k);
    ZERVA_COMPARE_END(result, k);
}

// The same two forms, one handler per compare.
#define ZERVA_LOOP_COMPARE_HANDLERS(mask, relation)                    \
    checkedCompareJump##mask : if (op->reach > budget) goto stop;      \
    compareJump##mask : {                                              \
        if (t > op->limit) goto stop;                                  \
        const int32_t k = op->constant;                                \
        const bool result = F[op->variable] relation k;                \
        ZERVA_COMPARE_END(result, k);                                  \
    }                                                                  \
    checkedIncrementCompare##mask : if (op->reach > budget) goto stop; \
    incrementCompare##mask : {                                         \
        if (t > op->limit) goto stop;                                  \
        int32_t* const cell = F + op->variable;                        \
        const uint32_t old = U(*cell);                                 \
        *cell = Wrap(old + U(op->const1));           \
        const int32_t k = op->const2;                                  \
        const bool result = F[op->variable2] relation k;               \
        ZERVA_COMPARE_END(result, k);                                  \
    }
    ZERVA_LOOP_COMPARES(ZERVA_LOOP_COMPARE_HANDLERS)
#undef ZERVA_LOOP_COMPARE_HANDLERS

h_ChainStore:
h_ChainBranch:
    if (t > op->limit) goto stop;
    v = F[op->variable];
    goto* op->goStep1;
h_ChainStoreWrites : {
    WriteChain<true>(V, T, t, op, F + op->constant, v);
    t += op->finalOff;
    ZERVA_STORE_END();
}

h_Chain : {
    if (t > op->limit) goto stop;
    const FastOp& f = tr.ops[static_cast<size_t>(op->e)];
    v = F[op->variable];
    const Micro* m = tr.micro.data() + f.microBegin + 1;
    const Micro* const last = m + op->chainSteps;
    int32_t constant = 0;
    for (; m < last; ++m) {
        const int32_t c = m->a;
        constant = c;
        v = ConstStep(m->kind, v, c);
    }
    int32_t* const S = V + t + op->chainOff;
    S[0] = v;
    if (op->chainSteps != 0) S[1] = constant;
    if (f.storeKind != kEnd) {
        F[op->constant] = v;
        S[-1] = v;
    }
    WriteProvenTags(T, t, op);
    t += op->finalOff;
    if (op->end == kFallThrough || op->end == kJump) ZERVA_STORE_END();
    ZERVA_BRANCH(V[t] != 0);
}

h_Call : {
    // All checks before the first write: a call that cannot run this way is
    // left to the finer steps. (Its need covers the CALL and the callee's
    // MkLocStack; the tags of 8 cells fit: up to 6 arguments and the function.)
    MachineContext* const c = r.context;
    const int32_t global = op->variable;
    if (t > op->limit || op->maxGlobal >= t || T[global] != tag::Function || c->markCount >= kMarkStackSize ||
        c->depth >= kMaxCallDepth)
        goto stop;
    if (!GlobalTagsHold(T, op)) goto stop;
    const int32_t target = V[global];
    const ProvenOp* open = op->target;  // (the callee foreseen)
    if (target != op->const2) [[unlikely]] {
        if (U(target) >= tr.size) goto stop;
        const int32_t openE = tr.entry[static_cast<uint32_t>(target)];
        if (openE < 0) goto stop;
        open = &tr.proven[static_cast<size_t>(openE)];
    }
    if (open->form != kFrameOpen) goto stop;
    // The arguments at the slots from the top one (their steps), then the
    // function above them.
    callee = open;
    calleeAt = target;
    ecells = V + t;
    es = op->steps;
    goto* es->go;
}
callArgumentsPushed : {
    MachineContext* const c = r.context;
    const ProvenOp* const open = callee;
    const int32_t n = op->constant;
    const int32_t target = calleeAt;
    V[t + n] = target;
    // CALL: the mark made and taken again, the caller's frame saved.
    c->markStack[c->markCount] = t;
    c->callMark = markAfterCall;
    ownReturns[c->depth] = op->target2;
    c->depth += 1;
    uint32_t* const frame = c->returnTop;
    frame[0] = static_cast<uint32_t>(op->const1);
    frame[1] = static_cast<uint32_t>(t);
    frame[2] = static_cast<uint32_t>(frameBase);
    frame[3] = static_cast<uint32_t>(c->tagFrameBase - T);
    frame[4] = static_cast<uint32_t>(r.frameStart);
    c->returnTop += kFrameWords;
    // The tags the pushes leave (the function's slot emptied by CALL), then
    // the callee's letters and their NUL (MkLocStack) over them.
    if (open == op->target) [[likely]] {
        StoreTagBytes(T + t, op->enterWord, op->enterCount);
    } else {
        const uint64_t word = (op->tagWord & ~open->tagMask) | open->tagWord;
        StoreTagBytes(T + t, word, std::max<uint32_t>(op->tagCount, open->tagCount));
    }
    r.frameStart = t;
    t += open->variable;
    frameBase = t;
    F = V + t;
    r.frameBase = t;
    c->tagFrameBase = T + t;
    s.function = open->function;
    budget -= op->count + 2;
    ZERVA_ENTER(open->next);
}

h_Return : {
    // With the caller's ClearStack after the call (its need covers both),
    // when the return point is one.
    MachineContext* const c = r.context;
    const int32_t depth = c->depth;
    if (depth > ownDepth) [[likely]] {
        // To a call this run made: the caller's frame is as the call left it. (The restore
        // below is the slow path's without its proof, kept apart: joined, the call workloads
        // ran 3 % more instructions.)
        const ProvenOp* const point = ownReturns[depth - 1];
        if (point->form != kReturnPoint) goto stop;
        c->depth = depth - 1;
        c->returnTop -= kFrameWords;
        const uint32_t* const frame = c->returnTop;
        r.frameStart = static_cast<int32_t>(frame[4]);
        c->tagFrameBase = T + frame[3];
        frameBase = static_cast<int32_t>(frame[2]);
        r.frameBase = frameBase;
        t = static_cast<int32_t>(frame[1]);
        EmptySlot(V, T, t);
        budget -= 2;
        s.function = point->function;
        F = V + frameBase;
        ZERVA_ENTER(point->next);
    }
    // To a frame made before this run: proven again.
    if (depth <= 0) goto stop;
    const uint32_t back = (c->returnTop - kFrameWords)[0];
    if (back >= tr.size) goto stop;
    const int32_t pointE = tr.entry[back];
    if (pointE < 0) goto stop;
    const ProvenOp* const point = &tr.proven[static_cast<size_t>(pointE)];
    if (point->form != kReturnPoint) goto stop;
    // RETURN as LeaveCall does it (pc and top are the loop's own until it stops).
    c->depth -= 1;
    ownDepth = c->depth;
    c->returnTop -= kFrameWords;
    const uint32_t* const frame = c->returnTop;
    const int32_t start = static_cast<int32_t>(frame[4]);
    r.frameStart = start;
    c->tagFrameBase = T + frame[3];
    frameBase = static_cast<int32_t>(frame[2]);
    r.frameBase = frameBase;
    t = static_cast<int32_t>(frame[1]);
    // The caller's frame proven again: as its MkLocStack made it, the top
    // slot not below it. (Its letters lie below the slot ClearStack empties:
    // read before that write.)
    bool intact =
        frameBase - start == point->variable && t >= frameBase && start >= 0 && frameBase <= kLastCell;
    if (intact && point->variable <= static_cast<int32_t>(kWordLetters) && start + 8 <= kCellCount)
        [[likely]] {
        intact = LoadTagBytes(T + start, static_cast<uint32_t>(point->variable)) == point->tagWord;
    } else if (intact) {
        intact = std::memcmp(T + start, tr.functions[static_cast<size_t>(point->function)].letters,
                             static_cast<size_t>(point->variable)) == 0;
    }
    EmptySlot(V, T, t);
    budget -= 2;
    op = point->next;
    s.function = intact ? point->function : kUnproven;
    if (!intact) goto stop;
    F = V + frameBase;
    ZERVA_ENTER(op);
}

h_VectorStore:
h_GlobalVectorStore : {
    const uint8_t shape = op->operandLocal;
    const int32_t* left;
    const int32_t* right;
    int32_t* d;
    if (t > op->limit) goto stop;
    if (shape & 32) {
        // Locals alone (b maybe a constant): nothing a proven frame does not make true.
        left = F + op->variable;
        right = F + op->variable2;
        d = F + op->constant;
    } else {
        if (op->maxGlobal >= t) goto stop;
        if (!GlobalTagsHold(T, op)) goto stop;
        left = (shape & 1 ? F : V) + op->variable;
        right = (shape & 2 ? F : V) + op->variable2;
        d = (shape & 4 ? F : V) + op->constant;
    }
    int32_t* const S = V + t + op->chainOff;
    // One case per operator and b's operator (VectorVariantOf; the cases
    // differ, so each number has one).
    switch (op->compare) {
#define ZERVA_VECTOR_CASE(outer, inner)                                                        \
    case VectorVariantOf(k##outer, k##inner):                                                  \
        if constexpr (k##outer < kAddVF)                                                       \
            VectorWithVector<k##outer, k##inner>(left, right, op->const1, S, d);               \
        else                                                                                   \
            VectorWithFloat<k##outer>(left, k##inner == kConst ? op->const1 : right[0], S, d); \
        break;
        ZERVA_VECTOR_VARIANTS(ZERVA_VECTOR_CASE)
#undef ZERVA_VECTOR_CASE
        default: goto stop;
    }
    WriteProvenTags(T, t, op);
    t += op->finalOff;
    ZERVA_STORE_END();
}
h_VectorStoreWrites:
h_GlobalVectorStoreWrites:
    goto stop;

#undef ZERVA_STORE_END
#undef ZERVA_COMPARE_END
#undef ZERVA_BRANCH
#undef ZERVA_GO_ON
#undef ZERVA_ENTER
#undef ZERVA_KEEP
stop:
    s.pc = op->pc;
    s.e = op->e;
    s.top = t;
    s.budget = budget;
}

// Fills in the records' labels (see ProvenOp::go): the loop's own, which
// only it can name.
void LinkProvenOps(Translation& t) {
    Regs none{};
    ProvenRun nothing{};
    RunProvenOps(t, none, nothing, &t);
}

}  // namespace

int RunTranslated(Regs& slice, int contextIndex) {
    Regs& r = slice;
    uint64_t ranHere = 0;
    std::unique_ptr<Translation>& slot = translations[contextIndex];
    if (!slot || slot->code != r.code || slot->size != r.size) {
        slot = std::make_unique<Translation>();
        slot->code = r.code;
        slot->size = r.size;
        Translate(*slot);
        if (translationHook != nullptr) translationHook(*slot);
        LinkProvenOps(*slot);
        const Translation& made = *slot;
        lastTranslationBytes =
            sizeof(Translation) + made.entry.capacity() * sizeof(int32_t) +
            made.ops.capacity() * sizeof(FastOp) + made.micro.capacity() * sizeof(Micro) +
            made.guards.capacity() * sizeof(Guard) + made.tags.capacity() +
            made.functions.capacity() * sizeof(Function) + made.expressionSteps.capacity() * sizeof(Micro) + made.linkedSteps.capacity() * sizeof(LinkedStep) +
            made.functionAt.capacity() * sizeof(int32_t) + made.proven.capacity() * sizeof(ProvenOp);
    }
    const Translation& tr = *slot;
    const int32_t* const entry = tr.entry.data();
    const FastOp* const ops = tr.ops.data();
    int32_t proven = ProvenFunction(tr, r);
    // The operation at r.pc (-1: none); each operation knows the ones it goes on to.
    int32_t e = r.pc < r.size ? entry[r.pc] : -1;
    for (;;) {
        {
            // (Only in the proven frame of the operation's function: the
            // loop's records lead only to records of that function.)
            if (e >= 0 && ops[e].entersProvenRun && proven == ops[e].function) {
                ProvenRun run{r.pc, e, r.top, r.budget, proven};
                RunProvenOps(tr, r, run, nullptr);
                ranHere += static_cast<uint64_t>(r.budget - run.budget);
                r.pc = run.pc;
                r.top = run.top;
                r.budget = run.budget;
                e = run.e;
                proven = run.function;
            }
            if (e >= 0) {
                const FastOp& op = ops[e];
                if (op.count + 1 <= r.budget) {
                    int ran;
                    // (Conditions, not a jump table: see the end of the general form.)
                    if (op.shape == kJumpOnly) {
                        r.pc = op.target;
                        e = op.targetOp;
                        ran = 1;
                        goto opDone;
                    }
                    if (op.shape >= kOpenFrame) {
                        switch (op.shape) {
                            case kOpenFrame: {
                                if (op.function < 0) {
                                    if (!OpenFrame(r, r.code + r.pc + 1, op.variable)) goto fallback;
                                    proven = kUnproven;
                                    break;
                                }
                                const Function& f = tr.functions[static_cast<size_t>(op.function)];
                                if (!OpenFrameAsWord(r, f) && !OpenFrame(r, r.code + r.pc + 1, op.variable))
                                    goto fallback;
                                proven = op.function;
                                break;
                            }
                            case kCall: {
                                // The checks first, so that a faulting call is left to the byte interpreter.
                                const MachineContext& c = *r.context;
                                const int32_t target = r.V[r.top];
                                if (c.depth >= kMaxCallDepth || c.markCount <= 0 || target < 0 ||
                                    static_cast<uint32_t>(target) >= r.size ||
                                    r.code[target] != op::MkLocStack)
                                    goto fallback;
                                r.pc = op.next;
                                EnterCall(r);
                                e = entry[r.pc];
                                proven = kUnproven;
                                ran = 1;
                                // The callee's MkLocStack with it, when the budget covers both.
                                if (e >= 0 && ops[e].shape == kOpenFrame && ops[e].function >= 0 &&
                                    r.budget >= 3) {
                                    const FastOp& open = ops[e];
                                    const Function& f = tr.functions[static_cast<size_t>(open.function)];
                                    if (OpenFrameAsWord(r, f)) {
                                        r.pc = open.next;
                                        e = open.nextOp;
                                        proven = open.function;
                                        ran = 2;
                                    }
                                }
                                goto opDone;
                            }
                            case kReturn:
                                if (r.context->depth <= 0) goto fallback;
                                LeaveCall(r);
                                e = r.pc < r.size ? entry[r.pc] : -1;
                                ran = 1;
                                // The caller's ClearStack after the call with it, when the budget covers
                                // both.
                                if (e >= 0 && ops[e].shape == kClearStack && r.budget >= 3) {
                                    EmptySlot(r, r.top);
                                    r.pc = ops[e].next;
                                    e = ops[e].nextOp;
                                    ran = 2;
                                }
                                proven = ProvenFunction(tr, r);
                                goto opDone;
                            default: EmptySlot(r, r.top); break;
                        }
                        r.pc = op.next;
                        e = op.nextOp;
                        ran = 1;
                        goto opDone;
                    }
                    if (op.shape == kChain && (proven == op.function || op.localGuardCount == 0)) {
                        int32_t* const V = r.V;
                        const int32_t t = r.top;
                        if (t + op.maxOff > kLastCell || op.maxGlobal >= t) [[unlikely]]
                            goto fallback;
                        const Guard* g = tr.guards.data() + op.guardBegin;
                        for (int k = op.localGuardCount; k < op.guardCount; ++k) {
                            if (r.T[g[k].a] != g[k].tag) goto fallback;
                        }
                        int32_t v = V[op.local ? r.frameBase + op.variable : op.variable];
                        const Micro* m = tr.micro.data() + op.microBegin + 1;
                        const Micro* const last = m + op.chainSteps;
                        int32_t constant = 0;
                        for (; m < last; ++m) {
                            const int32_t c = m->a;
                            constant = c;
                            v = ConstStep(m->kind, v, c);
                        }
                        int32_t* const S = V + t + op.chainOff;
                        S[0] = v;
                        if (op.chainSteps != 0) S[1] = constant;
                        if (op.storeKind != kEnd) {
                            V[op.storeKind == kStoreLocal ? r.frameBase + op.constant : op.constant] = v;
                            S[-1] = v;
                        }
                        WriteTags(r.T + t, tr.tags.data() + op.tagBegin, op.tagCount);
                        r.top = t + op.finalOff;
                        const int32_t result = V[t + op.finalOff];
                        if (op.end == kFallThrough) {
                            r.pc = op.next;
                            e = op.nextOp;
                            ran = op.count;
                        } else if (op.end == kJump || result == 0) {
                            r.pc = op.target;
                            e = op.targetOp;
                            ran = op.count;
                        } else if (op.end == kBranch) {
                            r.pc = op.next;
                            e = op.nextOp;
                            ran = op.count;
                        } else {
                            r.pc = op.target2;
                            e = op.target2Op;
                            ran = op.count + 1;
                        }
                        goto opDone;
                    }
                    if (op.shape == kIncrementJump) {
                        const int32_t t = r.top;
                        int32_t cell = op.variable;
                        if (op.local) {
                            cell += r.frameBase;
                            if (proven != op.function && (cell < r.frameStart || cell >= t)) goto fallback;
                        } else if (cell >= t) {
                            goto fallback;
                        }
                        const uint32_t old = static_cast<uint32_t>(r.V[cell]);
                        const uint32_t updated = (op.compare & 1) ? old - 1 : old + 1;
                        r.V[cell] = static_cast<int32_t>(updated);
                        r.V[t] = static_cast<int32_t>(op.compare < 2 ? old : updated);
                        r.T[t] = tag::Int;
                        r.pc = op.target;
                        e = op.targetOp;
                        ran = op.count;
                        goto opDone;
                    }
                    if (op.shape == kCompareConstJump) {
                        const int32_t t = r.top;
                        int32_t cell = op.variable;
                        if (t + 1 > kLastCell) goto fallback;
                        if (op.local) {
                            cell += r.frameBase;
                            if (proven != op.function &&
                                (cell < r.frameStart || cell >= t || r.T[cell] != tag::Int))
                                goto fallback;
                        } else if (cell >= t || r.T[cell] != tag::Int) {
                            goto fallback;
                        }
                        const int32_t a = r.V[cell], b = op.constant;
                        // op.compare: which of less, equal, greater (bits 0, 1, 2) answer 1.
                        const int order = a < b ? 0 : (a == b ? 1 : 2);
                        const bool result = (op.compare >> order) & 1;
                        r.V[t] = result ? 1 : 0;
                        r.V[t + 1] = b;
                        r.T[t] = tag::Int;
                        r.T[t + 1] = tag::Empty;
                        if (!result) {
                            r.pc = op.target;
                            e = op.targetOp;
                            ran = op.count;
                        } else if (op.end == kBranchOrJump) {
                            r.pc = op.target2;
                            e = op.target2Op;
                            ran = op.count + 1;
                        } else {
                            r.pc = op.next;
                            e = op.nextOp;
                            ran = op.count;
                        }
                        goto opDone;
                    }
                    {
                        // The operation, inline: any failed guard goes to the fallback.
                        int32_t* const V = r.V;
                        uint8_t* const T = r.T;
                        const int32_t t = r.top;
                        if (t + op.maxOff > kLastCell || op.maxGlobal >= t) [[unlikely]]
                            goto fallback;
                        const Guard* g = tr.guards.data() + op.guardBegin;
                        int k = 0;
                        if (proven == op.function) {
                            k = op.localGuardCount;
                        } else if (op.needsProof) {
                            goto fallback;
                        }
                        if (!GuardsHold(g + k, g + op.guardCount, T, r.frameBase, r.frameStart, t))
                            goto fallback;
                        if (!RunSteps(tr.micro.data() + op.microBegin, V, T, t, r.frameBase, r.context))
                            goto fallback;
                        int32_t* const S = V + t;
                        WriteTags(T + t, tr.tags.data() + op.tagBegin, op.tagCount);
                        r.top = t + op.finalOff;
                        // The next pc: the end's branches are plain conditions.
                        if (op.end == kFallThrough) {
                            r.pc = op.next;
                            e = op.nextOp;
                            ran = op.count;
                        } else if (op.end == kJump || S[op.finalOff] == 0) {
                            r.pc = op.target;
                            e = op.targetOp;
                            ran = op.count;
                        } else if (op.end == kBranch) {
                            r.pc = op.next;
                            e = op.nextOp;
                            ran = op.count;
                        } else {
                            r.pc = op.target2;
                            e = op.target2Op;
                            ran = op.count + 1;
                        }
                    }
                opDone:
                    r.budget -= ran;
                    ranHere += static_cast<uint64_t>(ran);
                    continue;
                }
            }
        }
    fallback:
        translatedInstructions += ranHere;
        ranHere = 0;
        const int result = RunBytesUntil(r, entry);
        if (result != kGoOn) return result;
        e = r.pc < r.size ? entry[r.pc] : -1;
        proven = ProvenFunction(tr, r);
    }
}

void DiscardTranslation(int contextIndex) { translations[contextIndex].reset(); }

void ResetFastPathForTesting() {
    for (auto& translation : translations) translation.reset();
    translatedInstructions = 0;
    translationHook = nullptr;
}

uint64_t TranslatedInstructionsForTesting() { return translatedInstructions; }
size_t LastTranslationBytes() { return lastTranslationBytes; }
void fast::SetTranslationHookForTesting(TranslationHook hook) { translationHook = hook; }
