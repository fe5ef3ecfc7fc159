// The device math, which older programs include by name (nvcc 13 still has
// the header); the runtime's header maps it (cudacpu/kernel_math.h).
#pragma once

#include "cuda_runtime.h"
