#include "pipeline/beside.h"

#include "pipeline/parallel.h"

void RunBeside(unsigned helpers, const std::function<void()>& lead, const std::function<void()>& helper) {
  ParallelFor(helpers + 1, helpers + 1, [&](size_t task) {
    if (task == 0)
      lead();
    else
      helper();
  });
}
