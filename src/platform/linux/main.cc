/*
 * Passes the command line to ProgramMain, whose result becomes the exit status.
 */
#include "platform/process.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
