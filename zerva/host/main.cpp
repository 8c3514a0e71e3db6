// The zerva program: the command line of the application core, with the
// desktop user interface as its default. The interface lives in the module
// libzerva-window.so, loaded only when the window opens, so that the paths
// without a window start without Qt.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/App.h"

namespace {

constexpr const char kWindowModule[] = "libzerva-window.so";

// The module beside the program (the build tree), in lib/zerva/ beside an
// installed program's bin/, or along the program's library path.
int StartWindow(int argc, char** argv) {
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back((exe.parent_path() / kWindowModule).string());
        candidates.push_back((exe.parent_path().parent_path() / "lib" / "zerva" / kWindowModule).string());
    }
    candidates.push_back(kWindowModule);
    std::string reason;
    for (const std::string& candidate : candidates) {
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            if (const char* text = dlerror(); text && reason.empty()) reason = text;
            continue;
        }
        using Entry = int (*)(int, char**);
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, "ZervaWindowMain"))) return entry(argc, argv);
        reason = candidate + " has no window";
    }
    std::fprintf(stderr, "zerva: cannot load the desktop interface (%s); use --headless (see --help)\n",
                 reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) { return ZervaMain(argc, argv, StartWindow); }
