/*
 * Checks how processor features are decoded from CPUID answers, and that the public queries return
 * stable bits. The decoding tests pass in a function that plays the processor: it answers from a
 * global description and counts the leaves it is asked for. Both globals must be set before each
 * read, because the fake has no other input.
 */
#include <gtest/gtest.h>

#include <map>

#include "Internal.h"
#include "KelUtils.h"

namespace {

using kelutils::CpuidRegisters;

// A processor of the test's choosing: the EDX answered per leaf, and the
// highest basic and extended leaves.
struct FakeProcessor {
    bool hasCpuid;
    unsigned maxBasic;
    unsigned maxExtended;
    unsigned edx1;
    unsigned edxExtended;
};
FakeProcessor processor;
// Tells whether a leaf was asked for at all, which the decoded result alone cannot show.
std::map<unsigned, int> leavesAsked;

bool FakeCpuid(unsigned leaf, CpuidRegisters* out) {
    if (!processor.hasCpuid) return false;
    ++leavesAsked[leaf];
    *out = CpuidRegisters{0, 0, 0, 0};
    if (leaf == 0) out->eax = processor.maxBasic;
    if (leaf == 1) out->edx = processor.edx1;
    if (leaf == 0x80000000u) out->eax = processor.maxExtended;
    // A real processor answers some other leaf's data beyond its maximum;
    // the bits must not be taken then.
    if (leaf == 0x80000001u) out->edx = processor.edxExtended;
    return true;
}

TEST(CpuFeatures, DecodedFromTheFeatureWords) {
    // MMX is bit 23 of EDX in leaf 1, and 3DNow! is bit 31 of EDX in leaf 0x80000001.
    constexpr unsigned kMMX = 1u << 23, k3DNow = 1u << 31;
    const struct {
        const char* name;
        FakeProcessor processor;
        int mmx, now3d;
        bool asksExtendedFeatures;
    } cases[] = {
        {"no identification instruction", {false, 0, 0, kMMX, k3DNow}, 0, 0, false},
        {"MMX and 3DNow!", {true, 1, 0x80000001u, kMMX, k3DNow}, 1, 1, true},
        {"MMX only", {true, 1, 0x80000008u, kMMX, ~k3DNow}, 1, 0, true},
        {"3DNow! bit without the extended leaf", {true, 1, 0x80000000u, ~kMMX, k3DNow}, 0, 0, false},
        {"no leaf 1", {true, 0, 0x80000001u, kMMX, k3DNow}, 0, 1, true},
    };
    for (const auto& c : cases) {
        processor = c.processor;
        leavesAsked.clear();
        const kelutils::CpuFeatureWords words = kelutils::ReadCpuFeatures(FakeCpuid);
        EXPECT_EQ(words.identified, c.processor.hasCpuid) << c.name;
        EXPECT_EQ(kelutils::HasMMX(words), c.mmx) << c.name;
        EXPECT_EQ(kelutils::Has3DNow(words), c.now3d) << c.name;
        EXPECT_EQ(leavesAsked.count(0x80000001u) > 0, c.asksExtendedFeatures) << c.name;
    }
}

TEST(CpuFeatures, AnswersAreBitsAndStable) {
    const int mmx = KelIsMMX();
    const int now3d = KelIs3DNow();
    EXPECT_TRUE(mmx == 0 || mmx == 1);
    EXPECT_TRUE(now3d == 0 || now3d == 1);
    EXPECT_EQ(KelIsMMX(), mmx);
    EXPECT_EQ(KelIs3DNow(), now3d);
#if defined(__x86_64__)
    EXPECT_EQ(mmx, 1);  // every x86-64 processor has MMX
#endif
}

}  // namespace
