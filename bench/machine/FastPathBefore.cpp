// Today's translated fast path, frozen as it stood before the register back
// end, so that the machine benchmark can run old and new side by side. Only
// the benchmark links it (through SetTranslatedRunnerForTesting).
#include "FastPathBefore.h"
#include "FastPath.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/Opcodes.h"
#include "machine/Testing.h"

namespace {

// Micro-steps. `off` is a slot offset from the top slot at the operation's
// start; `a` a constant, a global cell or a local index.
enum MicroKind : uint8_t {
    // The order of these kinds is part of the code: the run loop indexes its table of labels by
    // them, so a kind added or moved needs the same change there. The translator also computes
    // kinds as a first kind plus a distance, so Add, Sub, Mul, Div and the six comparisons keep
    // one order in their groups.
    kConst,
    kLoadGlobal,
    kLoadLocal,
    kLoadElement,  // a: the tag the element must have
    kAddII,
    kSubII,
    kMulII,
    kDivII,
    // The float on the right is truncated before the operation, so 7 + 2.9 is 7 + 2 = 9.
    kAddIF,
    kSubIF,
    kMulIF,
    kDivIF,
    kAddFF,
    kSubFF,
    kMulFF,
    kDivFF,
    kAddFI,
    kSubFI,
    kMulFI,
    kDivFI,
    kMod,
    kLtII,
    kGtII,
    kNeII,
    kEqII,
    kLeII,
    kGeII,
    // aux tells how to read the two cells: bit 0 is set when the left one is an int, bit 1 when
    // the right one is. Int against float gives 1, float against int gives 2.
    kLtN,
    kGtN,
    kNeN,
    kEqN,
    kLeN,
    kGeN,  // as numbers; aux: left tag << 4 | right tag kind
    kIntToFloat,
    kFloatToInt,
    kStoreGlobal,
    kStoreLocal,
    kStoreElement,  // a: the tag the element must have
    kIncGlobal,     // aux: 0 post++, 1 post--, 2 ++pre, 3 --pre
    kIncLocal,
    kMarkFrame,  // the next call's frame starts at this slot
    kLoadGlobalVector,
    kAddVV,
    kSubVV,
    kMulVV,
    kDivVV,  // vector and vector (the right one three cells up)
    // Adding or subtracting a float changes the third cell of the vector alone; multiplying and
    // dividing apply it to all three.
    kAddVF,
    kSubVF,
    kMulVF,
    kDivVF,  // vector and float
    kStoreGlobalVector,
    // A constant right operand joined to its operator (the constant still
    // goes to its cell): a = the constant.
    kAddIIk,
    // These keep the order of the kinds without the k, so JoinConstants can map one group onto the
    // other by distance.
    kSubIIk,
    kMulIIk,
    kDivIIk,
    kAddFFk,
    kSubFFk,
    kMulFFk,
    kDivFFk,
    kModk,
    kLtIIk,
    kGtIIk,
    kNeIIk,
    kEqIIk,
    kLeIIk,
    kGeIIk,
    kConstAddFlawed,  // SetTranslationFlawForTesting: a constant added, not left in its cell
    kEnd,             // closes every operation's list of steps
    kMicroKinds,
};

// A step works on the cell `off` above the operation's starting top; scalar binary steps read
// their right operand one cell higher and leave the result at `off`. For a float constant, `a`
// holds the cell's bits, not a converted number.
struct Micro {
    uint8_t kind;
    uint8_t off;
    uint8_t aux;
    int32_t a;
};

// What a guard checks before the operation runs.
enum GuardKind : uint8_t { kGlobalTag, kLocalTag, kLocalCell };
// Says what must hold of a variable for the steps chosen at translation to be right. kGlobalTag
// and kLocalTag compare the cell's tag; kLocalCell checks just that the cell lies in the frame and
// below the top, and its tag field is left at 0.
struct Guard {
    uint8_t kind;
    uint8_t tag;
    int32_t a;  // global cell or local index
};

// Decides the next pc once the steps are done. The two branch kinds test the cell at finalOff, and
// a zero there leads to target.
enum EndKind : uint8_t {
    kFallThrough,   // pc := next
    kBranch,        // IFGOTO: the result slot 0 ? target : next
    kBranchOrJump,  // IFGOTO then GOTO: 0 ? target : second target (one more instruction)
    kJump,          // GOTO: pc := target
};

// Operations of a few frequent forms run by their own code instead of the
// general steps (same effects, fewer checks and dispatches).
enum Shape : uint8_t {
    // Must stay 0: a FastOp starts zeroed and counts as general unless a special form is
    // recognised.
    kGeneral,
    kJumpOnly,          // GOTO
    kIncrementJump,     // «i++» of a for loop and its jump back
    kCompareConstJump,  // «variable < constant» and its IFGOTO (and GOTO)
};

// A run of bytecode instructions that is executed as one unit. Its guards, steps and tags live in
// the Translation's shared lists and are referred to by index, since those lists may reallocate
// while more operations are made.
struct FastOp {
    uint8_t shape;
    uint8_t end;
    uint8_t maxOff;    // highest slot offset used
    // It is 0 for a jump alone, which leaves the tags as they are, and otherwise maxOff + 1.
    uint8_t tagCount;  // tags written afterwards (offsets 0..tagCount-1)
    uint8_t finalOff;  // slot offset of the top slot afterwards
    // The budget is charged one unit per covered instruction, so this must be the number of
    // bytecode instructions, not of steps.
    uint16_t count;    // instructions covered (kBranchOrJump: without the GOTO)
    uint16_t microCount;
    uint16_t guardCount;
    int32_t maxGlobal;  // highest global cell used, -1 when none
    uint32_t next;
    uint32_t target;
    uint32_t target2;
    uint32_t microBegin;
    uint32_t guardBegin;
    uint32_t tagBegin;  // tags of offsets 0..maxOff afterwards
    // For the shapes: the variable (global cell or local index), whether it is
    // local, the constant and the comparison (as a step kind).
    int32_t variable;
    int32_t constant;
    uint8_t local;
    // For kIncrementJump this holds the ++ or -- form (the step's aux); for kCompareConstJump it
    // is a mask of the outcomes that answer 1.
    uint8_t compare;
};

// `code` and `size` identify the image this was made from. The bytes are borrowed, not copied.
struct Translation {
    const uint8_t* code = nullptr;
    uint32_t size = 0;
    // As long as the image, so a pc below `size` can index it directly.
    std::vector<int32_t> entry;  // per code offset: operation index, or -1
    std::vector<FastOp> ops;
    std::vector<Micro> micro;
    std::vector<Guard> guards;
    std::vector<uint8_t> tags;
};

// Held per machine context, so contexts that run different images do not throw out each other's
// translation.
std::unique_ptr<Translation> translations[kContextCount];
uint64_t translatedInstructions = 0;
size_t lastTranslationBytes = 0;
bool translationFlawed = false;

// With this limit the offsets fit a uint8_t. The translator's local arrays are sized from it, with
// a few spare cells.
constexpr int kMaxOffset = 60;   // deepest stack an operation may use
// Keeps the counts within uint16_t: an instruction emits at most two steps (a conversion and a
// store), so 2000 instructions give no more than 4000 steps.
constexpr int kMaxCount = 2000;  // instructions one operation may cover

// Bytes of the instruction at `pc` (opcode and operand), 0 when it runs past
// the image.
uint32_t InstructionLength(const uint8_t* code, uint32_t size, uint32_t pc) {
    // The opcode is read without a check, so `pc` must be below `size`. The answer is 1 plus the
    // operand's bytes, for instance 5 for a jump with its 32-bit offset.
    uint32_t operand = 0;
    switch (OperandOfOpcode(code[pc])) {
        case OperandKind::None: operand = 0; break;
        case OperandKind::Int8: operand = 1; break;
        case OperandKind::Int16: operand = 2; break;
        case OperandKind::Int32:
        case OperandKind::Float32:
        case OperandKind::Offset32: operand = 4; break;
        case OperandKind::Text: {
            // A text runs to its closing zero byte, which belongs to the operand: two letters give
            // an operand of 3 and a length of 4. With no zero before the image's end, the
            // instruction is incomplete.
            const void* nul = std::memchr(code + pc + 1, 0, size - pc - 1);
            if (nul == nullptr) return 0;
            operand = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (code + pc + 1)) + 1;
            break;
        }
    }
    // Summed in 64 bits, so that a large pc cannot wrap around and pass the test.
    if (static_cast<uint64_t>(pc) + 1 + operand > size) return 0;
    return 1 + operand;
}

int32_t ReadI32(const uint8_t* p) {
    // Operands follow a one-byte opcode and may be unaligned, hence a copy rather than a cast
    // pointer.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool IsScalar(uint8_t t) { return t == tag::Int || t == tag::Float; }

// The translator's view of one slot of the simulated stack.
struct SlotInfo {
    // Describes the slot's first cell: a vector has VectorX here, while its three cells are
    // followed one by one in cellTag.
    uint8_t tag = tag::Empty;
    // Lets the variable instruction that follows resolve its index during translation instead of
    // at run time.
    bool constant = false;  // holds a constant index written by a load
    int32_t value = 0;
    // The cell is known only at run time, so its range and tag are checked by the step itself
    // rather than by a guard.
    bool element = false;    // an element index: a constant base plus an index
    uint8_t elementTag = 0;  // the base variable's declared tag
};

// Simulates the stack over a straight run of instructions and appends steps, guards and final tags
// to the Translation. It works from the declared types and stops at the first instruction it has
// no form for; what it assumes about a variable's tag becomes a guard or a check in the step. One
// object serves the whole image, with SetFrame telling it about a new function's locals.
class Translator {
public:
    // Copies code and size out of `t`, so both must be set before.
    Translator(Translation& t, const uint8_t* globals, uint32_t globalCount, bool flawed)
        : t_(t),
          code_(t.code),
          size_(t.size),
          globals_(globals),
          globalCount_(globalCount),
          translationFlawed_(flawed) {}

    // The letters are the declared tags of the locals, borrowed from the image; they hold until
    // the next call.
    void SetFrame(const uint8_t* letters, uint32_t count) {
        frame_ = letters;
        frameCount_ = count;
    }

    // Tries one operation at `pc`; answers whether one was made.
    bool TranslateAt(uint32_t pc) {
        // Everything is appended to shared lists, so these lengths are what an abandoned attempt
        // cuts them back to.
        const size_t microStart = t_.micro.size(), guardStart = t_.guards.size();
        FastOp op{};
        // With -1 an operation without globals passes the run loop's comparison of maxGlobal with
        // the top.
        op.maxGlobal = -1;
        op.microBegin = static_cast<uint32_t>(microStart);
        op.guardBegin = static_cast<uint32_t>(guardStart);
        SlotInfo slots[kMaxOffset + 2];
        int off = 0;
        int maxOff = 0;
        int count = 0;
        // Once a variable or the mark stack has changed, no later step may fail: the fallback
        // starts over at the operation's first instruction, and a `++` already done would be done
        // twice. Element steps and marks can fail, so they are refused from then on.
        bool wroteVariable = false;
        uint32_t p = pc;
        // The `end` variables hold the last state the operation may stop at. An instruction given
        // up half way may already have added guards beyond it.
        uint32_t endPc = pc;  // after the last instruction taken
        int endCount = 0;
        int endOff = 0;
        int endMax = 0;
        size_t endMicro = microStart, endGuard = guardStart;
        SlotInfo endSlots[kMaxOffset + 2];
        // The tag of every stack cell as the single instructions leave it
        // (kUnknownTag: not written by the operation).
        constexpr uint8_t kUnknownTag = 0xFF;
        // Larger than kMaxOffset because a vector at `off` also touches `off` + 1 and `off` + 2.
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
        // The highest cell reached becomes maxOff, which lets the run loop test the stack's room
        // once for the whole operation.
        auto reach = [&](int cell) {
            if (cell > maxOff) maxOff = cell;
        };
        auto emit = [&](uint8_t kind, int o, int32_t a, uint8_t aux = 0) {
            t_.micro.push_back(Micro{kind, static_cast<uint8_t>(o), aux, a});
        };
        auto globalDeclared = [&](int32_t cell) -> uint8_t {
            // A cell outside the declared globals answers 0.
            return cell >= 0 && static_cast<uint32_t>(cell) < globalCount_ ? globals_[cell] : 0;
        };
        auto localDeclared = [&](int32_t k) -> uint8_t {
            // Locals have negative indexes counted back from the end of the frame: with three
            // declared, -1 is letter 2 and -3 is letter 0, while 0 and -4 are refused. Negating in
            // 64 bits also works for the lowest int.
            if (frame_ == nullptr || k >= 0 || -static_cast<int64_t>(k) > frameCount_) return 0;
            return frame_[frameCount_ + k];
        };
        auto useGlobal = [&](int32_t cell) {
            // Globals must lie below the top at run time, and one comparison with the highest
            // covers them all.
            if (cell > op.maxGlobal) op.maxGlobal = cell;
        };

        if (p >= size_) return false;
        {
            const uint8_t first = code_[p];
            if (first == op::GOTO && InstructionLength(code_, size_, p) == 5) {
                // A jump alone: no stack cell, no tag.
                const int64_t target = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
                // Jump offsets count from the operand's first byte: at pc 100 an offset of 20
                // leads to 121. A target outside the image is refused, so the pc this operation
                // sets stays inside it.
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
            // An operation begins with an instruction that does not read the top slot's old
            // content: a load overwrites it and a mark leaves it alone. The simulation can
            // therefore start with nothing known about the stack.
            if (first != op::LOADBYTE && first != op::LOADSHORT && first != op::LOAD &&
                first != op::LOADFLOAT && first != op::MarkFrame)
                return false;
        }
        bool stop = false;
        while (!stop && p < size_ && count < kMaxCount) {
            const uint8_t o = code_[p];
            const uint32_t length = InstructionLength(code_, size_, p);
            // An instruction cut off by the image's end is not taken; the last boundary stands.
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
                    // Emitted even when the number is just a variable's index, because the cells
                    // must end up as the single instructions leave them. RemoveDeadStores later
                    // drops those that are overwritten.
                    emit(kConst, off, v);
                    s = SlotInfo{};
                    s.tag = o == op::LOADFLOAT ? tag::Float : tag::Int;
                    cellTag[off] = s.tag;
                    // A float is not taken as a variable index.
                    s.constant = o != op::LOADFLOAT;
                    s.value = v;
                    break;
                }
                case op::LoadGlobal: {
                    // The slot holds the variable's index and receives its value, so the load must
                    // know what the index refers to: a fixed variable, or an element given by base
                    // plus index.
                    if (s.constant) {
                        const uint8_t declared = globalDeclared(s.value);
                        if (declared == tag::VectorX) {
                            // A vector: its three cells into the slot's three.
                            if (off + 2 > kMaxOffset || s.value + 2 > kLastCell) goto done;
                            // `off` stays at the vector's first cell; the other two lie above it
                            // until a PUSH moves past all three.
                            emit(kLoadGlobalVector, off, s.value);
                            t_.guards.push_back(Guard{kGlobalTag, declared, s.value});
                            // The vector's last cell counts for the bound, not its first.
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
                        // The declared tag picks the steps that follow, so the cell must still
                        // carry it when the operation runs.
                        t_.guards.push_back(Guard{kGlobalTag, declared, s.value});
                        useGlobal(s.value);
                        s = SlotInfo{};
                        s.tag = declared;
                        cellTag[off] = declared;
                    } else if (s.element && !wroteVariable) {
                        const uint8_t elementTag = s.elementTag;
                        // The step tests the computed cell and may send the operation to the
                        // fallback, which is possible because no variable has been written before
                        // it.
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
                    // An index that is not constant, or a local that is not a declared scalar,
                    // ends the run before this instruction.
                    if (!s.constant) goto done;
                    const uint8_t declared = localDeclared(s.value);
                    if (!IsScalar(declared)) goto done;
                    emit(kLoadLocal, off, s.value);
                    // When it runs, this guard also checks that the cell lies in the frame and
                    // below the top.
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
                    // A conversion to the type already held emits no step, but the instruction
                    // still counts towards the budget.
                    if (s.tag != target) {
                        emit(target == tag::Float ? kIntToFloat : kFloatToInt, off, 0);
                        s = SlotInfo{};
                        s.tag = target;
                        cellTag[off] = target;
                    }
                    break;
                }
                case op::MarkFrame:
                    // A mark cannot be taken back: nothing after it may fail.
                    if (wroteVariable) goto done;
                    // The step itself fails when the mark stack is full, so it has to be the
                    // operation's first lasting effect.
                    emit(kMarkFrame, off, 0);
                    wroteVariable = true;
                    break;
                case op::PUSH: {
                    // Moves past the value on top: one cell for a scalar, three for a vector.
                    // Another tag, such as that of an empty slot or a function, ends the run.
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
                    // Both operands must have been written by this operation; a left one from
                    // before it has no known tag.
                    if (off < 1 || cellTag[off - 1] == kUnknownTag) goto done;
                    if (cellTag[off - 1] == tag::VectorZ || slots[off].tag == tag::VectorX) {
                        // Vectors: add, sub, mul and div only.
                        if (o < op::Add || o > op::Div) goto done;
                        // A left vector ends just below `off`, so its first cell is three down:
                        // with `off` = 3 it is cell 0. A left scalar is one down.
                        const int left = cellTag[off - 1] == tag::VectorZ ? off - 3 : off - 1;
                        if (left < 0) goto done;
                        const uint8_t lt = slots[left].tag, rt = slots[off].tag;
                        const int k = o - op::Add;
                        if (lt == tag::VectorX) {
                            if (cellTag[left] != tag::VectorX || left + 3 != off) goto done;
                            // An int on the right emits no step: the vector stays as it is and the
                            // int's cell is emptied. A scalar on the left of a vector likewise
                            // keeps its value as the result.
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
                    // The slot view and the cell view must agree on both operands, or the steps
                    // would read cells of another type than assumed.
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
                        // The base stands for the operand types and k for the operator within the
                        // group: int minus float is kAddIF + 1, which is kSubIF.
                        const uint8_t base = li ? (ri ? kAddII : kAddIF) : (ri ? kAddFI : kAddFF);
                        emit(static_cast<uint8_t>(base + k), off - 1, 0);
                        result.tag = l.tag;
                        // base + index: an element's cell (read by the LoadGlobal after it).
                        if (o == op::Add && l.constant && li && l.value >= 0) {
                            // With base 10 and an index of 3 the addition leaves 13, and the slot
                            // is remembered as an element that must have the declared tag of cell
                            // 10. The sum is still computed by an ordinary step; an index that
                            // leads to a cell with another tag is caught at run time.
                            const uint8_t declared = globalDeclared(l.value);
                            if (IsScalar(declared)) {
                                result.element = true;
                                result.elementTag = declared;
                            }
                        }
                    } else {
                        // Listed in the order of kLtII and kLtN, so the position found selects the
                        // step. `o` is one of these six here, so the search ends.
                        static const uint8_t kOrder[] = {op::Lt, op::Gt, op::Ne, op::Eq, op::Le, op::Ge};
                        int k = 0;
                        while (kOrder[k] != o) ++k;
                        if (li && ri) {
                            emit(static_cast<uint8_t>(kLtII + k), off - 1, 0);
                        } else {
                            emit(static_cast<uint8_t>(kLtN + k), off - 1, 0,
                                 static_cast<uint8_t>((li ? 1 : 0) | (ri ? 2 : 0)));
                        }
                        // A comparison answers an int even when both sides are floats.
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
                        // The constant index lies one cell below the vector. With `off` = 1 the
                        // vector in cells 1 to 3 moves to cells 0 to 2, over the index, and cell 3
                        // is emptied.
                        if (cell < 0 || cell + 2 > kLastCell || globalDeclared(cell) != tag::VectorX)
                            goto done;
                        t_.guards.push_back(Guard{kGlobalTag, tag::VectorX, cell});
                        useGlobal(cell + 2);
                        emit(kStoreGlobalVector, off, cell);
                        wroteVariable = true;
                        cellTag[off - 1] = tag::VectorX;
                        cellTag[off] = tag::VectorY;
                        cellTag[off + 1] = tag::VectorZ;
                        cellTag[off + 2] = tag::Empty;
                        off -= 1;
                        slots[off] = SlotInfo{};
                        slots[off].tag = tag::VectorX;
                        break;
                    }
                    if (off < 1 || !IsScalar(s.tag)) goto done;
                    // The variable's index lies one cell below the value to be stored.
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
                        // The step gets the tag to check instead of a cell number, since the cell
                        // is found on the stack at run time.
                        a = declared;
                    } else {
                        goto done;
                    }
                    if (!IsScalar(declared)) goto done;
                    // A variable keeps its declared type, so the value is converted first: 2.9
                    // stored into an int becomes 2.
                    if (s.tag != declared) emit(declared == tag::Float ? kIntToFloat : kFloatToInt, off, 0);
                    emit(kind, off, a);
                    wroteVariable = true;
                    // The stored value stays as the result, one cell lower where the index was, so
                    // an assignment can itself be an operand, as in `a = b = 1`.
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
                    // Advances and marks the boundary here because `continue` skips the common
                    // tail of the loop.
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
                    // The sign of the index tells globals from locals. The variable's tag is not
                    // guarded, since the step changes the raw cell as an int without looking at
                    // it.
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
                    // The boundary falls after the IFGOTO, so a GOTO behind it is not in the
                    // count; the run loop adds it when that way is taken.
                    boundary();
                    end = kBranch;
                    op.target = static_cast<uint32_t>(target);
                    // A GOTO right after: either way the operation ends with a jump.
                    if (p < size_ && code_[p] == op::GOTO && InstructionLength(code_, size_, p) == 5) {
                        const int64_t second = static_cast<int64_t>(p) + 1 + ReadI32(code_ + p + 1);
                        // If the second target lies outside the image, the operation stays a plain
                        // branch and the GOTO is met on its own.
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
        // A whole statement needs at least two instructions, a fragment at least six; a fragment
        // of five is given back.
        if (endCount < 2 || (!wholeStatement && endCount < 6)) {
            // Nothing worth an operation: leave it to the interpreter.
            t_.micro.resize(microStart);
            t_.guards.resize(guardStart);
            return false;
        }
        // Cuts off what an instruction added before it was given up.
        t_.micro.resize(endMicro);
        t_.guards.resize(endGuard);
        RemoveDeadStores(microStart);
        // Must come before JoinConstants: the flaw looks for a separate constant followed by
        // kAddII, a pair that would by then be merged into kAddIIk.
        if (translationFlawed_) Flaw(microStart);
        JoinConstants(microStart);
        endMicro = t_.micro.size();
        if (end == kFallThrough) op.target = 0;
        op.end = end;
        // For kBranchOrJump this is the address of the GOTO, not the place after it.
        op.next = endPc;
        op.count = static_cast<uint16_t>(endCount);
        op.finalOff = static_cast<uint8_t>(endOff);
        // Every offset up to the highest one reached was opened by a PUSH; those
        // above the final top were emptied again.
        const int touched = endMax;
        op.maxOff = static_cast<uint8_t>(touched);
        op.tagCount = static_cast<uint8_t>(touched + 1);
        // Taken before kEnd is appended, so the closing step is not counted and FindShape can
        // compare with the real number of steps.
        op.microCount = static_cast<uint16_t>(endMicro - microStart);
        // The same check twice (a variable read and stored) is made once.
        size_t kept = guardStart;
        // Compacts in place: `kept` never passes k, so a guard is read before its slot is reused.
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
        op.tagBegin = static_cast<uint32_t>(t_.tags.size());
        for (int k = 0; k <= touched; ++k) {
            // The run loop writes the tags of offsets 0 to maxOff in one go, so a cell with an
            // unknown tag rules the operation out, and all three lists are cut back.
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
        // Set at the very end, so an abandoned attempt leaves -1 here and the run loop does not
        // look for an operation at this pc.
        t_.entry[pc] = static_cast<int32_t>(t_.ops.size());
        t_.ops.push_back(op);
        return true;
    }

private:
    void FindShape(FastOp& op) const {
        // Matches exact numbers of steps, so it relies on dead index constants being removed and
        // right-hand constants being joined first.
        const Micro* m = t_.micro.data() + op.microBegin;
        // By now `i++` and its GOTO are down to the single increment step, because the constant
        // that named i has been dropped.
        if (op.microCount == 1 && op.end == kJump && op.maxOff == 0 && op.finalOff == 0 &&
            (m[0].kind == kIncGlobal || m[0].kind == kIncLocal) && m[0].off == 0) {
            op.shape = kIncrementJump;
            op.local = m[0].kind == kIncLocal;
            op.variable = m[0].a;
            op.compare = m[0].aux;
            return;
        }
        // `i < 10` with its IFGOTO is down to a load of i and kLtIIk with a = 10. The one guard
        // must ask for an int, because the run loop compares the cell as an int.
        if (op.microCount == 2 && (op.end == kBranch || op.end == kBranchOrJump) && op.maxOff == 1 &&
            op.finalOff == 0 && op.guardCount == 1 && t_.guards[op.guardBegin].tag == tag::Int &&
            (m[0].kind == kLoadGlobal || m[0].kind == kLoadLocal) && m[0].off == 0 && m[1].kind >= kLtIIk &&
            m[1].kind <= kGeIIk && m[1].off == 0) {
            op.shape = kCompareConstJump;
            op.local = m[0].kind == kLoadLocal;
            op.variable = m[0].a;
            op.constant = m[1].a;
            // Bits 1, 2 and 4 stand for less, equal and greater, and a set bit means the
            // comparison answers 1: not-equal is 1 + 4 = 5, less-or-equal is 1 + 2 = 3.
            static const uint8_t kOrders[] = {1, 4, 5, 2, 3, 6};  // lt gt ne eq le ge as less/equal/greater
            op.compare = kOrders[m[1].kind - kLtIIk];
        }
    }

    // A constant index whose cell is written again before anything reads it
    // (a variable read or ++ of a fixed variable overwrites it; a store
    // overwrites its index slot) need not be written: the final cells are the
    // same. Stack cells are read only by later steps at their own offset or
    // the one below.
    void RemoveDeadStores(size_t begin) {
        // For a variable in cell 5, kConst 5 at offset 0 followed by kLoadGlobal at offset 0 loses
        // its first step. The load has the index in its own `a`, so nothing is missing.
        std::vector<Micro>& m = t_.micro;
        std::vector<bool> dead(m.size() - begin, false);
        for (size_t i = begin; i < m.size(); ++i) {
            if (m[i].kind != kConst) continue;
            const int o = m[i].off;
            // If the scan ends without finding an overwrite, the constant is still in its cell
            // after the operation, so its step stays.
            for (size_t j = i + 1; j < m.size(); ++j) {
                const Micro& n = m[j];
                const bool overwrites = n.off == o && (n.kind == kLoadGlobal || n.kind == kLoadLocal ||
                                                       n.kind == kIncGlobal || n.kind == kIncLocal);
                // A store leaves its value in x[-1], which is the cell of the index.
                const bool storesOver = n.off == o + 1 && (n.kind == kStoreGlobal || n.kind == kStoreLocal ||
                                                           n.kind == kStoreGlobalVector);
                if (overwrites || storesOver) {
                    dead[i - begin] = true;
                    break;
                }
                // Any other step at this offset or reading it from the one below
                // (vector steps: from the three or six cells above).
                if (n.off == o || n.off + 1 == o || n.off == o + 1) break;
                // Vector steps reach from one cell below their offset (the store's result) to five
                // above it (the right operand of vector and vector), so a constant in that range
                // is kept.
                if (n.kind >= kLoadGlobalVector && n.kind <= kStoreGlobalVector && o >= n.off - 1 &&
                    o <= n.off + 5)
                    break;
            }
        }
        // Closes the gaps in place, keeping the order of the steps.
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
            // The constant must sit in the right operand's cell, one above the operator's offset.
            if (i + 1 < m.size() && m[i].kind == kConst && m[i].off > 0 && m[i + 1].off + 1 == m[i].off) {
                const uint8_t k = m[i + 1].kind;
                // 0 can stand for "no joined form" because it is kConst, which none of the
                // mappings below gives. Operators with one int and one float operand have no
                // joined form and stay two steps.
                uint8_t joined = 0;
                if (k >= kAddII && k <= kDivII) joined = static_cast<uint8_t>(kAddIIk + (k - kAddII));
                if (k >= kAddFF && k <= kDivFF) joined = static_cast<uint8_t>(kAddFFk + (k - kAddFF));
                if (k == kMod) joined = kModk;
                if (k >= kLtII && k <= kGeII) joined = static_cast<uint8_t>(kLtIIk + (k - kLtII));
                if (joined != 0) {
                    // kConst 3 at offset 1 and kMod at offset 0 become kModk at offset 0 with a =
                    // 3, which writes 3 to x[1] and the remainder to x[0].
                    m[out++] = Micro{joined, m[i + 1].off, 0, m[i].a};
                    // Skips the operator, which is now part of the joined step.
                    ++i;
                    continue;
                }
            }
            m[out++] = m[i];
        }
        m.resize(out);
    }

    // The deliberate flaw: an integer constant directly added is folded into
    // the addition and never left in its cell.
    void Flaw(size_t begin) {
        std::vector<Micro>& m = t_.micro;
        for (size_t i = begin; i + 1 < m.size(); ++i) {
            if (m[i].kind == kConst && m[i].off > 0 && m[i + 1].kind == kAddII &&
                m[i + 1].off + 1 == m[i].off) {
                // The merged step keeps the constant's offset, not the operator's, so at run time
                // it adds to x[-1].
                m[i].kind = kConstAddFlawed;
                m.erase(m.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            }
        }
    }

    Translation& t_;
    const uint8_t* code_;
    uint32_t size_;
    // Points at the letters of the image's first instruction, one declared tag per global cell;
    // null with a count of 0 when the image does not begin with MkStack.
    const uint8_t* globals_;
    uint32_t globalCount_;
    // While this is null, locals read as undeclared and instructions on them are not taken.
    const uint8_t* frame_ = nullptr;
    uint32_t frameCount_ = 0;
    bool translationFlawed_;
};

// Needs `code` and `size` set. Both walks below stop at an instruction that runs past the image,
// and what lies beyond gets no operation.
void Translate(Translation& t) {
    t.entry.assign(t.size, -1);
    const uint8_t* globals = nullptr;
    uint32_t globalCount = 0;
    if (t.size > 0 && t.code[0] == op::MkStack) {
        const uint32_t length = InstructionLength(t.code, t.size, 0);
        if (length > 0) {
            // The letters begin after the opcode and end with a zero byte. A length of 5 is the
            // opcode, three letters and the zero, so three globals.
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
            // A return lands on the byte right after the CALL.
            arrival[pc + 1] = 1;
        }
        pc += length;
    }
    Translator translator(t, globals, globalCount, translationFlawed);
    uint32_t coveredUntil = 0;
    for (uint32_t pc = 0; pc < t.size;) {
        const uint8_t o = t.code[pc];
        const uint32_t length = InstructionLength(t.code, t.size, pc);
        if (length == 0) break;
        // The letters apply to the instructions up to the next MkLocStack, so this walk has to go
        // in address order.
        if (o == op::MkLocStack) translator.SetFrame(t.code + pc + 1, length - 2);
        // Inside a finished operation a new one is tried just at arrival points, so operations may
        // overlap: entering at the start runs the long one, a jump into its middle runs the other.
        if ((pc >= coveredUntil || arrival[pc] != 0) && translator.TranslateAt(pc)) {
            // An operation begun inside another can end before it, hence the maximum.
            coveredUntil = std::max(coveredUntil, t.ops.back().next);
        }
        // Goes on by one instruction, not past the operation, so that arrival points inside the
        // covered stretch are visited too.
        pc += length;
    }
}

#define ZERVA_INLINE inline __attribute__((always_inline))

// The callers add, subtract and multiply as unsigned, where overflow wraps: 2147483647 + 1 comes
// back as -2147483648. Signed overflow would be undefined.
ZERVA_INLINE int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

ZERVA_INLINE int32_t DivInt(int32_t l, int32_t r) {
    // Both cases are undefined in C++: a zero divisor, and -2147483648 / -1, whose result does not
    // fit an int. They answer 0.
    if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
    return l / r;
}

ZERVA_INLINE double AsNumber(int32_t cell, bool isInt) {
    // A double holds each 32-bit int exactly; a float would already round 16777217.
    return isInt ? static_cast<double>(cell) : static_cast<double>(CellFloat(cell));
}

}  // namespace

// Alternates between two ways of running. At a pc with an operation whose conditions hold, it runs
// that operation; otherwise RunBytesUntil takes over, and the loop goes on when it answers kGoOn.
// Another answer ends the call and is handed to the caller.
int RunTranslatedBefore(Regs& r, int contextIndex) {
    std::unique_ptr<Translation>& slot = translations[contextIndex];
    // A translation counts as current while the address and size of the code match; the bytes are
    // not compared. ResetBeforeEngine must therefore come before different code of the same size
    // takes the same place.
    if (!slot || slot->code != r.code || slot->size != r.size) {
        slot = std::make_unique<Translation>();
        slot->code = r.code;
        slot->size = r.size;
        Translate(*slot);
        const Translation& made = *slot;
        // Counts the capacity the lists have reserved, not just the part in use.
        lastTranslationBytes = sizeof(Translation) + made.entry.capacity() * sizeof(int32_t) +
                               made.ops.capacity() * sizeof(FastOp) + made.micro.capacity() * sizeof(Micro) +
                               made.guards.capacity() * sizeof(Guard) + made.tags.capacity();
    }
    const Translation& tr = *slot;
    // The lists no longer change once Translate has returned, so these pointers stay valid
    // throughout the loop.
    const int32_t* const entry = tr.entry.data();
    const FastOp* const ops = tr.ops.data();
    for (;;) {
        if (r.pc < r.size) {
            const int32_t e = entry[r.pc];
            if (e >= 0) {
                const FastOp& op = ops[e];
                // The extra one leaves room for the GOTO of kBranchOrJump, so the operation cannot
                // overspend: with a budget of 8, a count of 7 runs and a count of 8 does not.
                if (op.count + 1 <= r.budget) {
                    int ran;
                    // (Conditions, not a jump table: see the end of the general form.)
                    if (op.shape == kJumpOnly) {
                        r.pc = op.target;
                        ran = 1;
                        goto opDone;
                    }
                    if (op.shape == kIncrementJump) {
                        const int32_t t = r.top;
                        int32_t cell = op.variable;
                        if (op.local) {
                            cell += r.frameBase;
                            // Checked before anything is written, so the fallback can run the same
                            // instructions from the start.
                            if (cell < r.frameStart || cell >= t) goto fallback;
                        } else if (cell >= t) {
                            goto fallback;
                        }
                        const uint32_t old = static_cast<uint32_t>(r.V[cell]);
                        // Bit 0 of the form means minus, and the forms below 2 answer the old
                        // value. Unsigned arithmetic makes the highest int wrap to the lowest.
                        const uint32_t updated = (op.compare & 1) ? old - 1 : old + 1;
                        r.V[cell] = static_cast<int32_t>(updated);
                        // The result goes to the top cell even if nothing uses it, since the stack
                        // must look as it does after the single instructions.
                        r.V[t] = static_cast<int32_t>(op.compare < 2 ? old : updated);
                        r.T[t] = tag::Int;
                        r.pc = op.target;
                        ran = op.count;
                        goto opDone;
                    }
                    if (op.shape == kCompareConstJump) {
                        const int32_t t = r.top;
                        int32_t cell = op.variable;
                        if (op.local) {
                            cell += r.frameBase;
                            if (cell < r.frameStart) goto fallback;
                        }
                        // Stands in for the general form's guard and room test: the variable must
                        // be an int below the top, and the constant needs one cell above it.
                        if (cell >= t || t + 1 > kLastCell || r.T[cell] != tag::Int) goto fallback;
                        const int32_t a = r.V[cell], b = op.constant;
                        // op.compare: which of less, equal, greater (bits 0, 1, 2) answer 1.
                        const int order = a < b ? 0 : (a == b ? 1 : 2);
                        // `i < 10` has the mask 1. For i = 3 the order is 0 and the bit is set;
                        // for i = 10 the order is 1, and 1 >> 1 gives 0, so the jump to target is
                        // taken.
                        const bool result = (op.compare >> order) & 1;
                        r.V[t] = result ? 1 : 0;
                        // The constant remains in its cell with an Empty tag, just as loading and
                        // comparing it one by one would leave it.
                        r.V[t + 1] = b;
                        r.T[t] = tag::Int;
                        r.T[t + 1] = tag::Empty;
                        if (!result) {
                            r.pc = op.target;
                            ran = op.count;
                        } else if (op.end == kBranchOrJump) {
                            r.pc = op.target2;
                            // One more for the GOTO, which this way replaces as well.
                            ran = op.count + 1;
                        } else {
                            r.pc = op.next;
                            ran = op.count;
                        }
                        goto opDone;
                    }
                    {
                        // The operation, inline: any failed guard goes to the fallback.
                        int32_t* const V = r.V;
                        uint8_t* const T = r.T;
                        const int32_t t = r.top;
                        // Two tests cover the whole operation: there is room for its highest cell,
                        // and the globals it uses lie below the top. The latter also keeps a store
                        // to a global from hitting the operation's own stack cells.
                        if (t + op.maxOff > kLastCell || op.maxGlobal >= t) [[unlikely]]
                            goto fallback;
                        // The guards come before the first step, so a failure here has nothing to
                        // undo.
                        const Guard* g = tr.guards.data() + op.guardBegin;
                        for (int k = 0; k < op.guardCount; ++k) {
                            switch (g[k].kind) {
                                case kGlobalTag:
                                    if (T[g[k].a] != g[k].tag) goto fallback;
                                    break;
                                case kLocalTag: {
                                    // A local's index is negative and counts from frameBase. The
                                    // range is tested before the tag is read.
                                    const int32_t cell = r.frameBase + g[k].a;
                                    if (cell < r.frameStart || cell >= t || T[cell] != g[k].tag)
                                        goto fallback;
                                    break;
                                }
                                default: {
                                    // This is kLocalCell, used for ++ and --: the range matters,
                                    // the tag does not.
                                    const int32_t cell = r.frameBase + g[k].a;
                                    if (cell < r.frameStart || cell >= t) goto fallback;
                                    break;
                                }
                            }
                        }
                        int32_t* const S = V + t;  // the stack cells of the operation
                        const Micro* m = tr.micro.data() + op.microBegin;
                        // Threaded dispatch over the steps: each ends by jumping to the next one.
                        static const void* const kSteps[kMicroKinds] = {
                            &&s_Const,
                            &&s_LoadGlobal,
                            &&s_LoadLocal,
                            &&s_LoadElement,
                            &&s_AddII,
                            &&s_SubII,
                            &&s_MulII,
                            &&s_DivII,
                            &&s_AddIF,
                            &&s_SubIF,
                            &&s_MulIF,
                            &&s_DivIF,
                            &&s_AddFF,
                            &&s_SubFF,
                            &&s_MulFF,
                            &&s_DivFF,
                            &&s_AddFI,
                            &&s_SubFI,
                            &&s_MulFI,
                            &&s_DivFI,
                            &&s_Mod,
                            &&s_LtII,
                            &&s_GtII,
                            &&s_NeII,
                            &&s_EqII,
                            &&s_LeII,
                            &&s_GeII,
                            &&s_Number,
                            &&s_Number,
                            &&s_Number,
                            &&s_Number,
                            &&s_Number,
                            &&s_Number,
                            &&s_IntToFloat,
                            &&s_FloatToInt,
                            &&s_StoreGlobal,
                            &&s_StoreLocal,
                            &&s_StoreElement,
                            &&s_Inc,
                            &&s_Inc,
                            &&s_MarkFrame,
                            &&s_LoadGlobalVector,
                            &&s_AddVV,
                            &&s_SubVV,
                            &&s_MulVV,
                            &&s_DivVV,
                            &&s_AddVF,
                            &&s_SubVF,
                            &&s_MulVF,
                            &&s_DivVF,
                            &&s_StoreGlobalVector,
                            &&s_AddIIk,
                            &&s_SubIIk,
                            &&s_MulIIk,
                            &&s_DivIIk,
                            &&s_AddFFk,
                            &&s_SubFFk,
                            &&s_MulFFk,
                            &&s_DivFFk,
                            &&s_Modk,
                            &&s_LtIIk,
                            &&s_GtIIk,
                            &&s_NeIIk,
                            &&s_EqIIk,
                            &&s_LeIIk,
                            &&s_GeIIk,
                            &&s_ConstAddFlawed,
                            &&stepsDone,
                        };
                        int32_t* x;
// Moves on and jumps straight to the next step's label. kEnd leads to stepsDone, so no counter is
// kept, and a list without its kEnd would run on into the next operation's steps.
#define ZERVA_NEXT_STEP()      \
    do {                       \
        ++m;                   \
        x = S + m->off;        \
        goto* kSteps[m->kind]; \
    } while (0)
// `statement` may hold semicolons, but no comma outside parentheses, which the preprocessor would
// take as the start of another argument.
#define ZERVA_STEP(label, statement) \
    label : {                        \
        statement;                   \
        ZERVA_NEXT_STEP();           \
    }
                        // The first step is entered without moving `m`; the later ones go through
                        // the macro.
                        x = S + m->off;
                        goto* kSteps[m->kind];
                        ZERVA_STEP(s_Const, x[0] = m->a)
                        ZERVA_STEP(s_ConstAddFlawed,
                                   x[-1] = Wrap(static_cast<uint32_t>(x[-1]) + static_cast<uint32_t>(m->a)))
                        ZERVA_STEP(s_LoadGlobal, x[0] = V[m->a])
                        ZERVA_STEP(s_LoadLocal, x[0] = V[r.frameBase + m->a])
                    s_LoadElement : {
                        // Steps before this one may have run, but they have written just to cells
                        // from the top up, with tags, top and pc untouched. The fallback can start
                        // again at the same pc and write those cells anew.
                        const int32_t cell = x[0];
                        if (cell < 0 || cell >= t || T[cell] != m->a) goto fallback;
                        x[0] = V[cell];
                        ZERVA_NEXT_STEP();
                    }
                        // In the scalar steps x[0] is the left operand and receives the result,
                        // and x[1] is the right operand. The right cell keeps its value; its tag
                        // is emptied after the last step.
                        ZERVA_STEP(s_AddII,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(x[1])))
                        ZERVA_STEP(s_SubII,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(x[1])))
                        ZERVA_STEP(s_MulII,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(x[1])))
                        ZERVA_STEP(s_DivII, x[0] = DivInt(x[0], x[1]))
                        ZERVA_STEP(s_AddIF,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) +
                                               static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))))
                        ZERVA_STEP(s_SubIF,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) -
                                               static_cast<uint32_t>(TruncateToInt(CellFloat(x[1])))))
                        ZERVA_STEP(s_MulIF,
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) *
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
                        const double a = AsNumber(x[0], m->aux & 1), b = AsNumber(x[1], m->aux & 2),
                                     d = a - b;
                        bool result;
                        // Equality allows a tolerance, and <= and >= are widened by it, while <
                        // and > compare exactly. When the difference is not a number, as for
                        // infinity minus infinity, both == and != answer 0.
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
                        ZERVA_STEP(s_FloatToInt, x[0] = TruncateToInt(CellFloat(x[0])))
                        ZERVA_STEP(s_StoreGlobal, V[m->a] = x[0]; x[-1] = x[0])
                        ZERVA_STEP(s_StoreLocal, V[r.frameBase + m->a] = x[0]; x[-1] = x[0])
                    s_StoreElement : {
                        // The cell number is read before x[-1] is overwritten with the stored
                        // value. Failing is still possible here because the translator puts no
                        // variable write or mark before this step.
                        const int32_t cell = x[-1];
                        if (cell < 0 || cell >= t || T[cell] != m->a) goto fallback;
                        V[cell] = x[0];
                        x[-1] = x[0];
                        ZERVA_NEXT_STEP();
                    }
                        // In the k steps the constant is also written to x[1], as its own load
                        // would have done; without that, the cell above the result would differ
                        // from a run of single instructions.
                        ZERVA_STEP(s_AddIIk, x[1] = m->a;
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) + static_cast<uint32_t>(m->a)))
                        ZERVA_STEP(s_SubIIk, x[1] = m->a;
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(m->a)))
                        ZERVA_STEP(s_MulIIk, x[1] = m->a;
                                   x[0] = Wrap(static_cast<uint32_t>(x[0]) * static_cast<uint32_t>(m->a)))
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
                        ZERVA_STEP(s_AddVV, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) + CellFloat(x[3 + k])))
                        ZERVA_STEP(s_SubVV, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) - CellFloat(x[3 + k])))
                        ZERVA_STEP(s_MulVV, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) * CellFloat(x[3 + k])))
                        ZERVA_STEP(s_DivVV, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) / CellFloat(x[3 + k])))
                        ZERVA_STEP(s_AddVF, x[2] = FloatCell(CellFloat(x[2]) + CellFloat(x[3])))
                        ZERVA_STEP(s_SubVF, x[2] = FloatCell(CellFloat(x[2]) - CellFloat(x[3])))
                        ZERVA_STEP(s_MulVF, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) * CellFloat(x[3])))
                        ZERVA_STEP(s_DivVF, for (int k = 0; k < 3; ++k) x[k] =
                                                FloatCell(CellFloat(x[k]) / CellFloat(x[3])))
                    s_StoreGlobalVector : {
                        // The source x[0] to x[2] and the destination x[-1] to x[1] overlap, so
                        // all three values are read before the first write. x[2] keeps its content
                        // and is tagged Empty at the end.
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
                        MachineContext* const context = r.context;
                        // Room is tested before the context changes. The new mark is then noted
                        // twice, as a cell number on the mark stack and as a pointer to the same
                        // cell in callMark.
                        if (context->markCount >= kMarkStackSize) goto fallback;
                        context->markStack[context->markCount++] = t + m->off;
                        context->callMark = V + t + m->off;
                        ZERVA_NEXT_STEP();
                    }
                    s_Inc : {
                        // The cell needs no check here: a guard has covered a local, and the
                        // maxGlobal test a global.
                        const int32_t cell = m->kind == kIncGlobal ? m->a : r.frameBase + m->a;
                        const uint32_t old = static_cast<uint32_t>(V[cell]);
                        const uint32_t updated = (m->aux & 1) ? old - 1 : old + 1;
                        V[cell] = static_cast<int32_t>(updated);
                        x[0] = static_cast<int32_t>(m->aux < 2 ? old : updated);
                        ZERVA_NEXT_STEP();
                    }
#undef ZERVA_STEP
#undef ZERVA_NEXT_STEP
                    stepsDone:
                        // Tags and top are written after the last step that could fail, so until
                        // here a fallback finds them as they were.
                        const uint8_t* tags = tr.tags.data() + op.tagBegin;
                        // Tags by overlapping copies (no jump table on the way).
                        {
                            const uint32_t n = op.tagCount;
                            // Two fixed-size copies that may overlap cover these lengths: for n =
                            // 6 they write bytes 0 to 3 and 2 to 5, with the same values where
                            // they meet.
                            if (n >= 4 && n <= 8) {
                                std::memcpy(T + t, tags, 4);
                                std::memcpy(T + t + n - 4, tags + n - 4, 4);
                            } else if (n >= 2 && n < 4) {
                                // For n = 3 the copies write bytes 0 to 1 and 1 to 2.
                                std::memcpy(T + t, tags, 2);
                                std::memcpy(T + t + n - 2, tags + n - 2, 2);
                            } else if (n == 1) {
                                T[t] = tags[0];
                            } else if (n > 8) {
                                std::memcpy(T + t, tags, n);
                            }
                        }
                        // S still points at the old top, so the branch test below finds the result
                        // at finalOff.
                        r.top = t + op.finalOff;
                        // The next pc: the end's branches are plain conditions.
                        if (op.end == kFallThrough) {
                            r.pc = op.next;
                            ran = op.count;
                        } else if (op.end == kJump || S[op.finalOff] == 0) {
                            // A plain jump and a branch on a zero result both go to target. In the
                            // latter case the GOTO behind the branch is not reached and so not
                            // counted.
                            r.pc = op.target;
                            ran = op.count;
                        } else if (op.end == kBranch) {
                            r.pc = op.next;
                            ran = op.count;
                        } else {
                            r.pc = op.target2;
                            // Here the IFGOTO fell through and the GOTO behind it ran too.
                            ran = op.count + 1;
                        }
                    }
                opDone:
                    r.budget -= ran;
                    // Counts instructions run through operations; those run by RunBytesUntil are
                    // not included.
                    translatedInstructions += static_cast<uint64_t>(ran);
                    continue;
                }
            }
        }
    fallback:
        // Reached at a pc without an operation, with too little budget left, or after a failed
        // check. pc, top and tags are then still those from before the operation, so its
        // instructions can be run one by one.
        const int result = RunBytesUntil(r, entry);
        if (result != kGoOn) return result;
    }
}

void ResetBeforeEngine() {
    // Frees the translation of each context, so the next run translates its image again even if
    // address and size are the same as before.
    for (auto& translation : translations) translation.reset();
}
