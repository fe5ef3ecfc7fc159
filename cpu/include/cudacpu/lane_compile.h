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

// Each index is a temporary built in place, never a struct returned by
// value: clang returns one as {i64, i32}, and where a kernel picks a field of
// one index or another (c ? threadIdx.x : blockIdx.x) it selects between the
// whole structs, an aggregate the pass does not take. A temporary's fields
// are scalars once inlined.
namespace cudacpu::lane_compile {
struct thread_idx : uint3 {
  __attribute__((always_inline)) thread_idx()
      : uint3{cudacpu_thread_idx_x(), cudacpu_thread_idx_y(), cudacpu_thread_idx_z()} {}
};
struct block_idx : uint3 {
  __attribute__((always_inline)) block_idx() : uint3{cudacpu_block_idx_x(), cudacpu_block_idx_y(), cudacpu_block_idx_z()} {}
};
struct block_dim : dim3 {
  __attribute__((always_inline)) block_dim() : dim3(cudacpu_block_dim_x(), cudacpu_block_dim_y(), cudacpu_block_dim_z()) {}
};
struct grid_dim : dim3 {
  __attribute__((always_inline)) grid_dim() : dim3(cudacpu_grid_dim_x(), cudacpu_grid_dim_y(), cudacpu_grid_dim_z()) {}
};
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
