// What a debugger costs a running program: each workload runs to its end
// plainly (no debugger), with a debugger attached but no breakpoints (the
// machine's normal path: the cost should be nil), and with one breakpoint
// on a line the program never reaches (every instruction asks the hook).
// Prints the median time of each and its ratio to the plain run, and checks
// that all three end with the same globals.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "debugger/Debugger.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

namespace {

struct Workload {
    const char* name;
    const char* text;
    int unreachedLine;  // a line with a statement that never runs
};

const Workload kWorkloads[] = {
    {"loop arithmetic (3M iterations)",
     "int s;\nfloat f;\nvoid main() {\n  int i;\n  for (i = 0; i < 3000000; i++) {\n"
     "    s = s + i % 7;\n    f = f + 0.5;\n  }\n  if (s < 0) {\n    s = 0;\n  }\n}\n",
     10},
    {"recursive calls (fib 25)",
     "int n;\nvoid fib(int k) {\n  if (k < 2) { n = n + k; } else { fib(k - 1); fib(k - 2); }\n}\n"
     "void main() {\n  fib(25);\n  if (n < 0) {\n    n = 0;\n  }\n}\n",
     8},
    {"global array (2M element updates)",
     "int a[64];\nvoid main() {\n  int i;\n  int j;\n  for (i = 0; i < 2000000; i++) {\n"
     "    j = i % 64;\n    a[j] = a[j] + i;\n  }\n  if (j < 0) {\n    j = 0;\n  }\n}\n",
     10},
};

enum class Mode { Plain, AttachedNoBreakpoints, UnreachedBreakpoint };

// Runs the workload to its end; answers seconds and the first 80 global cells.
double RunOnce(const Workload& w, Mode mode, std::vector<int32_t>* globals) {
    ResetMachineForTesting();
    const std::string text = w.text;
    CompileResult result = CompileText(text.data(), text.size());
    if (result.errorMessage) {
        std::fprintf(stderr, "%s: %s\n", w.name, result.errorMessage);
        std::exit(1);
    }
    Debugger debugger(MakeDebugProgram(text, result));
    RunCodeImage(result.image);
    MachineContext* context = ActiveContext();
    if (mode != Mode::Plain) debugger.Attach(context);
    if (mode == Mode::UnreachedBreakpoint) debugger.SetBreakpoint(w.unreachedLine, true);
    const auto start = std::chrono::steady_clock::now();
    if (mode == Mode::Plain) {
        while (ActiveContext() == context) RunSlice();
    } else {
        while (debugger.RunSlice() != DebugEvent::Ended) {
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    globals->assign(context->valueArea, context->valueArea + 80);
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::printf("%-36s %12s %12s %8s %12s %8s\n", "workload", "plain ms", "attached ms", "ratio", "hooked ms",
                "ratio");
    bool same = true;
    for (const Workload& w : kWorkloads) {
        std::vector<double> times[3];
        std::vector<int32_t> reference, globals;
        RunOnce(w, Mode::Plain, &reference);  // warm-up
        for (int r = 0; r < repetitions; ++r) {
            for (int m = 0; m < 3; ++m) {
                times[m].push_back(RunOnce(w, Mode(m), &globals));
                if (globals != reference) same = false;
            }
        }
        const double plain = Median(times[0]) * 1e3, attached = Median(times[1]) * 1e3,
                     hooked = Median(times[2]) * 1e3;
        std::printf("%-36s %12.2f %12.2f %8.3f %12.2f %8.2f\n", w.name, plain, attached, attached / plain,
                    hooked, hooked / plain);
    }
    // The source listing (--listing) of a long program: lines found in the
    // line-start table, against counting the text for each statement (as before).
    {
        std::string text = "int s;\nvoid main() {\n";
        for (int i = 0; i < 20000; ++i) text += "  s = s + " + std::to_string(i % 97) + ";\n";
        text += "}\n";
        CompileResult compiled = CompileText(text.data(), text.size());
        if (compiled.errorMessage == nullptr) {
            DebugProgram table = MakeDebugProgram(text, compiled);
            DebugProgram counting = table;
            counting.lineStarts.clear();
            std::vector<double> times[2];
            size_t sizes[2] = {0, 0};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 2; ++k) {
                    const auto start = std::chrono::steady_clock::now();
                    sizes[k] = ListingWithSource(k == 0 ? table : counting, compiled.image).size();
                    times[k].push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                }
            }
            const double now = Median(times[0]) * 1e3, before = Median(times[1]) * 1e3;
            std::printf("listing of 20000 lines: %.2f ms with the line table, %.2f ms counting, before / now %.1f\n",
                        now, before, before / now);
            if (sizes[0] != sizes[1]) same = false;
        }
        FreeCodeImage(compiled.image);
    }
    ResetMachineForTesting();
    if (!same) {
        std::printf("FAILED: the runs ended with different globals\n");
        return 1;
    }
    return 0;
}
