// The tools of tasks on a shelf, over ParallelFor's threads as the programs use it: each set
// serves one task at a time, no more sets are made than threads run, sets outlive the threads
// that made them, and each is freed once, as itself. The suite runs this on the 32-bit
// Windows build too, where a thread_local object's destructor is not to be trusted.

#include "pipeline/tool_shelf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pipeline/parallel.h"

namespace {

// A set of tools that counts the sets alive and checks that it is freed as itself.
struct Probe {
  explicit Probe(std::atomic<int>& alive) : alive(alive), self(this) { alive.fetch_add(1); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    EXPECT_EQ(self, this);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), buffer.front()), static_cast<long>(buffer.size()));
    alive.fetch_sub(1);
  }

  std::atomic<int>& alive;
  const Probe* const self;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
};

TEST(ToolShelfTest, EachSetServesOneTaskAtATimeOutlivesItsThreadAndIsFreedOnce) {
  constexpr unsigned Threads = 8;
  std::atomic<int> alive{0}, made{0};
  {
    ToolShelf<Probe> shelf([&] {
      made.fetch_add(1);
      return std::make_unique<Probe>(alive);
    });
    // Each round starts threads of its own and ends them; in the last, tasks fail too, and a
    // failed task's set goes back all the same.
    for (const bool failing : {false, false, true}) {
      SCOPED_TRACE(failing ? "with failing tasks" : "");
      const auto task = [&](size_t number) {
        const ToolShelf<Probe>::Lease probe(shelf);
        const auto mark = static_cast<uint8_t>(number);
        std::fill(probe->buffer.begin(), probe->buffer.end(), mark);
        std::this_thread::yield();
        const bool untouched = std::all_of(probe->buffer.begin(), probe->buffer.end(),
                                           [&](uint8_t byte) { return byte == mark; });
        EXPECT_TRUE(untouched) << "task " << number << " shared its set";
        if (failing && number % 7 == 3) throw std::runtime_error("failed");
      };
      if (failing)
        EXPECT_THROW(ParallelFor(Threads, 2000, task), std::runtime_error);
      else
        ParallelFor(Threads, 2000, task);
      EXPECT_GE(made.load(), 1);
      EXPECT_LE(made.load(), static_cast<int>(Threads));
      EXPECT_EQ(alive.load(), made.load());
    }
  }
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
