// Any bytes as a code image, run for a few slices of a bounded number of
// instructions with every built-in registered and no hall (FuzzMachineOnce:
// the scene built-ins answer from the object table alone), so that the
// machine's own paths run thousands of times a second. No image may make
// the machine step outside its context; the listing of any image must stay
// within it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzWorld.h"
#include "KelUtils.h"
#include "machine/Disassemble.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzMachineOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    Disassemble(data, size);
    CodeImage image;
    image.size = static_cast<uint32_t>(size);
    image.code = static_cast<uint8_t*>(KelMalloc(image.size ? image.size : 1));
    if (size) std::memcpy(image.code, data, size);
    FuzzRunImage(image, 6);
    FuzzEndInput();
    return 0;
}
