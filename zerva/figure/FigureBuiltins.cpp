// The LoadAdf built-in.
#include <optional>
#include <string>

#include "figure/Figure.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"

namespace {

// A missing file name answers -1 without calling LoadAdf, the same value LoadAdf gives for a
// failed load, so callers test one result.
void LoadAdfBuiltin(MachineContext& context) {
    int32_t parent = ArgInt(context, 0);
    std::optional<std::string> file = ArgString(context, 1);
    ResultInt(context, file ? LoadAdf(parent, file->c_str()) : -1);
}

}  // namespace

void RegisterFigureBuiltins() { RegisterBuiltin(op::LoadAdf, &LoadAdfBuiltin); }
