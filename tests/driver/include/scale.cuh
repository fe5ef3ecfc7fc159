// A header found through -I, with a kernel template whose arguments the
// launch deduces.
#pragma once

template <typename T>
__global__ void scale_add(T* values, T factor, T plus, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] = values[i] * factor + plus;
}
