// Lock-step lanes against the scalar path. The kernels here and the
// benchmark's are lane-compiled with this unit; each runs both ways in one
// process (the device's lanes switched off, then on) and the two results
// must agree bit for bit. CTest runs this program at several worker counts.
//
// Where the build has lanes, every kernel listed as one the pass handles must
// also have taken the lane path, so that no comparison passes by comparing
// the scalar path with itself.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check_result.h"
#include "device.h"
#include "fill_reference.h"
#include "kernel_run.h"
#include "product_check.h"

namespace {

constexpr unsigned kBuiltWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes
constexpr bool kVariantsBuilt = kBuiltWidth != 0;

struct Geometry {
  dim3 grid, block;
};

std::string Describe(const Geometry& g) {
  return "grid (" + std::to_string(g.grid.x) + "," + std::to_string(g.grid.y) + "," + std::to_string(g.grid.z) +
         ") block (" + std::to_string(g.block.x) + "," + std::to_string(g.block.y) + "," +
         std::to_string(g.block.z) + ") on " + std::to_string(cudacpu::worker_count()) + " workers";
}

// A thread's place in the whole grid, and the grid's size, for kernels that
// take any geometry.
__device__ int GlobalThread() {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  return static_cast<int>(block * (blockDim.x * blockDim.y * blockDim.z) + thread);
}

__device__ int GridThreads() {
  return static_cast<int>(gridDim.x * gridDim.y * gridDim.z * blockDim.x * blockDim.y * blockDim.z);
}

// The last launch's path, as the trace says it.
cudacpu::LaunchRecord LastLaunch() {
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  return log.empty() ? cudacpu::LaunchRecord{} : log.back();
}

// Runs launch with the lanes off and then on, and returns the launch
// records of the two runs.
struct BothWays {
  cudacpu::LaunchRecord scalar, lanes;
};

template <typename Launch>
BothWays RunBothWays(Launch launch) {
  BothWays runs;
  for (bool on : {false, true}) {
    cudacpu::Device::get().use_lanes(on);
    launch(on);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    (on ? runs.lanes : runs.scalar) = LastLaunch();
  }
  return runs;
}

// Whether the lane run did take the lanes: required wherever the build
// makes variants and the blocks hold a full group, in a row or across rows.
void ExpectLanePath(const BothWays& runs, dim3 block, const std::string& what) {
  EXPECT_EQ(runs.scalar.path, "scalar (lanes off)") << what;
  if (!kVariantsBuilt) return;
  if (block.x * block.y * block.z >= kBuiltWidth) {
    EXPECT_EQ(runs.lanes.lanes, kBuiltWidth) << what << ": took " << runs.lanes.path;
  } else {
    EXPECT_EQ(runs.lanes.path, "scalar (blocks of fewer than " + std::to_string(kBuiltWidth) + " threads)") << what;
  }
}

// Element by element, naming the first difference.
template <typename T>
void ExpectSameElements(const std::vector<T>& scalar, const std::vector<T>& lanes, const std::string& what) {
  ASSERT_EQ(scalar.size(), lanes.size()) << what;
  for (size_t i = 0; i < scalar.size(); ++i) {
    if (std::memcmp(&scalar[i], &lanes[i], sizeof(T)) != 0) {
      ADD_FAILURE() << what << ": element " << i << " is " << +scalar[i] << " on the scalar path but " << +lanes[i]
                    << " on the lanes";
      return;
    }
  }
}

// A device buffer holding a copy of host data, freed with it.
template <typename T>
struct DeviceBuffer {
  T* data = nullptr;
  size_t count;
  explicit DeviceBuffer(size_t n, const std::vector<T>& init = {}) : count(n) {
    EXPECT_EQ(cudaMalloc(&data, std::max<size_t>(1, n) * sizeof(T)), cudaSuccess);
    if (!init.empty()) {
      EXPECT_EQ(cudaMemcpy(data, init.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    } else {
      EXPECT_EQ(cudaMemset(data, 0, n * sizeof(T)), cudaSuccess);
    }
  }
  ~DeviceBuffer() { cudaFree(data); }
  std::vector<T> Read() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), data, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

// The build says which path it built: the lane width, and whether the
// benchmark's kernels have variants.
TEST(LaneBuild, SaysWhichPathItBuilt) {
  const Geometry g{dim3(kSetBlocks), dim3(kSetThreads)};
  DeviceBuffer<int> a(100), b(100);
  ASSERT_EQ(LaunchSet(a.data, b.data, 100), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cudacpu::LaunchRecord set = LastLaunch();
  if (kBuiltWidth == 0) {
    EXPECT_EQ(set.path, "scalar (built without lanes)");
    GTEST_SKIP() << "built without lanes (see configure's 'lanes:' line): every kernel runs scalar";
  }
#if defined(__AVX512F__)
  EXPECT_EQ(kBuiltWidth, 16u) << "the scalar build has AVX-512F";
#elif defined(__AVX2__)
  EXPECT_EQ(kBuiltWidth, 8u) << "the scalar build has AVX2 but not AVX-512F";
#else
  EXPECT_EQ(kBuiltWidth, 4u);
#endif
  EXPECT_EQ(set.lanes, kBuiltWidth) << set.path << ", " << Describe(g);
  std::printf("lanes of %u: set takes '%s'\n", kBuiltWidth, set.path.c_str());
  // Neither of the benchmark's kernels cooperates: the pass registers them
  // so, and they keep the hand-out of groups and threads.
  DeviceBuffer<long long> c(100);
  ASSERT_EQ(LaunchMultiply(a.data, b.data, c.data, 10), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cudacpu::LaunchRecord multiply = LastLaunch();
  EXPECT_FALSE(set.block_by_block) << set.path;
  EXPECT_FALSE(multiply.block_by_block) << multiply.path;
}

// The benchmark's kernels at every kind of N: 1, below W, primes, around
// and across multiples of 16, 8 and 4.
TEST(LanePath, BenchmarkKernelsAgreeWithTheScalarPathElementByElement) {
  for (int n : {1, 2, 3, 5, 7, 8, 13, 15, 16, 17, 31, 32, 33, 61, 64, 97, 100, 127, 131}) {
    KernelRun runs[2];
    cudacpu::LaunchRecord set[2], multiply[2];
    for (bool on : {false, true}) {
      cudacpu::Device::get().use_lanes(on);
      runs[on] = RunKernels(n);
      const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
      ASSERT_GE(log.size(), 2u);
      set[on] = log[log.size() - 2];
      multiply[on] = log.back();
    }
    const std::string what = "N = " + std::to_string(n);
    ExpectLanePath({set[0], set[1]}, dim3(kSetThreads), "set, " + what);
    ExpectLanePath({multiply[0], multiply[1]}, dim3(kMultiplyThreads), "multiply, " + what);
    ExpectSameElements(runs[0].a, runs[1].a, "a, " + what);
    ExpectSameElements(runs[0].b, runs[1].b, "b, " + what);
    ExpectSameElements(runs[0].c, runs[1].c, "c, " + what);
  }
}

// Large N on the lane path alone, checked in O(N^2): the scalar path would
// take minutes there on two cores. Once, at the default worker count; N =
// 4096 takes 38 s on two cores and is left to matrix_check by hand
// (docs/cpu-backend.md).
TEST(LanePath, LargeProductsPassTheFastCheck) {
  if (!kVariantsBuilt) GTEST_SKIP() << "no lane variants built: the scalar path is checked elsewhere";
  if (std::getenv("CUDACPU_THREADS") != nullptr) {
    GTEST_SKIP() << "run at the default worker count only: the worker counts are compared at small N";
  }
  cudacpu::Device::get().use_lanes(true);
  for (int n : {1000, 1024, 2048}) {
    const KernelRun run = RunKernels(n);
    EXPECT_EQ(cudacpu::recent_launches().back().lanes, kBuiltWidth) << cudacpu::recent_launches().back().path;
    const auto count = static_cast<std::int64_t>(n) * n;
    for (bool sine : {true, false}) {
      const CheckResult<int> fill = CheckElements<int>((sine ? run.a : run.b).data(), count, [&](std::int64_t i) {
        return ReferenceFill(i, sine, kSetBlocks, kSetThreads);
      });
      EXPECT_EQ(fill.mismatches, 0) << (sine ? "a" : "b") << ", N = " << n;
    }
    const product_check::Result r = product_check::Check(run.a.data(), run.b.data(), run.c.data(), n, 20240527);
    EXPECT_EQ(r.failed_rows + r.failed_columns, 0) << "c, N = " << n;
  }
}


// The product where groups run in pairs: at sizes that fill no group evenly
// and where paired groups part at the ends of their grid-stride loops,
// checked in O(N^2) at 1, 2 and 15 workers (the smaller sizes are compared
// with the scalar path above, at every worker count).
TEST(LanePairs, ProductsAreExactAtAwkwardSizes) {
  if (!kVariantsBuilt) GTEST_SKIP() << "no lane variants built: no pairs";
  const char* workers = std::getenv("CUDACPU_THREADS");
  if (workers == nullptr || (std::strcmp(workers, "1") != 0 && std::strcmp(workers, "2") != 0 &&
                             std::strcmp(workers, "15") != 0)) {
    GTEST_SKIP() << "run at 1, 2 and 15 workers";
  }
  cudacpu::Device::get().use_lanes(true);
  for (int n : {1, 7, 17, 97, 1000, 1024, 2049}) {
    const KernelRun run = RunKernels(n);
    const cudacpu::LaunchRecord r = LastLaunch();
    EXPECT_EQ(r.lanes, kBuiltWidth) << r.path;
    // Threads t and t + N compute the same columns of two rows: from N = 17
    // on, some of their groups start their walks of b at one address.
    if (n >= 17) EXPECT_GT(r.paired_groups, 0u) << "N = " << n;
    const product_check::Result c = product_check::Check(run.a.data(), run.b.data(), run.c.data(), n, 20240527);
    EXPECT_EQ(c.failed_rows + c.failed_columns, 0) << "c, N = " << n;
  }
}

// Kernels that use what the benchmark's two do not. Each takes any
// geometry and covers n elements with a grid-stride loop.

// A branch that diverges within a group: the lanes' inputs decide it.
__global__ void divergent_branch(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const int v = in[i];
    if (v % 3 == 0) {
      out[i] = v * 7 - static_cast<int>(threadIdx.x);
    } else if ((v & 1) != 0) {
      out[i] = v ^ 0x55;
    } else {
      out[i] = -v;
    }
  }
}

// Some lanes leave at once, others after a store.
__global__ void early_return(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (threadIdx.x % 5 == 2 || i >= n) return;
  out[i] = in[i] * 3 + static_cast<int>(blockIdx.x);
  if (in[i] < 0) return;
  out[i] += 1000;
}

// A loop whose trip count is each lane's own.
__global__ void varying_loop(const int* in, long long* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    unsigned long long sum = 0;  // wraps, as the device's would
    const int trips = (in[i] & 31) + (i % 7);
    for (int k = 0; k < trips; ++k) sum = sum * 3 + static_cast<unsigned>(k ^ i);
    out[i] = static_cast<long long>(sum);
  }
}

// Reads at a stride that is not 1 and writes through a permutation.
__global__ void gather_scatter(const int* in, const int* permutation, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    out[permutation[i]] = in[(i * 7 + 3) % n] - in[permutation[i]];
  }
}

// 64-bit arithmetic: products that overflow 32 bits, shifts, division.
__global__ void wide_values(const int* in, unsigned long long* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const unsigned long long x = static_cast<unsigned long long>(static_cast<long long>(in[i]) * 2654435761LL);
    const unsigned long long y = (x * 0x9e3779b97f4a7c15ULL) ^ (x >> 17);
    out[i] = y / static_cast<unsigned long long>(i | 1) + (y << 3);
  }
}

// The device math, at arguments up to the large-argument reduction, and a
// product and sum that a contraction into one fused multiply-add would round
// differently.
__global__ void device_math(const int* in, float* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const float x = static_cast<float>(in[i]) * (i % 2 == 0 ? 0.37f : 1234.5f);
    out[i] = sinf(x) * cosf(x * 3.0f) + x * 0.3f;
  }
}

// Every exit of the inner loop is uniform, but one is taken only by the lanes
// of one side of a divergent branch: its lanes leave at different iterations,
// and k, the same in all lanes inside the loop, is not after it.
__global__ void break_in_branch(const int* in, int* out, int n) {
  const int limit = static_cast<int>(blockIdx.x % 4) * 9;
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    int acc = 0, k = 0;
    for (; k < 40; ++k) {
      if ((in[i] & 1) != 0) {
        if (k == limit) break;
        acc += k * 3;
      } else {
        acc ^= k;
      }
    }
    out[i] = acc * 100 + k;
  }
}

// A loop whose trip count all lanes share, entered by some lanes only, and
// one inside a branch that a whole block takes or leaves.
__global__ void loop_in_branch(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    int acc = i;
    if (in[i] % 3 == 1) {
      for (int k = 0; k < n && k < 50; ++k) acc += in[k];
    }
    if (blockIdx.x % 2 == 0) {
      for (int k = 0; k <= i % 4; ++k) acc = acc * 5 + k;
    }
    out[i] = acc;
  }
}

// A loop left by a break or by a return, a different number of steps in
// each lane.
__global__ void break_or_return(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  int v = (in[i] & 0xffff) + 1;
  int steps = 0;
  while (v != 1) {
    if (steps > 30 && (v & 3) == 3) {
      out[i] = -steps;
      return;
    }
    v = (v & 1) != 0 ? 3 * v + 1 : v / 2;
    ++steps;
  }
  out[i] = steps;
}

// One side of a divergent branch keeps a value the lanes share, the other
// sets it and then runs a loop its lanes leave at different iterations: the
// two sides meet only past that loop's exit, so from there on, and in the
// grid-stride loop's next iteration, the value is each lane's own.
__global__ void join_past_a_loop(const int* in, int* out, int n) {
  int last = static_cast<int>(blockIdx.x % 3) + 5;
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    if ((in[i] & 1) != 0 && last != 7) {
      out[i] = out[i] * 2 + ((~3u >= threadIdx.x) ? static_cast<int>(i % (blockIdx.x % 4u + 2)) - in[(i * 7) % n] : 0);
    } else {
      last = 0;
      int k = 0;
      do {
        ++k;
        if (static_cast<unsigned>(in[i % (blockIdx.x % 4u + 2) * 4] + last) % 6u == 5) out[i] += 1;
      } while (k < 4 && (in[(i * 3) % n] & 1) != 0);
    }
    out[i] += last * 1000;
  }
}

// The same, and after it a branch on the value that first join makes each
// lane's own, shaped alike: that branch is divergent only once the first
// join is found, and its own join is found only after that, in a second
// round.
__global__ void joins_in_turn(const int* in, int* out, int n) {
  int last = static_cast<int>(blockIdx.x % 3) + 5;
  int more = static_cast<int>(blockIdx.x % 2) + 8;
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    if ((in[i] & 1) != 0 && last != 7) {
      out[i] = out[i] * 2 + ((~3u >= threadIdx.x) ? static_cast<int>(i % (blockIdx.x % 4u + 2)) - in[(i * 7) % n] : 0);
    } else {
      last = 0;
      int k = 0;
      do {
        ++k;
        if (static_cast<unsigned>(in[i % (blockIdx.x % 4u + 2) * 4] + last) % 6u == 5) out[i] += 1;
      } while (k < 4 && (in[(i * 3) % n] & 1) != 0);
    }
    out[i] += last * 1000;
    if (((last ^ static_cast<int>(blockDim.x)) & 1) != 0 && more != 9) {
      out[i] = out[i] * 3 + ((~5u >= threadIdx.x) ? static_cast<int>(i % (blockIdx.x % 3u + 2)) - in[(i * 5) % n] : 0);
    } else {
      more = 0;
      int k = 0;
      do {
        ++k;
        if (static_cast<unsigned>(in[i % (blockIdx.x % 3u + 2) * 4] + more) % 5u == 4) out[i] += 2;
      } while (k < 3 && (in[(i * 5) % n] & 2) != 0);
    }
    out[i] += more * 100;
  }
}

// Division where the lanes that skip it hold a zero divisor.
__global__ void division_by_zero_skipped(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const int d = in[i] % 7;
    if (d != 0) out[i] = in[(i * 3) % n] / d + in[i] % d;
  }
}

// The variant's parameters are the kernel's as C++ spells them: a struct by
// value, and a template's instance in a namespace.
struct Window {
  int offset;
  short scale;
};

__global__ void windowed(const int* in, Window w, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) out[i] = in[(i + w.offset) % n] * w.scale;
}

namespace spelt {
template <typename T>
__global__ void widened(const int* in, T* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) out[i] = static_cast<T>(in[i]) * 3 - i;
}
}  // namespace spelt

// Private memory. An array indexed by the counter of a loop with a constant
// trip count; one filled to a length of each lane's own, whose copies are
// further apart than its size (it asks for more alignment than that); and
// one indexed by what the thread reads.
__global__ void array_by_counter(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    int r[8];
    for (int k = 0; k < 8; ++k) r[k] = in[(i + k) % n] * (k + 1);
    int s = 0;
    for (int k = 0; k < 8; ++k) s = s * 3 + r[7 - k];
    out[i] = s;
  }
}

__global__ void array_of_own_length(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    alignas(64) int r[3];
    const int filled = i % 3 + 1;
    for (int k = 0; k < filled; ++k) r[k] = in[(i + 5 * k) % n] - k;
    out[i] = r[filled - 1] * 7 + r[0];
  }
}

__global__ void keeps_a_private_array(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  int seen[8] = {};
  for (int k = 0; k < 8; ++k) seen[(in[(i + k) % n] & 0x7fff) % 8] += k;
  out[i] = seen[i % 8];
}

// A struct copied by value and changed: the copy stays in memory, most of it
// moved by memcpy.
struct Big {
  int v[12];
};

__global__ void copies_a_struct(const int* in, int* out, int n) {
  const Big* from = reinterpret_cast<const Big*>(in);
  Big* to = reinterpret_cast<Big*>(out);
  const int count = n / 12;
  for (int i = GlobalThread(); i < count; i += GridThreads()) {
    Big b = from[(i * 5) % count];
    b.v[3] += i;
    to[i] = b;
  }
}

// Pairs of floats by value, which x86-64 passes as one short vector: an
// argument, or read and written whole, chosen by each lane and passed to a
// function that only the pass inlines.
struct Pair {
  float x, y;
};

__device__ __attribute__((noinline)) Pair Turned(Pair p, float t) { return Pair{p.y * t, p.x - t}; }
__device__ __attribute__((noinline)) Pair Summed(Pair a, Pair b) { return Pair{a.x + b.x, a.y * b.y}; }

__global__ void takes_pairs(const int* in, Pair p, const Pair* from, float* out, int n) {
  Pair* to = reinterpret_cast<Pair*>(out);
  const int count = n / 2;
  for (int i = GlobalThread(); i < count; i += GridThreads()) {
    Pair s = Turned((in[i] & 1) != 0 ? p : from[(i * 3) % count], static_cast<float>(i));
    for (int k = 0; k < i % 7; ++k) s = Summed(s, from[(i + k) % count]);  // carried by a loop of its own length
    to[i] = s;
  }
}

// The C library's correctly rounded operations on float and double; the
// roots of negatives are NaNs, which must have the scalar call's bits too,
// and fmin and fmax meet one NaN. (Not two, nor zeros of both signs: GCC
// swaps their operands, as those of any commutative operation.)
__global__ void rounds_correctly(const int* in, double* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const float x = static_cast<float>(in[i]) * 0.37f;
    const double d = static_cast<double>(in[i]) * 1.1e-3;
    double r;
    switch (i % 14) {
      case 0: r = std::sqrt(x); break;
      case 1: r = std::sqrt(d); break;
      case 2: r = sqrtf(std::fabs(x)); break;
      case 3: r = sqrt(std::fabs(d)); break;
      case 4: r = std::fabs(x) - std::fabs(d); break;
      case 5: r = std::floor(x); break;
      case 6: r = std::floor(d); break;
      case 7: r = std::ceil(d) + std::ceil(x); break;
      case 8: r = std::trunc(d) * std::trunc(x); break;
      case 9: r = std::round(d) - std::rint(x); break;
      case 10: r = std::fma(d, d, -1.0) + std::fma(x, x, 0.5f); break;
      case 11: r = std::copysign(d, -x); break;
      case 12: r = std::fmin(std::sqrt(d), 0.5); break;
      default: r = std::fmax(x, std::sqrt(x)) - std::fmin(d, 2.5); break;
    }
    out[i] = r;
  }
}

// __builtin_*_overflow at several widths, signed and not, the flags kept.
__global__ void checks_overflow(const int* in, unsigned long long* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    const unsigned u = static_cast<unsigned>(in[i]) * 2654435761u;
    const int s = static_cast<int>(u);
    int a;
    long long b, f;
    unsigned c;
    unsigned short d;
    signed char e;
    unsigned long long flags = __builtin_mul_overflow(s, 7919, &a);
    flags |= static_cast<unsigned long long>(__builtin_add_overflow(static_cast<long long>(s) * 4294967296LL,
                                                                    0x7fff0000ffff0000LL, &b))
             << 1;
    flags |= static_cast<unsigned long long>(__builtin_sub_overflow(u, static_cast<unsigned>(i) * 40503u, &c)) << 2;
    flags |= static_cast<unsigned long long>(
                 __builtin_mul_overflow(static_cast<unsigned short>(u), static_cast<unsigned short>(i), &d))
             << 3;
    flags |= static_cast<unsigned long long>(
                 __builtin_add_overflow(static_cast<signed char>(u), static_cast<signed char>(i), &e))
             << 4;
    flags |= static_cast<unsigned long long>(
                 __builtin_mul_overflow(static_cast<long long>(s) * 977, static_cast<long long>(u), &f))
             << 5;
    // Operands and result of different types, and a product 128 bits wide.
    int g;
    short h;
    __int128 w;
    flags |= static_cast<unsigned long long>(__builtin_add_overflow(s, 5u, &g)) << 6;
    flags |= static_cast<unsigned long long>(__builtin_mul_overflow(s, static_cast<long long>(i), &h)) << 7;
    flags |= static_cast<unsigned long long>(
                 __builtin_mul_overflow(static_cast<long long>(s) * 977, static_cast<long long>(u) << 20, &w))
             << 8;
    out[i] = flags ^ (static_cast<unsigned long long>(a ^ c ^ d ^ e ^ g ^ h) << 9) ^
             static_cast<unsigned long long>(b) ^ static_cast<unsigned long long>(f) ^
             static_cast<unsigned long long>(w >> 64) ^ static_cast<unsigned long long>(w);
  }
}

// Hints that need no fallback: a prefetch of the element the thread reads
// next, and an empty asm statement, a compiler's barrier.
__global__ void with_hints(const int* in, int* out, int n) {
  for (int i = GlobalThread(); i < n; i += GridThreads()) {
    __builtin_prefetch(&in[i + GridThreads() < n ? i + GridThreads() : i]);
    const int v = in[i] * 3;
    asm volatile("" ::: "memory");
    out[i] = v - 1;
  }
}

// Inputs that reach every branch: negatives, multiples of 3, odd and even.
std::vector<int> Inputs(int n) {
  std::vector<int> v(n);
  std::uint32_t s = 12345;
  for (int& x : v) {
    s = s * 1103515245u + 12345u;
    x = static_cast<int>(s >> 8) % 20001 - 10000;
  }
  return v;
}

// A permutation of [0, n) that is no stride.
std::vector<int> Permutation(int n) {
  std::vector<int> p(n);
  for (int i = 0; i < n; ++i) p[i] = i;
  std::uint32_t s = 99;
  for (int i = n - 1; i > 0; --i) {
    s = s * 1103515245u + 12345u;
    std::swap(p[i], p[(s >> 8) % static_cast<std::uint32_t>(i + 1)]);
  }
  return p;
}

// Blocks narrower than any W, not a multiple of it, exactly one group, 2-D
// and 3-D blocks whose rows are groups and tails, 2-D and 3-D blocks whose
// rows are narrower than W (groups span rows, and layers), grids of more
// dimensions, and more threads than elements.
const Geometry kGeometries[] = {
    {dim3(1), dim3(1)},          {dim3(2), dim3(3)},         {dim3(1), dim3(16)},
    {dim3(3), dim3(20)},         {dim3(2), dim3(37)},        {dim3(4), dim3(64)},
    {dim3(2, 3), dim3(17, 3, 2)}, {dim3(3, 1, 2), dim3(33, 2)}, {dim3(1), dim3(1024)},
    {dim3(5, 2), dim3(4, 4)},     {dim3(3), dim3(8, 4, 2)},    {dim3(2, 2), dim3(3, 5, 3)},
};

TEST(LanePath, TestKernelsAgreeWithTheScalarPathAtEveryGeometry) {
  // 1024 elements end at their buffers' guard pages (a multiple of 256 bytes),
  // and blocks whose width is not a multiple of W have groups that straddle
  // the end: their lanes past it must touch nothing.
  for (const int n : {1000, 1024}) {
    const std::vector<int> inputs = Inputs(n);
    const DeviceBuffer<int> in(n, inputs), permutation(n, Permutation(n));
    std::vector<float> quartered(inputs.begin(), inputs.end());
    for (float& q : quartered) q *= 0.25f;
    const DeviceBuffer<float> quarters(n, quartered);
    struct Kernel {
      const char* name;
      std::function<void(const Geometry&, bool lanes)> run;  // launches and keeps what it wrote
    };
    std::vector<int> ints[2];
    std::vector<long long> longs[2];
    std::vector<unsigned long long> wides[2];
    std::vector<float> floats[2];
    std::vector<double> doubles[2];
    const auto into = [&](auto kernel, const Geometry& g, auto* out, auto& kept, auto... extra) {
      void* args[] = {const_cast<int**>(&in.data), &extra..., &out->data, const_cast<int*>(&n)};
      ASSERT_EQ(cudaMemset(out->data, 0, out->count * sizeof(*out->data)), cudaSuccess);
      ASSERT_EQ(cudaLaunchKernel(kernel, g.grid, g.block, args, 0, nullptr), cudaSuccess);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      kept = out->Read();
    };
    DeviceBuffer<int> out_int(n);
    DeviceBuffer<long long> out_long(n);
    DeviceBuffer<unsigned long long> out_wide(n);
    DeviceBuffer<float> out_float(n);
    DeviceBuffer<double> out_double(n);
    const Kernel kernels[] = {
        {"divergent_branch", [&](const Geometry& g, bool on) { into(divergent_branch, g, &out_int, ints[on]); }},
        {"early_return", [&](const Geometry& g, bool on) { into(early_return, g, &out_int, ints[on]); }},
        {"varying_loop", [&](const Geometry& g, bool on) { into(varying_loop, g, &out_long, longs[on]); }},
        {"gather_scatter",
         [&](const Geometry& g, bool on) { into(gather_scatter, g, &out_int, ints[on], permutation.data); }},
        {"wide_values", [&](const Geometry& g, bool on) { into(wide_values, g, &out_wide, wides[on]); }},
        {"device_math", [&](const Geometry& g, bool on) { into(device_math, g, &out_float, floats[on]); }},
        {"break_in_branch", [&](const Geometry& g, bool on) { into(break_in_branch, g, &out_int, ints[on]); }},
        {"loop_in_branch", [&](const Geometry& g, bool on) { into(loop_in_branch, g, &out_int, ints[on]); }},
        {"break_or_return", [&](const Geometry& g, bool on) { into(break_or_return, g, &out_int, ints[on]); }},
        {"join_past_a_loop", [&](const Geometry& g, bool on) { into(join_past_a_loop, g, &out_int, ints[on]); }},
        {"joins_in_turn", [&](const Geometry& g, bool on) { into(joins_in_turn, g, &out_int, ints[on]); }},
        {"division_by_zero_skipped",
         [&](const Geometry& g, bool on) { into(division_by_zero_skipped, g, &out_int, ints[on]); }},
        {"windowed", [&](const Geometry& g, bool on) { into(windowed, g, &out_int, ints[on], Window{17, -3}); }},
        {"spelt::widened<long long>",
         [&](const Geometry& g, bool on) { into(spelt::widened<long long>, g, &out_long, longs[on]); }},
        {"array_by_counter", [&](const Geometry& g, bool on) { into(array_by_counter, g, &out_int, ints[on]); }},
        {"array_of_own_length",
         [&](const Geometry& g, bool on) { into(array_of_own_length, g, &out_int, ints[on]); }},
        {"keeps_a_private_array",
         [&](const Geometry& g, bool on) { into(keeps_a_private_array, g, &out_int, ints[on]); }},
        {"copies_a_struct", [&](const Geometry& g, bool on) { into(copies_a_struct, g, &out_int, ints[on]); }},
        {"takes_pairs",
         [&](const Geometry& g, bool on) {
           into(takes_pairs, g, &out_float, floats[on], Pair{1.5f, -2.25f},
                static_cast<const Pair*>(static_cast<void*>(quarters.data)));
         }},
        {"rounds_correctly", [&](const Geometry& g, bool on) { into(rounds_correctly, g, &out_double, doubles[on]); }},
        {"checks_overflow", [&](const Geometry& g, bool on) { into(checks_overflow, g, &out_wide, wides[on]); }},
        {"with_hints", [&](const Geometry& g, bool on) { into(with_hints, g, &out_int, ints[on]); }},
    };
    for (const Kernel& k : kernels) {
      for (const Geometry& g : kGeometries) {
        for (auto* v : {&ints[0], &ints[1]}) v->clear();
        for (auto* v : {&longs[0], &longs[1]}) v->clear();
        for (auto* v : {&wides[0], &wides[1]}) v->clear();
        for (auto* v : {&floats[0], &floats[1]}) v->clear();
        for (auto* v : {&doubles[0], &doubles[1]}) v->clear();
        const BothWays runs = RunBothWays([&](bool on) { k.run(g, on); });
        const std::string what = std::string(k.name) + ", n = " + std::to_string(n) + ", " + Describe(g);
        ExpectLanePath(runs, g.block, what);
        ExpectSameElements(ints[0], ints[1], what);
        ExpectSameElements(longs[0], longs[1], what);
        ExpectSameElements(wides[0], wides[1], what);
        ExpectSameElements(floats[0], floats[1], what);
        ExpectSameElements(doubles[0], doubles[1], what);
      }
    }
  }
}

// Kernels the lane pass cannot take run scalar, and their launches say why:
// one calls a function the pass cannot see into, one keeps a count in a
// thread_local (the lanes of a group share one OS thread), one keeps too
// large a private array, two print, one jumps into
// the middle of a cycle, one calls itself, one uses a variable all threads
// share, one holds inline assembly.
__global__ void calls_outside(const int*, int* out, int n) {
  const int i = GlobalThread();
  if (i < n) out[i] = sysconf(_SC_PAGESIZE) > 0 ? 5 : 0;
}

__global__ void counts_per_thread(const int*, int* out, int n) {
  thread_local int calls = 0;
  const int i = GlobalThread();
  if (i < n) out[i] = ++calls > 0 ? 1 : 0;
}

// More private memory than the lanes' copies may take from a worker's stack:
// 280,000 bytes a thread, over a megabyte for four lanes.
__global__ void keeps_a_large_private_array(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  int seen[70000];
  for (int k = 0; k < 70000; ++k) seen[k] = k ^ i;
  out[i] = seen[(in[i] & 0x7fffffff) % 70000];
}

// printf and fprintf, which clang would make puts and fwrite of: the reason
// names what the kernel calls. No input is 12345678, so nothing is printed.
__global__ void prints(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  if (in[i] == 12345678) printf("never\n");
  out[i] = 1;
}

__global__ void prints_to_a_stream(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  if (in[i] == 12345678) fprintf(stderr, "never\n");
  out[i] = 1;
}

// Two ways into one cycle: no loop of LLVM's, and the divergence analysis
// would not end on it.
__global__ void tangled(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i >= n) return;
  int v = in[i], steps = 0;
  if ((v & 1) != 0) goto odd;
even:
  v = v / 2 + 1;
  if (++steps > 50) goto done;
odd:
  v = v * 3 + 1;
  if (v % 5 != 0 && ++steps < 60) goto even;
done:
  out[i] = v + steps;
}

__device__ int Steps(int v, int depth) {
  if (v <= 1 || depth > 40) return depth;
  return (v & 1) != 0 ? Steps(3 * v + 1, depth + 1) : Steps(v / 2, depth + 1) + (Steps(v / 4, depth + 2) & 1);
}

__global__ void recurses(const int* in, int* out, int n) {
  const int i = GlobalThread();
  if (i < n) out[i] = Steps(in[i] & 0xff, 0);
}

// An asm statement with an operand is no hint, even with no instructions.
__global__ void holds_assembly(const int*, int* out, int n) {
  const int i = GlobalThread();
  int one = 1;
  asm volatile("" : "+r"(one));
  if (i < n) out[i] = one;
}

// As __shared__ memory would be; each thread its own element, so no two race.
__global__ void uses_a_static(const int* in, int* out, int n) {
  static int staged[1024];
  const int i = GlobalThread();
  if (i >= n) return;
  staged[i] += in[i];
  out[i] = staged[i];
}

TEST(LanePath, KernelsThePassCannotHandleRunScalarAndSayWhy) {
  if (!kVariantsBuilt) GTEST_SKIP() << "no lane variants built: every kernel runs scalar";
  cudacpu::Device::get().use_lanes(true);
  const int n = 4 * 64;
  const DeviceBuffer<int> in(n, Inputs(n));
  struct Case {
    void (*kernel)(const int*, int*, int);
    const char* path;
    int every_element;  // what each element must hold, or 0: not checked
  };
  const Case cases[] = {
      {calls_outside, "scalar (calls sysconf, which has no lane form)", 5},
      {counts_per_thread, "scalar (thread-local state)", 1},
      {keeps_a_large_private_array, "scalar (private memory too large for a copy in each lane: 280000 bytes a thread)",
       0},
      {prints, "scalar (calls printf, which has no lane form)", 1},
      {prints_to_a_stream, "scalar (calls fprintf, which has no lane form)", 1},
      {tangled, "scalar (irreducible control flow)", 0},
      {recurses, "scalar (recursion)", 0},
      {uses_a_static, "scalar (shared memory (staged))", 0},
      {holds_assembly, "scalar (inline assembly)", 1},
  };
  for (const Case& c : cases) {
    DeviceBuffer<int> out(n);
    void* args[] = {const_cast<int**>(&in.data), &out.data, const_cast<int*>(&n)};
    ASSERT_EQ(cudaLaunchKernel(c.kernel, dim3(4), dim3(64), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const cudacpu::LaunchRecord r = LastLaunch();
    EXPECT_EQ(r.lanes, 0u) << r.kernel << ": " << r.path;
    EXPECT_EQ(r.path, c.path) << r.kernel;
    std::printf("%s: %s\n", r.kernel.c_str(), r.path.c_str());
    if (c.every_element != 0) {
      const std::vector<int> seen = out.Read();
      EXPECT_EQ(seen, std::vector<int>(seen.size(), c.every_element)) << r.kernel;
    }
  }
}

// The launcher's side of the lanes, through variants of width 4 written
// here for kernels that the lane pass does not see (they are not marked
// __global__). A thread adds 1 to its slot when it runs alone, and
// 1 + 100 * (its lane + 1) when it runs in a group.
constexpr unsigned kHandWidth = 4;

void probe(int* how) { how[GlobalThread()] += 1; }

void probe_lanes(int* how, const cudacpu_lane_group* g) {
  if (g->thread_x % kHandWidth != 0 || g->thread_x + kHandWidth > g->block_dim_x) {
    how[0] = -1000000;  // a group that does not start a row's run of groups, or leaves its row
    return;
  }
  const unsigned block = g->block_x + g->grid_dim_x * (g->block_y + g->grid_dim_y * g->block_z);
  const unsigned per_block = g->block_dim_x * g->block_dim_y * g->block_dim_z;
  for (unsigned lane = 0; lane < kHandWidth; ++lane) {
    const unsigned thread = g->thread_x + lane + g->block_dim_x * (g->thread_y + g->block_dim_y * g->thread_z);
    how[block * per_block + thread] += 1 + 100 * static_cast<int>(lane + 1);
  }
}

void noted_probe(int* how) { probe(how); }
void refused_probe(int* how) { probe(how); }
void unregistered_probe(int* how) { probe(how); }
void other_lanes(int*, const cudacpu_lane_group*) {}

const bool kProbesRegistered = cudacpu::register_lanes(probe, probe_lanes, kHandWidth, "") &&
                               cudacpu::register_lanes(noted_probe, probe_lanes, kHandWidth, "written by hand") &&
                               cudacpu::register_scalar_only(refused_probe, "a reason of the test's");

// Thread t sums column t % n of in over all n rows, then goes on for as many
// steps as its row, t / n: groups of one columns in different rows start
// their walks at one address, and pairs of them part at the second loop.
// One-dimensional, as a kernel that reads threadIdx.y or .z has two bodies
// and no pairs.
__global__ void column_walks(const int* in, long long* out, int n, int rows) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int col = t % n, row = t / n;
  if (row >= rows) return;
  long long sum = 0;
  for (int k = 0; k < n; ++k) sum += in[k * n + col];
  for (int j = 0; j < row; ++j) sum = sum * 3 + j;
  out[t] = sum;
}

// The same walk, but from a start of each thread's own: no two groups share it.
__global__ void own_walks(const int* in, long long* out, int n, int rows) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (t >= n * rows) return;
  long long sum = 0;
  for (int k = 0; k < n; ++k) sum += in[k * n + t];
  out[t] = sum;
}

TEST(LanePairs, GroupsOfOneWalkRunInPairsAndOthersAlone) {
  struct Case {
    void (*kernel)(const int*, long long*, int, int);
    const char* name;
    int n, rows;
    bool paired;
  };
  const Case cases[] = {
      {column_walks, "column_walks", 64, 5, true},
      {column_walks, "column_walks", 40, 6, true},  // groups that straddle two rows too
      {own_walks, "own_walks", 64, 5, false},
  };
  for (const Case& c : cases) {
    const int threads = c.n * c.rows;
    std::vector<int> values(static_cast<size_t>(c.n) * c.n * c.rows);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 2654435761u % 1999) - 999;
    DeviceBuffer<int> in(values.size(), values);
    const Geometry g{dim3((threads + 63) / 64), dim3(64)};
    std::vector<long long> seen[2];
    const BothWays runs = RunBothWays([&](bool on) {
      DeviceBuffer<long long> out(threads);
      int n = c.n, rows = c.rows;
      void* args[] = {&in.data, &out.data, &n, &rows};
      ASSERT_EQ(cudaLaunchKernel(c.kernel, g.grid, g.block, args, 0, nullptr), cudaSuccess);
      seen[on] = out.Read();
    });
    const std::string what = std::string(c.name) + ", n = " + std::to_string(c.n) + ", " + Describe(g);
    ExpectLanePath(runs, g.block, what);
    ExpectSameElements(seen[0], seen[1], what);
    if (!kVariantsBuilt) continue;
    if (c.paired) {
      EXPECT_GT(runs.lanes.paired_groups, 0u) << what;
    } else {
      EXPECT_EQ(runs.lanes.paired_groups, 0u) << what;
    }
  }
}

TEST(LaneLaunch, FullGroupsOfEachRowRunInLanesAndTheRestAlone) {
  ASSERT_TRUE(kProbesRegistered);
  for (const Geometry& g : kGeometries) {
    const unsigned total = g.grid.x * g.grid.y * g.grid.z * g.block.x * g.block.y * g.block.z;
    for (bool on : {false, true}) {
      cudacpu::Device::get().use_lanes(on);
      DeviceBuffer<int> how(total);
      void* args[] = {&how.data};
      ASSERT_EQ(cudaLaunchKernel(probe, g.grid, g.block, args, 0, nullptr), cudaSuccess);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      const std::string what = Describe(g) + (on ? ", lanes on" : ", lanes off");
      const bool lanes = on && g.block.x >= kHandWidth;
      EXPECT_EQ(LastLaunch().lanes, lanes ? kHandWidth : 0) << what;
      EXPECT_EQ(LastLaunch().path, !on                  ? "scalar (lanes off)"
                                   : lanes              ? "lanes 4"
                                                        : "scalar (blocks narrower than 4 lanes)")
          << what;
      const std::vector<int> seen = how.Read();
      const unsigned grouped = lanes ? g.block.x / kHandWidth * kHandWidth : 0;
      for (unsigned t = 0; t < total; ++t) {
        const unsigned x = t % g.block.x;
        const int expected = x < grouped ? 1 + 100 * static_cast<int>(x % kHandWidth + 1) : 1;
        ASSERT_EQ(seen[t], expected) << what << ": thread " << x << " of its row, " << t << " of the grid";
      }
    }
  }
}

TEST(LaneLaunch, TheRecordAndTraceSayWhichPathAndWhy) {
  ASSERT_TRUE(kProbesRegistered);
  cudacpu::Device::get().use_lanes(true);
  DeviceBuffer<int> how(64);
  void* args[] = {&how.data};
  struct Case {
    void (*kernel)(int*);
    unsigned lanes;
    std::string path;
  };
  const Case cases[] = {
      {probe, kHandWidth, "lanes 4"},
      {noted_probe, kHandWidth, "lanes 4, written by hand"},
      {refused_probe, 0, "scalar (a reason of the test's)"},
      {unregistered_probe, 0, kBuiltWidth > 0 ? "scalar (no lane variant)" : "scalar (built without lanes)"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cudaLaunchKernel(c.kernel, dim3(2), dim3(32), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(LastLaunch().lanes, c.lanes) << c.path;
    EXPECT_EQ(LastLaunch().path, c.path);
  }
  // A second registration changes nothing.
  EXPECT_FALSE(cudacpu::register_lanes(refused_probe, other_lanes, 8, ""));
  EXPECT_FALSE(cudacpu::register_scalar_only(probe, "too late"));
  for (void (*kernel)(int*) : {probe, refused_probe}) {
    ASSERT_EQ(cudaLaunchKernel(kernel, dim3(1), dim3(8), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(LastLaunch().path, kernel == probe ? "lanes 4" : "scalar (a reason of the test's)");
  }
}

}  // namespace
