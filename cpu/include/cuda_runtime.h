// CPU stand-in for the slice of the CUDA runtime that this project uses.
//
// Code written for nvcc compiles unchanged against this header with a plain
// C++17 compiler: the execution-space keywords are empty, the built-in indices
// are per-thread state set by the launcher, and kernels run on a pool of worker
// threads, one emulated GPU thread at a time per worker, or W at a time in the
// lanes of a kernel's variant (cudacpu/lanes.h).
#pragma once

// The runtime's version, as CUDA 13.0's header gives it.
#ifndef CUDART_VERSION
#define CUDART_VERSION 13000
#endif

// <cmath> must come before the math mapping in kernel_math.h, which defines
// sinf/cosf as function-like macros.
#include <cmath>

#include "cudacpu/api.h"
#include "cudacpu/thread_state.h"
#include "cudacpu/kernel_math.h"
#include "cudacpu/launch.h"
#include "cudacpu/block_functions.h"
#include "cudacpu/load_functions.h"
#include "cudacpu/introspection.h"
#include "cudacpu/lanes.h"
#include "cudacpu/unsupported.h"

#if CUDACPU_LANE_COMPILE
#include "cudacpu/lane_compile.h"
#define __global__ __attribute__((annotate("cudacpu.kernel")))
#else
#define __global__
#endif
#define __device__
#define __host__
// Device variables are the program's own variables of static storage: the
// symbol calls (cudaMemcpyToSymbol...) copy to and from them.
#define __constant__
#define __managed__
#define __forceinline__ inline __attribute__((always_inline))
// What else nvcc's keywords say that a CPU compile can take: no limit of a
// block's registers to plan for, and the alignment as it is. (__noinline__
// stays undefined: the C++ library spells GCC's attribute so.)
#define __launch_bounds__(...)
#define __align__(n) __attribute__((aligned(n)))
