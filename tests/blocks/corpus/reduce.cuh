// Sums of ints two ways: a tree in shared memory, one partial sum a block
// and a second launch of one block over the partials; and warp shuffles,
// one shared slot a warp, and one atomicAdd a block. Both read their input
// with a grid-stride loop.
#pragma once

#include "corpus.cuh"

#define REDUCE_THREADS 256
#define REDUCE_MAX_BLOCKS 1024

__global__ void reduce_tree(const int* in, int* partial, int n) {
  __shared__ int sums[REDUCE_THREADS];
  int sum = 0;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) sum += in[i];
  sums[threadIdx.x] = sum;
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride >>= 1) {
    if (threadIdx.x < stride) sums[threadIdx.x] += sums[threadIdx.x + stride];
    __syncthreads();
  }
  if (threadIdx.x == 0) partial[blockIdx.x] = sums[0];
}

__device__ int warp_sum(int v) {
  for (int offset = warpSize / 2; offset > 0; offset >>= 1) v += __shfl_down_sync(0xffffffffu, v, offset);
  return v;
}

__global__ void reduce_shuffle(const int* in, int* total, int n) {
  __shared__ int warp_sums[REDUCE_THREADS / 32];
  int sum = 0;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) sum += in[i];
  sum = warp_sum(sum);
  const int lane = threadIdx.x % warpSize, warp = threadIdx.x / warpSize;
  if (lane == 0) warp_sums[warp] = sum;
  __syncthreads();
  if (warp == 0) {
    sum = warp_sum(lane < blockDim.x / warpSize ? warp_sums[lane] : 0);
    if (lane == 0) atomicAdd(total, sum);
  }
}

// A block a REDUCE_THREADS elements, at most max_blocks of them.
static int reduce_blocks(int n, int max_blocks) {
  const int blocks = (n + REDUCE_THREADS - 1) / REDUCE_THREADS;
  return blocks < max_blocks ? blocks : max_blocks;
}

// partial holds max_blocks ints; the sum lands in partial[0].
static void launch_reduce_tree(const int* in, int* partial, int n, int max_blocks) {
  const int blocks = reduce_blocks(n, max_blocks);
  reduce_tree<<<blocks, REDUCE_THREADS>>>(in, partial, n);
  reduce_tree<<<1, REDUCE_THREADS>>>(partial, partial, blocks);
}

static void launch_reduce_shuffle(const int* in, int* total, int n, int max_blocks) {
  CHECK(cudaMemset(total, 0, sizeof(int)));
  reduce_shuffle<<<reduce_blocks(n, max_blocks), REDUCE_THREADS>>>(in, total, n);
}

static std::vector<int> reduce_input(int n) {
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<int>(mix(static_cast<unsigned>(i)) % 2001) - 1000;
  return in;
}

static bool check_reduce() {
  // At most 16 blocks, so that past 16 * 256 the grid-stride loop takes the
  // rest.
  const int max_blocks = 16;
  static const int sizes[] = {256 * 16, 30011, 1};
  bool pass = true;
  for (const int n : sizes) {
    const std::vector<int> in = reduce_input(n);
    long long want = 0;
    for (const int v : in) want += v;
    int* d_in = to_device(in);
    int *d_partial = nullptr, *d_total = nullptr;
    CHECK(cudaMalloc(&d_partial, max_blocks * sizeof(int)));
    CHECK(cudaMalloc(&d_total, sizeof(int)));
    launch_reduce_tree(d_in, d_partial, n, max_blocks);
    launch_reduce_shuffle(d_in, d_total, n, max_blocks);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "reduce tree %d", n);
    pass = matches(what, to_host(d_partial, 1), std::vector<int>{static_cast<int>(want)}) && pass;
    std::snprintf(what, sizeof what, "reduce shuffle %d", n);
    pass = matches(what, to_host(d_total, 1), std::vector<int>{static_cast<int>(want)}) && pass;
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_partial));
    CHECK(cudaFree(d_total));
  }
  return pass;
}

static void time_reduce(int repeats, bool shuffle) {
  const int n = 1 << 24;
  int* d_in = to_device(reduce_input(n));
  int* d_out = nullptr;
  CHECK(cudaMalloc(&d_out, REDUCE_MAX_BLOCKS * sizeof(int)));
  if (shuffle)
    time_runs("reduce_shuffle", "16777216", repeats, [&] { launch_reduce_shuffle(d_in, d_out, n, REDUCE_MAX_BLOCKS); });
  else
    time_runs("reduce_tree", "16777216", repeats, [&] { launch_reduce_tree(d_in, d_out, n, REDUCE_MAX_BLOCKS); });
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
}
