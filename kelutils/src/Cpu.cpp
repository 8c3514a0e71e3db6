// Processor features, read once with CPUID.
#include "KelUtils.h"

#include "Internal.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kelutils {

// Words whose leaf the processor does not report stay 0, so the feature tests answer 0 for them.
CpuFeatureWords ReadCpuFeatures(CpuidFunction cpuid) {
    CpuFeatureWords words{false, 0, 0};
    CpuidRegisters regs{};
    if (!cpuid(0, &regs)) return words;
    words.identified = true;
    if (regs.eax >= 1 && cpuid(1, &regs)) words.standard = regs.edx;
    // Leaf 0x80000000 answers the highest extended leaf in eax. Without this check, a processor
    // lacking leaf 0x80000001 could return unrelated bits that would pass for features.
    if (cpuid(0x80000000u, &regs) && regs.eax >= 0x80000001u && cpuid(0x80000001u, &regs))
        words.extended = regs.edx;
    return words;
}

// Bit 23 of leaf 1's edx: 0x00800000 gives 1, 0x007FFFFF gives 0.
int HasMMX(const CpuFeatureWords& words) { return (words.standard >> 23) & 1; }

int Has3DNow(const CpuFeatureWords& words) { return (words.extended >> 31) & 1; }

}  // namespace kelutils

namespace {

bool ProcessorCpuid([[maybe_unused]] unsigned leaf, [[maybe_unused]] kelutils::CpuidRegisters* out) {
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max tests the ID flag where the instruction may be missing.
    if (__get_cpuid_max(0, nullptr) == 0) return false;
    __cpuid(leaf, out->eax, out->ebx, out->ecx, out->edx);
    return true;
#else
    return false;
#endif
}

const kelutils::CpuFeatureWords& Features() {
    // The static's initializer runs on the first call only, even when threads race; later queries
    // reuse the stored words.
    static const kelutils::CpuFeatureWords words = kelutils::ReadCpuFeatures(ProcessorCpuid);
    return words;
}

}  // namespace

int KelIsMMX() { return kelutils::HasMMX(Features()); }

int KelIs3DNow() { return kelutils::Has3DNow(Features()); }
