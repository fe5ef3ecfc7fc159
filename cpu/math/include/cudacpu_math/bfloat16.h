// bfloat16: __nv_bfloat16, __nv_bfloat162, their raw forms, and what CUDA
// programs call on them, on the host and in kernels alike (cuda_bf16.h).
#pragma once

#include "cudacpu_math/half_ops.h"

CUDACPU_HALF_TYPES(__nv_bfloat16, __nv_bfloat16_raw, __nv_bfloat162, __nv_bfloat162_raw,
                   ::cudacpu::half_bits::kBfloat16)
CUDACPU_HALF_OPERATIONS(__nv_bfloat16, __nv_bfloat162, ::cudacpu::half_bits::kBfloat16)
CUDACPU_HALF_CONVERSIONS(__nv_bfloat16, __nv_bfloat162, bfloat16, ::cudacpu::half_bits::kBfloat16)

typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;
