// An exclusive scan of ints: each block scans 512 elements in shared memory
// (up the tree, then down, as Blelloch's scan does) and leaves its total;
// the totals are scanned the same way, level by level, and each block's
// offset added to its elements.
#pragma once

#include "corpus.cuh"

#define SCAN_THREADS 256
#define SCAN_ITEMS (2 * SCAN_THREADS)

__global__ void scan_blocks(const int* in, int* out, int* totals, int n) {
  __shared__ int s[SCAN_ITEMS];
  const int base = blockIdx.x * SCAN_ITEMS, t = threadIdx.x;
  s[t] = base + t < n ? in[base + t] : 0;
  s[t + SCAN_THREADS] = base + t + SCAN_THREADS < n ? in[base + t + SCAN_THREADS] : 0;
  int offset = 1;
  for (int d = SCAN_ITEMS / 2; d > 0; d /= 2) {
    __syncthreads();
    if (t < d) s[offset * (2 * t + 2) - 1] += s[offset * (2 * t + 1) - 1];
    offset *= 2;
  }
  if (t == 0) {
    totals[blockIdx.x] = s[SCAN_ITEMS - 1];
    s[SCAN_ITEMS - 1] = 0;
  }
  for (int d = 1; d < SCAN_ITEMS; d *= 2) {
    offset /= 2;
    __syncthreads();
    if (t < d) {
      const int left = offset * (2 * t + 1) - 1, right = offset * (2 * t + 2) - 1;
      const int v = s[left];
      s[left] = s[right];
      s[right] += v;
    }
  }
  __syncthreads();
  if (base + t < n) out[base + t] = s[t];
  if (base + t + SCAN_THREADS < n) out[base + t + SCAN_THREADS] = s[t + SCAN_THREADS];
}

__global__ void add_offsets(int* out, const int* offsets, int n) {
  const int i = blockIdx.x * SCAN_ITEMS + threadIdx.x, add = offsets[blockIdx.x];
  if (i < n) out[i] += add;
  if (i + SCAN_THREADS < n) out[i + SCAN_THREADS] += add;
}

static int scan_blocks_for(int n) { return (n + SCAN_ITEMS - 1) / SCAN_ITEMS; }

// Scratch for the totals of every level above n.
static size_t scan_scratch(int n) {
  size_t count = 0;
  for (int blocks = scan_blocks_for(n); ; blocks = scan_blocks_for(blocks)) {
    count += blocks;
    if (blocks == 1) return count;
  }
}

static void launch_scan(const int* in, int* out, int* scratch, int n) {
  const int blocks = scan_blocks_for(n);
  scan_blocks<<<blocks, SCAN_THREADS>>>(in, out, scratch, n);
  if (blocks == 1) return;
  // The totals, scanned in place into the offsets, with their own above.
  launch_scan(scratch, scratch, scratch + blocks, blocks);
  add_offsets<<<blocks, SCAN_THREADS>>>(out, scratch, n);
}

static std::vector<int> scan_input(int n) {
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<int>(mix(static_cast<unsigned>(i) + 7u) % 19) - 9;
  return in;
}

static bool check_scan() {
  // One block, a part of one, a level of totals above 13 blocks, the last
  // of them part full.
  static const int sizes[] = {512, 300, 512 * 12 + 7, 1};
  bool pass = true;
  for (const int n : sizes) {
    const std::vector<int> in = scan_input(n);
    std::vector<int> want(n);
    int running = 0;
    for (int i = 0; i < n; ++i) {
      want[i] = running;
      running += in[i];
    }
    int* d_in = to_device(in);
    int *d_out = nullptr, *d_scratch = nullptr;
    CHECK(cudaMalloc(&d_out, n * sizeof(int)));
    CHECK(cudaMalloc(&d_scratch, scan_scratch(n) * sizeof(int)));
    launch_scan(d_in, d_out, d_scratch, n);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "scan %d", n);
    pass = matches(what, to_host(d_out, n), want) && pass;
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
    CHECK(cudaFree(d_scratch));
  }
  return pass;
}

static void time_scan(int repeats) {
  const int n = 1 << 22;
  int* d_in = to_device(scan_input(n));
  int *d_out = nullptr, *d_scratch = nullptr;
  CHECK(cudaMalloc(&d_out, n * sizeof(int)));
  CHECK(cudaMalloc(&d_scratch, scan_scratch(n) * sizeof(int)));
  time_runs("scan", "4194304", repeats, [&] { launch_scan(d_in, d_out, d_scratch, n); });
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
  CHECK(cudaFree(d_scratch));
}
