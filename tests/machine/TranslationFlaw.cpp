#include "TranslationFlaw.h"

#include "Interpreter.h"
#include "Translation.h"

namespace {

void SpoilEmptiedCells(fast::Translation& t) {
    for (const fast::FastOp& op : t.ops) {
        if (op.tagCount < 2 || op.tagCount - 1 <= op.finalOff) continue;
        uint8_t& highest = t.tags[op.tagBegin + op.tagCount - 1u];
        if (highest == tag::Empty) highest = tag::Int;
    }
}

}  // namespace

void SetTranslationFlawForTesting(bool flawed) {
    fast::SetTranslationHookForTesting(flawed ? SpoilEmptiedCells : nullptr);
}
