// A header-only CUDA library, found through -isystem as an installed one
// is: a kernel template whose arguments the launch deduces, a launch of its
// own, and a branch on the architecture.
#pragma once

namespace tile {

template <typename T>
__global__ void iota(T* values, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
#ifdef __CUDA_ARCH__
  if (i < n) values[i] = static_cast<T>(i);
#else
  if (i < n) values[i] = T(-1);
#endif
}

template <typename T>
void iota_all(T* values, int n) {
  iota<<<(n + 127) / 128, 128>>>(values, n);
}

}  // namespace tile
