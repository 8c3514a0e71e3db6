// Any bytes as program text, compiled; what compiles runs for a few slices
// on a headless hall with every built-in, the way the host runs it: stages,
// cameras with devices, meshes and figures from model/ (X files and
// textures each read in a child process), Render drawing. Slower than
// program_fuzz by far; it is the target for the scene built-ins.
#include <cstddef>
#include <cstdint>

#include "FuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWorldOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzProgramText(data, size);
    return 0;
}
