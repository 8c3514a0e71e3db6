// Any bytes as program text, compiled; what compiles runs for a few slices
// with every built-in and no hall (FuzzMachineOnce), so that compiled code
// reaches the machine thousands of times a second. scene_fuzz runs the
// same with the whole world.
#include <cstddef>
#include <cstdint>

#include "FuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzMachineOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzProgramText(data, size);
    return 0;
}
