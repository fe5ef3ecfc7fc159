// half (binary16): __half, __half2, their raw forms, and what CUDA programs
// call on them, on the host and in kernels alike (cuda_fp16.h).
#pragma once

#include "cudacpu_math/half_ops.h"

CUDACPU_HALF_TYPES(__half, __half_raw, __half2, __half2_raw, ::cudacpu::half_bits::kHalf)
CUDACPU_HALF_OPERATIONS(__half, __half2, ::cudacpu::half_bits::kHalf)
CUDACPU_HALF_CONVERSIONS(__half, __half2, half, ::cudacpu::half_bits::kHalf)

typedef __half half;
typedef __half2 half2;
