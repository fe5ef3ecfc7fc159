// The fill's host twin: the value the kernel set stores at each element.
#pragma once

#include <cstdint>

#include "cudacpu_math/device_math.h"

// The fill's value for element i of a (sine) or b (cosine), given the launch
// geometry that decides which thread, and so which threadIdx.x, visits i.
// The twin of the kernel set in src/kernels.cuh: change the two together.
inline int ReferenceFill(std::int64_t i, bool sine, unsigned blocks, unsigned threads) {
  const float x = static_cast<float>(i);
  const float t = static_cast<float>(static_cast<unsigned>(i % (std::int64_t{blocks} * threads)) % threads);
  const float f = sine ? cudacpu::device_sinf(x) : cudacpu::device_cosf(x);
  return cudacpu::device_float2int_rz(t * (x * f)) % 20 + 1;
}
