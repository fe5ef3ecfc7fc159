#include <cstdio>
#include <vector>

#include <scale.cuh>
#include <tile/iota.cuh>

#include "common.h"

__device__ int square(int x) { return x * x; }

__global__ void squares(int* values, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] = square(i);
}

int main() {
  const int n = 1000;
  int* d = nullptr;
  if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess) return 1;
  squares<<<(n + 127) / 128, 128>>>(d, n);
  add<<<(n + 127) / 128, 128>>>(d, n, 3);
  scale_add<<<(n + 127) / 128, 128>>>(d, 2, 1, n);
  std::vector<int> h(n);
  cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
  // A library's kernel, launched here and by the library itself.
  std::vector<int> c(n);
  long long counted = 0;
  tile::iota<<<(n + 127) / 128, 128>>>(d, n);
  cudaMemcpy(c.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
  for (int x : c) counted += x;
  cudaMemset(d, 0, n * sizeof(int));
  tile::iota_all(d, n);
  cudaMemcpy(c.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
  for (int x : c) counted += x;
  cudaFree(d);
  std::printf("checksum %lld tally %d iota %lld\n", host_checksum(h.data(), n), tally(h.data(), n), counted);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
