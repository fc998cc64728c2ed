#pragma once

#include "platform/native_path.h"

// The entry of the program that links the platform's main (or wmain): it gets the command
// line as the system gives it, native path strings, and returns the exit status. Each
// program under src/apps/ defines it once.
int ProgramMain(int argc, NativePathChar** argv);
