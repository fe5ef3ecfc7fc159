// matrix_benchmark: times the naive product of two N x N int32 matrices on the
// device and prints the milliseconds of the product alone.
//
//   cmake -S . -B build && cmake --build build -j && build/matrix_benchmark 1000
//   czas : 123 ms
//
// The same source builds with nvcc for a GPU, or with a plain C++ compiler
// against the CPU backend in cpu/, which runs the same kernels on all cores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#include "cuda_check.h"
#include "dimension.h"
#include "kernels.cuh"
#include "timing.h"

int main(int argc, char** argv) {
  TTiming timing;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N\n  N  matrix dimension, 1 to %d\n", argv[0], kMaxDimension);
    return 1;
  }
  int n = 0;
  const DimensionStatus status = ParseDimension(argv[1], &n);
  if (status != DimensionStatus::kOk) {
    ReportBadDimension(status, n);
    std::exit(1);
  }

  const int count = n * n;
  const size_t elements = static_cast<size_t>(static_cast<std::int64_t>(count));
  int* a = nullptr;
  int* b = nullptr;
  long long* c = nullptr;

  bool ok = CUDA_OK(cudaMalloc(&a, elements * sizeof(int))) && CUDA_OK(cudaMalloc(&b, elements * sizeof(int))) &&
            CUDA_OK(cudaMalloc(&c, elements * sizeof(long long))) && CUDA_OK(LoadKernels()) &&
            CUDA_OK(LaunchSet(a, b, count)) && CUDA_OK(cudaGetLastError()) && CUDA_OK(cudaDeviceSynchronize());

  std::int64_t elapsed = 0;
  if (ok) {
    // The window holds the product's launch, its run and the wait for it only.
    timing.Begin();
    ok = CUDA_OK(LaunchMultiply(a, b, c, n)) && CUDA_OK(cudaGetLastError()) && CUDA_OK(cudaDeviceSynchronize());
    elapsed = timing.End();
  }

  // Released before the report so that a failed release is not printed as a
  // result; every buffer is released even after a failure.
  if (c != nullptr) ok = CUDA_OK(cudaFree(c)) && ok;
  if (b != nullptr) ok = CUDA_OK(cudaFree(b)) && ok;
  if (a != nullptr) ok = CUDA_OK(cudaFree(a)) && ok;
  if (!ok) return 1;

  std::printf("czas : %ld ms\n", static_cast<long>(elapsed));
  return 0;
}
