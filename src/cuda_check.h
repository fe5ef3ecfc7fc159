// Checking runtime calls without leaving the caller: a failed call is
// reported with its text, file and line, and the caller decides what to undo.
#pragma once

#include <cstdio>

#include <cuda_runtime.h>

// What a failure that leaves no device to run on means, for a user who may
// simply have no GPU; nullptr for other failures.
inline const char* CudaHint(cudaError_t status) {
  switch (status) {
    case cudaErrorInsufficientDriver:
    case cudaErrorNoDevice:
    case cudaErrorSystemNotReady:
    case cudaErrorSystemDriverMismatch:
    case cudaErrorCompatNotSupportedOnDevice:
      return "no usable NVIDIA GPU and driver here, which this CUDA build needs; without a GPU, build for the "
             "CPU: cmake -S . -B build -DMATRIX_BENCHMARK_BACKEND=cpu";
    case cudaErrorNoKernelImageForDevice:
      return "this build has no code for this GPU's architecture; configure with "
             "-DCMAKE_CUDA_ARCHITECTURES=native on the machine with the GPU";
    default:
      return nullptr;
  }
}

inline bool CudaOk(cudaError_t status, const char* call, const char* file, int line) {
  if (status == cudaSuccess) return true;
  std::fprintf(stderr, "CUDA error: %s failed at %s:%d: %s (%s)\n", call, file, line, cudaGetErrorString(status),
               cudaGetErrorName(status));
  if (const char* hint = CudaHint(status)) std::fprintf(stderr, "  hint: %s\n", hint);
  return false;
}

#define CUDA_OK(call) CudaOk((call), #call, __FILE__, __LINE__)
