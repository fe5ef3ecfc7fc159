// Kernel launches as CUDA programs write them, each checked against the
// value its kernel must leave in every element. Built unchanged by nvcc and
// through the CPU backend's source front end.
#if !defined(__CUDACC__) || !defined(__NVCC__) || __CUDACC_VER_MAJOR__ < 13
#error "not compiled as nvcc 13 compiles a .cu file"
#endif
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <device_launch_parameters.h>
#if CUDA_VERSION < 13000 || CUDART_VERSION < 13000
#error "the headers are not CUDA 13's"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "launch_helpers.cuh"

#define LAUNCH(kernel, threads, ...) kernel<<<1, threads>>>(__VA_ARGS__)
#define FILL_ALL(out, value) \
  do {                       \
    fill<<<1, kThreads>>>(   \
        out, value);         \
  } while (0)

const int kThreads = 64;

__global__ void fill(int* out, int value) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = value;
}

template <typename T, int Scale = 2>
__global__ void scale(T* out, T value) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = value * Scale;
}

struct Pair {
  int a, b;
};
__global__ void sum_pair(Pair p, int* out) { out[threadIdx.x] = p.a * 10 + p.b; }

namespace kernels {
__global__ void offset(int* out, int base) { out[threadIdx.x] = base + 1; }
}  // namespace kernels

namespace {
__global__ void twice(int* out, int value) { out[threadIdx.x] = 2 * value; }
}  // namespace

// Kernels as headers and libraries declare them.
template <int Block = 64>
__global__ void __launch_bounds__(Block) bounded(int* out) { out[threadIdx.x] = Block; }
static __global__ void internal(int* out) { out[threadIdx.x] = 25; }
extern "C" __global__ void c_linkage(int* out) { out[threadIdx.x] = 26; }
__global__ void overloaded(int* out) { out[threadIdx.x] = 27; }
__global__ void overloaded(int* out, int value) { out[threadIdx.x] = value; }
template <typename T>
__global__ void specialised(T* out) { out[threadIdx.x] = T(0); }
template <>
__global__ void specialised<int>(int* out) { out[threadIdx.x] = 29; }
struct __align__(16) Aligned {
  int value, pad[3];
};
__global__ void copy_in(const Aligned* __restrict__ in, int* __restrict__ out) { out[threadIdx.x] = in->value; }

// The launch's dynamic shared memory, declared in the kernel and at
// namespace scope: both names are the same bytes.
extern __shared__ int staged[];
__global__ void reverse_in_shared(int* out) {
  extern __shared__ int local[];
  local[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = staged[blockDim.x - 1 - threadIdx.x] + (local == staged ? 100 : 0);
}

// The built-in indices as whole values, each as nvcc converts it.
__device__ unsigned first_of(uint3 v) { return v.x; }
__global__ void whole_indices(int* out) {
  const uint3 block = blockDim;
  const dim3 grid(gridDim);
  const dim3 thread = threadIdx;
  out[thread.x] = static_cast<int>(block.x + grid.x * 1000 + first_of(gridDim) * 100000);
}

// Device code sees the device's architecture; host code sees none.
__global__ void architecture(int* out) {
#ifdef __CUDA_ARCH__
  out[threadIdx.x] = __CUDA_ARCH__ >= 750 ? 23 : 0;
#else
  out[threadIdx.x] = -1;
#endif
}

// Kernels that macros define, as libraries stamp them out: by name, by a
// pasted name, and through another macro.
#define DEFINE_FILL(name) \
  template <int Value = 31> \
  __global__ void name(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = Value; }
#define DEFINE_SCALE(name, factor)                       \
  template <typename T>                                  \
  __global__ void name##_by_##factor(T* out, T value) {  \
    out[blockIdx.x * blockDim.x + threadIdx.x] = value * factor; \
  }
#define DEFINE_PAIR(first, second) DEFINE_FILL(first) DEFINE_FILL(second)
DEFINE_FILL(fill_by_macro)
DEFINE_SCALE(scale, 3)
DEFINE_PAIR(fill_first, fill_second)

// Macros that stand for the keywords: a kernel template declared with one,
// and a device function whose view of the architecture is the device's.
#define KERNEL_SPACE __global__
#define DEVICE_INLINE static __device__ __forceinline__
DEVICE_INLINE int device_view() {
#ifdef __CUDA_ARCH__
  return 43;
#else
  return -43;
#endif
}
template <typename T>
KERNEL_SPACE void through_keyword_macros(T* out, T plus) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = device_view() + plus;
}

// Kernels with default arguments, which a launch may leave out as a call
// may.
__global__ void fill_or_default(int* out, int value = 35) { out[blockIdx.x * blockDim.x + threadIdx.x] = value; }
template <typename T>
__global__ void add_or_one(T* out, T value, T plus = T(1)) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = value + plus;
}
__global__ void fill_past_unnamed(int* out, int value = 53, const int* = nullptr) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = value;
}
__global__ void unnamed_then_default(int* out, const int*, int value = 54) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = value;
}
#define DEFINE_FILL_OR(name, otherwise) \
  __global__ void name(int* out, int value = otherwise) { out[blockIdx.x * blockDim.x + threadIdx.x] = value; }
DEFINE_FILL_OR(fill_or_36, 36)

// Null pointer constants for pointer parameters, as a call takes them.
__global__ void unless_null(int* out, const int* maybe, int value) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = maybe == nullptr ? value : -1;
}
__global__ void unless_null_or(int* out, const int* maybe = nullptr, int value = 49) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = maybe == nullptr ? value : -1;
}
__global__ void pick(int* out, int value) { out[blockIdx.x * blockDim.x + threadIdx.x] = 50 + value; }
__global__ void pick(int* out, const int* maybe) { out[blockIdx.x * blockDim.x + threadIdx.x] = maybe ? -1 : 60; }

// Member functions of device code, each with both views of the
// architecture: only the device's may run in a kernel.
struct Gauge {
  int base;
  __device__ explicit Gauge(int b) : base{b} {
#ifndef __CUDA_ARCH__
    base = -1000;
#endif
  }
  __device__ int in_class() const {
#ifdef __CUDA_ARCH__
    return base + 1;
#else
    return -1;
#endif
  }
  template <int N>
  __device__ int member_template() const {
#if __CUDA_ARCH__ >= 700
    return base * N;
#else
    return -2;
#endif
  }
  __device__ int out_of_class() const;
  __device__ int operator()(int x) const {
#ifdef __CUDA_ARCH__
    return base + x;
#else
    return -3;
#endif
  }
};
__device__ int Gauge::out_of_class() const {
#if defined(__CUDA_ARCH__)
  return base + 5;
#else
  return -4;
#endif
}
__global__ void gauge(int* out, int which) {
  const Gauge g(10);
  const int views[] = {g.in_class(), g.member_template<3>(), g.out_of_class(), g(6)};
  out[threadIdx.x] = views[which];
}

// Macros of file scope that the architecture decides, expanded in device
// code as the device compile expands them, in host code as the host's.
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 700
#define ARCH_VALUE 41
#else
#define ARCH_VALUE -41
#endif
#define ARCH_AT_LEAST(version) (__CUDA_ARCH__ >= (version))
#define ARCH_TWICE (2 * ARCH_VALUE)
__global__ void arch_macros(int* out, int which) {
#if ARCH_AT_LEAST(700)
  const int at_least = 42;
#else
  const int at_least = -42;
#endif
  out[threadIdx.x] = which == 0 ? ARCH_VALUE : which == 1 ? at_least : ARCH_TWICE;
}

// A launch within a template, whose kernel's arguments are deduced only at
// each instantiation.
template <typename T>
void launch_scaled(T* out, T value) {
  scale<<<1, kThreads>>>(out, value);
}

int check(const char* name, const int* device, int expected) {
  int host[kThreads];
  cudaMemcpy(host, device, sizeof host, cudaMemcpyDeviceToHost);
  for (int i = 0; i < kThreads; ++i) {
    if (host[i] != expected) {
      std::printf("%s: element %d is %d, not %d\n", name, i, host[i], expected);
      return 1;
    }
  }
  std::printf("%s: %d\n", name, expected);
  return 0;
}

int main() {
  int* d = nullptr;
  cudaMalloc(&d, kThreads * sizeof(int));
  void* untyped = d;
  cudaStream_t stream = 0;
  dim3 gridDim(2, 1);  // host code's own, as nvcc allows
  int failed = 0;

  fill<<<1, kThreads>>>(d, 1);
  failed += check("grid and block", d, 1);
  fill<<<1, kThreads, 0>>>(d, 2);
  failed += check("shared bytes", d, 2);
  fill<<<1, kThreads, 0, stream>>>(d, 3);
  failed += check("stream", d, 3);
  fill<<<gridDim.x, kThreads / 2>>>(d, 4);
  failed += check("host variable named gridDim", d, 4);
  scale<int, 5><<<1, kThreads>>>(d, 1);
  failed += check("explicit template arguments", d, 5);
  scale<<<1, kThreads>>>(d, 3);
  failed += check("deduced template arguments", d, 6);
  launch_scaled(d, 4);
  failed += check("launch in a template", d, 8);
  LAUNCH(fill, kThreads, d, 9);
  failed += check("launch in a macro", d, 9);
  sum_pair<<<1, kThreads>>>(Pair{1, 2}, d);
  failed += check("braced argument with a comma", d, 12);
  fill<<<1, kThreads>>>(d, std::max(3, 13));
  failed += check("call with commas in an argument", d, 13);
  fill<<<1, kThreads>>>(static_cast<int*>(untyped), (int)14.5);
  failed += check("casts", d, 14);
  fill<<<1, kThreads>>>(reinterpret_cast<int*>(untyped), [](int x) { return x + 1; }(14));
  failed += check("lambda in an argument", d, 15);
  fill<<<((kThreads + 63) / 64), ((kThreads))>>>((d), ((16)));
  failed += check("nested parentheses", d, 16);
  fill<<<kThreads > 0 ? 1 : 2, std::min(kThreads, 1024)>>>(d, 17);
  failed += check("comparison and template call in the configuration", d, 17);
  fill<<<1,
         kThreads>>>(
      d,
      18);
  failed += check("over several lines", d, 18);
  kernels::offset<<<1, kThreads>>>(d, 18);
  failed += check("qualified kernel", d, 19);
  twice<<<1, kThreads>>>(d, 10);
  failed += check("kernel in an unnamed namespace", d, 20);
  void (*pointer)(int*, int) = fill;
  pointer<<<1, kThreads>>>(d, 21);
  failed += check("pointer to a kernel", d, 21);
  FILL_ALL(d, 22);
  failed += check("launch over the lines of a statement macro", d, 22);

  negate_all(d, kThreads);
  failed += check("launch in a header", d, -22);
  negate<<<1, kThreads>>>(d);
  failed += check("deduced template arguments of a header's kernel", d, 22);
  fill_by_macro<<<1, kThreads>>>(d);
  failed += check("kernel a macro defines, its template argument defaulted", d, 31);
  scale_by_3<<<1, kThreads>>>(d, 11);
  failed += check("kernel template a macro defines with a pasted name, deduced", d, 33);
  fill_second<34><<<1, kThreads>>>(d);
  failed += check("kernel a macro defines through another macro", d, 34);
  through_keyword_macros<<<1, kThreads>>>(d, 1);
  failed += check("kernel template and device function declared with keyword macros", d, 44);
  fill_or_default<<<1, kThreads>>>(d);
  failed += check("default argument left out", d, 35);
  fill_or_default<<<1, kThreads>>>(d, 37);
  failed += check("default argument given", d, 37);
  add_or_one<<<1, kThreads>>>(d, 37);
  failed += check("default argument of a kernel template, deduced", d, 38);
  fill_past_unnamed<<<1, kThreads>>>(d);
  failed += check("default arguments left out, one of an unnamed parameter", d, 53);
  unnamed_then_default<<<1, kThreads>>>(d, 0);
  failed += check("default argument left out after an unnamed parameter given 0", d, 54);
  fill_or_36<<<1, kThreads>>>(d);
  failed += check("default argument of a kernel a macro defines", d, 36);
  unless_null<<<1, kThreads>>>(d, 0, 45);
  failed += check("literal 0 for a pointer", d, 45);
  unless_null<<<1, kThreads>>>(d, NULL, 46);
  failed += check("NULL for a pointer", d, 46);
  unless_null<<<1, kThreads>>>(d, nullptr, 47);
  failed += check("nullptr for a pointer", d, 47);
  unless_null<<<1, kThreads>>>(d, (0L), 48);
  failed += check("parenthesised 0L for a pointer", d, 48);
  unless_null_or<<<1, kThreads>>>(d, 0);
  failed += check("literal 0 for a pointer, a default filled in", d, 49);
  pick<<<1, kThreads>>>(d, 0);
  failed += check("literal 0 picks the overload of an int", d, 50);
  pick<<<1, kThreads>>>(d, nullptr);
  failed += check("nullptr picks the overload of a pointer", d, 60);
  scale<<<1, kThreads>>>(d, 0);
  failed += check("literal 0 deduced as an int", d, 0);
  void (*null_taker)(int*, const int*, int) = unless_null;
  null_taker<<<1, kThreads>>>(d, 0, 51);
  failed += check("literal 0 for a pointer through a pointer to a kernel", d, 51);
  const int views[] = {11, 30, 15, 16};
  for (int which = 0; which < 4; ++which) {
    gauge<<<1, kThreads>>>(d, which);
    const char* names[] = {"__CUDA_ARCH__ in a member function and a constructor",
                           "__CUDA_ARCH__ in a member template", "__CUDA_ARCH__ in a member defined out of its class",
                           "__CUDA_ARCH__ in a member operator"};
    failed += check(names[which], d, views[which]);
  }

  const int arch_views[] = {41, 42, 82};
  const char* arch_names[] = {"macro defined in a group __CUDA_ARCH__ decides", "macro that reads __CUDA_ARCH__",
                              "macro that names such a macro"};
  for (int which = 0; which < 3; ++which) {
    arch_macros<<<1, kThreads>>>(d, which);
    failed += check(arch_names[which], d, arch_views[which]);
  }
  if (ARCH_VALUE != -41) {
    std::printf("a macro that __CUDA_ARCH__ decides has the device's value in host code\n");
    ++failed;
  }
  bounded<<<1, kThreads>>>(d);
  failed += check("launch bounds of a template parameter's default", d, 64);
  bounded<24><<<1, kThreads>>>(d);
  failed += check("launch bounds of a template argument", d, 24);
  internal<<<1, kThreads>>>(d);
  failed += check("static kernel", d, 25);
  c_linkage<<<1, kThreads>>>(d);
  failed += check("kernel of C linkage", d, 26);
  overloaded<<<1, kThreads>>>(d);
  failed += check("overloaded kernel, one argument", d, 27);
  overloaded<<<1, kThreads>>>(d, 28);
  failed += check("overloaded kernel, two arguments", d, 28);
  specialised<<<1, kThreads>>>(d);
  failed += check("explicit specialisation", d, 29);
  Aligned* aligned = nullptr;
  cudaMalloc(&aligned, sizeof(Aligned));
  const Aligned value = {30, {0, 0, 0}};
  cudaMemcpy(aligned, &value, sizeof value, cudaMemcpyHostToDevice);
  copy_in<<<1, kThreads>>>(aligned, d);
  failed += check("aligned struct through restricted pointers", d, 30);
  cudaFree(aligned);
  reverse_in_shared<<<1, kThreads, kThreads * sizeof(int)>>>(d);
  {
    int host[kThreads];
    cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost);
    bool reversed = true;
    for (int i = 0; i < kThreads; ++i) reversed = reversed && host[i] == kThreads - 1 - i + 100;
    std::printf("extern __shared__ in a kernel and at namespace scope: %s\n", reversed ? "reversed" : "wrong");
    failed += reversed ? 0 : 1;
  }
  whole_indices<<<1, kThreads>>>(d);
  failed += check("whole indices converted", d, 101064);
  architecture<<<1, kThreads>>>(d);
  failed += check("__CUDA_ARCH__ in a kernel", d, 23);
#ifdef __CUDA_ARCH__
  std::printf("__CUDA_ARCH__ is defined in host code\n");
  ++failed;
#endif

  // Neither a comment nor a string is a launch: fill<<<1, 1>>>(d, 0);
  const char* text = "fill<<<1, 1>>>(d, 0);";
  if (std::strcmp(text, "fill<<<1, 1>>>(d, 0);") != 0 || sizeof "<<<" != 4) {
    std::printf("a string with <<< was changed\n");
    ++failed;
  }
  // The shared bytes and the block reach the launch: too many of either is
  // refused.
  fill<<<1, kThreads, 1 << 20>>>(d, 0);
  if (cudaGetLastError() == cudaSuccess) {
    std::printf("a launch that asks for 1 MiB of shared memory was not refused\n");
    ++failed;
  }
  fill<<<1, 2048>>>(d, 0);
  if (cudaGetLastError() != cudaErrorInvalidConfiguration) {
    std::printf("a launch of too many threads was not refused\n");
    ++failed;
  }
  cudaFree(d);
  std::printf("%s\n", failed == 0 ? "all launches ran" : "some launches failed");
  return failed == 0 ? 0 : 1;
}
