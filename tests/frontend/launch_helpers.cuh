// A header's kernels and launches: a kernel template whose arguments the
// launches deduce, and a host function that launches it.
#pragma once

template <typename T>
__global__ void negate(T* values) {
  values[blockIdx.x * blockDim.x + threadIdx.x] = -values[blockIdx.x * blockDim.x + threadIdx.x];
}

inline void negate_all(int* values, int threads) { negate<<<1, threads>>>(values); }
