/*
 * Runs numbered tasks over varying thread counts and checks which of them ran, on which threads,
 * and how their errors come back. ParallelFor raises a single error, that of the lowest failed
 * task, while ParallelForEach runs everything and returns one exception_ptr per task. ThreadsFor
 * turns an amount of work into a thread count, and the tests also call it inside a running task.
 * Tasks record into elements of their own, atomics or a locked set, and the tests read these after
 * the call returns, so they depend on the work having ended by then.
 */
#include "pipeline/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/expect_error.h"

namespace {

TEST(ParallelForTest, RunsEveryTaskOnceOnEveryThreadCount) {
  // Zero threads must still run the tasks, and 64 threads meet counts of 0, 1 and 5, where most
  // have nothing to do.
  for (const unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " tasks");
      std::vector<int> runs(count, 0);  // each task writes its own element only
      ParallelFor(threads, count, [&](size_t task) { ++runs[task]; });
      EXPECT_EQ(runs, std::vector<int>(count, 1));
    }
  }
}

TEST(ParallelForTest, OneThreadRunsTheTasksInOrderOnTheCaller) {
  // Needs no lock, since a single thread runs the tasks one after another.
  std::vector<size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  ParallelFor(1, 4, [&](size_t task) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(task);
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(ParallelForTest, RaisesTheErrorOfTheLowestFailedTaskAfterAllBeforeItRan) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<bool>> ran(200);
    ExpectError(
        [&] {
          ParallelFor(threads, ran.size(), [&](size_t task) {
            ran[task] = true;
            // Tasks 37 and 38 can be in flight together, so 38 may throw first; the error raised
            // must still be that of 37.
            if (task == 37 || task == 38 || task == 150) throw std::out_of_range("task " + std::to_string(task));
          });
        },
        typeid(std::out_of_range), "task 37");
    // Stops at 37 because later tasks may or may not run once one has failed.
    for (size_t task = 0; task <= 37; ++task) EXPECT_TRUE(ran[task]) << task;
  }
}

// Far more threads than CPUs, so that threads are often preempted between taking a task and
// starting it, while the others run on to the failing tasks: a task taken below the lowest
// failed one has to run all the same, however late its thread comes back to it.
TEST(ParallelForTest, EveryTaskBelowTheLowestFailedOneRunsWhenThreadsAreOftenPreempted) {
  // hardware_concurrency may return 0 when the count is unknown, which leaves 32; 16 CPUs give 64.
  const unsigned threads = std::max(32u, 4 * std::thread::hardware_concurrency());
  constexpr size_t FirstFailing = 100000;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Elements are char because vector<bool> packs its flags into shared words, where writes to
    // neighbouring tasks would race.
    std::vector<char> ran(FirstFailing + 1000, 0);  // each task writes its own element only
    ExpectError(
        [&] {
          ParallelFor(threads, ran.size(), [&](size_t task) {
            if (task >= FirstFailing) throw std::out_of_range("task " + std::to_string(task));
            ran[task] = 1;
          });
        },
        typeid(std::out_of_range), "task " + std::to_string(FirstFailing));
    const auto skipped = std::count(ran.begin(), ran.begin() + FirstFailing, 0);
    ASSERT_EQ(skipped, 0) << "tasks below the failed one that never ran";
  }
}

TEST(ParallelForEachTest, RunsEveryTaskAndReturnsEachOnesError) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<bool>> ran(50);
    const std::vector<std::exception_ptr> errors = ParallelForEach(threads, ran.size(), [&](size_t task) {
      ran[task] = true;
      // Tasks 0, 7, 14 and so on to 49 fail, 8 of the 50, and the ones after each failure still
      // have to run.
      if (task % 7 == 0) throw std::out_of_range("task " + std::to_string(task));
    });
    ASSERT_EQ(errors.size(), ran.size());
    for (size_t task = 0; task < ran.size(); ++task) {
      SCOPED_TRACE(task);
      EXPECT_TRUE(ran[task]);
      if (task % 7 != 0) {
        // A task that succeeded leaves a null exception_ptr in its slot.
        EXPECT_FALSE(errors[task]);
        continue;
      }
      ExpectError([&] { std::rethrow_exception(errors[task]); }, typeid(std::out_of_range), "task " + std::to_string(task));
    }
  }
}

TEST(ParallelForEachTest, StagesInsideATaskSplitAsAloneOnTheTasksShareOfThreads) {
  const unsigned all = ThreadsFor(SIZE_MAX, 1, UINT_MAX);
  // With 8 threads in all, each of the two tasks gets 4; with 1, the maximum keeps the share from
  // becoming 0.
  const unsigned share = std::max(1u, all / 2);
  std::vector<unsigned> split(2);
  std::vector<std::set<std::thread::id>> used(2);
  std::vector<std::mutex> guards(2);
  ParallelForEach(2, 2, [&](size_t side) {
    split[side] = ThreadsFor(SIZE_MAX, 1, UINT_MAX);
    ParallelFor(all, 64, [&](size_t) {
      // The pause keeps one thread from finishing all 64 tasks before the others start, so threads
      // beyond the share would show up in the set.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::lock_guard<std::mutex> lock(guards[side]);
      used[side].insert(std::this_thread::get_id());
    });
  });
  for (size_t side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    // The split asked for inside a task stays the full one; what shrinks is the number of threads
    // that carry it out.
    EXPECT_EQ(split[side], all);
    EXPECT_GE(used[side].size(), 1u);
    EXPECT_LE(used[side].size(), share);
  }
}

TEST(ThreadsForTest, OneThreadForLittleWorkAndNoMoreThanTheProcessMayUse) {
  EXPECT_EQ(ThreadsFor(0, 100), 1u);
  // A second thread needs a second full 100 units: 199 still gives one, 200 gives two where the
  // process may use two.
  EXPECT_EQ(ThreadsFor(199, 100), 1u);
  const unsigned most = std::min(MaxThreads, UsableCpuCount());
  EXPECT_EQ(ThreadsFor(200, 100), std::min(2u, most));
  EXPECT_EQ(ThreadsFor(std::numeric_limits<size_t>::max(), 1), most);
  EXPECT_GE(UsableCpuCount(), 1u);
  EXPECT_LE(UsableCpuCount(), std::thread::hardware_concurrency());
}

}  // namespace
