// The events of the device's one queue, which every stream's work goes into: kernels
// run one after another on the pool and copies wait for them, so an event
// recorded while a kernel runs completes when that kernel does, and otherwise
// at once. The device tells this table when a kernel starts and finishes; the
// table knows nothing of the pool.
#pragma once

#include "private.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "cudacpu/types.h"

struct CUevent_st {
  enum class State { kNeverRecorded, kPending, kComplete };
  unsigned id;  // in order of creation, for the trace
  bool timing;  // false with cudaEventDisableTiming
  State state = State::kNeverRecorded;
  std::chrono::steady_clock::time_point at;  // when it completed
};

namespace cudacpu {

class Events {
 public:
  using Clock = std::chrono::steady_clock;

  // trace: one line on standard error as each event completes.
  explicit Events(bool trace) : trace_(trace) {}

  cudaError_t create(cudaEvent_t* event, unsigned flags);
  cudaError_t destroy(cudaEvent_t event);
  // On any stream: there is one queue.
  cudaError_t record(cudaEvent_t event);
  cudaError_t query(cudaEvent_t event);
  // Whether the event waits for the kernel in flight, which the caller then
  // waits for: that kernel's end completes it.
  cudaError_t pending(cudaEvent_t event, bool* waiting);
  cudaError_t elapsed(float* ms, cudaEvent_t start, cudaEvent_t end);
  // cudaDeviceReset, with nothing in flight: every event is gone.
  void clear();

  // Before a kernel starts, so that a record after its start waits for it.
  void kernel_started();
  // As it finishes: the events recorded behind it complete at `at`, the
  // moment its launch's own time ends.
  void kernel_finished(Clock::time_point at);

 private:
  bool live(cudaEvent_t event) const { return table_.count(event) != 0; }
  void complete(CUevent_st* event, Clock::time_point at);  // with mutex_ held
  void forget_pending(cudaEvent_t event);                  // with mutex_ held

  const bool trace_;
  std::mutex mutex_;
  bool busy_ = false;  // a kernel is in flight
  std::vector<CUevent_st*> pending_;
  std::unordered_map<cudaEvent_t, std::unique_ptr<CUevent_st>> table_;
  unsigned next_id_ = 1;
};

}  // namespace cudacpu
