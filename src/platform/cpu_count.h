#pragma once

// The number of CPUs this process may run on: those of its affinity mask, so that taskset
// and cpusets are respected. At least 1.
unsigned UsableCpuCount();
