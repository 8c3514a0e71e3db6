// Helpers shared by the library's own sources.
#pragma once

#include <cstddef>

namespace kelutils {

// Ends the process after reporting that `bytes` could not be allocated.
[[noreturn]] void OutOfMemory(size_t bytes);

// The byte size of a table of `entries` entries for the heap's 32-bit sizes;
// a table that cannot be expressed ends the process like exhausted memory.
unsigned TableBytes(size_t entries, size_t entrySize);

}  // namespace kelutils

namespace kelutils {

// The registers one CPUID leaf answers.
struct CpuidRegisters {
    unsigned eax, ebx, ecx, edx;
};
// Executes CPUID for `leaf`; false when the processor has no identification
// instruction.
using CpuidFunction = bool (*)(unsigned leaf, CpuidRegisters* out);

struct CpuFeatureWords {
    bool identified;    // the identification instruction exists
    unsigned standard;  // EDX of leaf 1
    unsigned extended;  // EDX of leaf 0x80000001, 0 when that leaf does not exist
};

CpuFeatureWords ReadCpuFeatures(CpuidFunction cpuid);
int HasMMX(const CpuFeatureWords& words);
int Has3DNow(const CpuFeatureWords& words);

}  // namespace kelutils
