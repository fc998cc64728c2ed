#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The tools of the tasks that ParallelFor runs (a read buffer, a compressor), kept between
// tasks: a task leases a set when it starts and the set goes back to the shelf when the lease
// ends, so that there are never more sets than tasks running at once, and a thread makes a
// set once, not once per task. Every set is freed by the shelf's destructor, on the thread
// that owns the shelf.
//
// This is the one way a worker holds a buffer of its own across tasks. A thread_local holds
// only values without a destructor (a counter, a random engine): MinGW's 32-bit run time
// calls a thread_local object's destructor wrongly when its thread ends.
template <typename Tools>
class ToolShelf {
 public:
  // `make` makes a set when no set is free.
  explicit ToolShelf(std::function<std::unique_ptr<Tools>()> make) : make_(std::move(make)) {}
  ToolShelf(const ToolShelf&) = delete;
  ToolShelf& operator=(const ToolShelf&) = delete;

  class Lease {
   public:
    explicit Lease(ToolShelf& shelf) : shelf_(shelf), tools_(shelf.Take()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { shelf_.Return(std::move(tools_)); }
    Tools& operator*() const { return *tools_; }
    Tools* operator->() const { return tools_.get(); }

   private:
    ToolShelf& shelf_;
    std::unique_ptr<Tools> tools_;
  };

 private:
  std::unique_ptr<Tools> Take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<Tools> tools = std::move(free_.back());
        free_.pop_back();
        return tools;
      }
    }
    return make_();
  }

  void Return(std::unique_ptr<Tools> tools) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(std::move(tools));
    } catch (...) {  // no room to keep it: it goes
    }
  }

  const std::function<std::unique_ptr<Tools>()> make_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Tools>> free_;
};
