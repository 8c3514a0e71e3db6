// libzerva-window.so: the desktop user interface as a module that the
// program `zerva` (main.cpp) loads only when it opens its window. The
// command line's other paths (--check, --listing, --help, --version,
// --headless) so never load Qt.
//
// The module carries its own copy of the application core and hides every
// symbol but its entry point, so that it neither uses nor disturbs the
// program's copy; the shared Kel libraries are the same for both.
#include "host/Host.h"

extern "C" __attribute__((visibility("default"))) int ZervaWindowMain(int argc, char** argv) {
    return HostStartGui(argc, argv);
}
