// half precision as CUDA programs include it: the backend's own __half and
// __half2 (cudacpu_math/half.h), with the runtime a .cu unit has, and the
// shuffles and atomics of them.
#pragma once

#include "cuda_runtime.h"
#include "cudacpu/half_block.h"
#include "cudacpu_math/half.h"

CUDACPU_HALF_BLOCK_FUNCTIONS(__half, __half2)
CUDACPU_HALF_VECTORS(__half, __half2, half)
