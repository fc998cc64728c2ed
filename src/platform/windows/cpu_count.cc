#include "platform/process.h"

#include <windows.h>

#include <bit>

unsigned UsableCpuCount() {
  // The CPUs of the process's affinity mask, within its processor group: all that its
  // threads run on unless it was placed in more than one.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<uintptr_t>(process)));
}
