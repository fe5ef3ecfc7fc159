// Managed memory read and written by host and kernels alike, with a
// __device__ table and a __device__ counter of the kernel's own, set and
// read back through the symbol calls.
#include <cuda_runtime.h>

#include <cstdio>

#include "check.cuh"

__device__ int d_weights[8];
__device__ int d_rounds;

__global__ void weigh(int* values, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] = values[i] * d_weights[i % 8] + d_rounds;
}

__global__ void count_round() { d_rounds = d_rounds + 1; }

int main() {
  const int n = 3000;
  int* values = nullptr;
  CHECK(cudaMallocManaged(&values, n * sizeof(int)));
  for (int i = 0; i < n; ++i) values[i] = i % 17;
  const int weights[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  const int rounds = 10;
  CHECK(cudaMemcpyToSymbol(d_weights, weights, sizeof(weights)));
  CHECK(cudaMemcpyToSymbol(d_rounds, &rounds, sizeof(rounds)));
  size_t size = 0;
  CHECK(cudaGetSymbolSize(&size, d_weights));
  int* weights_on_device = nullptr;
  CHECK(cudaGetSymbolAddress(reinterpret_cast<void**>(&weights_on_device), d_weights));
  // The table's last entry, through its address as device memory.
  const int last = 9;
  CHECK(cudaMemcpy(weights_on_device + 7, &last, sizeof(last), cudaMemcpyHostToDevice));

  weigh<<<(n + 255) / 256, 256>>>(values, n);
  count_round<<<1, 1>>>();
  CHECK(cudaDeviceSynchronize());
  int rounds_after = 0;
  CHECK(cudaMemcpyFromSymbol(&rounds_after, d_rounds, sizeof(rounds_after)));
  int wrong = 0;
  long long sum = 0;
  for (int i = 0; i < n; ++i) {
    const int weight = i % 8 == 7 ? last : weights[i % 8];
    wrong += values[i] != (i % 17) * weight + rounds;
    sum += values[i];
  }
  std::printf("table of %zu bytes; rounds %d; sum %lld; %d wrong\n", size, rounds_after, sum, wrong);
  CHECK(cudaFree(values));
  const bool pass = wrong == 0 && rounds_after == rounds + 1 && size == sizeof(weights);
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
