// What a call of a C library math function compiles to in a unit that
// includes cuda_runtime.h: kernel_math.h gives each of libm.def's names the
// assembler name cudacpu_<name>, defined here. A thread running a kernel gets
// the device's function; host code keeps the C library's, as under nvcc.
// This unit does not include kernel_math.h, so ::expf here is the C
// library's.
#include <math.h>

#include "cudacpu/thread_state.h"
#include "cudacpu_math/device_math.h"

namespace {
bool in_kernel() { return cudacpu::this_thread.in_kernel; }
}  // namespace

#define CUDACPU_PICK(n, ...) (in_kernel() ? cudacpu::device_##n(__VA_ARGS__) : ::n(__VA_ARGS__))
#define CUDACPU_DISPATCH_F1(n) float cudacpu_##n(float x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_D1(n) double cudacpu_##n(double x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_F2(n) float cudacpu_##n(float x, float y) noexcept { return CUDACPU_PICK(n, x, y); }
#define CUDACPU_DISPATCH_D2(n) double cudacpu_##n(double x, double y) noexcept { return CUDACPU_PICK(n, x, y); }
#define CUDACPU_DISPATCH_FI(n) float cudacpu_##n(float x, int e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_DI(n) double cudacpu_##n(double x, int e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_FL(n) float cudacpu_##n(float x, long e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_DL(n) double cudacpu_##n(double x, long e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_FN(n) float cudacpu_##n(int k, float x) noexcept { return CUDACPU_PICK(n, k, x); }
#define CUDACPU_DISPATCH_DN(n) double cudacpu_##n(int k, double x) noexcept { return CUDACPU_PICK(n, k, x); }
#define CUDACPU_DISPATCH_FPI(n) float cudacpu_##n(float x, int* e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_DPI(n) double cudacpu_##n(double x, int* e) noexcept { return CUDACPU_PICK(n, x, e); }
#define CUDACPU_DISPATCH_FPF(n) float cudacpu_##n(float x, float* i) noexcept { return CUDACPU_PICK(n, x, i); }
#define CUDACPU_DISPATCH_DPD(n) double cudacpu_##n(double x, double* i) noexcept { return CUDACPU_PICK(n, x, i); }
#define CUDACPU_DISPATCH_FFPI(n) \
  float cudacpu_##n(float x, float y, int* q) noexcept { return CUDACPU_PICK(n, x, y, q); }
#define CUDACPU_DISPATCH_DDPI(n) \
  double cudacpu_##n(double x, double y, int* q) noexcept { return CUDACPU_PICK(n, x, y, q); }
#define CUDACPU_DISPATCH_IF(n) int cudacpu_##n(float x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_ID(n) int cudacpu_##n(double x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_LF(n) long cudacpu_##n(float x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_LD(n) long cudacpu_##n(double x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_LLF(n) long long cudacpu_##n(float x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_LLD(n) long long cudacpu_##n(double x) noexcept { return CUDACPU_PICK(n, x); }
#define CUDACPU_DISPATCH_SCF(n) \
  void cudacpu_##n(float x, float* s, float* c) noexcept { CUDACPU_PICK(n, x, s, c); }
#define CUDACPU_DISPATCH_SCD(n) \
  void cudacpu_##n(double x, double* s, double* c) noexcept { CUDACPU_PICK(n, x, s, c); }

// The fast forms have no host function to keep.
#define CUDACPU_DEVICE_F1(n) float cudacpu_##n(float x) noexcept { return cudacpu::device_##n(x); }
#define CUDACPU_DEVICE_F2(n) float cudacpu_##n(float x, float y) noexcept { return cudacpu::device_##n(x, y); }
#define CUDACPU_DEVICE_SCF(n) \
  void cudacpu_##n(float x, float* s, float* c) noexcept { cudacpu::device_##n(x, s, c); }

extern "C" {
#define CUDACPU_LIBM(shape, name) CUDACPU_DISPATCH_##shape(name)
#define CUDACPU_FAST(shape, name) CUDACPU_DEVICE_##shape(name)
#include "cudacpu_math/libm.def"
#undef CUDACPU_LIBM
#undef CUDACPU_FAST
}
