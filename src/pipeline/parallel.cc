#include "pipeline/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"

unsigned ThreadsFor(size_t work, size_t min_per_thread, unsigned most) {
  const size_t worth = std::max<size_t>(1, work / std::max<size_t>(1, min_per_thread));
  return static_cast<unsigned>(std::min<size_t>({worth, std::max(most, 1u), UsableCpuCount()}));
}

namespace {

// How many tasks of a ParallelForEach share the CPUs with the one that this thread runs: 1
// outside of one.
thread_local unsigned cpu_sharers = 1;

// What the threads of one ParallelFor share: the next task to take, and the lowest failed
// task with its error. A task is skipped only when a lower one has already failed, so every
// task below the lowest failed one runs, however late its thread gets to it.
class TaskQueue {
 public:
  TaskQueue(size_t count, const std::function<void(size_t)>& task) : count_(count), task_(task) {}

  void Work() {
    for (;;) {
      const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= count_ || index > lowest_failed_.load(std::memory_order_relaxed)) return;
      try {
        task_(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (index < lowest_failed_.load(std::memory_order_relaxed)) {
          error_ = std::current_exception();
          lowest_failed_.store(index, std::memory_order_relaxed);
        }
      }
    }
  }

  void RaiseFirstError() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const size_t count_;
  const std::function<void(size_t)>& task_;
  std::atomic<size_t> next_{0};
  // No failure yet: above every index. Written under mutex_, with error_.
  std::atomic<size_t> lowest_failed_{SIZE_MAX};
  std::mutex mutex_;
  std::exception_ptr error_;
};

// Joins the threads it holds when it goes, on every path.
struct JoinedThreads {
  ~JoinedThreads() {
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::thread> threads;
};

}  // namespace

void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t)>& task) {
  TaskQueue queue(count, task);
  {
    JoinedThreads helpers;
    // Inside a task of ParallelForEach, no more threads than the task's share of the CPUs.
    const unsigned share = cpu_sharers == 1 ? threads : std::max(1u, UsableCpuCount() / cpu_sharers);
    const size_t wanted = std::min<size_t>({std::max(threads, 1u), std::max(share, 1u), count});
    try {
      helpers.threads.reserve(wanted > 0 ? wanted - 1 : 0);
      for (size_t i = 1; i < wanted; ++i) helpers.threads.emplace_back([&queue] { queue.Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those started and this one do all the tasks.
    } catch (const std::bad_alloc&) {
    }
    queue.Work();
  }
  queue.RaiseFirstError();
}

std::vector<std::exception_ptr> ParallelForEach(unsigned threads, size_t count,
                                                const std::function<void(size_t)>& task, bool share_cpus) {
  std::vector<std::exception_ptr> errors(count);
  const unsigned sharers =
      share_cpus ? static_cast<unsigned>(std::clamp<size_t>(count, 1, std::max(threads, 1u))) : 1;
  ParallelFor(threads, count, [&](size_t index) {
    const unsigned outside = std::exchange(cpu_sharers, sharers);
    try {
      task(index);
    } catch (...) {
      errors[index] = std::current_exception();
    }
    cpu_sharers = outside;
  });
  return errors;
}
