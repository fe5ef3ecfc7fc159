// The three device buffers of a run: allocated a, b, c and released c, b, a,
// by every tool that runs the kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

#include "cuda_check.h"

struct DeviceMatrices {
  int* a = nullptr;
  int* b = nullptr;
  long long* c = nullptr;

  // Allocates the three for count = N*N elements each (formed in 32 bits,
  // as the kernels form it). False after a failed call, which was reported;
  // what was allocated before it is still released by Release.
  bool Allocate(int count) {
    const size_t elements = static_cast<size_t>(static_cast<std::int64_t>(count));
    if (!CUDA_OK(cudaMalloc(&a, elements * sizeof(int)))) return false;
    if (!CUDA_OK(cudaMalloc(&b, elements * sizeof(int)))) return false;
    return CUDA_OK(cudaMalloc(&c, elements * sizeof(long long)));
  }

  // Releases whatever was allocated, every buffer even after a failed
  // release; false if any release failed.
  bool Release() {
    bool ok = true;
    if (c != nullptr) ok = CUDA_OK(cudaFree(c)) && ok;
    if (b != nullptr) ok = CUDA_OK(cudaFree(b)) && ok;
    if (a != nullptr) ok = CUDA_OK(cudaFree(a)) && ok;
    a = b = nullptr;
    c = nullptr;
    return ok;
  }
};
