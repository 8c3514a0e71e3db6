// Processor features, read once with CPUID.
#include "KelUtils.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

struct CpuFeatures {
    unsigned standard = 0;  // EDX of leaf 1
    unsigned extended = 0;  // EDX of leaf 0x80000001, 0 when that leaf is missing
};

CpuFeatures ReadFeatures() {
    CpuFeatures features;
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax, ebx, ecx, edx;
    // __get_cpuid checks that the instruction and the leaf exist.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) features.standard = edx;
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u &&
        __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx))
        features.extended = edx;
#endif
    return features;
}

const CpuFeatures& Features() {
    static const CpuFeatures features = ReadFeatures();
    return features;
}

}  // namespace

int KelIsMMX() { return (Features().standard >> 23) & 1; }

int KelIs3DNow() { return (Features().extended >> 31) & 1; }
