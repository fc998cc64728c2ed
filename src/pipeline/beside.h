#pragma once

#include <functional>

// Runs `lead` while up to `helpers` threads each run `helper` once beside it, and returns
// when all have returned. `lead` must never wait for a helper: the system may refuse their
// threads, and then they start only after `lead` returns (or not at all), so whatever they
// would do, `lead` must be able to do itself. `lead` tells the helpers when to stop; a
// helper that finds nothing to do returns. Raises the error of `lead`, else of the first
// helper that raised.
void RunBeside(unsigned helpers, const std::function<void()>& lead, const std::function<void()>& helper);
