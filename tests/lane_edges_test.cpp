// Kernels written as CUDA code may be written, at the edges of what the lane
// pass can name from a unit and copy out of it: names spelt alike in and
// outside an unnamed namespace, template arguments no other scope can name,
// ABI tags, C linkage, the unit's own globals reached through constants or
// by their addresses, and template arguments and parameter types that C++
// writes otherwise than a demangler (a function, an array, a pointer to
// member, a private type, LLONG_MIN, a restricted pointer's pointer). That
// this unit builds and links, warning of nothing, is half the test;
// each kernel must also give the scalar path's result, and take the path
// its case says.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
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

// Its threads share a tile: on a type local to a function, it is registered
// by its symbol, its block too.
template <typename Op>
__global__ void tile_op(const int* in, Out* out, int n) {
  __shared__ int tile[64];
  const int i = Thread();
  tile[threadIdx.x % 64] = i < n ? Op::apply(in[i]) : 0;
  __syncthreads();
  if (i < n) out[i] = static_cast<Out>(tile[(threadIdx.x + 1) % 64]);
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

}  // namespace

// Kernels at namespace scope whose names the include would have to spell
// from template arguments that C++ writes otherwise, or cannot write there.
template <typename Op>
__global__ void apply_on(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(Op::apply(in[i]));
}

__device__ int Inc(int v) { return v + 1; }

template <int (*F)(int)>
__global__ void apply_fp(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(F(in[i]));
}

// A namespace-scope const has internal linkage; the extern one has not.
const int kBias[2] = {40, 2};
extern const int kSharedBias[2];
const int kSharedBias[2] = {-5, 9};
const int kScale = 3;

template <const int* P>
__global__ void add_global(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] + P[i & 1]);
}

struct Particle {
  int id, mass;
};

template <int Particle::*F>
__global__ void read_field(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) {
    const Particle p{in[i], 2 * in[i] + 1};
    out[i] = static_cast<Out>(p.*F);
  }
}

template <typename Op>
__global__ void apply(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(Op::apply(in[i]));
}

class Owner {
  struct PrivOp {
    static __device__ int apply(int v) { return 7 - v; }
  };

 public:
  static void (*kernel())(const int*, Out*, int) { return ::apply<PrivOp>; }
};

struct Runner {
  void (*run() const)(const int*, Out*, int) {
    struct Neg {
      static __device__ int apply(int v) { return -v; }
    };
    return apply_on<Neg>;
  }
  void (*run_here() const)(const int*, Out*, int);
};

// Not inline: the kernel on its local type is of this unit alone.
void (*Runner::run_here() const)(const int*, Out*, int) {
  struct Neg {
    static __device__ int apply(int v) { return 1 - v; }
  };
  return apply_on<Neg>;
}

__global__ void row_pointers(const int* __restrict__ const* rows, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(rows[0][i] * 4);
}

template <long long V>
__global__ void add_ll(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(V) + static_cast<Out>(in[i]);
}

// A kernel the scalar compile never emits, as where g++ mangles a kernel
// otherwise than clang: the variants' object refers to it weakly, and the
// program links.
#ifdef __clang__
__global__ void in_the_lane_compile_alone(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i]);
}
#endif

// A kernel on a class template's static lambda alone, whose name no other
// kernel's shares once its closures are taken as one.
template <typename F>
__global__ void map_static_op(F op, const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(op(in[i]) + 1);
}

// A kernel given its operation as an argument, a lambda.
template <typename F>
__global__ void map_op(F op, const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(op(in[i]));
}

inline auto kTriple = [](int v) { return 3 * v; };
// Lambdas that g++ names otherwise than clang: in a variable template (g++
// leaves out the M of a data member's prefix), and in a class template's
// static member (which g++ gives internal linkage besides).
template <typename T>
inline auto kScaleBy = [](T v) { return 6 * v; };
template <typename T>
struct Ops {
  static inline auto negate = [](T v) { return -v; };
};
// Not inline: its closure type is this unit's alone, named from the end of
// the unit by decltype(kQuadruple).
auto kQuadruple = [](int v) { return 4 * v; };
static auto kQuintuple = [](int v) { return 5 * v; };
namespace lambdas {
auto kSextuple = [](int v) { return 6 * v; };
}  // namespace lambdas
namespace {
auto kSeptuple = [](int v) { return 7 * v; };
}  // namespace

namespace {

// Of internal linkage, as the include must name them: in nested unnamed
// namespaces, and with the forms above.
template <const int* P>
__global__ void local_add_global(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] - P[i & 1]);
}

template <long long V>
__global__ void local_add_ll(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i]) - static_cast<Out>(V);
}

__global__ void local_rows(const int* __restrict__ const* rows, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(rows[0][i] * 6);
}

template <int (*F)(int)>
__global__ void local_apply_fp(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(F(in[i]) * 2);
}

// Nested unnamed namespaces: the kernel is found first from the inner one,
// and from the outer one would be ambiguous with a host function spelt alike.
void nested(const int* in, Out* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<Out>(in[i]);
}

namespace {
__global__ void nested(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * 13);
}
void (*const inner_nested)(const int*, Out*, int) = nested;
}  // namespace

// A parameter whose type carries an ABI tag, which its name as C++ finds it
// does not.
struct __attribute__((abi_tag("v3"))) Tagged {
  int bias;
};

__global__ void tagged_parameter(Tagged t, const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] + t.bias);
}

// A pointer to arrays, and a vector type, which the demangler writes as
// float vector[4], which is no C++.
__global__ void by_rows(const int (*rows)[4], Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(rows[i / 4][i % 4] - 9);
}

typedef float Floats __attribute__((vector_size(16)));

__global__ void by_vector(Floats scale, const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(in[i] * static_cast<int>(scale[1]));
}

template <typename Op>
__global__ void local_apply(const int* in, Out* out, int n) {
  const int i = Thread();
  if (i < n) out[i] = static_cast<Out>(Op::apply(in[i]) + 1);
}

class LocalOwner {
  struct PrivOp {
    static __device__ int apply(int v) { return v * v; }
  };

 public:
  static void (*kernel())(const int*, Out*, int) { return local_apply<PrivOp>; }
};

constexpr int kN = 150;  // not a multiple of any W
const dim3 kGrid(3), kBlock(64);

using Kernel = void (*)(const int*, Out*, int);
using Launch = std::function<cudaError_t(const int*, Out*, int)>;

Launch Plain(Kernel kernel) {
  return [kernel](const int* in, Out* out, int n) {
    void* args[] = {&in, &out, &n};
    return cudaLaunchKernel(kernel, kGrid, kBlock, args, 0, nullptr);
  };
}

Launch Rows(void (*kernel)(const int* __restrict__ const*, Out*, int)) {
  return [kernel](const int* in, Out* out, int n) {
    const int** rows = nullptr;
    EXPECT_EQ(cudaMalloc(&rows, sizeof in), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(rows, &in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
    void* args[] = {&rows, &out, &n};
    const cudaError_t status = cudaLaunchKernel(kernel, kGrid, kBlock, args, 0, nullptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaFree(rows);
    return status;
  };
}

template <typename F>
Launch WithStaticOp(F op) {
  return [op](const int* in, Out* out, int n) mutable {
    void* args[] = {&op, &in, &out, &n};
    return cudaLaunchKernel(map_static_op<F>, kGrid, kBlock, args, 0, nullptr);
  };
}

template <typename F>
Launch WithOp(F op) {
  return [op](const int* in, Out* out, int n) mutable {
    void* args[] = {&op, &in, &out, &n};
    return cudaLaunchKernel(map_op<F>, kGrid, kBlock, args, 0, nullptr);
  };
}

Launch WithTag(Tagged tag) {
  return [tag](const int* in, Out* out, int n) mutable {
    void* args[] = {&tag, &in, &out, &n};
    return cudaLaunchKernel(tagged_parameter, kGrid, kBlock, args, 0, nullptr);
  };
}

Launch ByRows() {
  return [](const int* in, Out* out, int n) {
    const int(*rows)[4] = reinterpret_cast<const int(*)[4]>(in);
    void* args[] = {&rows, &out, &n};
    return cudaLaunchKernel(by_rows, kGrid, kBlock, args, 0, nullptr);
  };
}

Launch ByVector() {
  return [](const int* in, Out* out, int n) {
    Floats scale = {1.0f, 3.0f, 5.0f, 7.0f};
    void* args[] = {&scale, &in, &out, &n};
    return cudaLaunchKernel(by_vector, kGrid, kBlock, args, 0, nullptr);
  };
}

// Set by main, where the types local to it are.
Kernel main_local_kernel = nullptr;
Launch main_local_lambda;

struct Outcome {
  std::vector<Out> out;
  std::string path;
};

Outcome RunOnce(const Launch& launch, bool lanes) {
  cudacpu::Device::get().use_lanes(lanes);
  std::vector<int> in(kN);
  for (int i = 0; i < kN; ++i) in[i] = (i * 37) % 101 - 50;
  int* d_in = nullptr;
  Out* d_out = nullptr;
  Outcome run{std::vector<Out>(kN), ""};
  EXPECT_EQ(cudaMalloc(&d_in, kN * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d_out, kN * sizeof(Out)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), kN * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(launch(d_in, d_out, kN), cudaSuccess);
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
  const std::string unnamed =
      "scalar (a template argument that only its own scope can name (a lambda, a local or unnamed type))";
  const std::string unspellable = "scalar (a kernel of internal linkage whose name the registration cannot spell)";
  auto in_function = [](int v) { return v - 4; };
  struct Case {
    const char* what;
    Launch launch;
    std::string path;  // with lanes built; "" for lanes
  };
  const Case cases[] = {
      {"scale of the unnamed namespace", Plain(scale), ""},
      {"::scale, defined after it", Plain(::scale), ""},
      {"shift of the unnamed namespace", Plain(shift), ""},
      {"::shift, defined before it", Plain(::shift), ""},
      {"outer::twice", Plain(outer::twice), ""},
      {"twice of the unnamed namespace in outer", Plain(outer::unnamed_twice), ""},
      {"an ABI-tagged kernel", Plain(plus_one), ""},
      {"a kernel of C linkage", Plain(c_linkage), ""},
      {"a kernel of C linkage declared in a namespace", Plain(c_kernels::c_in_namespace), ""},
      {"and one that keeps to the scalar path", Plain(c_kernels::c_literal_addresses),
       "scalar (the address of a string literal)"},
      {"a template on a local type", Plain(apply_op<Twice>), unnamed},
      // Which each compiler names its own way, as one.
      {"a template on an unnamed type", Plain(by_enum<decltype(kFactor)>), unnamed},
      // The unit's own variables, which the lanes reach by an alias.
      {"mutable arrays through a constant table", Plain(through_table), ""},
      {"a constant table's values", Plain(table_values), ""},
      {"a constant table's addresses", Plain(table_addresses),
       "scalar (the address of kTable, a constant of internal linkage)"},
      {"a string literal's addresses", Plain(literal_addresses), "scalar (the address of a string literal)"},
      {"a shared constant's addresses", Plain(shared_addresses), ""},
      {"an inline constant's addresses", Plain(inline_addresses), ""},
      // Registered by their symbols: C++ need not name them.
      {"a template on a type local to main", Plain(main_local_kernel), unnamed},
      // Which is inline, so that its instances are the program's.
      {"a template on a type local to a const member function", Plain(Runner().run()), ""},
      {"and to one that is not inline", Plain(Runner().run_here()), unnamed},
      {"a function pointer as a template argument", Plain(apply_fp<Inc>), ""},
      {"a pointer to a constant array of internal linkage", Plain(add_global<kBias>), ""},
      {"a pointer to a constant array of external linkage", Plain(add_global<kSharedBias>), ""},
      {"a pointer to member", Plain(read_field<&Particle::id>), ""},
      {"a template on a class's private type", Plain(Owner::kernel()), ""},
      {"a restricted pointer's pointer", Rows(row_pointers), ""},
      {"the least long long", Plain(add_ll<LLONG_MIN>), ""},
      {"a lambda at namespace scope", WithOp(kTriple), ""},
      {"a lambda in a variable template", WithOp(kScaleBy<int>), ""},
      {"a lambda in a class template's static member", WithOp(Ops<int>::negate),
       "scalar (a kernel that the scalar compiler names otherwise than clang (a lambda in a class template's static "
       "member, for one))"},
      {"and one not inline", WithOp(kQuadruple), ""},
      {"and one static", WithOp(kQuintuple), ""},
      {"and one in a namespace", WithOp(lambdas::kSextuple), ""},
      {"and one in an unnamed namespace", WithOp(kSeptuple), ""},
      {"a lambda in main", main_local_lambda, unnamed},
      {"a lambda in a function", WithOp(in_function), unnamed},
      // And spelt, of internal linkage.
      {"spelt: a function pointer as a template argument", Plain(local_apply_fp<Inc>), ""},
      {"spelt: a pointer to a constant array", Plain(local_add_global<kBias>), ""},
      {"spelt: a template on a class's private type", Plain(LocalOwner::kernel()), ""},
      {"spelt: a restricted pointer's pointer", Rows(local_rows), ""},
      {"spelt: the least long long", Plain(local_add_ll<LLONG_MIN>), ""},
      {"spelt: in nested unnamed namespaces", Plain(inner_nested), ""},
      {"spelt: a parameter of an ABI-tagged type", WithTag(Tagged{-21}), ""},
      {"spelt: a pointer to arrays", ByRows(), ""},
      {"not spelt: a vector type", ByVector(), unspellable},
  };
  for (const Case& c : cases) {
    const Outcome scalar = RunOnce(c.launch, false);
    const Outcome lane = RunOnce(c.launch, true);
    EXPECT_EQ(scalar.out, lane.out) << c.what;
    if (CUDACPU_LANE_WIDTH == 0) {
      EXPECT_EQ(lane.path, "scalar (built without lanes)") << c.what;
    } else {
      EXPECT_EQ(lane.path, c.path.empty() ? lanes : c.path) << c.what;
    }
  }
  // Each kernel spelt alike computes its own.
  EXPECT_EQ(RunOnce(Plain(scale), true).out[10], static_cast<Out>(((10 * 37) % 101 - 50) * 3));
  EXPECT_EQ(RunOnce(Plain(::scale), true).out[10], static_cast<Out>(((10 * 37) % 101 - 50) * 5 + 1));
}

// What the block execution must know of a kernel registered by its symbol:
// whether it cooperates, and its static shared bytes.
TEST(LaneEdges, KernelsRegisteredByTheirSymbolsSayWhetherTheyCooperate) {
  if (CUDACPU_LANE_WIDTH == 0) GTEST_SKIP() << "built without lanes: the lane pass registered no kernel";
  struct Negate {
    static __device__ int apply(int x) { return -x; }
  };
  // A closure type, which each compiler names its own way.
  auto negate = [](int v) { return -v; };
  struct Case {
    const char* what;
    std::function<cudaError_t(cudaFuncAttributes*)> attributes;
    Launch launch;
    bool cooperates;
    std::size_t shared_bytes;
  };
  const Case cases[] = {
      {"apply_op on a local type", [](cudaFuncAttributes* a) { return cudaFuncGetAttributes(a, apply_op<Negate>); },
       Plain(apply_op<Negate>), false, 0},
      {"map_op on a lambda",
       [](cudaFuncAttributes* a) { return cudaFuncGetAttributes(a, map_op<decltype(negate)>); }, WithOp(negate),
       false, 0},
      {"tile_op on a local type", [](cudaFuncAttributes* a) { return cudaFuncGetAttributes(a, tile_op<Negate>); },
       Plain(tile_op<Negate>), true, 64 * sizeof(int)},
  };
  for (const Case& c : cases) {
    cudaFuncAttributes attributes{};
    ASSERT_EQ(c.attributes(&attributes), cudaSuccess) << c.what;
    EXPECT_EQ(attributes.sharedSizeBytes, c.shared_bytes) << c.what;
    const Outcome run = RunOnce(c.launch, true);
    const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().block_by_block, c.cooperates) << c.what << ": " << run.path;
    // Each block's tile holds its 64 elements, and a thread reads its right
    // neighbour's, the last thread the first's.
    const int i = 64 + 63;
    const int read = c.cooperates ? 64 : i;
    EXPECT_EQ(run.out[i], static_cast<Out>(-((read * 37) % 101 - 50))) << c.what;
  }
  // And one that the lane object found by no symbol of the scalar unit's.
  const Outcome run = RunOnce(WithStaticOp(Ops<int>::negate), true);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(log.back().block_by_block) << "map_static_op on a class template's static lambda: " << run.path;
}

}  // namespace

// A kernel on a type local to main, whose name alone is not mangled: this
// program's own main.
int main(int argc, char** argv) {
  struct Twice {
    static __device__ int apply(int v) { return 2 * v + 3; }
  };
  main_local_kernel = apply_on<Twice>;
  main_local_lambda = WithOp([](int v) { return v * 5; });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
