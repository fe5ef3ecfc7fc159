// Device math library functions as kernels see them.
//
// A kernel that calls sinf or cosf must get the device library's result, bit
// for bit, while host code in the same unit keeps the host library's. C++ has
// no execution-space overloading, so the names are macros that dispatch on
// whether the calling thread is running a kernel.
#pragma once

#include <cmath>

#include "cudacpu_math/device_math.h"
#include "cudacpu/thread_state.h"

namespace cudacpu {

inline float dispatch_sinf(float x) { return this_thread.in_kernel ? device_sinf(x) : ::sinf(x); }
inline float dispatch_cosf(float x) { return this_thread.in_kernel ? device_cosf(x) : ::cosf(x); }

}  // namespace cudacpu

inline int __float2int_rz(float x) { return cudacpu::device_float2int_rz(x); }

#define sinf(x) ::cudacpu::dispatch_sinf(x)
#define cosf(x) ::cudacpu::dispatch_cosf(x)
