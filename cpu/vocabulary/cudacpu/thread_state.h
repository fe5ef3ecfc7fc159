// The built-in index variables. Each worker thread holds the indices of the
// emulated GPU thread it is running; outside a kernel they are meaningless.
#pragma once

#include "types.h"

namespace cudacpu {

struct ThreadState {
  uint3 thread_idx{0, 0, 0};
  uint3 block_idx{0, 0, 0};
  dim3 block_dim{1, 1, 1};
  dim3 grid_dim{1, 1, 1};
  bool in_kernel = false;
};

// inline so that every unit sees the definition and reads it without a TLS
// wrapper call.
inline thread_local ThreadState this_thread;

}  // namespace cudacpu

#define threadIdx (::cudacpu::this_thread.thread_idx)
#define blockIdx (::cudacpu::this_thread.block_idx)
#define blockDim (::cudacpu::this_thread.block_dim)
#define gridDim (::cudacpu::this_thread.grid_dim)
