// What the threads of a block share, in lanes against the scalar path:
// shared memory, barriers, warp functions and atomics. Each kernel is free
// of races, and its result of the order in which threads ran, so the lanes
// and the scalar path must write the same bytes (and, for the atomics, what
// a host reference gives).
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "cudacpu/block.h"
#include "device.h"

namespace {

constexpr unsigned kWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes

cudacpu::LaunchRecord LastRecord() {
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  return log.empty() ? cudacpu::LaunchRecord{} : log.back();
}

template <typename T>
struct Buffer {
  T* data = nullptr;
  size_t count;
  explicit Buffer(size_t n, const std::vector<T>& init = {}) : count(n) {
    EXPECT_EQ(cudaMalloc(&data, n * sizeof(T)), cudaSuccess);
    if (init.empty()) {
      EXPECT_EQ(cudaMemset(data, 0, n * sizeof(T)), cudaSuccess);
    } else {
      EXPECT_EQ(cudaMemcpy(data, init.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
  }
  ~Buffer() { cudaFree(data); }
  std::vector<T> Read() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), data, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

// Several lanes of a group at one address: a bin per input's low four bits.
__global__ void counts_into_bins(const int* in, unsigned* bins, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) __atomic_fetch_add(&bins[in[i] & 15], 1u, __ATOMIC_RELAXED);
}

// Each thread its own old value: the tickets are 0..n-1, once each.
__global__ void takes_tickets(const int*, unsigned* tickets, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) tickets[1 + i] = __atomic_fetch_add(&tickets[0], 1u, __ATOMIC_RELAXED);
}

// A compare-and-swap loop whose lanes leave it at iterations of their own:
// the maximum of the inputs, and a 64-bit sum and OR beside it.
__global__ void keeps_the_maximum(const int* in, unsigned* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const auto v = static_cast<unsigned>(in[i]);
  unsigned old = __atomic_load_n(&out[0], __ATOMIC_RELAXED);
  while (old < v && !__atomic_compare_exchange_n(&out[0], &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  auto* wide = reinterpret_cast<unsigned long long*>(out + 2);
  __atomic_fetch_add(&wide[0], static_cast<unsigned long long>(v) << 20, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  __atomic_fetch_or(&wide[1], 1ull << (v % 64), __ATOMIC_RELAXED);
}

struct Case {
  const char* name;
  void (*kernel)(const int*, unsigned*, int);
  size_t words;
  // The result as a host reference has it, from the inputs.
  std::vector<unsigned> (*expected)(const std::vector<int>& in);
  // The result as compared: tickets in order.
  std::vector<unsigned> (*seen)(std::vector<unsigned> out);
};

std::vector<unsigned> AsIs(std::vector<unsigned> out) { return out; }

const Case kCases[] = {
    {"counts_into_bins", counts_into_bins, 16,
     [](const std::vector<int>& in) {
       std::vector<unsigned> bins(16);
       for (int v : in) ++bins[v & 15];
       return bins;
     },
     AsIs},
    {"takes_tickets", takes_tickets, 0,
     [](const std::vector<int>& in) {
       std::vector<unsigned> t(in.size() + 1);
       t[0] = static_cast<unsigned>(in.size());
       std::iota(t.begin() + 1, t.end(), 0u);
       return t;
     },
     [](std::vector<unsigned> out) {
       std::sort(out.begin() + 1, out.end());
       return out;
     }},
    {"keeps_the_maximum", keeps_the_maximum, 6,
     [](const std::vector<int>& in) {
       unsigned top = 0;
       unsigned long long sum = 0, bits = 0;
       for (int v : in) {
         const auto u = static_cast<unsigned>(v);
         top = std::max(top, u);
         sum += static_cast<unsigned long long>(u) << 20;
         bits |= 1ull << (u % 64);
       }
       std::vector<unsigned> out(6);
       out[0] = top;
       std::memcpy(&out[2], &sum, 8);
       std::memcpy(&out[4], &bits, 8);
       return out;
     },
     AsIs},
};

TEST(BlockLanes, AtomicsGiveTheScalarPathsOrderFreeResults) {
  for (const int n : {1000, 64 * 5}) {
    std::vector<int> inputs(n);
    std::uint32_t s = 7;
    for (int& x : inputs) {
      s = s * 1103515245u + 12345u;
      x = static_cast<int>(s >> 9) % 5000 - 1000;
    }
    const Buffer<int> in(n, inputs);
    for (const Case& c : kCases) {
      const size_t words = c.words != 0 ? c.words : static_cast<size_t>(n) + 1;
      const std::vector<unsigned> expected = c.expected(inputs);
      for (bool lanes : {false, true}) {
        cudacpu::Device::get().use_lanes(lanes);
        Buffer<unsigned> out(words);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        void* args[] = {const_cast<int**>(&in.data), &out.data, const_cast<int*>(&n)};
        ASSERT_EQ(cudaLaunchKernel(c.kernel, dim3((n + 63) / 64), dim3(64), args, 0, nullptr), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const cudacpu::LaunchRecord r = LastRecord();
        const std::string what = std::string(c.name) + " at n = " + std::to_string(n) + (lanes ? ", lanes" : ", scalar");
        if (lanes && kWidth != 0) EXPECT_EQ(r.lanes, kWidth) << what << ": took " << r.path;
        EXPECT_EQ(c.seen(out.Read()), expected) << what;
      }
    }
  }
}

// --- blocks that cooperate ------------------------------------------------

// A thread's place in its block, the block's size and the thread's element.
struct Place {
  unsigned t, per_block;
  int i;
};
__device__ Place PlaceOf() {
  const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
  const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  return {t, per_block, static_cast<int>(block * per_block + t)};
}

// Write, barrier, read a slot that another group wrote; and again.
__global__ void rotates_through_shared(const int* in, int* out, int n) {
  __shared__ int tile[1024];
  const Place p = PlaceOf();
  tile[p.t] = p.i < n ? in[p.i] : -1;
  __syncthreads();
  const int v = tile[(p.t + 7) % p.per_block];
  __syncthreads();
  tile[p.t] = v * 3;
  __syncthreads();
  if (p.i < n) out[p.i] = tile[p.per_block - 1 - p.t] + v;
}

// A tree reduction, and the barriers that count, AND and OR a predicate.
__global__ void reduces_the_block(const int* in, int* out, int n) {
  __shared__ long long sums[512];
  const Place p = PlaceOf();
  const int v = p.i < n ? in[p.i] : 0;
  sums[p.t] = v;
  __syncthreads();
  for (unsigned s = 256; s > 0; s >>= 1) {
    if (p.t < s && p.t + s < p.per_block) sums[p.t] += sums[p.t + s];
    __syncthreads();
  }
  const int odd = __syncthreads_count(v & 1);
  const int all = __syncthreads_and(v > -900);
  const int any = __syncthreads_or(v > 900);
  if (p.i < n) out[p.i] = static_cast<int>(sums[0] % 100000) + odd * 3 + all * 5 + any * 7;
}

// Warp shuffles of every kind, with widths, ints and doubles, among the
// threads a warp has (a block's last warp may be partial).
__global__ void shuffles_the_warp(const int* in, int* out, int n) {
  const Place p = PlaceOf();
  const unsigned lane = p.t % 32, count = p.per_block - (p.t - lane) < 32 ? p.per_block - (p.t - lane) : 32;
  const unsigned mask = count == 32 ? 0xffffffffu : (1u << count) - 1;
  int v = p.i < n ? in[p.i] : 1;
  const int from = __shfl_sync(mask, v, static_cast<int>((lane + 5) % count));
  int sum = v, scan = v, butterfly = v;
  double half = v * 0.5;
  if (count == 32) {
    for (int d = 16; d > 0; d /= 2) sum += __shfl_down_sync(mask, sum, d);
    for (unsigned d = 1; d < 8; d *= 2) {
      const int up = __shfl_up_sync(mask, scan, d, 8);
      if (lane % 8 >= d) scan += up;
    }
    for (int m = 1; m < 16; m *= 2) butterfly ^= __shfl_xor_sync(mask, butterfly, m, 16);
    half = __shfl_sync(mask, half, 3) + __shfl_xor_sync(mask, half, 1);
  }
  if (p.i < n) out[p.i] = from * 7 + sum * 3 + scan + butterfly * 11 + static_cast<int>(half * 4);
}

// Votes and matches of a warp, and __syncwarp between writes and reads of
// a warp's own slots.
__global__ void votes_of_the_warp(const int* in, int* out, int n) {
  __shared__ int slots[1024];
  const Place p = PlaceOf();
  const unsigned lane = p.t % 32, count = p.per_block - (p.t - lane) < 32 ? p.per_block - (p.t - lane) : 32;
  const unsigned mask = count == 32 ? 0xffffffffu : (1u << count) - 1;
  const int v = p.i < n ? in[p.i] : 0;
  // What all lanes of a group share may still differ between the two warps
  // that a group spans (a row of 20 threads starts a group at thread 20).
  const unsigned active = __activemask();
  const unsigned odd_block = __ballot_sync(mask, blockIdx.x & 1);
  const unsigned ballot = __ballot_sync(mask, v > 0);
  const int any = __any_sync(mask, v > 9000);
  const int all = __all_sync(mask, v > -9000);
  const unsigned same = __match_any_sync(mask, v & 3);
  int equal = 0;
  const unsigned whole = __match_all_sync(mask, v > -20000 ? 1 : v, &equal);
  slots[p.t] = v;
  __syncwarp(mask);
  const int next = slots[p.t - lane + (lane + 1) % count];
  if (p.i < n) {
    out[p.i] = static_cast<int>(ballot ^ same ^ (active * 3) ^ (odd_block * 5)) + any * 3 + all * 5 +
               static_cast<int>(whole) * 7 + equal * 11 + next;
  }
}

// Shared variables of several types and alignments, one of them declared in
// a device function, and the dynamic shared memory after them: none may
// overlap another.
__device__ unsigned* Counter() {
  __shared__ unsigned counter;
  return &counter;
}

__global__ void keeps_shared_apart(const int* in, int* out, int n) {
  __shared__ char c[3];
  __shared__ double d;
  __shared__ int a[5];
  __shared__ struct { short s; float f; } pair;
  int* dynamic = static_cast<int*>(cudacpu_dynamic_shared());
  const Place p = PlaceOf();
  if (p.t == 0) {
    c[0] = 1, c[1] = 2, c[2] = 3, d = 4.5;
    for (int k = 0; k < 5; ++k) a[k] = 10 + k;
    pair.s = 6, pair.f = 7.25f;
    *Counter() = 0;
  }
  dynamic[p.t] = p.i < n ? in[p.i] : 0;
  __syncthreads();
  atomicAdd(Counter(), 1u);
  __syncthreads();
  const int seen = c[0] + c[1] * 2 + c[2] * 3 + static_cast<int>(d * 2) + a[0] + a[4] * 3 + pair.s +
                   static_cast<int>(pair.f * 4) + static_cast<int>(*Counter());
  if (p.i < n) out[p.i] = seen * 1000 + dynamic[(p.t + 1) % p.per_block] % 1000;
}

// A histogram in shared bins, merged into global ones: atomics on both.
__global__ void counts_in_shared_bins(const int* in, int* out, int n) {
  __shared__ unsigned bins[16];
  const Place p = PlaceOf();
  if (p.t < 16) bins[p.t] = 0;
  __syncthreads();
  if (p.i < n) atomicAdd(&bins[in[p.i] & 15], 1u);
  __syncthreads();
  if (p.t < 16) atomicAdd(&out[p.t], static_cast<int>(bins[p.t]));
}

// Each kind of atomic on shared memory, many lanes of a group at one
// address: the block's results, which no order of the threads changes, in
// every thread's output. The old values count too: the tickets' squares sum
// to the same whatever the order, unless two threads get one ticket.
__global__ void combines_in_shared(const int* in, int* out, int n) {
  __shared__ unsigned sum, difference, ands, ors, xors, wraps, tickets, squares, top, taken, flag;
  __shared__ int low, high;
  __shared__ unsigned long long wide;
  __shared__ float real;
  const Place p = PlaceOf();
  if (p.t == 0) {
    sum = difference = ors = xors = wraps = tickets = squares = top = taken = flag = 0;
    ands = ~0u;
    low = 1 << 30, high = -(1 << 30);
    wide = 0;
    real = 0;
  }
  __syncthreads();
  const int v = p.i < n ? in[p.i] : 5;
  const auto u = static_cast<unsigned>(v);
  atomicAdd(&sum, u);
  atomicSub(&difference, u * 3u);
  atomicAnd(&ands, u | 0x0f0f0f0fu);
  atomicOr(&ors, 1u << (u % 32));
  atomicXor(&xors, u * 2654435761u);
  atomicInc(&wraps, 6u);
  const unsigned ticket = atomicAdd(&tickets, 1u);
  atomicAdd(&squares, ticket * ticket);
  atomicMin(&low, v);
  atomicMax(&high, v);
  const unsigned h = u * 40503u;
  for (unsigned old = 0; old < h;) {
    const unsigned seen = atomicCAS(&top, old, h);
    if (seen == old) break;
    old = seen;
  }
  atomicOr(&taken, atomicExch(&flag, 1u) + 1u);
  atomicAdd(&wide, static_cast<unsigned long long>(u) << 20);
  atomicAdd(&real, static_cast<float>(u % 256));
  __syncthreads();
  const unsigned all = sum ^ difference * 3u ^ ands * 5u ^ ors * 7u ^ xors * 11u ^ wraps * 13u ^ squares * 17u ^
                       top * 19u ^ static_cast<unsigned>(low) * 23u ^ static_cast<unsigned>(high) * 29u ^
                       static_cast<unsigned>(wide >> 7) * 31u ^ static_cast<unsigned>(real) * 37u ^ taken * 41u;
  if (p.i < n) out[p.i] = static_cast<int>(all);
}

// The block's memory is 16-byte aligned, so this one runs scalar, and says so.
__global__ void asks_for_more_alignment(const int* in, int* out, int n) {
  alignas(64) __shared__ int wide[64];
  const Place p = PlaceOf();
  wide[p.t % 64] = p.i < n ? in[p.i] : 0;
  __syncthreads();
  if (p.i < n) out[p.i] = wide[(p.t + 1) % 64] + static_cast<int>(reinterpret_cast<std::uintptr_t>(wide) % 64);
}

struct Cooperating {
  const char* name;
  void (*kernel)(const int*, int*, int);
  bool whole_output;  // out has n elements; else 16 bins
};

const Cooperating kCooperating[] = {
    {"rotates_through_shared", rotates_through_shared, true}, {"reduces_the_block", reduces_the_block, true},
    {"shuffles_the_warp", shuffles_the_warp, true},           {"votes_of_the_warp", votes_of_the_warp, true},
    {"keeps_shared_apart", keeps_shared_apart, true},         {"counts_in_shared_bins", counts_in_shared_bins, false},
    {"combines_in_shared", combines_in_shared, true},
};

// Blocks of whole groups and warps, of a partial last group and warp, 2-D
// and 3-D blocks whose rows are narrower than W, and rows whose groups span
// two warps.
const struct {
  dim3 grid, block;
} kBlockShapes[] = {{dim3(3), dim3(64)}, {dim3(2), dim3(37)}, {dim3(2, 2), dim3(8, 8)}, {dim3(3), dim3(4, 4, 2)},
                    {dim3(2), dim3(20, 3)},    {dim3(1), dim3(320)}};

TEST(BlockLanes, ASharedVariableAlignedPastTheBlocksMemoryRunsScalarAndSaysWhy) {
  if (kWidth == 0) GTEST_SKIP() << "built without lanes";
  cudacpu::Device::get().use_lanes(true);
  const int n = 64;
  const Buffer<int> in(n, std::vector<int>(n, 3));
  Buffer<int> out(n);
  void* args[] = {const_cast<int**>(&in.data), &out.data, const_cast<int*>(&n)};
  ASSERT_EQ(cudaLaunchKernel(asks_for_more_alignment, dim3(1), dim3(64), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(LastRecord().path, "scalar (the shared variable wide, aligned to more than 16 bytes)");
  EXPECT_EQ(out.Read(), std::vector<int>(n, 3));
}

TEST(BlockLanes, CooperatingKernelsGiveTheScalarPathsBytesInEveryBlockShape) {
  if (kWidth == 0) GTEST_SKIP() << "built without lanes: the scalar path would be compared with itself";
  const int n = 500;
  std::vector<int> inputs(n);
  std::uint32_t s = 11;
  for (int& x : inputs) {
    s = s * 1103515245u + 12345u;
    x = static_cast<int>(s >> 9) % 20001 - 10000;
  }
  const Buffer<int> in(n, inputs);
  for (const Cooperating& c : kCooperating) {
    for (const auto& shape : kBlockShapes) {
      const unsigned per_block = shape.block.x * shape.block.y * shape.block.z;
      const unsigned blocks = shape.grid.x * shape.grid.y * shape.grid.z;
      const int covered = std::min<int>(n, static_cast<int>(per_block * blocks));
      std::vector<int> seen[2];
      std::string paths[2];
      for (bool lanes : {false, true}) {
        cudacpu::Device::get().use_lanes(lanes);
        Buffer<int> out(c.whole_output ? n : 16);
        void* args[] = {const_cast<int**>(&in.data), &out.data, const_cast<int*>(&covered)};
        ASSERT_EQ(cudaLaunchKernel(c.kernel, shape.grid, shape.block, args, per_block * sizeof(int), nullptr),
                  cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        seen[lanes] = out.Read();
        const cudacpu::LaunchRecord r = LastRecord();
        paths[lanes] = r.path;
        if (lanes && kWidth != 0) EXPECT_EQ(r.lanes, kWidth) << c.name << ": took " << r.path;
        EXPECT_TRUE(r.block_by_block) << c.name << ": " << r.path;
      }
      const std::string what = std::string(c.name) + " in blocks of (" + std::to_string(shape.block.x) + "," +
                               std::to_string(shape.block.y) + "," + std::to_string(shape.block.z) + ") on " +
                               std::to_string(cudacpu::worker_count()) + " workers; the lane run took " + paths[1];
      EXPECT_EQ(seen[0], seen[1]) << what;
      if (!c.whole_output) {
        std::vector<int> bins(16);
        for (int k = 0; k < covered; ++k) ++bins[inputs[k] & 15];
        EXPECT_EQ(seen[1], bins) << what;
      }
    }
  }
}

}  // namespace
