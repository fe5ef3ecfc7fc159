// The emulated device: the worker pool that runs grids and the table of
// allocations. Like the runtime's primary context it is one per process,
// created at the first call that needs it.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "cudacpu/launch.h"
#include "cudacpu/thread_state.h"
#include "worker_pool.h"

namespace cudacpu {

class Device {
 public:
  static Device& get();

  cudaError_t launch(dim3 grid, dim3 block, size_t shared_bytes, KernelBody body);
  void synchronize() { pool_.wait(); }

  // Allocations are mapped at once but made resident at the next launch,
  // in parallel on the workers: a refused allocation then costs nothing for
  // the ones before it, and no page fault of a buffer lands in a later,
  // timed kernel.
  cudaError_t allocate(void** ptr, size_t size);
  cudaError_t release(void* ptr);

 private:
  struct Allocation {
    size_t size;
    bool resident;
  };

  Device();
  // Makes every allocation resident that is not yet; false if memory ran out.
  bool make_resident();

  WorkerPool pool_;
  std::mutex memory_mutex_;
  std::unordered_map<void*, Allocation> allocations_;
  size_t pending_bytes_ = 0;  // allocated but not yet resident
};

}  // namespace cudacpu
