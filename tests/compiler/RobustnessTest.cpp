// No text may crash the compiler or make it touch memory outside its
// buffers: random bytes and mutated programs, each in a buffer of exactly
// its length (no NUL after it), compile to an image or a message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

namespace {

// Feeds the compiler random bytes and randomly edited copies of these seed programs, and runs the
// edited ones that still compile. Mutate edits a seed, CompileExact compiles it and checks the
// range of the error offset, and the caller then frees the image or hands it to the machine. The
// generators start from fixed seeds, so a failing text turns up again on the next run.
const char* const kCorpus[] = {
    "int c=0; void main() { }",
    "int a[10]; int i; int s; void main() { for (i = 0; i < 10; i++) { a[i] = i; s = s + a[i]; } }",
    "vector v; float f; void g(int a, vector w, float b) { v = w * b; f = a; }\n"
    "void main() { g(1, vector(1, 2, 3), 2.5); while (f < 10) { f = f + 1; if (f == 5) { break; } } }",
    "int x = 0x10; float y = 1.2.3; void main() { x += 3; x <<= 1; y = -y * 2 + !x; \"s\"; }",
    "float r(int n) { if (n > 0) { r(n - 1); } else if (n == 0) { } else { } }\n"
    "void main() { r(5); Render(); Sleep(0.01); LoadMotion(\"a.mdf\"); Exit(); }",
    "void main() { int k; k = 1; { float h = 2; k = k + h; } for (k = 0; k < 3; k++) continue; }",
};

// The caller takes over result.image and has to release it, after an error too. The buffer is gone
// on return, so errors are located by offset and not by pointer.
CompileResult CompileExact(const std::string& text) {
    // A buffer of exactly the text's bytes: any read past it is an error.
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    CompileResult result = CompileText(exact.get(), text.size());
    if (result.errorMessage) {
        // Besides the offsets of the text, -1 and the text's length (an error at its very end) are
        // accepted.
        EXPECT_GE(result.errorOffset, -1);
        EXPECT_LE(result.errorOffset, int64_t(text.size()));
    }
    return result;
}

// Applies one to six edits, each to the result of the one before. Only the insertion lengthens the
// text, so once a cut has emptied it, the other edits leave it empty.
std::string Mutate(std::string text, std::mt19937& random) {
    static const char kAlphabet[] =
        "(){}[];,=+-*/%<>!&|?\"_. \n\tabcdefintvoidfloatvectorwhileforif0123456789x";
    const int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits; ++e) {
        // An empty text would mean a modulo by zero; position 0 is still valid for the insertion.
        const size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 5) {
            case 0:
                if (!text.empty()) text.erase(at, 1 + random() % 8);
                break;
            case 1: text.insert(at, 1, kAlphabet[random() % (sizeof kAlphabet - 1)]); break;
            case 2:
                if (!text.empty()) text[at] = kAlphabet[random() % (sizeof kAlphabet - 1)];
                break;
            case 3: text.resize(at); break;
            case 4:
                if (!text.empty()) text[at] = char(random() % 256);
                break;
        }
    }
    return text;
}

TEST(Robustness, RandomBytesCompileOrFail) {
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 200, '\0');
        for (char& c : text) c = char(random() % 256);
        CompileResult result = CompileExact(text);
        FreeCodeImage(result.image);
    }
}

TEST(Robustness, MutatedProgramsCompileOrFail) {
    std::mt19937 random(777);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = Mutate(kCorpus[random() % std::size(kCorpus)], random);
        CompileResult result = CompileExact(text);
        FreeCodeImage(result.image);
    }
}

TEST(Robustness, MutatedProgramsThatCompileRunSafely) {
    std::mt19937 random(4242);
    int ran = 0;
    for (int i = 0; i < 4000; ++i) {
        ResetMachineForTesting();
        const std::string text = Mutate(kCorpus[random() % std::size(kCorpus)], random);
        CompileResult result = CompileExact(text);
        if (result.errorMessage) {
            FreeCodeImage(result.image);
            continue;
        }
        ++ran;
        // An edit can turn a loop into an endless one, so both the budget and the number of slices
        // are bounded.
        SetInstructionBudget(20000);
        RunCodeImage(result.image);
        for (int slice = 0; slice < 20 && ActiveContext(); ++slice) RunSlice();
        StopActiveProgram();
    }
    ResetMachineForTesting();
    // Without this the test would also pass if hardly any edited program compiled and nothing ran.
    EXPECT_GT(ran, 100);
}

}  // namespace
