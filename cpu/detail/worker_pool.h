// A fixed set of OS threads that share out index ranges. Threads are started
// once; running a job only wakes them, so nothing is created inside a launch.
#pragma once

#include "private.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fault.h"

namespace cudacpu {

// Where a job's time went on the workers, in nanoseconds from its start():
// what they spent inside the task, when the first began its first chunk and
// when each of the first and the last to finish ended its last. The rest of
// workers x the job's time is waking, handing out and the tail.
struct JobTimes {
  std::uint64_t busy_ns = 0;
  std::uint64_t wake_ns = 0;        // summed over the workers that ran a chunk
  std::uint64_t first_start_ns = 0;
  std::uint64_t first_end_ns = 0;
  std::uint64_t last_end_ns = 0;
  unsigned workers = 0;             // that ran a chunk
};

class WorkerPool {
 public:
  // Called with a half-open range [begin, end) of the job's indices.
  using Task = std::function<void(std::size_t begin, std::size_t end)>;

  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  // The least stack a worker has, on which the threads of a kernel that
  // does not cooperate run.
  std::size_t smallest_stack() const;

  // Starts task over [0, count) in chunks of `grain` indices and returns
  // without waiting. Waits first for the job before, so jobs never overlap.
  // The last worker to finish calls done, if given, before wait() returns.
  void start(std::size_t count, std::size_t grain, Task task, std::function<void()> done = {});

  // Blocks until the current job, if any, has finished on every worker.
  void wait();
  // Whether no job is running: what wait() would return at once for.
  bool idle();
  // The current job's times: complete once every worker has left it, as in
  // its done callback.
  JobTimes times() const;

 private:
  void work(unsigned index);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Task task_;
  std::function<void()> done_;
  std::atomic<unsigned> unfinished_{0};  // workers still running the task
  std::size_t count_ = 0;
  std::size_t grain_ = 1;
  std::atomic<std::size_t> next_{0};
  std::chrono::steady_clock::time_point started_;
  std::atomic<std::uint64_t> busy_ns_{0}, wake_ns_{0}, first_start_ns_{0}, first_end_ns_{0}, last_end_ns_{0};
  std::atomic<unsigned> ran_{0};
  unsigned running_ = 0;  // workers still inside the current job
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<ThreadStack> stacks_;  // each worker's, for its fault report
  unsigned prepared_ = 0;            // workers whose fault stack is in place
};

// Cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

}  // namespace cudacpu
