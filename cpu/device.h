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

  cudaError_t allocate(void** ptr, size_t size);
  cudaError_t release(void* ptr);

 private:
  Device();

  WorkerPool pool_;
  std::mutex memory_mutex_;
  std::unordered_map<void*, size_t> allocations_;
};

}  // namespace cudacpu
