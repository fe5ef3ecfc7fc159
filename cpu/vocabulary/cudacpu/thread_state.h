// The built-in index variables. Each worker thread holds the indices of the
// emulated GPU thread it is running; outside a kernel they are meaningless.
#pragma once

#include "types.h"

namespace cudacpu {

// The indices are variables, not macros, so that host code may declare its
// own threadIdx or gridDim in any scope but the global one, as under nvcc
// (whose built-ins are global too). The launcher writes them through
// cudacpu::; a kernel reads them through the global using-declarations.
// inline so that every unit sees the definition and reads one with a plain
// TLS load, without a TLS wrapper call. The lane compile (lane_compile.h)
// has its own, as calls the lane pass knows.
#if !CUDACPU_LANE_COMPILE
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};
#endif
// What CUDA reads at run time is a constant of the CPU device.
constexpr int warpSize = 32;

struct ThreadState {
  bool in_kernel = false;
};
inline thread_local ThreadState this_thread;

}  // namespace cudacpu

#if !CUDACPU_LANE_COMPILE
using cudacpu::blockDim;
using cudacpu::blockIdx;
using cudacpu::gridDim;
using cudacpu::threadIdx;
#endif
using cudacpu::warpSize;
