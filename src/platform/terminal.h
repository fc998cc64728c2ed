#pragma once

// True when the process's standard error is a terminal (a console on Windows), where
// progress may be drawn; false for a file, a pipe or nothing.
bool StandardErrorIsTerminal();
