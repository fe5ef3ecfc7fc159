// A 256-bin histogram of bytes: each block counts into its own bins in
// shared memory with shared atomics, then adds its bins to the global ones
// with global atomics. 192 threads a block, so that the loops over the bins
// do not divide evenly.
#pragma once

#include "corpus.cuh"

#define HISTOGRAM_BINS 256
#define HISTOGRAM_THREADS 192
#define HISTOGRAM_MAX_BLOCKS 1024

__global__ void histogram256(const unsigned char* data, unsigned* bins, int n) {
  __shared__ unsigned local[HISTOGRAM_BINS];
  for (int i = threadIdx.x; i < HISTOGRAM_BINS; i += blockDim.x) local[i] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x)
    atomicAdd(&local[data[i]], 1u);
  __syncthreads();
  for (int i = threadIdx.x; i < HISTOGRAM_BINS; i += blockDim.x)
    if (local[i] != 0) atomicAdd(&bins[i], local[i]);
}

static void launch_histogram(const unsigned char* data, unsigned* bins, int n, int max_blocks) {
  int blocks = (n + HISTOGRAM_THREADS - 1) / HISTOGRAM_THREADS;
  if (blocks > max_blocks) blocks = max_blocks;
  CHECK(cudaMemset(bins, 0, HISTOGRAM_BINS * sizeof(unsigned)));
  histogram256<<<blocks, HISTOGRAM_THREADS>>>(data, bins, n);
}

// Skewed, so that many threads of a block hit the same few bins at once.
static std::vector<unsigned char> histogram_input(int n) {
  std::vector<unsigned char> data(n);
  for (int i = 0; i < n; ++i) {
    const unsigned h = mix(static_cast<unsigned>(i));
    data[i] = static_cast<unsigned char>(h % 4 == 0 ? h >> 24 : (h >> 8) % 8);
  }
  return data;
}

static bool check_histogram() {
  // At most 16 blocks, so that past 16 * 192 the grid-stride loop takes the
  // rest.
  const int max_blocks = 16;
  static const int sizes[] = {192 * 16, 30011, 5};
  bool pass = true;
  for (const int n : sizes) {
    const std::vector<unsigned char> data = histogram_input(n);
    std::vector<unsigned> want(HISTOGRAM_BINS, 0);
    for (const unsigned char v : data) ++want[v];
    unsigned char* d_data = to_device(data);
    unsigned* d_bins = nullptr;
    CHECK(cudaMalloc(&d_bins, HISTOGRAM_BINS * sizeof(unsigned)));
    launch_histogram(d_data, d_bins, n, max_blocks);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "histogram %d", n);
    pass = matches(what, to_host(d_bins, HISTOGRAM_BINS), want) && pass;
    CHECK(cudaFree(d_data));
    CHECK(cudaFree(d_bins));
  }
  return pass;
}

static void time_histogram(int repeats) {
  const int n = 1 << 24;
  unsigned char* d_data = to_device(histogram_input(n));
  unsigned* d_bins = nullptr;
  CHECK(cudaMalloc(&d_bins, HISTOGRAM_BINS * sizeof(unsigned)));
  time_runs("histogram", "16777216", repeats, [&] { launch_histogram(d_data, d_bins, n, HISTOGRAM_MAX_BLOCKS); });
  CHECK(cudaFree(d_data));
  CHECK(cudaFree(d_bins));
}
