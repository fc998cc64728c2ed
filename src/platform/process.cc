#include "platform/process.h"

#include <chrono>
#include <thread>

// The C++ library sleeps alike on every platform.
void PauseMilliseconds(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
