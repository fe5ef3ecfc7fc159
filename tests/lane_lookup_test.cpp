// Kernels of internal linkage whose names parse as the registration include
// writes them, from the end of the unit, and yet name another declaration
// there, or none: a namespace, a using-declaration or an inline namespace's
// member of the same name, or a nested unnamed namespace's type, which the
// include passes by naming from the global namespace; and a type hidden by a variable or a function of its
// name, or a kernel that an inline namespace's makes ambiguous, which no
// spelling reaches and whose registration alone falls back. The unit builds
// (half the test), and each kernel gives the scalar path's result on the
// path its case says.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device.h"

namespace lookup {

__device__ inline int Thread() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }

}  // namespace lookup

struct Amb {
  static __device__ int apply(int v) { return v + 1; }
};
namespace ops {
struct Add {
  static __device__ int apply(int v) { return v + 2; }
};
}  // namespace ops
struct Used {
  static __device__ int apply(int v) { return v + 3; }
};
struct Same {
  static __device__ int apply(int v) { return v + 10; }
};
namespace lib {
inline int Used(int v) { return v; }
}  // namespace lib

namespace {

template <typename Op>
__global__ void lookup_apply(const int* in, int* out, int n) {
  const int i = lookup::Thread();
  if (i < n) out[i] = Op::apply(in[i]);
}

// Found first from here by the names above.
namespace ops {}
using lib::Used;
inline namespace v1 {
struct Amb {
  static __device__ int apply(int v) { return v * 5; }
};
}  // namespace v1

// Spelt as the global one is: found from here first, as the include writes
// it.
struct Same {
  static __device__ int apply(int v) { return v + 20; }
};

struct Hidden {
  static __device__ int apply(int v) { return v + 4; }
};
int Hidden = 0;

struct HiddenByFunction {
  static __device__ int apply(int v) { return v - 6; }
};
[[maybe_unused]] void HiddenByFunction() {}

__global__ void twin(const int* in, int* out, int n) {
  const int i = lookup::Thread();
  if (i < n) out[i] = in[i] * 7;
}
// Named while it is the only twin.
void (*const first_twin)(const int*, int*, int) = twin;
inline namespace v2 {
__global__ void twin(const int* in, int* out, int n) {
  const int i = lookup::Thread();
  if (i < n) out[i] = in[i] * 9;
}
}  // namespace v2

// A type of this unnamed namespace that one nested in it hides, for a kernel
// of the nested one: found from the global namespace.
struct Nest {
  static __device__ int apply(int v) { return v + 30; }
};
using OuterNest = Nest;
namespace {
struct Nest {
  static __device__ int apply(int v) { return v + 40; }
};
using InnerNest = Nest;
template <typename Op>
__global__ void nested_apply(const int* in, int* out, int n) {
  const int i = lookup::Thread();
  if (i < n) out[i] = Op::apply(in[i]);
}
}  // namespace

using Kernel = void (*)(const int*, int*, int);

struct Outcome {
  std::vector<int> out;
  std::string path;
};

Outcome RunOnce(Kernel kernel, bool lanes) {
  constexpr int kN = 100;
  cudacpu::Device::get().use_lanes(lanes);
  std::vector<int> in(kN);
  for (int i = 0; i < kN; ++i) in[i] = i * 3 - 40;
  int* d_in = nullptr;
  int* d_out = nullptr;
  Outcome run{std::vector<int>(kN), ""};
  EXPECT_EQ(cudaMalloc(&d_in, kN * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d_out, kN * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), kN * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  int n = kN;
  void* args[] = {&d_in, &d_out, &n};
  EXPECT_EQ(cudaLaunchKernel(kernel, dim3(2), dim3(64), args, 0, nullptr),
            cudaSuccess);
  EXPECT_EQ(cudaMemcpy(run.out.data(), d_out, kN * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  if (!log.empty()) run.path = log.back().path;
  cudaFree(d_in);
  cudaFree(d_out);
  return run;
}

TEST(LaneLookup, EachKernelBuildsAndGivesTheScalarResultOnThePathItCan) {
  const std::string untaken =
      "scalar (a kernel of internal linkage whose registration the scalar compiler does not take)";
  struct Case {
    const char* what;
    Kernel kernel;
    std::string path;  // with lanes built; "" for lanes
    int first;         // out[0], which tells the kernels apart
  };
  const Case cases[] = {
      {"a namespace of the same name inside", lookup_apply<::ops::Add>, "", -38},
      {"a using-declaration of a function of the type's name", lookup_apply<struct ::Used>, "", -37},
      {"an inline namespace's type of the same name", lookup_apply<::Amb>, "", -39},
      {"and that type itself", lookup_apply<v1::Amb>, "", -200},
      {"a global type spelt as one of the unnamed namespace", lookup_apply<::Same>, "", -30},
      {"and that one", lookup_apply<Same>, "", -20},
      {"a type of an outer unnamed namespace", nested_apply<OuterNest>, "", -10},
      {"and the inner one's that hides it", nested_apply<InnerNest>, "", 0},
      {"a type hidden by a variable", lookup_apply<struct Hidden>, untaken, -36},
      {"a type hidden by a function", lookup_apply<struct HiddenByFunction>, untaken, -46},
      {"a kernel an inline namespace's makes ambiguous", first_twin, untaken, -280},
      {"and that kernel", v2::twin, "", -360},
  };
  for (const Case& c : cases) {
    const Outcome scalar = RunOnce(c.kernel, false);
    const Outcome lane = RunOnce(c.kernel, true);
    EXPECT_EQ(scalar.out, lane.out) << c.what;
    EXPECT_EQ(lane.out[0], c.first) << c.what;
    if (CUDACPU_LANE_WIDTH == 0) {
      EXPECT_EQ(lane.path, "scalar (built without lanes)") << c.what;
    } else {
      EXPECT_EQ(lane.path, c.path.empty() ? "lanes " + std::to_string(CUDACPU_LANE_WIDTH) : c.path) << c.what;
    }
  }
  EXPECT_EQ(Hidden, 0);
}

}  // namespace
