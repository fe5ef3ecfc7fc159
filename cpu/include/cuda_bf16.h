// bfloat16 as CUDA programs include it: the backend's own __nv_bfloat16
// and __nv_bfloat162 (cudacpu_math/bfloat16.h), with the runtime a .cu unit
// has, and the shuffles and atomics of them.
#pragma once

#include "cuda_runtime.h"
#include "cudacpu/half_block.h"
#include "cudacpu_math/bfloat16.h"

CUDACPU_HALF_BLOCK_FUNCTIONS(__nv_bfloat16, __nv_bfloat162)
CUDACPU_HALF_VECTORS(__nv_bfloat16, __nv_bfloat162, bfloat16)
