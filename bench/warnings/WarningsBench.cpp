// The warnings pass (which the editor runs while the user types) against
// the compiler itself on one generated program of more than 1 MB: the two
// run interleaved, and the medians of their times and their ratio are
// printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "compiler/Warnings.h"

namespace {

// Appends numbered groups of globals and a function until the text reaches the minimum, so the
// result is at least that long. Each function calls the one before it (f7 calls f6), and f0 calls
// itself, so no call names a function that comes later. The closing main calls f3, which needs at
// least four groups.
std::string Generate(size_t minimumBytes) {
    std::string text;
    for (int i = 0; text.size() < minimumBytes; ++i) {
        const std::string n = std::to_string(i);
        const std::string callee = std::to_string(i > 0 ? i - 1 : 0);
        text += "int g" + n + "; float h" + n + " = 0.5;\nvoid f" + n +
                "(int a, int b) {\n"
                "  int k; float t = 0;\n"
                "  for (k = 0; k < a; k++) {\n"
                "    if (k % 3 == 0) { g" +
                n + " = g" + n +
                " + k * b - (a + 2) / 3; }\n"
                "    else { t = t + 1.5 * k; }\n"
                "  }\n"
                "  while (t > 10.0) { t = t - 2.5; if (t < 3) { break; } }\n"
                "  h" +
                n + " = sqrt(t * t + 1) + sin(h" + n + ");\n  if (a > 0) { f" + callee +
                "(a - 1, b + 2); }\n"
                "}\n";
    }
    return text + "void main() { f3(4, 5); }\n";
}

// Takes its own copy, because sorting would reorder the caller's samples. With 9 values it returns
// index 4, the middle one; with an even count, the upper of the two middle ones. The list must not
// be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Uses the steady clock, which a change of the system time cannot move backwards during a
// measurement.
template <typename Work>
double Seconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t bytes = argc > 1 ? size_t(std::atol(argv[1])) : (3u << 19);  // 1.5 MB
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::string text = Generate(bytes);
    std::vector<double> compile, warnings;
    size_t found = 0;
    for (int i = 0; i < rounds; ++i) {
        // Freeing the image is inside the timed work, so it counts towards the compiler's time. A
        // compile error ends the run, since timings of a rejected program would mean nothing.
        compile.push_back(Seconds([&] {
            CompileResult result = CompileText(text.data(), text.size());
            if (result.errorMessage) {
                std::fprintf(stderr, "compile error: %s\n", result.errorMessage);
                std::exit(1);
            }
            FreeCodeImage(result.image);
        }));
        // The count is overwritten each round, and the last one is printed.
        warnings.push_back(Seconds([&] { found = CollectWarnings(text.data(), text.size()).size(); }));
    }
    const double c = Median(compile), w = Median(warnings);
    std::printf("compiler       : %9zu bytes in %8.2f ms (median of %d)\n", text.size(), c * 1e3, rounds);
    std::printf("warnings pass  : %9zu bytes in %8.2f ms (median of %d), %zu warnings\n", text.size(),
                w * 1e3, rounds, found);
    // Below 1 the warnings pass is the faster: 5 ms against 20 ms prints 0.25.
    std::printf("warnings / compiler: %.2f\n", w / c);
    return 0;
}
