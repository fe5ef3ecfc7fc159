// The benchmark's kernels run in the test's own process, as its tools run
// them, with the matrices copied back. Includes the kernels, so a test
// program that uses it includes kernels.cuh through it or beside it, once.
#pragma once

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "kernels.cuh"

struct KernelRun {
  std::vector<int> a, b;
  std::vector<long long> c;  // empty when the product was not run
};

// Every call's status is checked; a failure fails the calling test.
inline KernelRun RunKernels(int n, bool product = true) {
  const int count = n * n;
  const std::size_t elements = static_cast<std::size_t>(count);
  int *a = nullptr, *b = nullptr;
  long long* c = nullptr;
  KernelRun run{std::vector<int>(elements), std::vector<int>(elements), {}};
  EXPECT_EQ(cudaMalloc(&a, elements * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, elements * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&c, elements * sizeof(long long)), cudaSuccess);
  EXPECT_EQ(LaunchSet(a, b, count), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  if (product) {
    EXPECT_EQ(LaunchMultiply(a, b, c, n), cudaSuccess);
    run.c.resize(elements);
    EXPECT_EQ(cudaMemcpy(run.c.data(), c, elements * sizeof(long long), cudaMemcpyDeviceToHost), cudaSuccess);
  }
  EXPECT_EQ(cudaMemcpy(run.a.data(), a, elements * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(run.b.data(), b, elements * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaFree(c), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  return run;
}
