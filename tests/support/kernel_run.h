// The benchmark's kernels run in the test's own process, prepared as its
// tools prepare them, with the matrices copied back. Includes the kernels,
// so a test program that uses it includes kernels.cuh through it or beside
// it, once.
#pragma once

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "kernels.cuh"
#include "matrices.h"
#include "run.h"

struct KernelRun {
  std::vector<int> a, b;
  std::vector<long long> c;  // empty when the product was not run
};

// Every call's status is checked; a failure fails the calling test.
inline KernelRun RunKernels(int n, bool product = true) {
  const std::size_t elements = static_cast<std::size_t>(n * n);
  KernelRun run{std::vector<int>(elements), std::vector<int>(elements), {}};
  Matrices device(Memory::kDevice);
  EXPECT_TRUE(PrepareRun(&device, n));
  if (product) {
    EXPECT_EQ(LaunchMultiply(device.a, device.b, device.c, n), cudaSuccess);
    run.c.resize(elements);
    EXPECT_EQ(cudaMemcpy(run.c.data(), device.c, elements * sizeof(long long), cudaMemcpyDeviceToHost),
              cudaSuccess);
  }
  EXPECT_EQ(cudaMemcpy(run.a.data(), device.a, elements * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(run.b.data(), device.b, elements * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_TRUE(device.Release());
  return run;
}
