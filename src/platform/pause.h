#pragma once

#include <chrono>
#include <thread>

// Lets the calling thread sleep for `milliseconds`: a short wait before a step that another
// process's work in the same folder refused is tried again.
inline void PauseMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
