// The lane compile (-DCUDACPU_LANE_COMPILE=1: clang, to LLVM IR for the lane
// pass), which cuda_runtime.h includes last, after the headers whose names it
// redefines. The scalar build never includes it.
#pragma once

#include <type_traits>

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

// Each index is an empty object whose fields are properties (clang's
// __declspec(property), -fdeclspec): threadIdx.x is a call of the function
// the pass knows, with no struct in between, so that where a kernel picks a
// field of one index or another (c ? threadIdx.x : blockIdx.x) it selects
// between scalars, and no macro takes the names from host code. A whole
// index converts to uint3 or dim3, as nvcc's converts to either: one
// conversion template, so that dim3 d(blockDim) is no ambiguity.
namespace cudacpu::lane_compile {
#define CUDACPU_INDEX(value, name)                                                               \
  struct name {                                                                                  \
    __declspec(property(get = get_x)) unsigned x;                                                \
    __declspec(property(get = get_y)) unsigned y;                                                \
    __declspec(property(get = get_z)) unsigned z;                                                \
    __attribute__((always_inline)) static unsigned get_x() { return cudacpu_##value##_x(); }      \
    __attribute__((always_inline)) static unsigned get_y() { return cudacpu_##value##_y(); }      \
    __attribute__((always_inline)) static unsigned get_z() { return cudacpu_##value##_z(); }      \
    template <typename T, typename = std::enable_if_t<std::is_same_v<T, uint3> || std::is_same_v<T, dim3>>> \
    __attribute__((always_inline)) operator T() const {                                          \
      return T{get_x(), get_y(), get_z()};                                                       \
    }                                                                                            \
  };
CUDACPU_INDEX(thread_idx, thread_idx)
CUDACPU_INDEX(block_idx, block_idx)
CUDACPU_INDEX(block_dim, block_dim)
CUDACPU_INDEX(grid_dim, grid_dim)
#undef CUDACPU_INDEX
}  // namespace cudacpu::lane_compile

// Internal linkage: the scalar units' indices of the same names are
// thread-local, and the two must never meet in the linker.
static constexpr cudacpu::lane_compile::thread_idx threadIdx{};
static constexpr cudacpu::lane_compile::block_idx blockIdx{};
static constexpr cudacpu::lane_compile::block_dim blockDim{};
static constexpr cudacpu::lane_compile::grid_dim gridDim{};

// Only kernels survive into the lane object, so sinf there is always the
// device's.
#undef sinf
#undef cosf
#define sinf(x) ::cudacpu::device_sinf(x)
#define cosf(x) ::cudacpu::device_cosf(x)

// The block's shared variables are thread-local in the scalar compile (a
// block runs on one worker); here they carry an annotation, so that the pass
// tells them from real thread-local state and lays them out at the group's
// `shared`.
#undef __shared__
#define __shared__ thread_local __attribute__((annotate("cudacpu.shared")))
