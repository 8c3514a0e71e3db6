#include "TranslationFlaw.h"

#include "Interpreter.h"
#include "Translation.h"

namespace {

// The highest cell an operation empties keeps an integer tag, in its tags
// and in the word of them the loop of proven operations writes.
void SpoilEmptiedCells(fast::Translation& t) {
    for (size_t k = 0; k < t.ops.size(); ++k) {
        fast::FastOp& op = t.ops[k];
        if (op.tagCount < 2 || op.tagCount - 1 <= op.finalOff) continue;
        uint8_t& highest = t.tags[op.tagBegin + op.tagCount - 1u];
        if (highest != tag::Empty) continue;
        highest = tag::Int;
        if (op.tagCount > 8) continue;
        const uint64_t spoiled = uint64_t{tag::Int} << (8 * (op.tagCount - 1u));
        op.tagWord |= spoiled;
        t.proven[k].tagWord |= spoiled;
    }
}

}  // namespace

void SetTranslationFlawForTesting(bool flawed) {
    fast::SetTranslationHookForTesting(flawed ? SpoilEmptiedCells : nullptr);
}
