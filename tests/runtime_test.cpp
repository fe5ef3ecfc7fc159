// The CPU backend's runtime: launches, indices, errors and memory.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Seen {
  uint3 thread, block;
  dim3 block_dim, grid_dim;
  int visits;
};

__global__ void record_indices(Seen* seen) {
  const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  Seen& s = seen[block * per_block + thread];
  s.thread = threadIdx;
  s.block = blockIdx;
  s.block_dim = blockDim;
  s.grid_dim = gridDim;
  ++s.visits;
}

TEST(Launch, EveryEmulatedThreadSeesItsOwnIndices) {
  const dim3 grid(3, 2, 2), block(5, 3, 2);
  const int total = 3 * 2 * 2 * 5 * 3 * 2;
  Seen* seen = nullptr;
  ASSERT_EQ(cudaMalloc(&seen, total * sizeof(Seen)), cudaSuccess);
  ASSERT_EQ(cudaMemset(seen, 0, total * sizeof(Seen)), cudaSuccess);
  void* args[] = {&seen};
  ASSERT_EQ(cudaLaunchKernel(record_indices, grid, block, args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int slot = 0;
  for (unsigned bz = 0; bz < grid.z; ++bz)
    for (unsigned by = 0; by < grid.y; ++by)
      for (unsigned bx = 0; bx < grid.x; ++bx)
        for (unsigned tz = 0; tz < block.z; ++tz)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx, ++slot) {
              const Seen& s = seen[slot];
              ASSERT_EQ(s.visits, 1) << "slot " << slot;
              EXPECT_TRUE(s.thread.x == tx && s.thread.y == ty && s.thread.z == tz) << "slot " << slot;
              EXPECT_TRUE(s.block.x == bx && s.block.y == by && s.block.z == bz) << "slot " << slot;
              EXPECT_TRUE(s.block_dim.x == 5 && s.block_dim.y == 3 && s.block_dim.z == 2);
              EXPECT_TRUE(s.grid_dim.x == 3 && s.grid_dim.y == 2 && s.grid_dim.z == 2);
            }
  EXPECT_EQ(cudaFree(seen), cudaSuccess);
}

__global__ void store_value(int* out, int value) { out[threadIdx.x] = value; }

TEST(Launch, ArgumentsAreCopiedAtLaunch) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
  int* target = out;
  int value = 7;
  void* args[] = {&target, &value};
  ASSERT_EQ(cudaLaunchKernel(store_value, dim3(1), dim3(64), args, 0, nullptr), cudaSuccess);
  // The launch may still be running: changing the caller's variables now
  // must not reach it.
  value = -1;
  target = nullptr;
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> host(64);
  ASSERT_EQ(cudaMemcpy(host.data(), out, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host, std::vector<int>(64, 7));
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(Launch, InvalidConfigurationsAreRefusedAndRemembered) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 2048 * sizeof(int)), cudaSuccess);
  int value = 1;
  void* args[] = {&out, &value};
  struct Config {
    dim3 grid, block;
    size_t shared;
  };
  const Config bad[] = {
      {dim3(0), dim3(32), 0},         {dim3(1), dim3(0), 0},       {dim3(1), dim3(1025), 0},
      {dim3(1), dim3(32, 32, 2), 0},  {dim3(1), dim3(1, 1, 65), 0}, {dim3(1, 65536), dim3(1), 0},
      {dim3(1), dim3(32), 49 * 1024},
  };
  for (const Config& c : bad) {
    EXPECT_EQ(cudaLaunchKernel(store_value, c.grid, c.block, args, c.shared, nullptr), cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << " blocks of " << c.block.x << "x" << c.block.y << "x" << c.block.z;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
  }
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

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

TEST(DeviceMath, KernelsGetTheDeviceSineAndHostCodeTheHosts) {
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
