// The three matrices of a run, a and b of int and c of long long, N*N
// elements each: on the device, where every tool that runs the kernels has
// them, or as pinned host copies, into which the checker reads them back.
// Allocated a, b, c and released c, b, a, in one place for all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

#include "cuda_check.h"

// Pinned host memory: on a GPU the copies are faster, and on the CPU backend
// it is counted with the device buffers, so that a size that cannot be held
// is refused before any kernel runs.
enum class Memory { kDevice, kPinnedHost };

struct Matrices {
  explicit Matrices(Memory where) : memory(where) {}
  Matrices(const Matrices&) = delete;
  Matrices& operator=(const Matrices&) = delete;

  const Memory memory;
  int* a = nullptr;
  int* b = nullptr;
  long long* c = nullptr;

  // For count = N*N elements each, formed in 32 bits as the kernels form it.
  // False after a failed call, which was reported; what was allocated before
  // it is still released by Release.
  bool Allocate(int count) {
    const size_t elements = static_cast<size_t>(static_cast<std::int64_t>(count));
    if (memory == Memory::kPinnedHost) return AllocatePinned(elements);
    if (!CUDA_OK(cudaMalloc(&a, elements * sizeof(int)))) return false;
    if (!CUDA_OK(cudaMalloc(&b, elements * sizeof(int)))) return false;
    return CUDA_OK(cudaMalloc(&c, elements * sizeof(long long)));
  }

  // Releases whatever was allocated, every buffer even after a failed
  // release; false if any release failed.
  bool Release() {
    const bool c_released = Free(c);
    const bool b_released = Free(b);
    const bool a_released = Free(a);
    a = b = nullptr;
    c = nullptr;
    return c_released && b_released && a_released;
  }

 private:
  bool AllocatePinned(size_t elements) {
    if (!CUDA_OK(cudaMallocHost(&a, elements * sizeof(int)))) return false;
    if (!CUDA_OK(cudaMallocHost(&b, elements * sizeof(int)))) return false;
    return CUDA_OK(cudaMallocHost(&c, elements * sizeof(long long)));
  }

  bool Free(void* buffer) const {
    if (buffer == nullptr) return true;
    if (memory == Memory::kPinnedHost) return CUDA_OK(cudaFreeHost(buffer));
    return CUDA_OK(cudaFree(buffer));
  }
};
