// The command line without the desktop interface, for the tests to start
// as a separate process.
#include "app/App.h"

int main(int argc, char** argv) { return ZervaMain(argc, argv, nullptr); }
