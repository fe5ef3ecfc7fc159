// Kernels written as CUDA code may be written, at the edges of what the lane
// pass can name from a unit and copy out of it: names spelt alike in and
// outside an unnamed namespace, template arguments no other scope can name,
// ABI tags, C linkage, and the unit's own globals reached through constants
// or by their addresses. That this unit builds and links is half the test;
// each kernel must also give the scalar path's result, and take the path
// its case says.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

using Out = unsigned long long;

__device__ inline int Thread() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }

// The same spelling in and outside the unnamed namespace, in both orders of
// definition.
inline __global__ void shift(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] + 1000);
}

namespace {

__global__ void scale(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 3);
}

__global__ void shift(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] - 7);
}

}  // namespace

inline __global__ void scale(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 5 + 1);
}

// And within a namespace, with an unnamed one inside it.
namespace outer {
__global__ void twice(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 2);
}
namespace {
__global__ void twice(const int* in, Out* out, int n) noexcept {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 2 + 1);
}
void (*const unnamed_twice)(const int*, Out*, int) = twice;
}  // namespace
}  // namespace outer

__global__ __attribute__((abi_tag("v2"))) void plus_one(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] + 1);
}

extern "C" __global__ void c_linkage(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] ^ 0x5a5a);
}

// Of C linkage, declared only within a namespace: C++ names it ns::c_in_namespace alone.
namespace c_kernels {
extern "C" __global__ void c_in_namespace(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 11 - 3);
}
extern "C" __global__ void c_literal_addresses(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = reinterpret_cast<std::uintptr_t>(&"C"[in[i] & 1]);
}
}  // namespace c_kernels

namespace {

template <typename Op>
__global__ void apply_op(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(Op::apply(in[i]));
}

enum { kFactor = 9 };

template <typename E>
__global__ void by_enum(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * static_cast<int>(E(kFactor)));
}

// Mutable arrays of the unit, reached only through a table of constants.
int lut_a[16], lut_b[16];
int* const kLuts[2] = {lut_a, lut_b};

__global__ void through_table(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(kLuts[i & 1][in[i] & 15]);
}

const int kTable[8] = {3, 1, 4, 1, 5, 9, 2, 6};

__global__ void table_values(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(kTable[in[i] & 7]);
}

__global__ void table_addresses(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = reinterpret_cast<std::uintptr_t>(&kTable[in[i] & 7]);
}

__global__ void literal_addresses(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = reinterpret_cast<std::uintptr_t>(&"lanes"[in[i] & 3]);
}

}  // namespace

// A constant the whole program shares: its address is the same from any unit.
extern const int kShared[8];
const int kShared[8] = {8, 6, 7, 5, 3, 0, 9, 1};

// And one each unit may define, which the program keeps once.
inline constexpr int kInline[4] = {2, 7, 1, 8};

namespace {

__global__ void shared_addresses(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = reinterpret_cast<std::uintptr_t>(&kShared[in[i] & 7]);
}

__global__ void inline_addresses(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = reinterpret_cast<std::uintptr_t>(&kInline[in[i] & 3]);
}

constexpr int kN = 150;  // not a multiple of any W
const dim3 kGrid(3), kBlock(64);

using Kernel = void (*)(const int*, Out*, int);

struct Outcome {
  std::vector<Out> out;
  std::string path;
};

Outcome RunOnce(Kernel kernel, bool lanes) {
  cudacpu::Device::get().use_lanes(lanes);
  std::vector<int> in(kN);
  for (int i = 0; i < kN; ++i) in[i] = (i * 37) % 101 - 50;
  int* d_in = nullptr;
  Out* d_out = nullptr;
  Outcome run{std::vector<Out>(kN), ""};
  EXPECT_EQ(cudaMalloc(&d_in, kN * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d_out, kN * sizeof(Out)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), kN * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  int n = kN;
  void* args[] = {&d_in, &d_out, &n};
  EXPECT_EQ(cudaLaunchKernel(kernel, kGrid, kBlock, args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(run.out.data(), d_out, kN * sizeof(Out), cudaMemcpyDeviceToHost), cudaSuccess);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  if (!log.empty()) run.path = log.back().path;
  cudaFree(d_in);
  cudaFree(d_out);
  return run;
}

TEST(LaneEdges, EachKernelGivesTheScalarResultOnThePathItCan) {
  struct Twice {
    static __device__ int apply(int x) { return 2 * x; }
  };
  for (int k = 0; k < 16; ++k) {
    lut_a[k] = k * k;
    lut_b[k] = -k;
  }
  const std::string lanes = CUDACPU_LANE_WIDTH > 0 ? "lanes " + std::to_string(CUDACPU_LANE_WIDTH) : "";
  struct Case {
    const char* what;
    Kernel kernel;
    std::string path;  // with lanes built; "" for lanes
  };
  const Case cases[] = {
      {"scale of the unnamed namespace", scale, ""},
      {"::scale, defined after it", ::scale, ""},
      {"shift of the unnamed namespace", shift, ""},
      {"::shift, defined before it", ::shift, ""},
      {"outer::twice", outer::twice, ""},
      {"twice of the unnamed namespace in outer", outer::unnamed_twice, ""},
      {"an ABI-tagged kernel", plus_one, ""},
      {"a kernel of C linkage", c_linkage, ""},
      {"a kernel of C linkage declared in a namespace", c_kernels::c_in_namespace, ""},
      {"and one that keeps to the scalar path", c_kernels::c_literal_addresses,
       "scalar (the address of a string literal)"},
      {"a template on a local type", apply_op<Twice>,
       "scalar (a template argument that only its own scope can name (a lambda, a local or unnamed type))"},
      // Which the scalar compiler mangles otherwise: no reason reaches it.
      {"a template on an unnamed type", by_enum<decltype(kFactor)>, "scalar (no lane variant)"},
      {"mutable arrays through a constant table", through_table, "scalar (shared memory (lut_a))"},
      {"a constant table's values", table_values, ""},
      {"a constant table's addresses", table_addresses,
       "scalar (the address of kTable, a constant of internal linkage)"},
      {"a string literal's addresses", literal_addresses,
       "scalar (the address of a string literal)"},
      {"a shared constant's addresses", shared_addresses, ""},
      {"an inline constant's addresses", inline_addresses, ""},
  };
  for (const Case& c : cases) {
    const Outcome scalar = RunOnce(c.kernel, false);
    const Outcome lane = RunOnce(c.kernel, true);
    EXPECT_EQ(scalar.out, lane.out) << c.what;
    if (CUDACPU_LANE_WIDTH == 0) {
      EXPECT_EQ(lane.path, "scalar (built without lanes)") << c.what;
    } else {
      EXPECT_EQ(lane.path, c.path.empty() ? lanes : c.path) << c.what;
    }
  }
  // Each kernel spelt alike computes its own.
  EXPECT_EQ(RunOnce(scale, true).out[10], static_cast<Out>(((10 * 37) % 101 - 50) * 3));
  EXPECT_EQ(RunOnce(::scale, true).out[10], static_cast<Out>(((10 * 37) % 101 - 50) * 5 + 1));
}

}  // namespace
