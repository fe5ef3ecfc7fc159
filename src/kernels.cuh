// The fill and product kernels with their fixed launch configurations, shared
// by every tool that runs them. This header defines the kernels, as a .cu
// unit does: a program includes it once.
#pragma once

#include <cuda_runtime.h>

// Both grids hold 3,840 threads; neither depends on N or on the device.
constexpr unsigned kSetBlocks = 20;
constexpr unsigned kSetThreads = 192;
constexpr unsigned kMultiplyBlocks = 10;
constexpr unsigned kMultiplyThreads = 384;

// Fills a and b with integers in [-18, 20] from the index of each element and
// of the thread, within its block, that computes it. The stored values follow
// the device library's sinf and cosf to the last bit. The host's twin of this
// formula, ReferenceFill in tools/fill_reference.h, must change with it.
// Here n is the element count N*N (multiply's n is N); LaunchSet calls it count.
__global__ void set(int* a, int* b, int n) {
  const int stride = static_cast<int>(gridDim.x * blockDim.x);
  for (int i = static_cast<int>(blockDim.x * blockIdx.x + threadIdx.x); i < n; i += stride) {
    const float x = static_cast<float>(i);
    const float t = static_cast<float>(threadIdx.x);
    // x * f(x) first, then t times that; __float2int_rz saturates where a
    // plain cast would be undefined.
    a[i] = __float2int_rz(t * (x * sinf(x))) % 20 + 1;
    b[i] = __float2int_rz(t * (x * cosf(x))) % 20 + 1;
  }
}

// 32-bit product that wraps as the device's does, without undefined behaviour.
__device__ __forceinline__ int multiply_wrapping(int x, int y) {
  return static_cast<int>(static_cast<unsigned>(x) * static_cast<unsigned>(y));
}

// c = a * b for row-major n x n matrices, one 64-bit sum per output element.
__global__ void multiply(const int* a, const int* b, long long* c, int n) {
  const int count = n * n;
  const int stride = static_cast<int>(gridDim.x * blockDim.x);
  for (int e = static_cast<int>(blockDim.x * blockIdx.x + threadIdx.x); e < count; e += stride) {
    const int col = e % n;
    const int row_start = e - col;
    long long sum = 0;
    for (int k = 0; k < n; ++k) sum += multiply_wrapping(a[row_start + k], b[k * n + col]);
    c[e] = sum;
  }
}

// Launches return the runtime's status of the launch itself; execution errors
// surface at the next synchronisation.
inline cudaError_t LaunchSet(int* a, int* b, int count) {
  void* args[] = {&a, &b, &count};
  return cudaLaunchKernel(set, dim3(kSetBlocks), dim3(kSetThreads), args, 0, nullptr);
}

inline cudaError_t LaunchMultiply(const int* a, const int* b, long long* c, int n) {
  void* args[] = {&a, &b, &c, &n};
  return cudaLaunchKernel(multiply, dim3(kMultiplyBlocks), dim3(kMultiplyThreads), args, 0, nullptr);
}

// Loads both kernels now. Current runtimes load a module lazily at its first
// launch, which would put loading (and any PTX JIT) inside a timed window.
inline cudaError_t LoadKernels() {
  cudaFuncAttributes attributes;
  cudaError_t status = cudaFuncGetAttributes(&attributes, set);
  if (status != cudaSuccess) return status;
  return cudaFuncGetAttributes(&attributes, multiply);
}
