// Create/delete churn: a program that makes and deletes stages, cameras,
// lights, meshes, textured figures, motions, playbacks and clones over and
// over must not grow. Each loop runs in batches (a program start each, which
// empties the table too); the heap and the resident memory after an early
// batch and after the last one must agree within a small bound.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "SceneFixture.h"
#include "rm/rm.h"

namespace {

// AddressSanitizer holds freed memory back (its quarantine) and allocates
// past the C library: there the loops run for the sanitizer to watch, and
// the memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

constexpr int kCyclesPerBatch = 120;
constexpr int kWarmupBatches = 2;
constexpr int kBatches = 7;

size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// The sample content, reached from the test programs' folder.
const std::string kModel = "..\\..\\..\\model\\";

std::string ChurnProgram(const std::string& body) {
    return "int s; int c; int l; int m; int f; int k; int mo; int i;\n"
           "void main() {\n"
           "  for (i = 0; i < " +
           std::to_string(kCyclesPerBatch) + "; i++) {\n" + body +
           "    Render();\n"
           "    Delete(s);\n"
           "  }\n"
           "}\n";
}

struct ChurnLoop {
    const char* name;
    std::string body;
};

class Churn : public SceneFixture {};

TEST_F(Churn, EveryLoopRunsFlat) {
    const std::string camera =
        "    s = CreateStage();\n"
        "    c = CreateCamera(s, 0, 0, 64, 48);\n"
        "    l = CreateLight(c);\n";
    const ChurnLoop loops[] = {
        {"stage and camera", camera},
        {"mesh", camera + "    m = LoadMesh(s, \"" + kModel + "cube.x\");\n    Move(m, 1, 0.5);\n"},
        {"textured figure", camera + "    f = LoadAdf(s, \"" + kModel + "fighter.adf\");\n"},
        {"figure with motions and clones",
         camera + "    f = LoadAdf(s, \"" + kModel + "fighter.adf\");\n    mo = LoadMotion(\"" + kModel +
             "kick1.mdf\");\n    AppendMotion(f, mo, 0.1);\n    AddMotion(f, mo, 0.2);\n"
             "    k = Clone(f);\n    Right(k, 30, 0.3);\n    Render();\n    Delete(mo);\n"},
    };
    for (const ChurnLoop& loop : loops) {
        const std::string program = ChurnProgram(loop.body);
        size_t heapEarly = 0;
        long residentEarly = 0;
        for (int batch = 0; batch < kBatches; ++batch) {
            ASSERT_TRUE(Start(program)) << loop.name;
            ASSERT_TRUE(RunToEnd(100000)) << loop.name;
            ASSERT_EQ(GlobalInt("s"), 0) << loop.name;  // the stage took handle 0 every cycle
            ASSERT_GE(GlobalInt("c"), 0) << loop.name;
            if (batch + 1 == kWarmupBatches) {
                heapEarly = HeapBytes();
                residentEarly = ResidentKiB();
            }
        }
        const double cycles = double(kBatches - kWarmupBatches) * kCyclesPerBatch;
        const double heapGrowth = double(HeapBytes()) - double(heapEarly);
        const long residentGrowth = ResidentKiB() - residentEarly;
        if (kMeasured) {
            // A leak of 100 bytes a cycle would show as 60 KB here.
            EXPECT_LT(heapGrowth / cycles, 100.0) << loop.name << ": heap grew " << heapGrowth << " bytes";
            EXPECT_LT(residentGrowth, 4096)
                << loop.name << ": resident memory grew " << residentGrowth << " KiB";
        }
        EXPECT_EQ(rm::DevicePixelsInUse(), 0) << loop.name;
    }
}

}  // namespace
