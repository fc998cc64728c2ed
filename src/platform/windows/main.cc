#include "platform/process.h"

// The command line arrives as wide strings, as Windows keeps it, so that any name the system
// can open reaches the program unchanged.
int wmain(int argc, wchar_t** argv) { return ProgramMain(argc, argv); }
