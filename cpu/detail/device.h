// The emulated device: the worker pool that runs grids and the table of
// allocations. Like the runtime's primary context it is one per process,
// created at the first call that needs it, with the settings of that moment.
#pragma once

#include "private.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "events.h"

#include "buffer_mapping.h"
#include "cudacpu/introspection.h"
#include "cudacpu/types.h"
#include "fault.h"
#include "settings.h"
#include "worker_pool.h"

namespace cudacpu {

class Device {
 public:
  static Device& get();

  // cudaErrorInitializationError when a setting was refused: then every
  // call fails, as the runtime's do when it cannot initialise.
  cudaError_t status() const { return status_; }
  unsigned workers() const { return pool_ ? pool_->size() : 0; }

  cudaError_t count(int* devices) const;

  cudaError_t load(const void* kernel);
  // Validates the configuration and queues the grid; returns at once, as a
  // launch on the default stream does. Only the default stream exists.
  cudaError_t launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                     KernelBody body);
  cudaError_t synchronize();

  // Copies and fills, ordered after earlier work on the default stream.
  cudaError_t copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
  cudaError_t fill(void* ptr, int value, size_t count);

  // Allocations are mapped at once but made resident at the next launch,
  // in parallel on the workers: a refused allocation then costs nothing for
  // the ones before it, and no page fault of a buffer lands in a later,
  // timed kernel.
  // call names the API function, for the line that says why a size was
  // refused.
  cudaError_t allocate(void** ptr, size_t size, const char* call);
  cudaError_t release(void* ptr);

  std::vector<LaunchRecord> recent_launches();

  // Events on the default stream (events.cpp). A record completes at once
  // when no kernel is running, and otherwise when the running one does.
  cudaError_t create_event(cudaEvent_t* event, unsigned flags);
  cudaError_t destroy_event(cudaEvent_t event);
  cudaError_t record_event(cudaEvent_t event, cudaStream_t stream);
  cudaError_t query_event(cudaEvent_t event);
  cudaError_t synchronize_event(cudaEvent_t event);
  cudaError_t elapsed_time(float* ms, cudaEvent_t start, cudaEvent_t end);

 private:
  struct Allocation {
    BufferMapping mapping;
    bool resident;
  };
  struct Completed {
    const void* kernel;
    dim3 grid, block;
    double milliseconds;
  };

  Device();
  // Makes every allocation resident that is not yet; false if memory ran out.
  bool make_resident();
  void finished(const void* kernel, dim3 grid, dim3 block, std::chrono::steady_clock::time_point start);
  // With queue_mutex_ held: the event is complete at `at`.
  void complete(CUevent_st* event, std::chrono::steady_clock::time_point at);
  bool live(cudaEvent_t event) const { return events_.count(event) != 0; }
  const std::string& name_of(const void* kernel);  // with log_mutex_ held

  Settings settings_;
  cudaError_t status_ = cudaSuccess;
  std::unique_ptr<WorkerPool> pool_;
  // What the fault handler reads, without locks: the name of the kernel
  // running now (into names_, whose entries stay put) and the buffers.
  std::atomic<const char*> running_name_{""};
  GuardRegistry guards_;

  std::mutex memory_mutex_;
  std::map<const char*, Allocation> allocations_;  // by data address
  size_t pending_bytes_ = 0;                        // allocated but not yet resident

  // The default stream's queue: whether a kernel is in flight, and the
  // events recorded behind it.
  std::mutex queue_mutex_;
  bool busy_ = false;
  std::vector<CUevent_st*> pending_events_;
  std::unordered_map<cudaEvent_t, std::unique_ptr<CUevent_st>> events_;
  unsigned next_event_id_ = 1;

  std::mutex log_mutex_;
  std::deque<Completed> log_;
  std::unordered_map<const void*, std::string> names_;
};

}  // namespace cudacpu
