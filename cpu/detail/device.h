// The emulated device: the worker pool that runs grids and the table of
// allocations. Like the runtime's primary context it is one per process,
// created at the first call that needs it, with the settings of that moment.
#pragma once

#include "private.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffer_mapping.h"
#include "cudacpu/lane_group.h"
#include "cudacpu/launch_record.h"
#include "cudacpu/types.h"
#include "events.h"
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

  cudaError_t load(const void* kernel);
  // Validates the configuration and queues the grid; returns at once, as a
  // launch on the default stream does. Only the default stream exists. A
  // kernel with a lane variant runs its full groups of W threads through
  // lanes (empty when it has none), unless lanes are off.
  cudaError_t launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                     KernelBody body, LaneBody lanes);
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

  // CUDACPU_LANES as if set now: for tests that run one kernel both ways.
  void use_lanes(bool on) { settings_.lanes = on; }

  // Events on the default stream, kept by their own table (events.h); the
  // device adds its status, and the wait for the kernel in flight.
  cudaError_t create_event(cudaEvent_t* event, unsigned flags) {
    return event == nullptr || status_ == cudaSuccess ? events_.create(event, flags) : status_;
  }
  cudaError_t destroy_event(cudaEvent_t event) { return status_ != cudaSuccess ? status_ : events_.destroy(event); }
  cudaError_t record_event(cudaEvent_t event, cudaStream_t stream) {
    return status_ != cudaSuccess ? status_ : events_.record(event, stream);
  }
  cudaError_t query_event(cudaEvent_t event) { return status_ != cudaSuccess ? status_ : events_.query(event); }
  cudaError_t synchronize_event(cudaEvent_t event);
  cudaError_t elapsed_time(float* ms, cudaEvent_t start, cudaEvent_t end) {
    return ms == nullptr || status_ == cudaSuccess ? events_.elapsed(ms, start, end) : status_;
  }

 private:
  struct Allocation {
    BufferMapping mapping;
    bool resident;
  };
  // The path a launch takes: its lanes, or why it runs scalar.
  struct Path {
    unsigned width = 0;     // the variant's, also when the blocks are too narrow for it
    bool lanes = false;     // groups ran through the variant
    const char* text = "";  // the variant's note, or why there are no lanes
  };
  struct Completed {
    const void* kernel;
    dim3 grid, block;
    double milliseconds;
    bool loaded_kernel;
    Path path;
  };

  Device();
  // Makes every allocation resident that is not yet; false if memory ran out.
  bool make_resident();
  // Whether [ptr, ptr + count) lies inside one live allocation.
  bool allocated(const void* ptr, size_t count);
  Path path_of(const void* kernel, const std::string& name, dim3 block, bool have_lanes) const;
  // "lanes 16", or "scalar (why)": the trace's and the record's words.
  static std::string describe(const Path& path);
  // Runs the grid's full groups through lanes and the other threads alone.
  void start_lanes(dim3 grid, dim3 block, unsigned width, KernelBody body, LaneBody lanes,
                   std::function<void()> done);
  void finished(const Completed& done, std::chrono::steady_clock::time_point start);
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

  Events events_{settings_.trace};

  std::mutex log_mutex_;
  std::deque<Completed> log_;
  std::unordered_map<const void*, std::string> names_;
};

}  // namespace cudacpu
