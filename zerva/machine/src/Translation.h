// The records of a translation: what the translator (Translator.cpp) makes
// of a code image and the runner (FastPath.cpp) runs.
#pragma once

#include <cstdint>
#include <vector>

#include "Interpreter.h"

namespace fast {
// Micro-steps, once: X(kind, label of its code in RunTranslated). `off` is a
// slot offset from the top slot at the operation's start; `a` a constant, a
// global cell or a local index. The list makes the kinds and the runner's
// table of labels (their counts must agree).
// clang-format off
#define ZERVA_MICRO_STEPS(X) \
  X(Const,             s_Const               ) \
  X(LoadGlobal,        s_LoadGlobal          ) \
  X(LoadLocal,         s_LoadLocal           ) \
  X(LoadElement,       s_LoadElement         ) /* a: the tag the element must have */\
  X(AddII,             s_AddII               ) \
  X(SubII,             s_SubII               ) \
  X(MulII,             s_MulII               ) \
  X(DivII,             s_DivII               ) \
  X(AddIF,             s_AddIF               ) \
  X(SubIF,             s_SubIF               ) \
  X(MulIF,             s_MulIF               ) \
  X(DivIF,             s_DivIF               ) \
  X(AddFF,             s_AddFF               ) \
  X(SubFF,             s_SubFF               ) \
  X(MulFF,             s_MulFF               ) \
  X(DivFF,             s_DivFF               ) \
  X(AddFI,             s_AddFI               ) \
  X(SubFI,             s_SubFI               ) \
  X(MulFI,             s_MulFI               ) \
  X(DivFI,             s_DivFI               ) \
  X(Mod,               s_Mod                 ) \
  X(LtII,              s_LtII                ) \
  X(GtII,              s_GtII                ) \
  X(NeII,              s_NeII                ) \
  X(EqII,              s_EqII                ) \
  X(LeII,              s_LeII                ) \
  X(GeII,              s_GeII                ) \
  X(LtN,               s_Number              ) /* as numbers; aux: which side is an integer */\
  X(GtN,               s_Number              ) \
  X(NeN,               s_Number              ) \
  X(EqN,               s_Number              ) \
  X(LeN,               s_Number              ) \
  X(GeN,               s_Number              ) \
  X(IntToFloat,        s_IntToFloat          ) \
  X(Math,              s_Math                ) /* a: the opcode of sin ... sqrt; aux: 1 for an integer */\
  X(FloatToInt,        s_FloatToInt          ) \
  X(StoreGlobal,       s_StoreGlobal         ) \
  X(StoreLocal,        s_StoreLocal          ) \
  X(StoreElement,      s_StoreElement        ) /* a: the tag the element must have */\
  X(IncGlobal,         s_Inc                 ) /* aux: 0 post++, 1 post--, 2 ++pre, 3 --pre */\
  X(IncLocal,          s_Inc                 ) \
  X(MarkFrame,         s_MarkFrame           ) /* the next call's frame starts at this slot */\
  X(LoadGlobalVector,  s_LoadGlobalVector    ) \
  X(LoadLocalVector,   s_LoadLocalVector     ) /* only in a proven frame */\
  X(AddVV,             s_AddVV               ) /* vector and vector (the right one three cells up) */\
  X(SubVV,             s_SubVV               ) \
  X(MulVV,             s_MulVV               ) \
  X(DivVV,             s_DivVV               ) \
  X(AddVF,             s_AddVF               ) /* vector and float */\
  X(SubVF,             s_SubVF               ) \
  X(MulVF,             s_MulVF               ) \
  X(DivVF,             s_DivVF               ) \
  X(StoreLocalVector,  s_StoreLocalVector    ) /* only in a proven frame */\
  X(StoreGlobalVector, s_StoreGlobalVector   ) \
  X(AddIIk,            s_AddIIk              ) /* a constant right operand joined to its operator: a = the constant */\
  X(SubIIk,            s_SubIIk              ) \
  X(MulIIk,            s_MulIIk              ) \
  X(DivIIk,            s_DivIIk              ) \
  X(AddFFk,            s_AddFFk              ) \
  X(SubFFk,            s_SubFFk              ) \
  X(MulFFk,            s_MulFFk              ) \
  X(DivFFk,            s_DivFFk              ) \
  X(Modk,              s_Modk                ) \
  X(LtIIk,             s_LtIIk               ) \
  X(GtIIk,             s_GtIIk               ) \
  X(NeIIk,             s_NeIIk               ) \
  X(EqIIk,             s_EqIIk               ) \
  X(LeIIk,             s_LeIIk               ) \
  X(GeIIk,             s_GeIIk               ) \
  X(End,               stepsDone             ) /* closes every operation's list of steps */
// clang-format on

enum MicroKind : uint8_t {
#define ZERVA_MICRO_KIND(kind, label) k##kind,
    ZERVA_MICRO_STEPS(ZERVA_MICRO_KIND)
#undef ZERVA_MICRO_KIND
        kMicroKinds,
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
    kFallThrough,   // pc := next
    kBranch,        // IFGOTO: the result slot 0 ? target : next
    kBranchOrJump,  // IFGOTO then GOTO: 0 ? target : second target (one more instruction)
    kJump,          // GOTO: pc := target
};

// Operations of a few frequent forms run by their own code instead of the
// general steps (same effects, fewer checks and dispatches).
enum Shape : uint8_t {
    kGeneral,
    kJumpOnly,          // GOTO
    kIncrementJump,     // «i++» of a for loop and its jump back
    kCompareConstJump,  // «variable < constant» and its IFGOTO (and GOTO)
    kChain,             // a variable, operators with constants, maybe stored: the value in a register
    // Single instructions run by the runner itself (Operations.h) instead of
    // the byte interpreter's loop.
    kOpenFrame,   // MkLocStack, its type string's length known (variable)
    kCall,        // CALL
    kReturn,      // RETURN from a call (the outermost one ends the program: byte interpreter)
    kClearStack,  // ClearStack
};

// Operations that read locals without checking their tags and bounds run
// only in a proven frame: one whose tags are those its function's MkLocStack
// wrote, with the top slot at or above the frame. The runner knows which
// function's frame is proven (or none) and checks it again wherever other
// code may have run: at the slice's start, after RETURN and after the byte
// interpreter.
constexpr int32_t kUnproven = -1;    // no frame proven
constexpr int32_t kNoFunction = -2;  // code before the first MkLocStack

// One function: the type string of its MkLocStack.
struct Function {
    const uint8_t* letters;
    uint32_t length;
    // For up to 7 letters: the letters and their NUL as the low bytes of a
    // word, and the mask of those bytes (MkLocStack writes them; a proven
    // frame holds the letters), so that both take one load and store.
    uint64_t word;
    uint64_t mask;
};
inline constexpr uint32_t kWordLetters = 7;

struct FastOp {
    // (Ordered by size: 72 bytes, the fields the runner reads first together.)
    uint8_t shape;
    uint8_t end;
    uint8_t maxOff;    // highest slot offset used
    uint8_t tagCount;  // tags written afterwards (offsets 0..tagCount-1)
    uint8_t finalOff;  // slot offset of the top slot afterwards
    // For the shapes: whether the variable is local and the comparison (as a step kind).
    uint8_t local;
    uint8_t compare;
    uint8_t needsProof;  // steps that are right only in a proven frame
    uint16_t count;      // instructions covered (kBranchOrJump: without the GOTO)
    uint16_t microCount;
    uint16_t guardCount;
    uint16_t localGuardCount;  // the first guards: those a proven frame makes true
    // kChain: where the value lives (slot offset), the store at its end
    // (kStoreGlobal, kStoreLocal or kEnd for none; its variable in `constant`).
    uint8_t chainOff;
    uint8_t storeKind;
    uint8_t chainSteps;  // operators with a constant after the read
    uint8_t proofForm;   // its form in a proven frame (ProofForm), kNoProofForm: none
    // Whether the loop of proven operations is worth entering here: one it
    // goes on to has a proven form too.
    uint8_t entersProvenRun;
    int16_t function;   // the function whose code this is (kNoFunction: none)
    int32_t maxGlobal;  // highest global cell used, -1 when none
    uint32_t next;
    uint32_t target;
    uint32_t target2;
    // The operations at next, target and target2 (-1: none there).
    int32_t nextOp;
    int32_t targetOp;
    int32_t target2Op;
    uint32_t microBegin;
    uint32_t guardBegin;
    uint32_t tagBegin;  // tags of offsets 0..maxOff afterwards
    // For the shapes: the variable (global cell or local index) and the constant.
    int32_t variable;
    int32_t constant;
    // kProvenChainStore and kProvenChainBranch: the chain's (up to two) steps
    // (kEnd: none) and their constants.
    uint8_t step1;
    uint8_t step2;
    int32_t const1;
    int32_t const2;  // also the constant left above the value (the last step's)
    // kProvenCall: the function's global in `variable`, its arguments
    // (`constant` of them) as steps from expressionSteps[variable2], the
    // return point (after the CALL) in target2.
    // kBinaryStore: the operator (step2), b's variable and its constant
    // operator (step1, const1), and which of a, b, d are locals (bits 0, 1, 2).
    // kVectorStore: the same, its operators in `compare` (VectorVariantOf),
    // b's constant or its operator's in const1, and in operandLocal also
    // whether b is a float (bit 3), a constant (bit 4) and whether all are
    // locals but a constant (bit 5).
    // kProvenExpression: its steps from expressionSteps[variable2];
    // operandLocal 1 when one of them is a local's.
    int32_t variable2;
    uint8_t operandLocal;
    // For up to 8 tags: the tags as the low bytes of a word.
    uint64_t tagWord;
};

// Operations that, in a proven frame of their function, need no check but
// the stack's upper bound: run by a loop of their own (RunProvenOps in FastPath.cpp), one
// handler per form. X(form, handler label); the list makes the forms and the
// loop's table of handlers (their counts must agree).
// clang-format off
#define ZERVA_PROOF_FORMS(X) \
  X(NoProofForm,           h_Leave               ) /* not run by the loop: it stops there */\
  X(ProvenIncrementJump,   h_IncrementJump       ) /* kIncrementJump of a local */\
  X(ProvenCompareJump,     h_CompareJump         ) /* kCompareConstJump of a local */\
  X(ProvenChain,           h_Chain               ) /* kChain of a local, stored to a local or not at all */\
  X(ProvenChainStore,      h_ChainStore          ) /* the same of up to two steps, stored, falling through or jumping */\
  X(ProvenChainBranch,     h_ChainBranch         ) /* the same of up to two steps, not stored, branching on its value */\
  X(ProvenIncrementCompare, h_IncrementCompare   ) /* kProvenIncrementJump to a kProvenCompareJump: a loop's step and test */\
  X(BinaryStore,           h_BinaryStore         ) /* «d = a op b;» or «d = a op (b op constant);», a local among them */\
  X(LocalBinaryStore,      h_LocalBinaryStore    ) /* the same of locals alone */\
  X(ProvenGeneral,         h_General             ) /* any other operation of its steps (RunSteps) */\
  X(ProvenCall,            h_Call                ) /* «f(arguments);»: MarkFrame, the arguments, CALL and the callee's MkLocStack */\
  X(ProvenReturn,          h_Return              ) /* RETURN and the caller's ClearStack, the caller's frame proven again */\
  /* Forms of globals alone, needing no frame (their tag and bound checks kept): */\
  X(ProvenJump,            h_Jump                ) /* kJumpOnly */\
  X(GlobalIncrementJump,   h_GlobalIncrementJump ) /* kIncrementJump of a global */\
  X(GlobalCompareJump,     h_GlobalCompareJump   ) /* kCompareConstJump of a global */\
  X(GlobalIncrementCompare, h_GlobalIncrementCompare) /* the two joined */\
  X(GlobalChainStore,      h_GlobalChainStore    ) /* kChain of a global of up to two steps, stored to a global */\
  X(GlobalChainBranch,     h_GlobalChainBranch   ) /* the same, not stored, branching on its value */\
  X(GlobalBinaryStore,     h_GlobalBinaryStore   ) /* kBinaryStore of globals alone */\
  /* «d = a op b;» and «d = a op (b op constant);» of vectors (b a vector, a float or a float constant): */\
  X(VectorStore,           h_VectorStore         ) /* a local among them (in a proven frame) */\
  X(GlobalVectorStore,     h_GlobalVectorStore   ) /* globals alone (their tags checked) */\
  X(ProvenExpression,      h_Expression          ) /* a statement of scalar variables, constants and operators: its steps (ExpressionStep) in turn */\
  /* Not run by the loop (it stops there), but found by the call and return forms: */\
  X(FrameOpen,             h_FrameOpen           ) /* a function's MkLocStack of up to 7 letters: the letters as a word */\
  X(ReturnPoint,           h_ReturnPoint         ) /* the ClearStack after a CALL: the caller's frame letters as a word */\
  /* Not a form: marks the records where the loop checks the budget first (ProvenOp::reach; LinkProvenOps sends them to their form's checked entry). */\
  X(CheckBudget,           h_CheckBudget         )
// clang-format on

enum ProofForm : uint8_t {
#define ZERVA_PROOF_FORM_KIND(form, label) k##form,
    ZERVA_PROOF_FORMS(ZERVA_PROOF_FORM_KIND)
#undef ZERVA_PROOF_FORM_KIND
        kProofForms,
};

// The operators of a kVectorStore as one number: `outer` (kAddVV ... kDivVF)
// and, for a vector b, b's operator with the constant (kAddVF ... kDivVF,
// kEnd for none); for a float b, kConst when it is a constant, else kEnd.
constexpr uint8_t VectorVariantOf(uint8_t outer, uint8_t inner) {
    if (outer >= kAddVF) return static_cast<uint8_t>((inner == kConst ? 24 : 20) + (outer - kAddVF));
    return static_cast<uint8_t>(5 * (outer - kAddVV) + (inner == kEnd ? 0 : 1 + inner - kAddVF));
}
inline constexpr uint8_t kVectorVariants = 28;

// The arguments a kProvenCall pushes at most.
inline constexpr int kMaxCallArguments = 6;

// The steps of the proven loop's chains and two-operand statements, once:
// X(step, its value from x, the value so far, and y, the constant or the
// right operand). A chain's steps have their constants; the same steps from
// kBinaryStep on are a statement's operator on its right operand (as a
// chain's first step: its only one). The
// "ByConstant" divisions are made only for a constant neither 0 nor -1.
// clang-format off
#define ZERVA_PROVEN_STEPS(X) \
  X(End,              ((void)y, x)                          ) \
  X(AddI,             Wrap(U(x) + U(y))                     ) \
  X(SubI,             Wrap(U(x) - U(y))                     ) \
  X(MulI,             Wrap(U(x) * U(y))                     ) \
  X(DivI,             IntDiv(x, y)                          ) \
  X(DivIByConstant,   x / y                                 ) \
  X(ModI,             IntMod(x, y)                          ) \
  X(ModIByConstant,   x % y                                 ) \
  X(AddF,             FloatCell(CellFloat(x) + CellFloat(y))) \
  X(SubF,             FloatCell(CellFloat(x) - CellFloat(y))) \
  X(MulF,             FloatCell(CellFloat(x) * CellFloat(y))) \
  X(DivF,             FloatCell(CellFloat(x) / CellFloat(y))) \
  X(Lt,               x < y                                 ) \
  X(Gt,               x > y                                 ) \
  X(Ne,               x != y                                ) \
  X(Eq,               x == y                                ) \
  X(Le,               x <= y                                ) \
  X(Ge,               x >= y                                )
// clang-format on

enum ProvenStep : uint8_t {
#define ZERVA_PROVEN_STEP_KIND(step, expression) kStep##step,
    ZERVA_PROVEN_STEPS(ZERVA_PROVEN_STEP_KIND)
#undef ZERVA_PROVEN_STEP_KIND
        kBinaryStep,
    kNoStep = 2 * kBinaryStep,  // a kind the loop has no step for: it stops there
};

// The loop of proven operations runs records of its own: one per operation
// (the same index), with the fields it reads copied close together and its
// ways on as pointers, so that going on is a load and one indirect jump.
// Records past the operations stand for the places the loop leaves at
// without an operation of its own (kNoProofForm): no operation there.
struct ProvenOp {
    uint8_t handler;   // its form, or kCheckBudget where the loop checks the budget first
    uint8_t form;      // ProofForm
    uint8_t maxOff;    // highest slot offset used
    uint8_t finalOff;  // slot offset of the top slot afterwards
    uint8_t chainOff;
    uint8_t step1;  // ProvenStep of the first step (kBinaryStore: b's)
    uint8_t step2;  // the second (kBinaryStore: the operator, from kBinaryStep)
    uint8_t compare;
    uint8_t testCompare;   // a loop step joined with its test: the test's compare (its variable
                           // in variable2, its constant in const2, its ways in next and target)
    uint8_t end;           // EndKind
    uint8_t operandLocal;  // kBinaryStore: which of a, b, d are locals (bits 0, 1, 2)
    uint8_t chainSteps;
    int16_t function;  // the function whose code this is (kNoFunction: none)
    uint8_t tagCount;  // the tags it leaves in tagWord (0: none there)
    uint8_t enterCount;  // kProvenCall: the tags in enterWord
    int32_t need;      // the budget it runs with: its instructions and one
    // The budget that covers it and every record it leads to until the next
    // check: the loop checks the budget only at the records a way leads back
    // to (loop heads), at calls and returns, and where it starts.
    int32_t reach;
    int32_t count;      // instructions covered (kBranchOrJump: without the GOTO)
    int32_t trueCount;  // a branch's instructions when it goes on at `next`
    int32_t limit;      // the highest top slot it runs at (room for its slots and a word of tags)
    int32_t variable;
    int32_t variable2;
    int32_t constant;
    int32_t const1;  // (an increment's: its step, +1 or -1)
    int32_t const2;
    int32_t maxGlobal;
    uint32_t guardBegin;
    uint16_t guardCount;
    uint16_t localGuardCount;
    // Its guards from localGuardCount on (the tags of globals), and a kProvenExpression's or
    // kProvenCall's first step, as LinkProvenOps finds them.
    const Guard* globalGuards;
    uint32_t globalGuardCount;
    const struct LinkedStep* steps;
    uint64_t tagWord;  // the tags it leaves (tagCount of them), as the low bytes
    uint64_t tagMask;  // kFrameOpen alone: the bytes of its tagWord
    // kProvenCall: the tags from the call on when it enters the callee foreseen (`target`): the
    // pushes', then the callee's letters and their NUL over them.
    uint64_t enterWord;
    // Where it goes on: `next` when it falls through or jumps, or a branch's
    // result is not 0; `target` when a branch's result is 0, and a loop
    // step's jump. kProvenCall: target2 is the return point (const1 its
    // offset; tagWord with the function's slot emptied); target the
    // callee foreseen (the record of the MkLocStack at const2, the code
    // offset its function's global is given; without one, itself and -1).
    const ProvenOp* next;
    const ProvenOp* target;
    const ProvenOp* target2;
    uint32_t pc;  // where it starts: the loop stops there when it cannot run it
    int32_t e;    // its operation (-1: none)
    // The loop's labels for `handler`, `form`, step1 (kFirstSteps), step2
    // (kSecondSteps) and the form's writes, so that going on is one load of
    // an address: filled in by LinkProvenOps once the records are made.
    const void* go;
    const void* goForm;
    const void* goStep1;
    const void* goStep2;
    const void* goWrites;
    // kFrameOpen: the letters and their NUL in tagWord (tagMask and tagCount
    // their bytes), `variable` letters, `function` the function it opens.
    // kReturnPoint: the caller's letters alone in tagWord (0 past
    // kWordLetters letters), `variable` letters, `function` the caller.
};

// The steps of a kProvenExpression (its `variable2`: the first of them in
// Translation::expressionSteps), as Micro records on the statement's stack
// cells S, with the effects of its micro-steps in their order: below
// kBinaryStep a ZERVA_PROVEN_STEPS step with its constant (S[off + 1] = a,
// S[off] = the step of S[off] and a); from kBinaryStep on, the step of S[off]
// and S[off + 1] into S[off]; then the same after S[off + 1] = local a or
// global a (a variable read joined to its operator); then a step with its
// constant a after S[off] = local -aux; then these.
enum ExpressionStep : uint8_t {
    kExpressionWithLocal = kNoStep + 1,                          // + the step
    kExpressionWithGlobal = kExpressionWithLocal + kBinaryStep,  // + the step
    kExpressionLocalWith = kExpressionWithGlobal + kBinaryStep,  // + the step
    kExpressionConst = kExpressionLocalWith + kBinaryStep,       // S[off] = a
    kExpressionLocal,                                            // S[off] = local a
    kExpressionGlobal,                                           // S[off] = global a
    kExpressionStoreLocal,                                       // local a = S[off - 1] = S[off]
    kExpressionStoreGlobal,                                      // global a = S[off - 1] = S[off]
    kExpressionEnd,
    kExpressionCallEnd,  // the arguments of a kProvenCall pushed: its CALL
    kExpressionSteps,
};

struct LinkedStep {
    const void* go;
    int32_t a;
    uint8_t off;
    uint8_t aux;
};

struct Translation {
    const uint8_t* code = nullptr;
    uint32_t size = 0;
    std::vector<int32_t> entry;  // per code offset: operation index, or -1
    std::vector<FastOp> ops;
    std::vector<Micro> micro;
    std::vector<Guard> guards;
    std::vector<uint8_t> tags;
    std::vector<Function> functions;
    std::vector<Micro> expressionSteps;  // of the kProvenExpression and kProvenCall operations
    // The same steps as the loop of proven operations runs them, each with the address of its
    // handler (filled in by LinkProvenOps with the records' labels).
    std::vector<LinkedStep> linkedSteps;
    std::vector<int32_t> functionAt;     // per code offset: the function it belongs to, or kNoFunction
    // Per operation its record for the loop of proven operations, then the
    // records of places without one (see ProvenOp).
    std::vector<ProvenOp> proven;
};

// Translates `t.code` (t.size bytes) into `t`.
void Translate(Translation& t);

// Called with every translation just made (null: none): tests spoil
// translations on purpose through it to show that the differential test
// notices.
using TranslationHook = void (*)(Translation& t);
void SetTranslationHookForTesting(TranslationHook hook);

}  // namespace fast
