// The translated fast path.
//
// A code image is swept once from offset 0 (its first slice), instruction by
// instruction. At each instruction that starts with a constant load, the
// translator simulates the operand stack through the straight run of simple
// instructions that follows (constants, scalar variable and element reads,
// PUSH, the arithmetic and comparison operators, ++ and --, stores with
// their conversion, ClearStack, IFGOTO and GOTO) and records one operation:
// typed micro-steps on cells at fixed offsets from the top slot, the guards
// under which they equal the single instructions (declared tags of the
// variables, bounds, no variable among the stack cells it uses), the tags it
// leaves and its resolved jumps. Values are written to the same cells in the
// same order as the instructions write them, so leftovers are identical;
// tags are written once at the end.
//
// At run time an operation runs when the budget covers all of its
// instructions and its guards hold; otherwise (or when an element guard
// fails on the way, before anything outside the stack cells was written)
// the byte interpreter runs the next instruction instead.
#include "FastPath.h"

#include <cstring>
#include <memory>
#include <vector>

#include "machine/Opcodes.h"

namespace {

// Micro-steps. `off` is a slot offset from the top slot at the operation's
// start; `a` a constant, a global cell or a local index.
enum MicroKind : uint8_t {
  kConst,
  kLoadGlobal,
  kLoadLocal,
  kLoadElement,   // a: the tag the element must have
  kAddII, kSubII, kMulII, kDivII,
  kAddIF, kSubIF, kMulIF, kDivIF,
  kAddFF, kSubFF, kMulFF, kDivFF,
  kAddFI, kSubFI, kMulFI, kDivFI,
  kMod,
  kLtII, kGtII, kNeII, kEqII, kLeII, kGeII,
  kLtN, kGtN, kNeN, kEqN, kLeN, kGeN,  // as numbers; aux: left tag << 4 | right tag kind
  kIntToFloat,
  kFloatToInt,
  kStoreGlobal,
  kStoreLocal,
  kStoreElement,  // a: the tag the element must have
  kIncGlobal,     // aux: 0 post++, 1 post--, 2 ++pre, 3 --pre
  kIncLocal,
};

struct Micro {
  uint8_t kind;
  uint8_t off;
  uint8_t aux;
  int32_t a;
};

// What a guard checks before the operation runs.
enum GuardKind : uint8_t { kGlobalTag, kLocalTag, kLocalCell };
struct Guard {
  uint8_t kind;
  uint8_t tag;
  int32_t a;  // global cell or local index
};

enum EndKind : uint8_t {
  kFallThrough,  // pc := next
  kBranch,       // IFGOTO: the result slot 0 ? target : next
  kBranchOrJump, // IFGOTO then GOTO: 0 ? target : second target (one more instruction)
  kJump,         // GOTO: pc := target
};

struct FastOp {
  uint8_t end;
  uint8_t maxOff;     // highest slot offset used
  uint8_t finalOff;   // slot offset of the top slot afterwards
  uint16_t count;     // instructions covered (kBranchOrJump: without the GOTO)
  uint16_t microCount;
  uint16_t guardCount;
  int32_t maxGlobal;  // highest global cell used, -1 when none
  uint32_t next;
  uint32_t target;
  uint32_t target2;
  uint32_t microBegin;
  uint32_t guardBegin;
  uint32_t tagBegin;  // tags of offsets 0..maxOff afterwards
};

struct Translation {
  const uint8_t* code = nullptr;
  uint32_t size = 0;
  std::vector<int32_t> entry;  // per code offset: operation index, or -1
  std::vector<FastOp> ops;
  std::vector<Micro> micro;
  std::vector<Guard> guards;
  std::vector<uint8_t> tags;
};

std::unique_ptr<Translation> translations[kContextCount];
uint64_t translatedInstructions = 0;
bool translationFlawed = false;

constexpr int kMaxOffset = 60;   // deepest stack an operation may use
constexpr int kMaxCount = 2000;  // instructions one operation may cover

// Bytes of the instruction at `pc` (opcode and operand), 0 when it runs past
// the image.
uint32_t InstructionLength(const uint8_t* code, uint32_t size, uint32_t pc) {
  uint32_t operand = 0;
  switch (OperandOfOpcode(code[pc])) {
    case OperandKind::None: operand = 0; break;
    case OperandKind::Int8: operand = 1; break;
    case OperandKind::Int16: operand = 2; break;
    case OperandKind::Int32:
    case OperandKind::Float32:
    case OperandKind::Offset32: operand = 4; break;
    case OperandKind::Text: {
      const void* nul = std::memchr(code + pc + 1, 0, size - pc - 1);
      if (nul == nullptr) return 0;
      operand = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (code + pc + 1)) + 1;
      break;
    }
  }
  if (static_cast<uint64_t>(pc) + 1 + operand > size) return 0;
  return 1 + operand;
}

int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool IsScalar(uint8_t t) { return t == tag::Int || t == tag::Float; }

// The translator's view of one slot of the simulated stack.
struct SlotInfo {
  uint8_t tag = tag::Empty;
  bool constant = false;  // holds a constant index written by a load
  int32_t value = 0;
  bool element = false;   // an element index: a constant base plus an index
  uint8_t elementTag = 0; // the base variable's declared tag
};

class Translator {
 public:
  Translator(Translation& t, const uint8_t* globals, uint32_t globalCount)
      : t_(t), code_(t.code), size_(t.size), globals_(globals), globalCount_(globalCount) {}

  void SetFrame(const uint8_t* letters, uint32_t count) {
    frame_ = letters;
    frameCount_ = count;
  }

  // Tries one operation at `pc`; answers whether one was made.
  bool TranslateAt(uint32_t pc) {
    const size_t microStart = t_.micro.size(), guardStart = t_.guards.size();
    FastOp op{};
    op.maxGlobal = -1;
    op.microBegin = static_cast<uint32_t>(microStart);
    op.guardBegin = static_cast<uint32_t>(guardStart);
    SlotInfo slots[kMaxOffset + 2];
    int off = 0;
    int maxOff = 0;
    int count = 0;
    bool wroteVariable = false;
    uint32_t p = pc;
    uint32_t endPc = pc;    // after the last instruction taken
    int endCount = 0;
    int endOff = 0;
    int endMax = 0;
    size_t endMicro = microStart, endGuard = guardStart;
    SlotInfo endSlots[kMaxOffset + 2];
    uint8_t end = kFallThrough;
    // Marks the state after the instruction just simulated as a place the
    // operation may end.
    auto boundary = [&]() {
      endPc = p;
      endCount = count;
      endOff = off;
      endMax = maxOff;
      endMicro = t_.micro.size();
      endGuard = t_.guards.size();
      for (int k = 0; k <= maxOff; ++k) endSlots[k] = slots[k];
    };
    auto emit = [&](uint8_t kind, int o, int32_t a, uint8_t aux = 0) {
      t_.micro.push_back(Micro{kind, static_cast<uint8_t>(o), aux, a});
    };
    auto globalDeclared = [&](int32_t cell) -> uint8_t {
      return cell >= 0 && static_cast<uint32_t>(cell) < globalCount_ ? globals_[cell] : 0;
    };
    auto localDeclared = [&](int32_t k) -> uint8_t {
      if (frame_ == nullptr || k >= 0 || -static_cast<int64_t>(k) > frameCount_) return 0;
      return frame_[frameCount_ + k];
    };
    auto useGlobal = [&](int32_t cell) {
      if (cell > op.maxGlobal) op.maxGlobal = cell;
    };

    if (p >= size_) return false;
    {
      const uint8_t first = code_[p];
      if (first != op::LOADBYTE && first != op::LOADSHORT && first != op::LOAD && first != op::LOADFLOAT) return false;
    }
    bool stop = false;
    while (!stop && p < size_ && count < kMaxCount) {
      const uint8_t o = code_[p];
      const uint32_t length = InstructionLength(code_, size_, p);
      if (length == 0) break;
      SlotInfo& s = slots[off];
      switch (o) {
        case op::LOADBYTE:
        case op::LOADSHORT:
        case op::LOAD:
        case op::LOADFLOAT: {
          int32_t v;
          if (o == op::LOADBYTE) {
            v = static_cast<int8_t>(code_[p + 1]);
          } else if (o == op::LOADSHORT) {
            int16_t h;
            std::memcpy(&h, code_ + p + 1, 2);
            v = h;
          } else {
            v = ReadI32(code_ + p + 1);
          }
          emit(kConst, off, v);
          s = SlotInfo{};
          s.tag = o == op::LOADFLOAT ? tag::Float : tag::Int;
          s.constant = o != op::LOADFLOAT;
          s.value = v;
          break;
        }
        case op::LoadGlobal: {
          if (s.constant) {
            const uint8_t declared = globalDeclared(s.value);
            if (!IsScalar(declared)) goto done;
            emit(kLoadGlobal, off, s.value);
            t_.guards.push_back(Guard{kGlobalTag, declared, s.value});
            useGlobal(s.value);
            s = SlotInfo{};
            s.tag = declared;
          } else if (s.element && !wroteVariable) {
            const uint8_t elementTag = s.elementTag;
            emit(kLoadElement, off, elementTag);
            s = SlotInfo{};
            s.tag = elementTag;
          } else {
            goto done;
          }
          break;
        }
        case op::LoadLocal: {
          if (!s.constant) goto done;
          const uint8_t declared = localDeclared(s.value);
          if (!IsScalar(declared)) goto done;
          emit(kLoadLocal, off, s.value);
          t_.guards.push_back(Guard{kLocalTag, declared, s.value});
          s = SlotInfo{};
          s.tag = declared;
          break;
        }
        case op::PUSH:
          if (!IsScalar(s.tag) || off + 1 > kMaxOffset) goto done;
          off += 1;
          slots[off] = SlotInfo{};
          if (off > maxOff) maxOff = off;
          break;
        case op::Add:
        case op::Sub:
        case op::Mul:
        case op::Div:
        case op::Mod:
        case op::Lt:
        case op::Gt:
        case op::Ne:
        case op::Eq:
        case op::Le:
        case op::Ge: {
          if (off < 1) goto done;
          SlotInfo& l = slots[off - 1];
          const SlotInfo& rr = slots[off];
          if (!IsScalar(l.tag) || !IsScalar(rr.tag)) goto done;
          const bool li = l.tag == tag::Int, ri = rr.tag == tag::Int;
          SlotInfo result{};
          if (o == op::Mod) {
            emit(kMod, off - 1, 0);
            result.tag = l.tag;
          } else if (o >= op::Add && o <= op::Div) {
            const int k = o - op::Add;
            const uint8_t base = li ? (ri ? kAddII : kAddIF) : (ri ? kAddFI : kAddFF);
            emit(static_cast<uint8_t>(base + k), off - 1, 0);
            result.tag = l.tag;
            // base + index: an element's cell (read by the LoadGlobal after it).
            if (o == op::Add && l.constant && li && l.value >= 0) {
              const uint8_t declared = globalDeclared(l.value);
              if (IsScalar(declared)) {
                result.element = true;
                result.elementTag = declared;
              }
            }
          } else {
            static const uint8_t kOrder[] = {op::Lt, op::Gt, op::Ne, op::Eq, op::Le, op::Ge};
            int k = 0;
            while (kOrder[k] != o) ++k;
            if (li && ri) {
              emit(static_cast<uint8_t>(kLtII + k), off - 1, 0);
            } else {
              emit(static_cast<uint8_t>(kLtN + k), off - 1, 0, static_cast<uint8_t>((li ? 1 : 0) | (ri ? 2 : 0)));
            }
            result.tag = tag::Int;
          }
          off -= 1;
          slots[off] = result;
          break;
        }
        case op::StoreGlobal:
        case op::StoreLocal: {
          if (off < 1 || !IsScalar(s.tag)) goto done;
          const SlotInfo& index = slots[off - 1];
          uint8_t declared;
          uint8_t kind;
          int32_t a;
          if (o == op::StoreLocal) {
            if (!index.constant) goto done;
            declared = localDeclared(index.value);
            kind = kStoreLocal;
            a = index.value;
            if (IsScalar(declared)) t_.guards.push_back(Guard{kLocalTag, declared, a});
          } else if (index.constant) {
            declared = globalDeclared(index.value);
            kind = kStoreGlobal;
            a = index.value;
            if (IsScalar(declared)) {
              t_.guards.push_back(Guard{kGlobalTag, declared, a});
              useGlobal(a);
            }
          } else if (index.element && !wroteVariable) {
            declared = index.elementTag;
            kind = kStoreElement;
            a = declared;
          } else {
            goto done;
          }
          if (!IsScalar(declared)) goto done;
          if (s.tag != declared) emit(declared == tag::Float ? kIntToFloat : kFloatToInt, off, 0);
          emit(kind, off, a);
          wroteVariable = true;
          off -= 1;
          slots[off] = SlotInfo{};
          slots[off].tag = declared;
          break;
        }
        case op::ClearStack:
          if (!IsScalar(s.tag)) goto done;
          s = SlotInfo{};
          p += length;
          count += 1;
          boundary();
          stop = true;  // a statement ends here
          continue;
        case op::PostInc:
        case op::PostDec:
        case op::PreInc:
        case op::PreDec: {
          if (!s.constant) goto done;
          const uint8_t aux = o == op::PostInc ? 0 : o == op::PostDec ? 1 : o == op::PreInc ? 2 : 3;
          if (s.value >= 0) {
            if (s.value > kLastCell) goto done;
            emit(kIncGlobal, off, s.value, aux);
            useGlobal(s.value);
          } else {
            emit(kIncLocal, off, s.value, aux);
            t_.guards.push_back(Guard{kLocalCell, 0, s.value});
          }
          wroteVariable = true;
          s = SlotInfo{};
          s.tag = tag::Int;
          break;
        }
        case op::IFGOTO:
        case op::GOTO: {
          const int64_t target = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
          if (target < 0 || target >= size_) goto done;
          if (o == op::GOTO) {
            p += length;
            count += 1;
            boundary();
            end = kJump;
            op.target = static_cast<uint32_t>(target);
            stop = true;
            continue;
          }
          p += length;
          count += 1;
          boundary();
          end = kBranch;
          op.target = static_cast<uint32_t>(target);
          // A GOTO right after: either way the operation ends with a jump.
          if (p < size_ && code_[p] == op::GOTO && InstructionLength(code_, size_, p) == 5) {
            const int64_t second = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
            if (second >= 0 && second < size_) {
              end = kBranchOrJump;
              op.target2 = static_cast<uint32_t>(second);
            }
          }
          stop = true;
          continue;
        }
        default:
          goto done;
      }
      p += length;
      count += 1;
      boundary();
      continue;
    done:
      break;
    }
    if (endCount < 2) {
      // Nothing worth an operation: leave it to the interpreter.
      t_.micro.resize(microStart);
      t_.guards.resize(guardStart);
      return false;
    }
    t_.micro.resize(endMicro);
    t_.guards.resize(endGuard);
    if (end == kFallThrough) op.target = 0;
    op.end = end;
    op.next = endPc;
    op.count = static_cast<uint16_t>(endCount);
    op.finalOff = static_cast<uint8_t>(endOff);
    // Every offset up to the highest one reached was opened by a PUSH; those
    // above the final top were emptied again.
    const int touched = endMax;
    op.maxOff = static_cast<uint8_t>(touched);
    op.microCount = static_cast<uint16_t>(endMicro - microStart);
    op.guardCount = static_cast<uint16_t>(endGuard - guardStart);
    op.tagBegin = static_cast<uint32_t>(t_.tags.size());
    for (int k = 0; k <= touched; ++k) t_.tags.push_back(k <= endOff ? endSlots[k].tag : tag::Empty);
    t_.entry[pc] = static_cast<int32_t>(t_.ops.size());
    t_.ops.push_back(op);
    return true;
  }

 private:
  Translation& t_;
  const uint8_t* code_;
  uint32_t size_;
  const uint8_t* globals_;
  uint32_t globalCount_;
  const uint8_t* frame_ = nullptr;
  uint32_t frameCount_ = 0;
};

void Translate(Translation& t) {
  t.entry.assign(t.size, -1);
  const uint8_t* globals = nullptr;
  uint32_t globalCount = 0;
  if (t.size > 0 && t.code[0] == op::MkStack) {
    const uint32_t length = InstructionLength(t.code, t.size, 0);
    if (length > 0) {
      globals = t.code + 1;
      globalCount = length - 2;
    }
  }
  Translator translator(t, globals, globalCount);
  uint32_t pc = 0;
  while (pc < t.size) {
    const uint8_t o = t.code[pc];
    const uint32_t length = InstructionLength(t.code, t.size, pc);
    if (length == 0) break;
    if (o == op::MkLocStack) translator.SetFrame(t.code + pc + 1, length - 2);
    translator.TranslateAt(pc);
    pc += length;
  }
}

#define ZERVA_INLINE inline __attribute__((always_inline))

ZERVA_INLINE int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

ZERVA_INLINE int32_t DivInt(int32_t l, int32_t r) {
  if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
  return l / r;
}

ZERVA_INLINE double AsNumber(int32_t cell, bool isInt) {
  return isInt ? static_cast<double>(cell) : static_cast<double>(CellFloat(cell));
}

// Runs one operation; answers the instructions it ran, 0 when it did not run
// (the state is then as before it, apart from stack cells the byte
// interpreter writes again before it reads them).
ZERVA_INLINE int Execute(const Translation& tr, const FastOp& op, Regs& r) {
  int32_t* const V = r.V;
  uint8_t* const T = r.T;
  const int32_t t = r.top;
  if (t + op.maxOff > kLastCell || op.maxGlobal >= t) return 0;
  const Guard* g = tr.guards.data() + op.guardBegin;
  for (int k = 0; k < op.guardCount; ++k) {
    switch (g[k].kind) {
      case kGlobalTag:
        if (T[g[k].a] != g[k].tag) return 0;
        break;
      case kLocalTag: {
        const int32_t cell = r.frameBase + g[k].a;
        if (cell < r.frameStart || cell >= t || T[cell] != g[k].tag) return 0;
        break;
      }
      default: {
        const int32_t cell = r.frameBase + g[k].a;
        if (cell < r.frameStart || cell >= t) return 0;
        break;
      }
    }
  }
  int32_t* const S = V + t;  // the stack cells of the operation
  const Micro* m = tr.micro.data() + op.microBegin;
  const Micro* const mEnd = m + op.microCount;
  for (; m != mEnd; ++m) {
    int32_t* const x = S + m->off;
    switch (m->kind) {
      case kConst:
        if (translationFlawed && m->off > 0 && m + 1 != mEnd && m[1].kind == kAddII && m[1].off + 1 == m->off) {
          // The flaw tests look for: the constant added without being left in its cell.
          x[-1] = Wrap(static_cast<uint32_t>(x[-1]) + static_cast<uint32_t>(m->a));
          ++m;
          break;
        }
        x[0] = m->a;
        break;
      case kLoadGlobal: x[0] = V[m->a]; break;
      case kLoadLocal: x[0] = V[r.frameBase + m->a]; break;
      case kLoadElement: {
        const int32_t cell = x[0];
        if (cell < 0 || cell >= t || T[cell] != m->a) return 0;
        x[0] = V[cell];
        break;
      }
      case kAddII: x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(x[1])); break;
      case kSubII: x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(x[1])); break;
      case kMulII: x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(x[1])); break;
      case kDivII: x[0] = DivInt(x[0], x[1]); break;
      case kAddIF: x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))); break;
      case kSubIF: x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))); break;
      case kMulIF: x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))); break;
      case kDivIF: x[0] = DivInt(x[0], TruncateToInt(CellFloat(x[1]))); break;
      case kAddFF: x[0] = FloatCell(CellFloat(x[0]) + CellFloat(x[1])); break;
      case kSubFF: x[0] = FloatCell(CellFloat(x[0]) - CellFloat(x[1])); break;
      case kMulFF: x[0] = FloatCell(CellFloat(x[0]) * CellFloat(x[1])); break;
      case kDivFF: x[0] = FloatCell(CellFloat(x[0]) / CellFloat(x[1])); break;
      case kAddFI: x[0] = FloatCell(CellFloat(x[0]) + static_cast<float>(x[1])); break;
      case kSubFI: x[0] = FloatCell(CellFloat(x[0]) - static_cast<float>(x[1])); break;
      case kMulFI: x[0] = FloatCell(CellFloat(x[0]) * static_cast<float>(x[1])); break;
      case kDivFI: x[0] = FloatCell(CellFloat(x[0]) / static_cast<float>(x[1])); break;
      case kMod: x[0] = IntMod(x[0], x[1]); break;
      case kLtII: x[0] = x[0] < x[1]; break;
      case kGtII: x[0] = x[0] > x[1]; break;
      case kNeII: x[0] = x[0] != x[1]; break;
      case kEqII: x[0] = x[0] == x[1]; break;
      case kLeII: x[0] = x[0] <= x[1]; break;
      case kGeII: x[0] = x[0] >= x[1]; break;
      case kLtN:
      case kGtN:
      case kNeN:
      case kEqN:
      case kLeN:
      case kGeN: {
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
        break;
      }
      case kIntToFloat: x[0] = FloatCell(static_cast<float>(x[0])); break;
      case kFloatToInt: x[0] = TruncateToInt(CellFloat(x[0])); break;
      case kStoreGlobal:
        V[m->a] = x[0];
        x[-1] = x[0];
        break;
      case kStoreLocal:
        V[r.frameBase + m->a] = x[0];
        x[-1] = x[0];
        break;
      case kStoreElement: {
        const int32_t cell = x[-1];
        if (cell < 0 || cell >= t || T[cell] != m->a) return 0;
        V[cell] = x[0];
        x[-1] = x[0];
        break;
      }
      case kIncGlobal:
      case kIncLocal: {
        const int32_t cell = m->kind == kIncGlobal ? m->a : r.frameBase + m->a;
        const uint32_t old = static_cast<uint32_t>(V[cell]);
        const uint32_t updated = (m->aux & 1) ? old - 1 : old + 1;
        V[cell] = static_cast<int32_t>(updated);
        x[0] = static_cast<int32_t>(m->aux < 2 ? old : updated);
        break;
      }
    }
  }
  const uint8_t* tags = tr.tags.data() + op.tagBegin;
  std::memcpy(T + t, tags, static_cast<size_t>(op.maxOff) + 1);
  r.top = t + op.finalOff;
  switch (op.end) {
    case kFallThrough:
      r.pc = op.next;
      return op.count;
    case kJump:
      r.pc = op.target;
      return op.count;
    case kBranch:
      r.pc = S[op.finalOff] == 0 ? op.target : op.next;
      return op.count;
    default:
      if (S[op.finalOff] == 0) {
        r.pc = op.target;
        return op.count;
      }
      r.pc = op.target2;
      return op.count + 1;
  }
}

}  // namespace

int RunTranslated(Regs& r, int contextIndex) {
  std::unique_ptr<Translation>& slot = translations[contextIndex];
  if (!slot || slot->code != r.code || slot->size != r.size) {
    slot = std::make_unique<Translation>();
    slot->code = r.code;
    slot->size = r.size;
    Translate(*slot);
  }
  const Translation& tr = *slot;
  const int32_t* const entry = tr.entry.data();
  const FastOp* const ops = tr.ops.data();
  for (;;) {
    if (r.pc < r.size) {
      const int32_t e = entry[r.pc];
      if (e >= 0) {
        const FastOp& op = ops[e];
        if (op.count + 1 <= r.budget) {
          const int ran = Execute(tr, op, r);
          if (ran > 0) {
            r.budget -= ran;
            translatedInstructions += static_cast<uint64_t>(ran);
            continue;
          }
        }
      }
    }
    if (--r.budget < 0) [[unlikely]] {
      SaveRegs(r);
      return 1;
    }
    const int result = Step(r);
    if (result != kGoOn) return result;
  }
}

void DiscardTranslation(int contextIndex) { translations[contextIndex].reset(); }

void ResetFastPathForTesting() {
  for (auto& translation : translations) translation.reset();
  translatedInstructions = 0;
  translationFlawed = false;
}

uint64_t TranslatedInstructionsForTesting() { return translatedInstructions; }
void SetTranslationFlawForTesting(bool flawed) {
  translationFlawed = flawed;
}
