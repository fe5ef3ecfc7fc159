// The lane compile (-DCUDACPU_LANE_COMPILE=1: clang, to LLVM IR for the lane
// pass), which cuda_runtime.h includes last, after the headers whose names it
// redefines. The scalar build never includes it.
#pragma once

#include "cudacpu/types.h"
#include "cudacpu_math/device_math.h"

// The built-in indices are calls of functions the pass knows, instead of
// reads of the worker's thread-local state. They are defined nowhere: a
// variant that still calls one fails to link.
extern "C" {
unsigned cudacpu_thread_idx_x(void) __attribute__((const));
unsigned cudacpu_thread_idx_y(void) __attribute__((const));
unsigned cudacpu_thread_idx_z(void) __attribute__((const));
unsigned cudacpu_block_idx_x(void) __attribute__((const));
unsigned cudacpu_block_idx_y(void) __attribute__((const));
unsigned cudacpu_block_idx_z(void) __attribute__((const));
unsigned cudacpu_block_dim_x(void) __attribute__((const));
unsigned cudacpu_block_dim_y(void) __attribute__((const));
unsigned cudacpu_block_dim_z(void) __attribute__((const));
unsigned cudacpu_grid_dim_x(void) __attribute__((const));
unsigned cudacpu_grid_dim_y(void) __attribute__((const));
unsigned cudacpu_grid_dim_z(void) __attribute__((const));
}

namespace cudacpu::lane_compile {
inline uint3 thread_idx() { return {cudacpu_thread_idx_x(), cudacpu_thread_idx_y(), cudacpu_thread_idx_z()}; }
inline uint3 block_idx() { return {cudacpu_block_idx_x(), cudacpu_block_idx_y(), cudacpu_block_idx_z()}; }
inline dim3 block_dim() { return dim3(cudacpu_block_dim_x(), cudacpu_block_dim_y(), cudacpu_block_dim_z()); }
inline dim3 grid_dim() { return dim3(cudacpu_grid_dim_x(), cudacpu_grid_dim_y(), cudacpu_grid_dim_z()); }
}  // namespace cudacpu::lane_compile

#undef threadIdx
#undef blockIdx
#undef blockDim
#undef gridDim
#define threadIdx (::cudacpu::lane_compile::thread_idx())
#define blockIdx (::cudacpu::lane_compile::block_idx())
#define blockDim (::cudacpu::lane_compile::block_dim())
#define gridDim (::cudacpu::lane_compile::grid_dim())

// Only kernels survive into the lane object, so sinf there is always the
// device's.
#undef sinf
#undef cosf
#define sinf(x) ::cudacpu::device_sinf(x)
#define cosf(x) ::cudacpu::device_cosf(x)
