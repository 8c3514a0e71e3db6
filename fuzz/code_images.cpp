// Compiles each program text named on the command line and writes its code
// image into the output folder (the first argument), one file per program
// that compiles: the machine target's seeds.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "compiler/Compiler.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: code_images <output folder> <program>...\n");
        return 2;
    }
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CompileResult result = CompileText(text.data(), text.size());
        if (!result.errorMessage) {
            std::string name = argv[i];
            name = std::string(argv[1]) + "/" + name.substr(name.find_last_of('/') + 1) + ".code";
            std::ofstream out(name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(result.image.code), result.image.size);
            ++written;
        }
        FreeCodeImage(result.image);
    }
    std::printf("code_images: %d images\n", written);
    return 0;
}
