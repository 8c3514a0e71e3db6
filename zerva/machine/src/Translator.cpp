// The translator of the fast path.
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
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Operations.h"
#include "Translation.h"
#include "machine/Opcodes.h"

namespace fast {
namespace {

constexpr int kMaxOffset = 60;   // deepest stack an operation may use
constexpr int kMaxCount = 2000;  // instructions one operation may cover

// Bytes of the instruction at `pc` (opcode and operand), 0 when it runs past
// the image.
uint32_t InstructionLength(const uint8_t* code, uint32_t size, uint32_t pc) {
    return DecodeInstruction(code, size, pc).length;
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
    bool element = false;    // an element index: a constant base plus an index
    uint8_t elementTag = 0;  // the base variable's declared tag
};

class Translator {
public:
    Translator(Translation& t, const uint8_t* globals, uint32_t globalCount)
        : t_(t), code_(t.code), size_(t.size), globals_(globals), globalCount_(globalCount) {}

    void SetFrame(const uint8_t* letters, uint32_t count, int32_t function) {
        frame_ = letters;
        frameCount_ = count;
        function_ = function;
    }

    // Tries one operation at `pc`; answers whether one was made.
    bool TranslateAt(uint32_t pc) {
        const size_t microStart = t_.micro.size(), guardStart = t_.guards.size();
        FastOp op{};
        op.maxGlobal = -1;
        op.function = static_cast<int16_t>(function_);
        op.microBegin = static_cast<uint32_t>(microStart);
        op.guardBegin = static_cast<uint32_t>(guardStart);
        SlotInfo slots[kMaxOffset + 2];
        int off = 0;
        int maxOff = 0;
        int count = 0;
        bool wroteVariable = false;
        uint32_t p = pc;
        uint32_t endPc = pc;  // after the last instruction taken
        int endCount = 0;
        int endOff = 0;
        int endMax = 0;
        size_t endMicro = microStart, endGuard = guardStart;
        SlotInfo endSlots[kMaxOffset + 2];
        // The tag of every stack cell as the single instructions leave it
        // (kUnknownTag: not written by the operation).
        constexpr uint8_t kUnknownTag = 0xFF;
        uint8_t cellTag[kMaxOffset + 4];
        uint8_t endCellTags[kMaxOffset + 4];
        std::memset(cellTag, kUnknownTag, sizeof cellTag);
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
            std::memcpy(endCellTags, cellTag, sizeof cellTag);
        };
        auto reach = [&](int cell) {
            if (cell > maxOff) maxOff = cell;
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
        // A vector stored into its variable stays as the statement's value, one
        // cell lower (where the address was).
        auto leaveStoredVector = [&] {
            wroteVariable = true;
            cellTag[off - 1] = tag::VectorX;
            cellTag[off] = tag::VectorY;
            cellTag[off + 1] = tag::VectorZ;
            cellTag[off + 2] = tag::Empty;
            off -= 1;
            slots[off] = SlotInfo{};
            slots[off].tag = tag::VectorX;
        };

        if (p >= size_) return false;
        {
            const uint8_t first = code_[p];
            if (first == op::GOTO && InstructionLength(code_, size_, p) == 5) {
                // A jump alone: no stack cell, no tag.
                const int64_t target = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
                if (target < 0 || target >= size_) return false;
                op.shape = kJumpOnly;
                op.end = kJump;
                op.target = static_cast<uint32_t>(target);
                op.next = p + 5;
                op.count = 1;
                op.tagCount = 0;
                op.tagBegin = static_cast<uint32_t>(t_.tags.size());
                t_.micro.push_back(Micro{kEnd, 0, 0, 0});
                t_.entry[pc] = static_cast<int32_t>(t_.ops.size());
                t_.ops.push_back(op);
                return true;
            }
            if (first != op::LOADBYTE && first != op::LOADSHORT && first != op::LOAD &&
                first != op::LOADFLOAT && first != op::MarkFrame)
                return false;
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
                    cellTag[off] = s.tag;
                    s.constant = o != op::LOADFLOAT;
                    s.value = v;
                    break;
                }
                case op::LoadGlobal: {
                    if (s.constant) {
                        const uint8_t declared = globalDeclared(s.value);
                        if (declared == tag::VectorX) {
                            // A vector: its three cells into the slot's three.
                            if (off + 2 > kMaxOffset || s.value + 2 > kLastCell) goto done;
                            emit(kLoadGlobalVector, off, s.value);
                            t_.guards.push_back(Guard{kGlobalTag, declared, s.value});
                            useGlobal(s.value + 2);
                            s = SlotInfo{};
                            s.tag = tag::VectorX;
                            cellTag[off] = tag::VectorX;
                            cellTag[off + 1] = tag::VectorY;
                            cellTag[off + 2] = tag::VectorZ;
                            reach(off + 2);
                            break;
                        }
                        // (A function's slot too: its code offset for the CALL after it.)
                        if (!IsScalar(declared) && declared != tag::Function) goto done;
                        emit(kLoadGlobal, off, s.value);
                        t_.guards.push_back(Guard{kGlobalTag, declared, s.value});
                        useGlobal(s.value);
                        s = SlotInfo{};
                        s.tag = declared;
                        cellTag[off] = declared;
                    } else if (s.element && !wroteVariable) {
                        const uint8_t elementTag = s.elementTag;
                        emit(kLoadElement, off, elementTag);
                        s = SlotInfo{};
                        s.tag = elementTag;
                        cellTag[off] = elementTag;
                    } else {
                        goto done;
                    }
                    break;
                }
                case op::LoadLocal: {
                    if (!s.constant) goto done;
                    const uint8_t declared = localDeclared(s.value);
                    if (declared == tag::VectorX && s.value <= -3 && off + 2 <= kMaxOffset) {
                        // A vector local (its three cells inside the frame): into the slot's three.
                        emit(kLoadLocalVector, off, s.value);
                        op.needsProof = 1;
                        s = SlotInfo{};
                        s.tag = tag::VectorX;
                        cellTag[off] = tag::VectorX;
                        cellTag[off + 1] = tag::VectorY;
                        cellTag[off + 2] = tag::VectorZ;
                        reach(off + 2);
                        break;
                    }
                    if (!IsScalar(declared)) goto done;
                    emit(kLoadLocal, off, s.value);
                    t_.guards.push_back(Guard{kLocalTag, declared, s.value});
                    s = SlotInfo{};
                    s.tag = declared;
                    cellTag[off] = declared;
                    break;
                }
                case op::X2f:
                case op::X2i:
                case op::X2m: {
                    // Scalars only; nothing to do when the tag is already the target's.
                    if (!IsScalar(s.tag)) goto done;
                    const uint8_t target = o == op::X2f ? tag::Float : tag::Int;
                    if (s.tag != target) {
                        emit(target == tag::Float ? kIntToFloat : kFloatToInt, off, 0);
                        s = SlotInfo{};
                        s.tag = target;
                        cellTag[off] = target;
                    }
                    break;
                }
                case op::Sin:
                case op::Cos:
                case op::Tan:
                case op::Asin:
                case op::Acos:
                case op::Atan:
                case op::Sqrt:
                    // Of a number (converted to a float first): a float.
                    if (!IsScalar(s.tag)) goto done;
                    emit(kMath, off, o, s.tag == tag::Int ? 1 : 0);
                    s = SlotInfo{};
                    s.tag = tag::Float;
                    cellTag[off] = tag::Float;
                    break;
                case op::MarkFrame:
                    // A mark cannot be taken back: nothing after it may fail.
                    if (wroteVariable) goto done;
                    emit(kMarkFrame, off, 0);
                    wroteVariable = true;
                    break;
                case op::PUSH: {
                    const int step = IsScalar(s.tag) ? 1 : s.tag == tag::VectorX ? 3 : 0;
                    if (step == 0 || off + step > kMaxOffset) goto done;
                    off += step;
                    slots[off] = SlotInfo{};
                    cellTag[off] = tag::Empty;
                    reach(off);
                    break;
                }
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
                    if (off < 1 || cellTag[off - 1] == kUnknownTag) goto done;
                    if (cellTag[off - 1] == tag::VectorZ || slots[off].tag == tag::VectorX) {
                        // Vectors: add, sub, mul and div only.
                        if (o < op::Add || o > op::Div) goto done;
                        const int left = cellTag[off - 1] == tag::VectorZ ? off - 3 : off - 1;
                        if (left < 0) goto done;
                        const uint8_t lt = slots[left].tag, rt = slots[off].tag;
                        const int k = o - op::Add;
                        if (lt == tag::VectorX) {
                            if (cellTag[left] != tag::VectorX || left + 3 != off) goto done;
                            if (rt == tag::VectorX) {
                                emit(static_cast<uint8_t>(kAddVV + k), left, 0);
                            } else if (rt == tag::Float) {
                                emit(static_cast<uint8_t>(kAddVF + k), left, 0);
                            } else if (rt != tag::Int) {
                                goto done;
                            }
                        } else if (!IsScalar(lt) || rt != tag::VectorX) {
                            goto done;
                        }
                        // The right operand's slot empties; the left one holds the result.
                        cellTag[off] = tag::Empty;
                        if (rt == tag::VectorX) {
                            cellTag[off + 1] = tag::Empty;
                            cellTag[off + 2] = tag::Empty;
                        }
                        const SlotInfo result{lt, false, 0, false, 0};
                        off = left;
                        slots[off] = result;
                        break;
                    }
                    SlotInfo& l = slots[off - 1];
                    const SlotInfo& rr = slots[off];
                    if (!IsScalar(l.tag) || !IsScalar(rr.tag) || cellTag[off - 1] != l.tag ||
                        cellTag[off] != rr.tag)
                        goto done;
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
                            emit(static_cast<uint8_t>(kLtN + k), off - 1, 0,
                                 static_cast<uint8_t>((li ? 1 : 0) | (ri ? 2 : 0)));
                        }
                        result.tag = tag::Int;
                    }
                    cellTag[off] = tag::Empty;
                    off -= 1;
                    slots[off] = result;
                    cellTag[off] = result.tag;
                    break;
                }
                case op::StoreGlobal:
                case op::StoreLocal: {
                    if (o == op::StoreGlobal && off >= 1 && s.tag == tag::VectorX &&
                        slots[off - 1].constant) {
                        // A vector into a vector global: stored, then moved down one cell.
                        const int32_t cell = slots[off - 1].value;
                        if (cell < 0 || cell + 2 > kLastCell || globalDeclared(cell) != tag::VectorX)
                            goto done;
                        t_.guards.push_back(Guard{kGlobalTag, tag::VectorX, cell});
                        useGlobal(cell + 2);
                        emit(kStoreGlobalVector, off, cell);
                        leaveStoredVector();
                        break;
                    }
                    if (o == op::StoreLocal && off >= 1 && s.tag == tag::VectorX && slots[off - 1].constant) {
                        // A vector into a vector local: stored, then moved down one cell.
                        const int32_t k = slots[off - 1].value;
                        if (k > -3 || localDeclared(k) != tag::VectorX) goto done;
                        op.needsProof = 1;
                        emit(kStoreLocalVector, off, k);
                        leaveStoredVector();
                        break;
                    }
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
                    cellTag[off] = tag::Empty;
                    off -= 1;
                    slots[off] = SlotInfo{};
                    slots[off].tag = declared;
                    cellTag[off] = declared;
                    break;
                }
                case op::ClearStack:
                    if (s.tag == tag::VectorX) {
                        cellTag[off + 1] = tag::Empty;
                        cellTag[off + 2] = tag::Empty;
                    } else if (!IsScalar(s.tag)) {
                        goto done;
                    }
                    cellTag[off] = tag::Empty;
                    s = SlotInfo{};
                    p += length;
                    count += 1;
                    boundary();
                    stop = true;  // a statement ends here
                    // A GOTO right after (the end of a branch or a loop body) joins it.
                    if (p < size_ && code_[p] == op::GOTO && InstructionLength(code_, size_, p) == 5) {
                        const int64_t target = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
                        if (target >= 0 && target < size_) {
                            p += 5;
                            count += 1;
                            boundary();
                            end = kJump;
                            op.target = static_cast<uint32_t>(target);
                        }
                    }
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
                        // Only a local of the frame (a proven frame then needs no check).
                        if (localDeclared(s.value) == 0) goto done;
                        emit(kIncLocal, off, s.value, aux);
                        t_.guards.push_back(Guard{kLocalCell, 0, s.value});
                    }
                    wroteVariable = true;
                    s = SlotInfo{};
                    s.tag = tag::Int;
                    cellTag[off] = tag::Int;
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
                default: goto done;
            }
            p += length;
            count += 1;
            boundary();
            continue;
        done:
            break;
        }
        // A few instructions that stop short of a statement's end save less
        // than the operation costs.
        const bool wholeStatement = end != kFallThrough || (endPc > pc && code_[endPc - 1] == op::ClearStack);
        if (endCount < 2 || (!wholeStatement && endCount < 6)) {
            // Nothing worth an operation: leave it to the interpreter.
            t_.micro.resize(microStart);
            t_.guards.resize(guardStart);
            return false;
        }
        t_.micro.resize(endMicro);
        t_.guards.resize(endGuard);
        RemoveDeadStores(microStart);
        JoinConstants(microStart);
        endMicro = t_.micro.size();
        if (end == kFallThrough) op.target = 0;
        op.end = end;
        op.next = endPc;
        op.count = static_cast<uint16_t>(endCount);
        op.finalOff = static_cast<uint8_t>(endOff);
        // Every offset up to the highest one reached was opened by a PUSH; those
        // above the final top were emptied again.
        const int touched = endMax;
        op.maxOff = static_cast<uint8_t>(touched);
        op.tagCount = static_cast<uint8_t>(touched + 1);
        op.microCount = static_cast<uint16_t>(endMicro - microStart);
        // The same check twice (a variable read and stored) is made once.
        size_t kept = guardStart;
        for (size_t k = guardStart; k < endGuard; ++k) {
            bool seen = false;
            for (size_t j = guardStart; j < kept; ++j) {
                const Guard& a = t_.guards[j];
                const Guard& b = t_.guards[k];
                seen = seen || (a.kind == b.kind && a.tag == b.tag && a.a == b.a);
            }
            if (!seen) t_.guards[kept++] = t_.guards[k];
        }
        t_.guards.resize(kept);
        op.guardCount = static_cast<uint16_t>(kept - guardStart);
        // Local guards first: a proven frame skips them.
        const auto firstGlobal =
            std::stable_partition(t_.guards.begin() + static_cast<std::ptrdiff_t>(guardStart),
                                  t_.guards.end(), [](const Guard& g) { return g.kind != kGlobalTag; });
        op.localGuardCount =
            static_cast<uint16_t>(firstGlobal - t_.guards.begin() - static_cast<std::ptrdiff_t>(guardStart));
        op.tagBegin = static_cast<uint32_t>(t_.tags.size());
        for (int k = 0; k <= touched; ++k) {
            if (endCellTags[k] == kUnknownTag) {
                t_.micro.resize(microStart);
                t_.guards.resize(guardStart);
                t_.tags.resize(op.tagBegin);
                return false;
            }
            t_.tags.push_back(endCellTags[k]);
        }
        FindShape(op);
        t_.micro.push_back(Micro{kEnd, 0, 0, 0});
        t_.entry[pc] = static_cast<int32_t>(t_.ops.size());
        t_.ops.push_back(op);
        return true;
    }

private:
    void FindShape(FastOp& op) const {
        const Micro* m = t_.micro.data() + op.microBegin;
        if (op.microCount == 1 && op.end == kJump && op.maxOff == 0 && op.finalOff == 0 &&
            (m[0].kind == kIncGlobal || m[0].kind == kIncLocal) && m[0].off == 0 &&
            t_.tags[op.tagBegin] == tag::Int) {  // (not «i++;», whose ClearStack empties the slot)
            op.shape = kIncrementJump;
            op.local = m[0].kind == kIncLocal;
            op.variable = m[0].a;
            op.compare = m[0].aux;
            return;
        }
        if (op.microCount == 2 && (op.end == kBranch || op.end == kBranchOrJump) && op.maxOff == 1 &&
            op.finalOff == 0 && op.guardCount == 1 && t_.guards[op.guardBegin].tag == tag::Int &&
            (m[0].kind == kLoadGlobal || m[0].kind == kLoadLocal) && m[0].off == 0 && m[1].kind >= kLtIIk &&
            m[1].kind <= kGeIIk && m[1].off == 0) {
            op.shape = kCompareConstJump;
            op.local = m[0].kind == kLoadLocal;
            op.variable = m[0].a;
            op.constant = m[1].a;
            static const uint8_t kOrders[] = {1, 4, 5, 2, 3, 6};  // lt gt ne eq le ge as less/equal/greater
            op.compare = kOrders[m[1].kind - kLtIIk];
            return;
        }
        // A chain: one variable read, then operators whose right operand is a
        // constant, all on one slot, maybe stored at the end.
        if (op.microCount < 1 || op.microCount > 6) return;
        if (m[0].kind != kLoadGlobal && m[0].kind != kLoadLocal) return;
        const uint8_t o = m[0].off;
        uint16_t n = op.microCount;
        uint8_t storeKind = kEnd;
        if (n >= 2 && (m[n - 1].kind == kStoreGlobal || m[n - 1].kind == kStoreLocal) && m[n - 1].off == o &&
            o >= 1) {
            storeKind = m[n - 1].kind;
            --n;
        }
        for (uint16_t k = 1; k < n; ++k) {
            const uint8_t kind = m[k].kind;
            const bool joined = (kind >= kAddIIk && kind <= kGeIIk);
            if (!joined || m[k].off != o) return;
        }
        op.shape = kChain;
        op.chainOff = o;
        op.local = m[0].kind == kLoadLocal;
        op.variable = m[0].a;
        op.storeKind = storeKind;
        op.chainSteps = static_cast<uint8_t>(n - 1);
        op.constant = storeKind != kEnd ? m[op.microCount - 1].a : 0;
    }

    // A constant index whose cell is written again before anything reads it
    // (a variable read or ++ of a fixed variable overwrites it; a store
    // overwrites its index slot) need not be written: the final cells are the
    // same. Stack cells are read only by later steps at their own offset or
    // the one below.
    void RemoveDeadStores(size_t begin) {
        std::vector<Micro>& m = t_.micro;
        std::vector<bool> dead(m.size() - begin, false);
        for (size_t i = begin; i < m.size(); ++i) {
            if (m[i].kind != kConst) continue;
            const int o = m[i].off;
            for (size_t j = i + 1; j < m.size(); ++j) {
                const Micro& n = m[j];
                const bool overwrites = n.off == o && (n.kind == kLoadGlobal || n.kind == kLoadLocal ||
                                                       n.kind == kIncGlobal || n.kind == kIncLocal);
                const bool storesOver =
                    n.off == o + 1 && (n.kind == kStoreGlobal || n.kind == kStoreLocal ||
                                       n.kind == kStoreGlobalVector || n.kind == kStoreLocalVector);
                if (overwrites || storesOver) {
                    dead[i - begin] = true;
                    break;
                }
                // Another constant (written to its own cell, reading none) is no reader.
                if (n.kind == kConst && n.off != o) continue;
                // Any other step at this offset or reading it from the one below
                // (vector steps: from the three or six cells above).
                if (n.off == o || n.off + 1 == o) break;
                // From the slot above only an element store reads it.
                if (n.off == o + 1 && n.kind == kStoreElement) break;
                if (n.kind >= kLoadGlobalVector && n.kind <= kStoreGlobalVector && o >= n.off - 1 &&
                    o <= n.off + 5)
                    break;
            }
        }
        size_t out = begin;
        for (size_t i = begin; i < m.size(); ++i) {
            if (!dead[i - begin]) m[out++] = m[i];
        }
        m.resize(out);
    }
    // A constant followed by the operator that takes it as its right operand
    // becomes one step (which still leaves the constant in its cell).
    void JoinConstants(size_t begin) {
        std::vector<Micro>& m = t_.micro;
        size_t out = begin;
        for (size_t i = begin; i < m.size(); ++i) {
            if (i + 1 < m.size() && m[i].kind == kConst && m[i].off > 0 && m[i + 1].off + 1 == m[i].off) {
                const uint8_t k = m[i + 1].kind;
                uint8_t joined = 0;
                if (k >= kAddII && k <= kDivII) joined = static_cast<uint8_t>(kAddIIk + (k - kAddII));
                if (k >= kAddFF && k <= kDivFF) joined = static_cast<uint8_t>(kAddFFk + (k - kAddFF));
                if (k == kMod) joined = kModk;
                if (k >= kLtII && k <= kGeII) joined = static_cast<uint8_t>(kLtIIk + (k - kLtII));
                if (joined != 0) {
                    m[out++] = Micro{joined, m[i + 1].off, 0, m[i].a};
                    ++i;
                    continue;
                }
            }
            m[out++] = m[i];
        }
        m.resize(out);
    }

    Translation& t_;
    const uint8_t* code_;
    uint32_t size_;
    const uint8_t* globals_;
    uint32_t globalCount_;
    const uint8_t* frame_ = nullptr;
    uint32_t frameCount_ = 0;
    int32_t function_ = kNoFunction;
};

// The form an operation takes in a proven frame: only those whose every
// guard a proven frame makes true (no global tag, no global cell).
uint8_t ProofFormOf(const FastOp& op) {
    if (op.shape == kJumpOnly) return kProvenJump;
    if (op.shape == kReturn) return op.function >= 0 ? kProvenReturn : kNoProofForm;
    if (!op.local) {
        if (op.shape == kIncrementJump) return kGlobalIncrementJump;
        if (op.shape == kCompareConstJump) return kGlobalCompareJump;
        if (op.shape == kChain && op.localGuardCount == 0 && op.storeKind != kStoreLocal &&
            op.tagCount <= 8 && op.chainSteps <= 2) {
            if (op.storeKind == kStoreGlobal && (op.end == kFallThrough || op.end == kJump))
                return kGlobalChainStore;
            if (op.storeKind == kEnd && (op.end == kBranch || op.end == kBranchOrJump))
                return kGlobalChainBranch;
        }
        return kNoProofForm;
    }
    if (op.function < 0) return kNoProofForm;
    if (op.shape == kIncrementJump) return kProvenIncrementJump;
    if (op.shape == kCompareConstJump) return kProvenCompareJump;
    if (op.shape == kChain && op.guardCount == op.localGuardCount && op.maxGlobal < 0 &&
        op.storeKind != kStoreGlobal && op.tagCount <= 8) {
        if (op.chainSteps <= 2 && op.storeKind == kStoreLocal && (op.end == kFallThrough || op.end == kJump))
            return kProvenChainStore;
        if (op.chainSteps <= 2 && op.storeKind == kEnd && (op.end == kBranch || op.end == kBranchOrJump))
            return kProvenChainBranch;
        return kProvenChain;
    }
    return kNoProofForm;
}

// «d = a op b;» and «d = a op (b op constant);» (a general operation of
// exactly those steps), as kBinaryStore, kLocalBinaryStore or kGlobalBinaryStore.
void FindBinaryStore(const Translation& t, FastOp& op) {
    if (op.shape != kGeneral || op.needsProof || op.tagCount > 8 ||
        (op.end != kFallThrough && op.end != kJump) || (op.microCount != 4 && op.microCount != 5))
        return;
    const Micro* m = t.micro.data() + op.microBegin;
    auto isLoad = [](const Micro& s) { return s.kind == kLoadGlobal || s.kind == kLoadLocal; };
    auto isBinary = [](uint8_t k) {
        return (k >= kAddII && k <= kDivII) || (k >= kAddFF && k <= kDivFF) || k == kMod ||
               (k >= kLtII && k <= kGeII);
    };
    const uint8_t o = m[0].off;
    const bool withConstant = op.microCount == 5;
    const Micro& binary = m[withConstant ? 3 : 2];
    const Micro& store = m[withConstant ? 4 : 3];
    if (o < 1 || !isLoad(m[0]) || !isLoad(m[1]) || m[1].off != o + 1) return;
    if (withConstant && (m[2].kind < kAddIIk || m[2].kind > kGeIIk || m[2].off != o + 1)) return;
    if (!isBinary(binary.kind) || binary.off != o) return;
    if ((store.kind != kStoreGlobal && store.kind != kStoreLocal) || store.off != o) return;
    op.operandLocal =
        static_cast<uint8_t>((m[0].kind == kLoadLocal ? 1 : 0) | (m[1].kind == kLoadLocal ? 2 : 0) |
                             (store.kind == kStoreLocal ? 4 : 0));
    if (op.operandLocal != 0 && op.function < 0) return;
    op.chainOff = o;
    op.variable = m[0].a;
    op.variable2 = m[1].a;
    op.constant = store.a;
    op.step1 = withConstant ? m[2].kind : static_cast<uint8_t>(kEnd);
    op.const1 = withConstant ? m[2].a : 0;
    op.step2 = binary.kind;
    op.proofForm = op.operandLocal == 0 ? kGlobalBinaryStore
                   : op.operandLocal == 7 && op.guardCount == op.localGuardCount && op.maxGlobal < 0
                       ? kLocalBinaryStore
                       : kBinaryStore;
}

uint8_t ChainStepOf(uint8_t kind, int32_t constant);

// Appends `step` to an expression's steps, joined to the variable read just
// before it where it takes that variable as its operand (see ExpressionStep).
void AppendExpressionStep(std::vector<Micro>& steps, const Micro& step) {
    Micro* const read = steps.empty() ? nullptr : &steps.back();
    if (read != nullptr && step.kind >= kBinaryStep && step.kind < kNoStep && read->off == step.off + 1 &&
        (read->kind == kExpressionLocal || read->kind == kExpressionGlobal)) {
        // Its right operand.
        const uint8_t with = read->kind == kExpressionLocal ? kExpressionWithLocal : kExpressionWithGlobal;
        *read = Micro{static_cast<uint8_t>(with + (step.kind - kBinaryStep)), step.off, 0, read->a};
        return;
    }
    if (read != nullptr && step.kind < kBinaryStep && read->kind == kExpressionLocal &&
        read->off == step.off && read->a < 0 && read->a >= -255) {
        // Its left operand, a local (its index in aux), with the step's constant.
        *read = Micro{static_cast<uint8_t>(kExpressionLocalWith + step.kind), step.off,
                      static_cast<uint8_t>(-read->a), step.a};
        return;
    }
    steps.push_back(step);
}

// «f(arguments);» up to its CALL (a general operation of a MarkFrame at the
// top slot, per argument a constant or a variable with at most one constant
// operator, and the function's global, followed by the CALL), as kProvenCall.
void FindCall(Translation& t, FastOp& op) {
    if (op.shape != kGeneral || op.function < 0 || op.end != kFallThrough || op.tagCount > 8 ||
        op.nextOp < 0 || t.ops[static_cast<size_t>(op.nextOp)].shape != kCall || op.microCount < 2)
        return;
    for (uint32_t k = op.localGuardCount; k < op.guardCount; ++k) {
        if (t.guards[op.guardBegin + k].kind != kGlobalTag) return;
    }
    const Micro* m = t.micro.data() + op.microBegin;
    const Micro* const end = m + op.microCount;
    if (m->kind != kMarkFrame || m->off != 0) return;
    ++m;
    // Per argument a constant or a variable, maybe with one constant operator.
    int count = 0;
    const Micro* function = nullptr;
    while (m < end) {
        if (count > kMaxCallArguments || m->off != count ||
            (m->kind != kConst && m->kind != kLoadLocal && m->kind != kLoadGlobal))
            return;
        function = m;
        ++m;
        if (m < end && m->off == count && m->kind >= kAddIIk && m->kind <= kGeIIk) {
            function = nullptr;
            ++m;
        }
        ++count;
    }
    // The last one is the function, its global declared a function.
    if (function == nullptr || function->kind != kLoadGlobal || op.finalOff != count - 1) return;
    // Its guard last: the proven form checks it apart from the others.
    Guard* const guards = t.guards.data() + op.guardBegin;
    uint32_t own = op.guardCount;
    for (uint32_t k = op.localGuardCount; k < op.guardCount; ++k) {
        if (guards[k].a == function->a) own = k;
    }
    if (own == op.guardCount || guards[own].tag != tag::Function) return;
    std::swap(guards[own], guards[op.guardCount - 1]);
    op.variable = function->a;
    op.target2 = t.ops[static_cast<size_t>(op.nextOp)].next;
    op.constant = count - 1;
    // The arguments as the steps of an expression (see ExpressionStep).
    op.variable2 = static_cast<int32_t>(t.expressionSteps.size());
    std::vector<Micro> steps;
    for (const Micro* s = t.micro.data() + op.microBegin + 1; s < function; ++s) {
        const uint8_t kind = s->kind == kConst        ? uint8_t{kExpressionConst}
                             : s->kind == kLoadLocal  ? uint8_t{kExpressionLocal}
                             : s->kind == kLoadGlobal ? uint8_t{kExpressionGlobal}
                                                      : ChainStepOf(s->kind, s->a);
        if (kind == kNoStep) return;
        AppendExpressionStep(steps, Micro{kind, s->off, 0, s->a});
    }
    steps.push_back(Micro{kExpressionCallEnd, 0, 0, 0});
    t.expressionSteps.insert(t.expressionSteps.end(), steps.begin(), steps.end());
    op.proofForm = kProvenCall;
}

// «d = a op b;» and «d = a op (b op constant);» of vectors: a general
// operation of exactly these steps (each constant before a load, which
// overwrites it, may be there or not): d's index at o - 1, the vector a read
// into the slot at o, b into the slot at o + 3 (a vector variable, a float
// variable or a float constant), for a vector b maybe an operator with a
// float constant at o + 6, the operator at o and the vector store. As
// kVectorStore or kGlobalVectorStore.
void FindVectorStore(const Translation& t, FastOp& op) {
    if (op.shape != kGeneral || op.tagCount > 8 || (op.end != kFallThrough && op.end != kJump)) return;
    const Micro* m = t.micro.data() + op.microBegin;
    const Micro* const end = m + op.microCount;
    auto isVectorLoad = [](uint8_t k) { return k == kLoadLocalVector || k == kLoadGlobalVector; };
    auto isLoad = [&](uint8_t k) { return isVectorLoad(k) || k == kLoadLocal || k == kLoadGlobal; };
    auto isVectorFloat = [](uint8_t k) { return k >= kAddVF && k <= kDivVF; };
    // d's index and a's (overwritten by the store and the load).
    const Micro* first = m;
    while (first < end && first->kind == kConst) ++first;
    if (first - m > 2 || first >= end || !isVectorLoad(first->kind) || first->off < 1) return;
    const uint8_t o = first->off;
    for (; m < first; ++m) {
        if (m->off != o - 1 && m->off != o) return;
    }
    const Micro& left = *m++;
    // b's index (overwritten by its load), then b.
    if (m + 1 < end && m->kind == kConst && m->off == o + 3 && m[1].off == o + 3 && isLoad(m[1].kind)) ++m;
    if (m >= end || m->off != o + 3) return;
    const Micro& right = *m++;
    uint8_t rightShape = 0;
    if (right.kind == kLoadLocal || right.kind == kLoadGlobal) {
        rightShape = 8;
    } else if (right.kind == kConst) {
        rightShape = 8 | 16;
    } else if (!isVectorLoad(right.kind)) {
        return;
    }
    uint8_t inner = kEnd;
    int32_t innerConstant = 0;
    if (rightShape == 0 && m + 1 < end && m->kind == kConst && m->off == o + 6 && isVectorFloat(m[1].kind) &&
        m[1].off == o + 3) {
        innerConstant = m->a;
        inner = m[1].kind;
        m += 2;
    }
    if (m >= end || m->off != o) return;
    const uint8_t outer = m->kind;
    const bool outerOk = rightShape == 0 ? outer >= kAddVV && outer <= kDivVV : isVectorFloat(outer);
    if (!outerOk) return;
    ++m;
    if (m + 1 != end || m->off != o || (m->kind != kStoreLocalVector && m->kind != kStoreGlobalVector))
        return;
    const Micro& store = *m;
    op.operandLocal =
        static_cast<uint8_t>((left.kind == kLoadLocalVector ? 1 : 0) |
                             (right.kind == kLoadLocalVector || right.kind == kLoadLocal ? 2 : 0) |
                             (store.kind == kStoreLocalVector ? 4 : 0) | rightShape);
    const bool anyLocal = (op.operandLocal & 7) != 0;
    if (anyLocal && op.function < 0) return;
    // Locals alone (a and d locals, b a local or a constant): bit 5.
    const bool rightLocalOrConstant = (op.operandLocal & (2 | 16)) != 0;
    if ((op.operandLocal & (1 | 4)) == (1 | 4) && rightLocalOrConstant && op.guardCount == op.localGuardCount)
        op.operandLocal |= 32;
    op.chainOff = o;
    op.variable = left.a;
    const bool constant = right.kind == kConst;
    op.variable2 = constant ? 0 : right.a;
    op.constant = store.a;
    op.const1 = constant ? right.a : innerConstant;
    op.compare = VectorVariantOf(outer, constant ? static_cast<uint8_t>(kConst) : inner);
    op.proofForm = anyLocal ? kVectorStore : kGlobalVectorStore;
}

// The proven loop's step for a chain's operator `kind` with its constant
// (see ZERVA_PROVEN_STEPS), kNoStep for none.
uint8_t ChainStepOf(uint8_t kind, int32_t constant) {
    const bool safeDivisor = constant != 0 && constant != -1;
    switch (kind) {
        case kEnd: return kStepEnd;
        case kAddIIk: return kStepAddI;
        case kSubIIk: return kStepSubI;
        case kMulIIk: return kStepMulI;
        case kDivIIk: return safeDivisor ? kStepDivIByConstant : kStepDivI;
        case kModk: return safeDivisor ? kStepModIByConstant : kStepModI;
        case kAddFFk: return kStepAddF;
        case kSubFFk: return kStepSubF;
        case kMulFFk: return kStepMulF;
        case kDivFFk: return kStepDivF;
        case kLtIIk: return kStepLt;
        case kGtIIk: return kStepGt;
        case kNeIIk: return kStepNe;
        case kEqIIk: return kStepEq;
        case kLeIIk: return kStepLe;
        case kGeIIk: return kStepGe;
        default: return kNoStep;
    }
}

// The same for a two-operand statement's operator (from kBinaryStep on).
uint8_t BinaryStepOf(uint8_t kind) {
    uint8_t step = kNoStep;
    switch (kind) {
        case kAddII: step = kStepAddI; break;
        case kSubII: step = kStepSubI; break;
        case kMulII: step = kStepMulI; break;
        case kDivII: step = kStepDivI; break;
        case kMod: step = kStepModI; break;
        case kAddFF: step = kStepAddF; break;
        case kSubFF: step = kStepSubF; break;
        case kMulFF: step = kStepMulF; break;
        case kDivFF: step = kStepDivF; break;
        case kLtII: step = kStepLt; break;
        case kGtII: step = kStepGt; break;
        case kNeII: step = kStepNe; break;
        case kEqII: step = kStepEq; break;
        case kLeII: step = kStepLe; break;
        case kGeII: step = kStepGe; break;
        default: return kNoStep;
    }
    return static_cast<uint8_t>(kBinaryStep + step);
}

// How a form goes on: by `next` after a store, by `next` or `target` after
// a branch, by `target` after a loop step.
enum class WaysOf { Store, Branch, Step, Own };
WaysOf WaysOfForm(const FastOp& op) {
    switch (op.proofForm) {
        case kBinaryStore:
        case kLocalBinaryStore:
        case kGlobalBinaryStore:
        case kProvenChainStore:
        case kGlobalChainStore:
        case kVectorStore:
        case kGlobalVectorStore: return WaysOf::Store;
        case kProvenChain:
        case kProvenGeneral:
        case kProvenExpression:
            return op.end == kFallThrough || op.end == kJump ? WaysOf::Store : WaysOf::Branch;
        case kProvenCompareJump:
        case kGlobalCompareJump:
        case kProvenChainBranch:
        case kGlobalChainBranch: return WaysOf::Branch;
        case kProvenIncrementJump:
        case kGlobalIncrementJump: return WaysOf::Step;
        default: return WaysOf::Own;
    }
}

// Where the loop of proven operations checks the budget: at the records a
// way leads back to (no cycle of records is then without a check), at calls
// and returns (whose ways are known only when they run) and at stops. Every
// record's reach covers, for each record up to the next check on every way,
// the instructions before it and its need: a check that passes at one record
// is the check each of them would make.
void FindBudgetChecks(const std::vector<FastOp>& ops, std::vector<ProvenOp>& records) {
    const size_t count = ops.size();
    struct Way {
        ProvenOp* to;
        int32_t instructions;
    };
    auto waysOf = [&](const ProvenOp& p, Way(&ways)[2]) {
        auto at = [&](const ProvenOp* r) { return &records[static_cast<size_t>(r - records.data())]; };
        switch (p.form) {
            case kProvenIncrementCompare:
            case kGlobalIncrementCompare:
                ways[0] = {at(p.next), p.trueCount};
                ways[1] = {at(p.target), p.count};
                return 2;
            case kProvenJump: ways[0] = {at(p.target), p.count}; return 1;
            default: break;
        }
        switch (WaysOfForm(ops[static_cast<size_t>(p.e)])) {
            case WaysOf::Store: ways[0] = {at(p.next), p.count}; return 1;
            case WaysOf::Branch:
                ways[0] = {at(p.next), p.trueCount};
                ways[1] = {at(p.target), p.count};
                return 2;
            case WaysOf::Step: ways[0] = {at(p.target), p.count}; return 1;
            case WaysOf::Own: return 0;
        }
        return 0;
    };
    for (ProvenOp& p : records) p.handler = p.form;
    for (size_t k = 0; k < records.size(); ++k) {
        ProvenOp& p = records[k];
        if (p.form == kNoProofForm) continue;
        if (p.form == kProvenCall || p.form == kProvenReturn) {
            p.handler = kCheckBudget;
            continue;
        }
        Way ways[2];
        const int n = waysOf(p, ways);
        if (n == 0) {
            // (A form whose ways are not known here: wherever it goes, the loop checks.)
            for (const ProvenOp* to : {p.next, p.target, p.target2})
                records[static_cast<size_t>(to - records.data())].handler =
                    to->form == kNoProofForm ? to->form : static_cast<uint8_t>(kCheckBudget);
            continue;
        }
        for (int w = 0; w < n; ++w) {
            if (ways[w].to->pc <= p.pc && ways[w].to->form != kNoProofForm)
                ways[w].to->handler = kCheckBudget;
        }
    }
    // Reaches, from the highest pc down: every way without a check leads to a
    // higher pc, whose reach is known by then.
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return records[a].pc > records[b].pc; });
    for (const size_t k : order) {
        ProvenOp& p = records[k];
        p.reach = p.need;
        if (p.form == kNoProofForm || p.form == kProvenCall || p.form == kProvenReturn) continue;
        Way ways[2];
        const int n = waysOf(p, ways);
        for (int w = 0; w < n; ++w) {
            const ProvenOp& to = *ways[w].to;
            const bool checked = to.handler == kCheckBudget || to.form == kNoProofForm;
            p.reach = std::max(p.reach, ways[w].instructions + (checked ? 0 : to.reach));
        }
    }
}

// A statement of scalar variables, constants and operators of one type
// (no conversion, element or increment), stored to a variable or branched on
// (a general operation or a chain the other forms do not take), as
// kProvenExpression: its micro-steps as ExpressionStep records.
void FindExpression(Translation& t, FastOp& op) {
    if ((op.shape != kGeneral && op.shape != kChain) || op.needsProof || op.tagCount > 8 ||
        op.microCount == 0)
        return;
    const Micro* const m = t.micro.data() + op.microBegin;
    std::vector<Micro> steps;
    bool local = false;
    for (uint32_t k = 0; k < op.microCount; ++k) {
        const Micro& s = m[k];
        uint8_t kind;
        switch (s.kind) {
            case kConst: kind = kExpressionConst; break;
            case kLoadLocal: kind = kExpressionLocal; break;
            case kLoadGlobal: kind = kExpressionGlobal; break;
            case kStoreLocal: kind = kExpressionStoreLocal; break;
            case kStoreGlobal: kind = kExpressionStoreGlobal; break;
            case kAddII:
            case kSubII:
            case kMulII:
            case kDivII:
            case kMod:
            case kAddFF:
            case kSubFF:
            case kMulFF:
            case kDivFF:
            case kLtII:
            case kGtII:
            case kNeII:
            case kEqII:
            case kLeII:
            case kGeII: kind = BinaryStepOf(s.kind); break;
            default:
                kind = s.kind >= kAddIIk && s.kind <= kGeIIk ? ChainStepOf(s.kind, s.a) : uint8_t{kNoStep};
                break;
        }
        if (kind == kNoStep) return;
        local = local || kind == kExpressionLocal || kind == kExpressionStoreLocal;
        AppendExpressionStep(steps, Micro{kind, s.off, 0, s.a});
    }
    if (local && op.function < 0) return;
    steps.push_back(Micro{kExpressionEnd, 0, 0, 0});
    op.operandLocal = local ? 1 : 0;
    op.variable2 = static_cast<int32_t>(t.expressionSteps.size());
    t.expressionSteps.insert(t.expressionSteps.end(), steps.begin(), steps.end());
    op.proofForm = kProvenExpression;
}

// The records of the loop of proven operations (see ProvenOp): one per
// operation, then one per place the loop stops at without running an
// operation there: where there is none, and where a way leads into another
// function's code (the loop runs in one function's frame, changed only by
// its calls and returns, so no record needs to check which frame it is in).
void BuildProvenOps(Translation& t) {
    const size_t count = t.ops.size();
    std::vector<ProvenOp>& records = t.proven;
    records.assign(count, ProvenOp{});
    for (uint32_t pc = 0; pc < t.size; ++pc) {
        const int32_t e = t.entry[pc];
        if (e >= 0) records[static_cast<size_t>(e)].pc = pc;
    }
    // The record that stops the loop at a pc (0: none yet), for the pcs of
    // the image and the one past it; others (never made by the translator)
    // in a map.
    std::vector<uint32_t> stops(t.size + 1, 0);
    std::unordered_map<uint32_t, size_t> farStops;
    auto stopAt = [&](uint32_t pc) {
        const size_t made = records.size();
        if (pc <= t.size) {
            if (stops[pc] != 0) return static_cast<size_t>(stops[pc]);
            stops[pc] = static_cast<uint32_t>(made);
        } else {
            const auto [at, added] = farStops.try_emplace(pc, made);
            if (!added) return at->second;
        }
        ProvenOp stop{};
        stop.form = kNoProofForm;
        stop.pc = pc;
        stop.e = pc < t.size ? t.entry[pc] : -1;
        records.push_back(stop);
        return made;
    };
    auto way = [&](const FastOp& from, uint32_t pc) {
        const int32_t e = pc < t.size ? t.entry[pc] : -1;
        if (e < 0 || t.ops[static_cast<size_t>(e)].function != from.function) return stopAt(pc);
        return static_cast<size_t>(e);
    };
    // (Indices first: the records move while stops are added.)
    std::vector<size_t> ways(3 * count);
    for (size_t k = 0; k < count; ++k) {
        const FastOp& op = t.ops[k];
        ways[3 * k] = way(op, op.next);
        ways[3 * k + 1] = way(op, op.target);
        ways[3 * k + 2] = way(op, op.target2);
    }
    for (size_t k = 0; k < count; ++k) {
        const FastOp& op = t.ops[k];
        ProvenOp& p = records[k];
        const bool binary = op.proofForm == kBinaryStore || op.proofForm == kLocalBinaryStore ||
                            op.proofForm == kGlobalBinaryStore;
        p.form = op.proofForm;
        p.maxOff = op.maxOff;
        p.finalOff = op.finalOff;
        p.chainOff = op.chainOff;
        p.step1 = ChainStepOf(op.step1, op.const1);
        p.step2 = binary ? BinaryStepOf(op.step2) : ChainStepOf(op.step2, op.const2);
        // (A chain of one step or none goes from it to its writes.)
        if (!binary && p.step2 == kStepEnd && p.step1 < kBinaryStep) p.step1 += kBinaryStep;
        p.compare = op.compare;
        p.end = op.end;
        p.operandLocal = op.operandLocal;
        p.chainSteps = op.chainSteps;
        p.function = op.function;
        p.count = op.count;
        // (Room for the slots it uses and for the word of 8 tags it writes.)
        p.limit = kLastCell - std::max<int32_t>(op.maxOff, 7);
        p.variable = op.variable;
        p.variable2 = op.variable2;
        p.constant = op.constant;
        // (An increment's step, +1 or -1, as a number to add.)
        p.const1 = op.shape == kIncrementJump ? ((op.compare & 1) ? -1 : 1) : op.const1;
        p.const2 = op.const2;
        p.maxGlobal = op.maxGlobal;
        p.guardBegin = op.guardBegin;
        p.guardCount = op.guardCount;
        p.localGuardCount = op.localGuardCount;
        p.tagWord = op.tagWord;
        p.tagCount = op.tagCount <= 8 ? static_cast<uint8_t>(op.tagCount) : 0;
        p.next = &records[ways[3 * k]];
        p.target = &records[ways[3 * k + 1]];
        p.target2 = &records[ways[3 * k + 2]];
        p.trueCount = op.count;
        if (op.end == kJump) {
            p.next = p.target;
        } else if (op.end == kBranchOrJump) {
            p.next = p.target2;
            p.trueCount = op.count + 1;
        }
        p.e = static_cast<int32_t>(k);
    }
    // A way to a GOTO goes on at the GOTO's target, one instruction more.
    auto skipJumps = [](const ProvenOp*& to, int32_t& instructions) {
        for (int hops = 0; hops < 4 && to->form == kProvenJump && to->target != to; ++hops) {
            to = to->target;
            instructions += 1;
        }
    };
    for (size_t k = 0; k < count; ++k) {
        ProvenOp& p = records[k];
        switch (WaysOfForm(t.ops[k])) {
            case WaysOf::Store: skipJumps(p.next, p.count); break;
            case WaysOf::Branch:
                skipJumps(p.next, p.trueCount);
                skipJumps(p.target, p.count);
                break;
            case WaysOf::Step: skipJumps(p.target, p.count); break;
            case WaysOf::Own: break;
        }
        p.need = std::max(p.count + 1, p.trueCount);
    }
    // (A loop's step and test: the step's instructions and the test's need.)
    for (size_t k = 0; k < count; ++k) {
        ProvenOp& p = records[k];
        if (p.form != kProvenIncrementCompare && p.form != kGlobalIncrementCompare) continue;
        // The test's fields and ways become the step's own, counted from the step.
        const ProvenOp& test = *p.target;
        p.need = p.count + test.need;
        p.variable2 = test.variable;
        p.const2 = test.constant;
        p.testCompare = test.compare;
        p.trueCount = p.count + test.trueCount;
        p.count += test.count;
        p.next = test.next;
        p.target = test.target;
    }
}

// What the call and return forms find in the records (see kFrameOpen and
// kReturnPoint), and the budget they need: a call its CALL and the callee's
// MkLocStack too, a return the caller's ClearStack.
void LinkCallsAndReturns(Translation& t) {
    // The constants the image stores into its globals («cell PUSH value
    // StoreGlobal»): its functions' code offsets into their slots.
    std::unordered_map<int32_t, int32_t> stored;
    auto constantAt = [&t](uint32_t pc, uint32_t length, int32_t& value) {
        const uint8_t o = t.code[pc];
        if (o == op::LOADBYTE && length == 2) {
            value = static_cast<int8_t>(t.code[pc + 1]);
        } else if (o == op::LOADSHORT && length == 3) {
            int16_t h;
            std::memcpy(&h, t.code + pc + 1, 2);
            value = h;
        } else if (o == op::LOAD && length == 5) {
            value = ReadI32(t.code + pc + 1);
        } else {
            return false;
        }
        return true;
    };
    uint32_t last[4] = {0, 0, 0, 0}, lengths[4] = {0, 0, 0, 0};  // the last four instructions
    for (uint32_t pc = 0; pc < t.size;) {
        const uint32_t length = InstructionLength(t.code, t.size, pc);
        if (length == 0) break;
        for (int k = 0; k < 3; ++k) last[k] = last[k + 1], lengths[k] = lengths[k + 1];
        last[3] = pc;
        lengths[3] = length;
        int32_t cell, value;
        if (t.code[pc] == op::StoreGlobal && lengths[0] != 0 && t.code[last[1]] == op::PUSH &&
            constantAt(last[0], lengths[0], cell) && constantAt(last[2], lengths[2], value))
            stored[cell] = value;
        pc += length;
    }
    for (size_t k = 0; k < t.ops.size(); ++k) {
        const FastOp& op = t.ops[k];
        ProvenOp& p = t.proven[k];
        if (op.proofForm == kProvenCall) {
            p.need = op.count + 3;
            p.guardCount = static_cast<uint16_t>(op.guardCount - 1);  // (the function's own: last)
            p.const1 = static_cast<int32_t>(op.target2);              // (the return point)
            p.tagWord &= ~(uint64_t{0xFF} << (8 * op.constant));  // (the function's slot: CALL empties it)
            p.const2 = -1;
            p.target = &p;
            const auto found = stored.find(op.variable);
            if (found != stored.end() && found->second >= 0 &&
                static_cast<uint32_t>(found->second) < t.size) {
                const int32_t e = t.entry[static_cast<uint32_t>(found->second)];
                const FastOp* open = e >= 0 ? &t.ops[static_cast<size_t>(e)] : nullptr;
                if (open != nullptr && open->shape == kOpenFrame && open->function >= 0 &&
                    t.functions[static_cast<size_t>(open->function)].length <= kWordLetters) {
                    p.const2 = found->second;
                    p.target = &t.proven[static_cast<size_t>(e)];
                }
            }
        } else if (op.proofForm == kProvenReturn) {
            p.need = 3;
        }
        if ((op.shape != kOpenFrame && op.shape != kClearStack) || op.function < 0) continue;
        const Function& f = t.functions[static_cast<size_t>(op.function)];
        p.variable = static_cast<int32_t>(f.length);
        p.function = op.function;
        if (op.shape == kOpenFrame) {
            if (f.length > kWordLetters) continue;
            p.form = kFrameOpen;
            p.tagWord = f.word;
            p.tagMask = f.mask;
            p.tagCount = static_cast<uint8_t>(f.length + 1);
        } else {
            p.form = kReturnPoint;
            p.tagWord = f.word & (f.mask >> 8);  // (the NUL after the letters is the first slot's tag)
        }
    }
}

}  // namespace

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
    // Where control arrives other than by falling through: jump targets and
    // the return points after calls. Operations start there and where the
    // previous operation ends; inside an operation only at such places.
    std::vector<uint8_t> arrival(t.size, 0);
    for (uint32_t pc = 0; pc < t.size;) {
        const uint32_t length = InstructionLength(t.code, t.size, pc);
        if (length == 0) break;
        const uint8_t o = t.code[pc];
        if ((o == op::GOTO || o == op::IFGOTO) && length == 5) {
            const int64_t target = static_cast<int64_t>(pc) + 1 + ReadI32(t.code + pc + 1);
            if (target >= 0 && target < t.size) arrival[static_cast<size_t>(target)] = 1;
        } else if (o == op::CALL && pc + 1 < t.size) {
            arrival[pc + 1] = 1;
        }
        pc += length;
    }
    Translator translator(t, globals, globalCount);
    t.functionAt.assign(t.size, kNoFunction);
    int32_t function = kNoFunction;
    uint32_t coveredUntil = 0;
    for (uint32_t pc = 0; pc < t.size;) {
        const uint8_t o = t.code[pc];
        const uint32_t length = InstructionLength(t.code, t.size, pc);
        if (length == 0) break;
        if (o == op::MkLocStack) {
            // (Past the numbers an operation can hold, functions are never proven.)
            function = t.functions.size() < 0x7FFF ? static_cast<int32_t>(t.functions.size()) : kNoFunction;
            Function f{t.code + pc + 1, length - 2, 0, 0};
            if (f.length <= kWordLetters) {
                for (uint32_t k = 0; k <= f.length; ++k) {
                    f.word |= static_cast<uint64_t>(f.letters[k]) << (8 * k);
                    f.mask |= uint64_t{0xFF} << (8 * k);
                }
            }
            if (function != kNoFunction) t.functions.push_back(f);
            translator.SetFrame(t.code + pc + 1, length - 2, function);
        }
        for (uint32_t k = 0; k < length; ++k) t.functionAt[pc + k] = function;
        if ((pc >= coveredUntil || arrival[pc] != 0) && translator.TranslateAt(pc)) {
            coveredUntil = std::max(coveredUntil, t.ops.back().next);
        } else if (o == op::MkLocStack || o == op::CALL || o == op::RETURN ||
                   (o == op::ClearStack && arrival[pc] != 0)) {  // (after a call)
            FastOp single{};
            single.shape = o == op::MkLocStack ? kOpenFrame
                           : o == op::CALL     ? kCall
                           : o == op::RETURN   ? kReturn
                                               : kClearStack;
            single.count = 1;
            single.next = pc + length;
            single.variable = static_cast<int32_t>(length - 2);  // MkLocStack: the letters
            single.function = static_cast<int16_t>(function);
            single.maxGlobal = -1;
            single.microBegin = static_cast<uint32_t>(t.micro.size());
            single.tagBegin = static_cast<uint32_t>(t.tags.size());
            t.entry[pc] = static_cast<int32_t>(t.ops.size());
            t.ops.push_back(single);
        }
        pc += length;
    }
    auto at = [&t](uint32_t pc) { return pc < t.size ? t.entry[pc] : -1; };
    for (FastOp& op : t.ops) {
        op.nextOp = at(op.next);
        op.targetOp = at(op.target);
        op.target2Op = at(op.target2);
        op.proofForm = ProofFormOf(op);
        op.step1 = op.step2 = kEnd;
        if (op.proofForm == kNoProofForm) FindBinaryStore(t, op);
        if (op.proofForm == kNoProofForm) FindCall(t, op);
        if (op.proofForm == kNoProofForm) FindVectorStore(t, op);
        if (op.proofForm == kNoProofForm) FindExpression(t, op);
        if (op.proofForm == kNoProofForm && op.shape == kGeneral && op.function >= 0)
            op.proofForm = kProvenGeneral;
        if (op.proofForm == kProvenChainStore || op.proofForm == kProvenChainBranch ||
            op.proofForm == kGlobalChainStore || op.proofForm == kGlobalChainBranch) {
            const Micro* m = t.micro.data() + op.microBegin + 1;
            if (op.chainSteps >= 1) op.step1 = m[0].kind, op.const1 = op.const2 = m[0].a;
            if (op.chainSteps >= 2) op.step2 = m[1].kind, op.const2 = m[1].a;
        }
        if (op.tagCount <= 8) {
            for (uint32_t k = 0; k < op.tagCount; ++k) {
                op.tagWord |= static_cast<uint64_t>(t.tags[op.tagBegin + k]) << (8 * k);
            }
        }
    }
    // A loop's «i++» and the test it jumps to: one operation where the budget covers both.
    for (FastOp& op : t.ops) {
        if (op.proofForm == kProvenIncrementJump && op.targetOp >= 0) {
            const FastOp& test = t.ops[static_cast<size_t>(op.targetOp)];
            if (test.proofForm == kProvenCompareJump && test.function == op.function)
                op.proofForm = kProvenIncrementCompare;
        } else if (op.proofForm == kGlobalIncrementJump && op.targetOp >= 0) {
            const FastOp& test = t.ops[static_cast<size_t>(op.targetOp)];
            if (test.proofForm == kGlobalCompareJump) op.proofForm = kGlobalIncrementCompare;
        }
    }
    auto proven = [&t](int32_t e) {
        return e >= 0 && t.ops[static_cast<size_t>(e)].proofForm != kNoProofForm;
    };
    for (FastOp& op : t.ops) {
        // (A loop's step and test go on where the test does.)
        const FastOp& last =
            op.proofForm == kProvenIncrementCompare || op.proofForm == kGlobalIncrementCompare
                ? t.ops[static_cast<size_t>(op.targetOp)]
                : op;
        // (Every way the operation can go on, a jump's next not among them: a
        // loop left after one operation costs more than it saves.)
        // (A call goes on in its callee, a return in its caller.)
        const bool goesOnProven = op.proofForm == kProvenCall || op.proofForm == kProvenReturn ? true
                                  : last.end == kFallThrough ? proven(last.nextOp)
                                  : last.end == kJump        ? proven(last.targetOp)
                                  : last.end == kBranch      ? proven(last.nextOp) && proven(last.targetOp)
                                                        : proven(last.targetOp) && proven(last.target2Op);
        op.entersProvenRun = op.proofForm != kNoProofForm && goesOnProven;
    }
    BuildProvenOps(t);
    LinkCallsAndReturns(t);
    FindBudgetChecks(t.ops, t.proven);
}

}  // namespace fast
