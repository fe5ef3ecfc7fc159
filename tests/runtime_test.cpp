// The CPU backend's runtime: errors, memory and the math kernels see.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host_memory.h"

namespace {

TEST(Memory, AllocationBeyondAvailableMemoryIsRefused) {
  void* p = reinterpret_cast<void*>(1);
  const size_t too_much = cudacpu::available_memory() + (size_t{1} << 30);
  EXPECT_EQ(cudaMalloc(&p, too_much), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
}

TEST(Memory, FreeAcceptsNullAndRejectsForeignPointers) {
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer) << "double free";
  cudaGetLastError();
}

__global__ void sine_in_kernel(float* out, float x) { out[0] = sinf(x); }

TEST(KernelMath, KernelsGetTheDeviceSineAndHostCodeTheHosts) {
  float* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
  float x = 183.0f;
  void* args[] = {&out, &x};
  ASSERT_EQ(cudaLaunchKernel(sine_in_kernel, dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  float in_kernel = 0;
  ASSERT_EQ(cudaMemcpy(&in_kernel, out, sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(in_kernel, cudacpu::device_sinf(x));
  EXPECT_EQ(sinf(x), std::sin(x)) << "host code keeps the host library";
  // At 183 the two libraries differ by an ulp, which is why the split matters.
  EXPECT_NE(in_kernel, std::sin(x));
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

}  // namespace
