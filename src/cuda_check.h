// Checking runtime calls without leaving the caller: a failed call is
// reported with its text, file and line, and the caller decides what to undo.
#pragma once

#include <cstdio>

#include <cuda_runtime.h>

inline bool CudaOk(cudaError_t status, const char* call, const char* file, int line) {
  if (status == cudaSuccess) return true;
  std::fprintf(stderr, "CUDA error: %s failed at %s:%d: %s (%s)\n", call, file, line, cudaGetErrorString(status),
               cudaGetErrorName(status));
  return false;
}

#define CUDA_OK(call) CudaOk((call), #call, __FILE__, __LINE__)
