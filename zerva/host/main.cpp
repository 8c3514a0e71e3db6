// The zerva program: the command line of the application core, with the
// desktop user interface as its default.
#include "app/App.h"
#include "host/Host.h"

int main(int argc, char** argv) { return ZervaMain(argc, argv, HostStartGui); }
