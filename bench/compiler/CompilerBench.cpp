// Compiles a generated program of more than 1 MB (many functions with
// loops, branches, expressions and calls) with the zerva compiler and an
// equivalent Lua text with Lua 5.4's luaL_loadbuffer, in the same process,
// and prints the throughput of each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "compiler/Compiler.h"

namespace {

// Builds the same program in both languages, times repeated compiles of each and compares bytes
// per second, taking the fastest repetition as the measure. One pass of the generator appends a
// function to both texts, so they stay in step, but their lengths differ; a rate is therefore
// taken from its own text's size.
struct Texts {
    std::string zerva, lua;
};

Texts Generate(size_t minimumBytes) {
    Texts t;
    // The length is tested before a function is added, so the zerva text passes the minimum by
    // less than one function plus main. The Lua text gets as many functions, whatever its length.
    for (int i = 0; t.zerva.size() < minimumBytes; ++i) {
        const std::string n = std::to_string(i);
        // Function i calls i - 1, so f7 calls f6, which already stands above it in the text; f0
        // has no predecessor and calls itself.
        const std::string callee = std::to_string(i > 0 ? i - 1 : 0);
        t.zerva += "int g" + n + "; float h" + n +
                   " = 0.5;\n"
                   "void f" +
                   n +
                   "(int a, int b) {\n"
                   "  int k; float t;\n"
                   "  for (k = 0; k < a; k++) {\n"
                   "    if (k % 3 == 0) { g" +
                   n + " = g" + n +
                   " + k * b - (a + 2) / 3; }\n"
                   "    else { t = t + 1.5 * k; }\n"
                   "  }\n"
                   "  while (t > 10.0) { t = t - 2.5; if (t < 3) { break; } }\n"
                   "  h" +
                   n + " = sqrt(t * t + 1) + sin(h" + n +
                   ");\n"
                   "  if (a > 0) { f" +
                   callee +
                   "(a - 1, b + 2); }\n"
                   "}\n";
        t.lua += "g" + n + " = 0; h" + n +
                 " = 0.5\n"
                 "function f" +
                 n +
                 "(a, b)\n"
                 "  local k; local t = 0\n"
                 "  for k = 0, a - 1 do\n"
                 "    if k % 3 == 0 then g" +
                 n + " = g" + n +
                 " + k * b - (a + 2) // 3\n"
                 "    else t = t + 1.5 * k end\n"
                 "  end\n"
                 "  while t > 10.0 do t = t - 2.5; if t < 3 then break end end\n"
                 "  h" +
                 n + " = math.sqrt(t * t + 1) + math.sin(h" + n +
                 ")\n"
                 "  if a > 0 then f" +
                 callee +
                 "(a - 1, b + 2) end\n"
                 "end\n";
    }
    // The call needs f3, so the minimum must be large enough for four functions.
    t.zerva += "void main() { f3(4, 5); }\n";
    t.lua += "f3(4, 5)\n";
    return t;
}

template <typename Work>
double BestSeconds(int repetitions, Work work) {
    // Larger than a run can take, so the first repetition replaces it; with zero repetitions it is
    // returned as it stands.
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // 3 << 19 is 3 * 524288 = 1572864 bytes.
    const size_t bytes = argc > 1 ? size_t(std::atol(argv[1])) : (3u << 19);  // 1.5 MB
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    const Texts texts = Generate(bytes);

    uint32_t imageSize = 0;
    const double zervaSeconds = BestSeconds(repetitions, [&] {
        CompileResult result = CompileText(texts.zerva.data(), texts.zerva.size());
        if (result.errorMessage) {
            std::fprintf(stderr, "zerva compile error: %s at %lld\n", result.errorMessage,
                         static_cast<long long>(result.errorOffset));
            std::exit(1);
        }
        imageSize = result.image.size;
        // Freed inside the timed work, so images do not pile up over the repetitions and the time
        // includes the release.
        FreeCodeImage(result.image);
    });

    lua_State* lua = luaL_newstate();
    // The chunk is loaded but not run, so the state needs no math library.
    const double luaSeconds = BestSeconds(repetitions, [&] {
        if (luaL_loadbuffer(lua, texts.lua.data(), texts.lua.size(), "bench") != LUA_OK) {
            std::fprintf(stderr, "lua load error: %s\n", lua_tostring(lua, -1));
            std::exit(1);
        }
        // Drops the loaded function so that the collector may reclaim it; otherwise one more would
        // stay on the stack per repetition.
        lua_settop(lua, 0);
    });
    lua_close(lua);

    // The rates are printed with a million bytes to the MB, unlike the default size above.
    const double zervaRate = double(texts.zerva.size()) / zervaSeconds;
    const double luaRate = double(texts.lua.size()) / luaSeconds;
    std::printf("zerva compiler : %9zu bytes of text -> %8u bytes of code in %.2f ms: %7.1f MB/s\n",
                texts.zerva.size(), imageSize, zervaSeconds * 1e3, zervaRate / 1e6);
    std::printf("Lua 5.4 loader : %9zu bytes of text in %.2f ms: %7.1f MB/s\n", texts.lua.size(),
                luaSeconds * 1e3, luaRate / 1e6);
    std::printf("zerva / Lua    : %.2f times Lua's bytes per second\n", zervaRate / luaRate);
    return 0;
}
