// Blocks whose threads cooperate: barriers, shared memory, atomics and warp
// functions, against host references, and the limits of a launch's shared
// memory. CTest runs this program at 1, 2 and 15 workers in lanes, as built,
// and on the scalar path (CUDACPU_LANES=0); the children that misuse their
// blocks run as the program does.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr unsigned kFull = 0xffffffffu;

// A device copy of a host vector, copied back on request.
template <typename T>
struct Buffer {
  T* device = nullptr;
  std::size_t count;
  explicit Buffer(const std::vector<T>& host) : count(host.size()) {
    EXPECT_EQ(cudaMalloc(&device, count * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host.data(), count * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~Buffer() { cudaFree(device); }
  std::vector<T> Back() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

std::string Shape(dim3 grid, dim3 block) {
  return "grid " + std::to_string(grid.x) + " block (" + std::to_string(block.x) + "," + std::to_string(block.y) +
         "," + std::to_string(block.z) + ")";
}

__device__ unsigned ThreadInBlock() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }
__device__ unsigned BlockThreads() { return blockDim.x * blockDim.y * blockDim.z; }

// --- barriers and shared memory ---------------------------------------------

// Each thread reads the slot that the block's mirror thread wrote: only a
// barrier that waits, and memory that the whole block shares, give it.
__global__ void reverse_in_block(const int* in, int* out, int n) {
  __shared__ int tile[1024];
  const unsigned t = ThreadInBlock(), size = BlockThreads();
  const unsigned i = blockIdx.x * size + t;
  tile[t] = i < static_cast<unsigned>(n) ? in[i] : -1;
  __syncthreads();
  if (i < static_cast<unsigned>(n)) out[i] = tile[size - 1 - t];
}

// The same through dynamic shared memory, as the front end writes
// `extern __shared__ int tile[];`.
__global__ void reverse_dynamic(const int* in, int* out, int n) {
  int* const tile = static_cast<int*>(cudacpu_dynamic_shared());
  const unsigned t = ThreadInBlock(), size = BlockThreads();
  const unsigned i = blockIdx.x * size + t;
  tile[t] = i < static_cast<unsigned>(n) ? in[i] : -1;
  __syncthreads();
  if (i < static_cast<unsigned>(n)) out[i] = tile[size - 1 - t];
}

std::vector<int> ReversedInBlocks(const std::vector<int>& in, unsigned size) {
  std::vector<int> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::size_t src = i / size * size + (size - 1 - i % size);
    out[i] = src < in.size() ? in[src] : -1;
  }
  return out;
}

// Sizes that are and are not multiples of the block, in 1-, 2- and 3-D
// blocks, some with rows narrower than any lane width, down to blocks of
// two threads and of one.
const dim3 kBlocks[] = {dim3(64), dim3(37), dim3(8, 4, 2), dim3(4, 4), dim3(256), dim3(2), dim3(1)};

TEST(Blocks, ABarrierWaitsForTheWholeBlockAndSharedMemoryIsTheBlocks) {
  for (const int n : {1000, 1024}) {
    std::vector<int> in(n);
    std::iota(in.begin(), in.end(), 1);
    for (const dim3& block : kBlocks) {
      const unsigned size = block.x * block.y * block.z;
      const dim3 grid((n + size - 1) / size);
      for (const bool dynamic : {false, true}) {
        Buffer<int> d_in(in), d_out(std::vector<int>(n, 0));
        int count = n;
        void* args[] = {&d_in.device, &d_out.device, &count};
        if (dynamic) {
          ASSERT_EQ(cudaLaunchKernel(reverse_dynamic, grid, block, args, size * sizeof(int)), cudaSuccess);
        } else {
          ASSERT_EQ(cudaLaunchKernel(reverse_in_block, grid, block, args), cudaSuccess);
        }
        EXPECT_EQ(d_out.Back(), ReversedInBlocks(in, size))
            << Shape(grid, block) << (dynamic ? ", dynamic" : ", static") << ", n = " << n;
      }
    }
  }
}

// The combining barriers, and a barrier in a loop: each round reads what the
// thread before wrote in the round before.
__global__ void barrier_ops(const int* predicate, int* results, int rounds) {
  __shared__ int ring[1024];
  const unsigned t = ThreadInBlock(), size = BlockThreads();
  const int p = predicate[blockIdx.x * size + t];
  const int count = __syncthreads_count(p), all = __syncthreads_and(p), any = __syncthreads_or(p);
  ring[t] = static_cast<int>(t);
  for (int r = 0; r < rounds; ++r) {
    __syncthreads();
    const int v = ring[(t + size - 1) % size];
    __syncthreads();
    ring[t] = v;
  }
  __syncthreads();
  if (t == 0) {
    results[4 * blockIdx.x] = count;
    results[4 * blockIdx.x + 1] = all;
    results[4 * blockIdx.x + 2] = any;
    results[4 * blockIdx.x + 3] = ring[0];
  }
}

TEST(Blocks, CombiningBarriersCountAndOrTheBlocksPredicates) {
  const unsigned size = 96, blocks = 5;
  const int rounds = 5;
  // Block 0 all true, 1 all false, 2 one true, 3 every third, 4 all but one.
  std::vector<int> predicate(size * blocks, 0);
  for (unsigned t = 0; t < size; ++t) {
    predicate[t] = 1;
    predicate[3 * size + t] = t % 3 == 0 ? 7 : 0;  // any non-zero value counts
    predicate[4 * size + t] = t != 95;
  }
  predicate[2 * size + 50] = 1;
  Buffer<int> d_pred(predicate), d_results(std::vector<int>(4 * blocks, -1));
  int r = rounds;
  void* args[] = {&d_pred.device, &d_results.device, &r};
  ASSERT_EQ(cudaLaunchKernel(barrier_ops, dim3(blocks), dim3(size), args), cudaSuccess);
  const int ring0 = static_cast<int>((size - rounds) % size);
  const std::vector<int> expected = {96, 1, 1, ring0, 0, 0, 0, ring0, 1, 0, 1, ring0, 32, 0, 1, ring0,
                                     95, 0, 1, ring0};
  EXPECT_EQ(d_results.Back(), expected);
}

// --- atomics --------------------------------------------------------------

struct Totals {
  int add, sub, min, max;
  unsigned orr, andd, xorr, inc, dec, cas_count;
  unsigned long long add64, max64;
  float addf;
  double addd;
  unsigned short cas16;
  unsigned block_total, system_total;
};

// Every thread takes a ticket, and every operation has an order-free
// result; the shared histogram adds into the global one once per bin.
__global__ void atomics(int* tickets, Totals* totals, unsigned* histogram, int n) {
  __shared__ unsigned bins[256];
  const unsigned t = ThreadInBlock(), size = BlockThreads();
  for (unsigned b = t; b < 256; b += size) bins[b] = 0;
  __syncthreads();
  const int i = static_cast<int>(blockIdx.x * size + t);
  if (i < n) {
    tickets[i] = atomicAdd(&totals->add, 1);
    atomicSub(&totals->sub, 2);
    atomicMin(&totals->min, (i * 7919) % 1000 - 500);
    atomicMax(&totals->max, (i * 7919) % 1000);
    atomicOr(&totals->orr, 1u << (i % 32));
    atomicAnd(&totals->andd, ~(1u << (i % 31)));
    atomicXor(&totals->xorr, static_cast<unsigned>(i));
    atomicInc(&totals->inc, 99);
    atomicDec(&totals->dec, 99);
    // The first guesses read atomically too, for ThreadSanitizer's sake.
    unsigned old = atomicAdd(&totals->cas_count, 0u), seen;
    while ((seen = atomicCAS(&totals->cas_count, old, old + 3)) != old) old = seen;
    atomicAdd(&totals->add64, 1ull << 33);
    atomicMax(&totals->max64, static_cast<unsigned long long>(i) << 40);
    atomicAdd(&totals->addf, 0.5f);
    atomicAdd(&totals->addd, 0.25);
    unsigned short old16 = atomicCAS(&totals->cas16, 0, 0), seen16;
    while ((seen16 = atomicCAS(&totals->cas16, old16, static_cast<unsigned short>(old16 + 1))) != old16) {
      old16 = seen16;
    }
    atomicAdd_block(&totals->block_total, 1u);
    atomicAdd_system(&totals->system_total, 2u);
    atomicAdd(&bins[(static_cast<unsigned>(i) * 2654435761u) >> 24], 1u);
  }
  __syncthreads();
  for (unsigned b = t; b < 256; b += size) {
    if (bins[b] != 0) atomicAdd(&histogram[b], bins[b]);
  }
}

TEST(Blocks, AtomicsAreAtomicAcrossWorkersAndReturnTheOldValue) {
  for (const int n : {3000, 3072}) {
    for (const unsigned size : {128u, 100u}) {
      Totals start{};
      start.min = 1 << 30;
      start.andd = ~0u;
      Buffer<int> d_tickets(std::vector<int>(n, -1));
      Buffer<Totals> d_totals(std::vector<Totals>{start});
      Buffer<unsigned> d_histogram(std::vector<unsigned>(256, 0));
      int count = n;
      void* args[] = {&d_tickets.device, &d_totals.device, &d_histogram.device, &count};
      ASSERT_EQ(cudaLaunchKernel(atomics, dim3((n + size - 1) / size), dim3(size), args), cudaSuccess);
      const std::string what = "n = " + std::to_string(n) + ", blocks of " + std::to_string(size);
      std::vector<int> tickets = d_tickets.Back();
      std::sort(tickets.begin(), tickets.end());
      std::vector<int> each(n);
      std::iota(each.begin(), each.end(), 0);
      EXPECT_EQ(tickets, each) << what << ": tickets taken twice or not at all";
      const Totals got = d_totals.Back()[0];
      int min = 1 << 30, max = 0;
      unsigned orr = 0, andd = ~0u, xorr = 0, inc = 0, dec = 0;
      for (int i = 0; i < n; ++i) {
        min = std::min(min, (i * 7919) % 1000 - 500);
        max = std::max(max, (i * 7919) % 1000);
        orr |= 1u << (i % 32);
        andd &= ~(1u << (i % 31));
        xorr ^= static_cast<unsigned>(i);
        inc = inc >= 99 ? 0 : inc + 1;
        dec = (dec == 0 || dec > 99) ? 99 : dec - 1;
      }
      EXPECT_EQ(got.add, n) << what;
      EXPECT_EQ(got.sub, -2 * n) << what;
      EXPECT_EQ(got.min, min) << what;
      EXPECT_EQ(got.max, max) << what;
      EXPECT_EQ(got.orr, orr) << what;
      EXPECT_EQ(got.andd, andd) << what;
      EXPECT_EQ(got.xorr, xorr) << what;
      EXPECT_EQ(got.inc, inc) << what;  // a count modulo 100, whatever the order
      EXPECT_EQ(got.dec, dec) << what;
      EXPECT_EQ(got.cas_count, 3u * static_cast<unsigned>(n)) << what;
      EXPECT_EQ(got.add64, static_cast<unsigned long long>(n) << 33) << what;
      EXPECT_EQ(got.max64, static_cast<unsigned long long>(n - 1) << 40) << what;
      EXPECT_EQ(got.addf, 0.5f * static_cast<float>(n)) << what;  // exact in any order
      EXPECT_EQ(got.addd, 0.25 * n) << what;
      EXPECT_EQ(got.cas16, static_cast<unsigned short>(n)) << what;
      EXPECT_EQ(got.block_total, static_cast<unsigned>(n)) << what;
      EXPECT_EQ(got.system_total, 2u * static_cast<unsigned>(n)) << what;
      std::vector<unsigned> histogram(256, 0);
      for (int i = 0; i < n; ++i) ++histogram[(static_cast<unsigned>(i) * 2654435761u) >> 24];
      EXPECT_EQ(d_histogram.Back(), histogram) << what;
    }
  }
}

// --- warps ------------------------------------------------------------------

constexpr int kWarpResults = 14;

// Each thread's results of the warp functions, in a row of kWarpResults.
__global__ void warp_functions(const int* in, long long* out) {
  const unsigned t = ThreadInBlock();
  const int i = static_cast<int>(blockIdx.x * BlockThreads() + t);
  const int v = in[i];
  long long* r = out + static_cast<long long>(i) * kWarpResults;
  int sum = v;
  for (int o = 16; o > 0; o /= 2) sum += __shfl_down_sync(kFull, sum, o);
  r[0] = sum;  // lane 0 holds the warp's sum
  r[1] = __shfl_sync(kFull, v, 5);
  int scan = v;
  for (unsigned o = 1; o < 32; o *= 2) {
    const int up = __shfl_up_sync(kFull, scan, o);
    if (t % 32 >= o) scan += up;
  }
  r[2] = scan;
  int eight = v;
  for (int o = 4; o > 0; o /= 2) eight += __shfl_xor_sync(kFull, eight, o, 8);
  r[3] = eight;
  r[4] = __shfl_down_sync(kFull, v, 3, 16);
  r[5] = __shfl_sync(kFull, v, 11, 8);
  r[6] = __shfl_up_sync(kFull, v, 2, 4);
  r[7] = static_cast<long long>(__shfl_sync(kFull, static_cast<double>(v) + 0.5, 31 - static_cast<int>(t % 32)) * 2);
  r[8] = __shfl_xor_sync(kFull, static_cast<long long>(v) << 32, 1);
  r[9] = __ballot_sync(kFull, v % 3 == 0);
  r[10] = __any_sync(kFull, v == 7) * 2 + __all_sync(kFull, v > 0);
  r[11] = __match_any_sync(kFull, v % 4);
  int all_equal = -1;
  r[12] = __match_all_sync(kFull, v / 64, &all_equal);
  r[13] = all_equal;
}

std::vector<long long> WarpReference(const std::vector<int>& in) {
  std::vector<long long> out(in.size() * kWarpResults);
  for (std::size_t w = 0; w < in.size(); w += 32) {
    const int* v = &in[w];
    auto segment = [](int l, int width) { return l / width * width; };
    int warp_sum = 0;
    unsigned ballot = 0;
    bool any7 = false, all_positive = true, same64 = true;
    for (int l = 0; l < 32; ++l) {
      warp_sum += v[l];
      if (v[l] % 3 == 0) ballot |= 1u << l;
      any7 = any7 || v[l] == 7;
      all_positive = all_positive && v[l] > 0;
      same64 = same64 && v[l] / 64 == v[0] / 64;
    }
    for (int l = 0; l < 32; ++l) {
      long long* r = &out[(w + l) * kWarpResults];
      // Lane 0 sums all; lane l sums the lanes from l, as far as each step's
      // source lies within the warp (the other lanes give their own value).
      int sums[32];
      std::copy(v, v + 32, sums);
      for (int o = 16; o > 0; o /= 2) {
        int next[32];
        for (int k = 0; k < 32; ++k) next[k] = sums[k] + (k + o < 32 ? sums[k + o] : sums[k]);
        std::copy(next, next + 32, sums);
      }
      r[0] = sums[l];
      r[1] = v[5];
      r[2] = std::accumulate(v, v + l + 1, 0);
      r[3] = std::accumulate(v + segment(l, 8), v + segment(l, 8) + 8, 0);
      r[4] = l % 16 + 3 < 16 ? v[l + 3] : v[l];
      r[5] = v[segment(l, 8) + 11 % 8];
      r[6] = l % 4 >= 2 ? v[l - 2] : v[l];
      r[7] = static_cast<long long>((v[31 - l] + 0.5) * 2);
      r[8] = static_cast<long long>(v[l ^ 1]) << 32;
      r[9] = ballot;
      r[10] = any7 * 2 + all_positive;
      unsigned match = 0;
      for (int k = 0; k < 32; ++k) match |= (v[k] % 4 == v[l] % 4 ? 1u : 0u) << k;
      r[11] = match;
      r[12] = same64 ? kFull : 0;
      r[13] = same64;
    }
  }
  return out;
}

TEST(Warps, ShufflesVotesAndMatchesGiveEachLaneItsWarpsResult) {
  const unsigned size = 96, blocks = 3;
  std::vector<int> in(size * blocks);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>((i * 37) % 101) + 1;
  in[64 + 7] = 7;  // an `any` that holds in one warp only
  std::fill(in.begin() + 128, in.begin() + 160, 70);  // a warp whose values all match
  Buffer<int> d_in(in);
  Buffer<long long> d_out(std::vector<long long>(in.size() * kWarpResults, -1));
  void* args[] = {&d_in.device, &d_out.device};
  ASSERT_EQ(cudaLaunchKernel(warp_functions, dim3(blocks), dim3(size), args), cudaSuccess);
  const std::vector<long long> got = d_out.Back(), expected = WarpReference(in);
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (got[k] != expected[k]) {
      ADD_FAILURE() << "thread " << k / kWarpResults << ", result " << k % kWarpResults << ": " << got[k]
                    << ", expected " << expected[k];
      break;
    }
  }
}

// Independent thread scheduling: the halves of a warp meet at __syncwarp
// from two branches, and two masks make two meetings in one warp.
__global__ void divergent_warps(int* out) {
  __shared__ int slots[64];
  const unsigned t = threadIdx.x, lane = t % 32;
  slots[t] = static_cast<int>(t) * 10;
  if (lane < 16) {
    __syncwarp();
  } else {
    __syncwarp();
  }
  int v = slots[(t / 32) * 32 + (31 - lane)];
  if (lane % 2 == 0) {
    v += __shfl_sync(0x55555555u, v, 2);
  } else {
    v += __shfl_xor_sync(0xaaaaaaaau, v, 2);
  }
  out[t] = v;
}

TEST(Warps, DivergentCallsMeetTheThreadsTheirMasksName) {
  Buffer<int> d_out(std::vector<int>(64, -1));
  void* args[] = {&d_out.device};
  ASSERT_EQ(cudaLaunchKernel(divergent_warps, dim3(1), dim3(64), args), cudaSuccess);
  std::vector<int> expected(64);
  for (int t = 0; t < 64; ++t) {
    const int base = t / 32 * 32, lane = t % 32;
    auto read = [&](int l) { return (base + 31 - l) * 10; };
    expected[t] = read(lane) + (lane % 2 == 0 ? read(2) : read(lane ^ 2));
  }
  EXPECT_EQ(d_out.Back(), expected);
}

// --- how a launch runs, and its limits ---------------------------------------

__global__ void touch_dynamic(int* out, int bytes) {
  char* const shared = static_cast<char*>(cudacpu_dynamic_shared());
  if (threadIdx.x == 0) {
    shared[0] = 1;
    shared[bytes - 1] = 2;
    out[blockIdx.x] = shared[0] + shared[bytes - 1];
  }
}

// Registered here by hand, or not at all: not marked __global__, so that
// the lane pass, which registers every kernel it sees, leaves them alone.
void independent(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<int>(threadIdx.x); }
void registered_static(int* out) { out[threadIdx.x] = 1; }
void unregistered(int* out) {
  reinterpret_cast<volatile int*>(out)[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST(Launch, SharedMemoryBeyondTheLimitIsRefusedAsTheRuntimeRefusesIt) {
  Buffer<int> d_out(std::vector<int>(4, 0));
  auto launch = [&](size_t bytes) {
    int b = static_cast<int>(bytes);
    void* args[] = {&d_out.device, &b};
    const cudaError_t status = cudaLaunchKernel(touch_dynamic, dim3(2), dim3(32), args, bytes);
    cudaGetLastError();
    if (status == cudaSuccess) EXPECT_EQ(d_out.Back()[1], 3) << bytes << " bytes";
    return status;
  };
  EXPECT_EQ(launch(48 * 1024), cudaSuccess);
  EXPECT_EQ(launch(48 * 1024 + 1), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaFuncSetAttribute(touch_dynamic, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024 + 1),
            cudaErrorInvalidValue);
  cudaGetLastError();
  ASSERT_EQ(cudaFuncSetAttribute(touch_dynamic, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024),
            cudaSuccess);
  EXPECT_EQ(launch(64 * 1024), cudaSuccess);
  EXPECT_EQ(launch(64 * 1024 + 1), cudaErrorInvalidConfiguration);
  ASSERT_EQ(cudaFuncSetAttribute(touch_dynamic, cudaFuncAttributeMaxDynamicSharedMemorySize, 1000), cudaSuccess);
  EXPECT_EQ(launch(1001), cudaErrorInvalidConfiguration);

  // Static bytes, as the lane pass registers them, count against the limit
  // and are the attributes' sharedSizeBytes.
  ASSERT_TRUE(cudacpu_register_kernel_block(reinterpret_cast<const void*>(registered_static), true, 4000));
  EXPECT_FALSE(cudacpu_register_kernel_block(reinterpret_cast<const void*>(registered_static), false, 0));
  cudaFuncAttributes attributes{};
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, registered_static), cudaSuccess);
  EXPECT_EQ(attributes.sharedSizeBytes, 4000u);
  void* args[] = {&d_out.device};
  EXPECT_EQ(cudaLaunchKernel(registered_static, dim3(1), dim3(4), args, 48 * 1024 - 4000), cudaSuccess);
  EXPECT_EQ(cudaLaunchKernel(registered_static, dim3(1), dim3(4), args, 48 * 1024 - 3999),
            cudaErrorInvalidConfiguration);
  cudaGetLastError();
  EXPECT_EQ(cudaFuncSetAttribute(registered_static, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024 - 3999),
            cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST(Launch, AKernelRegisteredAsNotCooperatingRunsThreadByThread) {
  ASSERT_TRUE(cudacpu_register_kernel_block(reinterpret_cast<const void*>(independent), false, 0));
  Buffer<int> d_out(std::vector<int>(7 * 33, -1));
  void* args[] = {&d_out.device};
  ASSERT_EQ(cudaLaunchKernel(independent, dim3(7), dim3(33), args), cudaSuccess);
  std::vector<int> expected(7 * 33);
  for (int i = 0; i < 7 * 33; ++i) expected[i] = i % 33;
  EXPECT_EQ(d_out.Back(), expected);
  EXPECT_FALSE(cudacpu::recent_launches().back().block_by_block);
  ASSERT_EQ(cudaLaunchKernel(unregistered, dim3(2), dim3(3), args), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(cudacpu::recent_launches().back().block_by_block) << "a kernel never registered cooperates";
}

// --- misuse ---------------------------------------------------------------

// The misusing children run at two worker counts, scalar and, where the
// build has them, in lanes, whatever this program's own settings: the tests
// run once, at the default, and skip where CTest runs them again.
const std::vector<std::vector<std::string>> kChildSettings = [] {
  std::vector<std::vector<std::string>> settings;
  for (const char* workers : {"CUDACPU_THREADS=1", "CUDACPU_THREADS=3"}) {
    settings.push_back({workers, "CUDACPU_LANES=0"});
    if (CUDACPU_LANE_WIDTH > 0) settings.push_back({workers});
  }
  return settings;
}();
const char* const kOnceOnly = "run once, at the default settings: its children choose their own";

bool ChildrenChooseTheirOwn() {
  return std::getenv("CUDACPU_THREADS") != nullptr || std::getenv("CUDACPU_LANES") != nullptr;
}

// A meeting that can never complete is reported in one line, which names
// the kernel, the block, the threads that arrived and where the others
// ended, with status 1, however many workers run; never a hang (the
// harness's timeout would end the child).
TEST(Misuse, IsReportedInOneLineInsteadOfAHang) {
  const std::string site = R"(tests/fixtures/block_misuse\.cpp:[0-9]+)";
  const struct {
    const char* mode;
    std::string line;
  } cases[] = {
      {"barrier-returned",
       R"(cudacpu: barrier error in kernel early_return\(int\*\), block \([0-2],0,0\): 40 of 64 threads arrived )"
       R"(at __syncthreads\(\) at )" + site +
       // In lanes too, where a group's other lanes go on to the barrier.
       R"(; 24 returned\n)"},
      {"barrier-returned-small",
       R"(cudacpu: barrier error in kernel early_return_small\(int\*\), block \([01],0,0\): 2 of 4 threads arrived )"
       R"(at __syncthreads\(\) at )" + site + R"(; 2 returned\n)"},
      {"barrier-elsewhere",
       R"(cudacpu: barrier error in kernel two_barriers\(int\*\), block \([01],0,0\): 32 of 64 threads arrived )"
       R"(at __syncthreads\(\) at )" + site + R"(; 32 wait at __syncthreads\(\) at )" + site + R"(\n)"},
      {"warp-mask",
       R"(cudacpu: warp error in kernel half_warp\(int\*\), block \(0,0,0\), warp 0: __shfl_sync with mask )"
       R"(0xffffffff at )" + site + R"(: 16 of the 32 threads it names arrived; 16 returned\n)"},
      {"shared-past-end",
       // In lanes, the group that made the access.
       R"(cudacpu: invalid write of shared memory by kernel past_shared\(int\*\), )"
       R"((thread \(255,0,0\)|threads \([0-9]+\.\.255,0,0\)) of block )"
       R"(\(2,0,0\): address 0x[0-9a-f]+ is 0 bytes past the end of the block's 1024-byte shared memory\n)"},
      {"shared-past-end-rows",
       // In lanes, a group that spans rows by its first and last threads
       // (W = 8 or 16), one in a row as above (W = 4).
       R"(cudacpu: invalid write of shared memory by kernel past_shared_rows\(int\*\), )"
       R"((thread \(3,3,0\)|threads \(0,[02],0\) to \(3,3,0\)|threads \(0\.\.3,3,0\)) of block )"
       R"(\(1,0,0\): address 0x[0-9a-f]+ is 0 bytes past the end of the block's 64-byte shared memory\n)"},
  };
  if (ChildrenChooseTheirOwn()) GTEST_SKIP() << kOnceOnly;
  for (const auto& c : cases) {
    for (const std::vector<std::string>& settings : kChildSettings) {
      const std::string workers = settings[0] + (settings.size() > 1 ? ", " + settings[1] : "");
      ProcessOptions options;
      options.extra_environment = settings;
      options.timeout = std::chrono::seconds(30);
      const ProcessResult r = RunProcess({BLOCK_MISUSE_BIN, c.mode}, options);
      EXPECT_FALSE(r.timed_out) << c.mode << ": hung";
      EXPECT_EQ(r.status, 1) << c.mode << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.mode;
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.line))) << c.mode << ", " << workers << ": " << r.err;
    }
  }
}

// A thread that overflows its fiber's stack is reported as one that
// overflows its worker's, however many workers run.
TEST(Misuse, AFibersStackOverflowIsReportedAsTheWorkersIs) {
#if MATRIX_BENCHMARK_SANITIZED
  GTEST_SKIP() << "under a sanitizer, who handles the overflow is the sanitizer's to decide";
#endif
  if (ChildrenChooseTheirOwn()) GTEST_SKIP() << kOnceOnly;
  for (const std::vector<std::string>& settings : kChildSettings) {
    const std::string workers = settings[0] + (settings.size() > 1 ? ", " + settings[1] : "");
    ProcessOptions options;
    options.extra_environment = settings;
    options.timeout = std::chrono::seconds(30);
    const ProcessResult r = RunProcess({BLOCK_MISUSE_BIN, "fiber-overflow"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(cudacpu: stack overflow by kernel deep_after_barrier\(int\*\), )"
                                                   R"(thread \(3,0,0\) of block \(1,0,0\): address 0x[0-9a-f]+ is )"
                                                   R"(beyond the worker's [0-9]+-byte stack\n)")))
        << workers << ": " << r.err;
  }
}

}  // namespace
