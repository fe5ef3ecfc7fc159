// A bitonic sort of each run of 1024 ints in shared memory, 512 threads a
// block, one compare-and-swap each a step, from one buffer into another. A
// run past the end is padded with INT_MAX, which sorts last and is not
// written back.
#pragma once

#include <algorithm>
#include <climits>

#include "corpus.cuh"

#define SORT_THREADS 512
#define SORT_ITEMS (2 * SORT_THREADS)

__global__ void bitonic_sort_runs(const int* in, int* out, int n) {
  __shared__ int s[SORT_ITEMS];
  const int base = blockIdx.x * SORT_ITEMS;
  for (int i = threadIdx.x; i < SORT_ITEMS; i += blockDim.x) s[i] = base + i < n ? in[base + i] : INT_MAX;
  __syncthreads();
  for (int size = 2; size <= SORT_ITEMS; size *= 2) {
    for (int stride = size / 2; stride > 0; stride /= 2) {
      const int t = threadIdx.x;
      const int i = 2 * t - (t & (stride - 1)), j = i + stride;
      const bool ascending = (i & size) == 0;
      const int a = s[i], b = s[j];
      if ((a > b) == ascending) {
        s[i] = b;
        s[j] = a;
      }
      __syncthreads();
    }
  }
  for (int i = threadIdx.x; i < SORT_ITEMS; i += blockDim.x)
    if (base + i < n) out[base + i] = s[i];
}

static void launch_sort(const int* in, int* out, int n) {
  bitonic_sort_runs<<<(n + SORT_ITEMS - 1) / SORT_ITEMS, SORT_THREADS>>>(in, out, n);
}

static std::vector<int> sort_input(int n) {
  std::vector<int> keys(n);
  // Negative keys, repeats, and INT_MAX itself, beside the padding.
  for (int i = 0; i < n; ++i) keys[i] = i % 97 == 0 ? INT_MAX : static_cast<int>(mix(static_cast<unsigned>(i)) % 5000) - 2500;
  return keys;
}

static bool check_sort() {
  static const int sizes[] = {4096, 3000, 5};
  bool pass = true;
  for (const int n : sizes) {
    const std::vector<int> keys = sort_input(n);
    std::vector<int> want = keys;
    for (int base = 0; base < n; base += SORT_ITEMS) std::sort(want.begin() + base, want.begin() + std::min(n, base + SORT_ITEMS));
    int* d_keys = to_device(keys);
    int* d_sorted = nullptr;
    CHECK(cudaMalloc(&d_sorted, n * sizeof(int)));
    launch_sort(d_keys, d_sorted, n);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "bitonic sort %d", n);
    pass = matches(what, to_host(d_sorted, n), want) && pass;
    CHECK(cudaFree(d_keys));
    CHECK(cudaFree(d_sorted));
  }
  return pass;
}

static void time_sort(int repeats) {
  const int n = 1 << 20;
  int* d_keys = to_device(sort_input(n));
  int* d_sorted = nullptr;
  CHECK(cudaMalloc(&d_sorted, n * sizeof(int)));
  // Into another buffer, so that every run sorts the same unsorted keys.
  time_runs("bitonic", "1048576", repeats, [&] { launch_sort(d_keys, d_sorted, n); });
  CHECK(cudaFree(d_keys));
  CHECK(cudaFree(d_sorted));
}
