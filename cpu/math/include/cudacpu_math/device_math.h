// The device library's math, as plain host functions. Usable from any host
// code, including a CUDA build's, as the reference for the device's results.
// docs/bit-exact.md says which of them give the device's bits and which are
// within the device's stated error bound.
#pragma once

namespace cudacpu {

// The device's accurate single-precision sine and cosine, bit for bit.
float device_sinf(float x);
float device_cosf(float x);

// Float to int, rounding toward zero, saturating at the int range; NaN gives 0.
int device_float2int_rz(float x);

// The C library's names (libm.def): device_expf for expf, and so on.
#define CUDACPU_SHAPE_F1(n) float n(float);
#define CUDACPU_SHAPE_D1(n) double n(double);
#define CUDACPU_SHAPE_F2(n) float n(float, float);
#define CUDACPU_SHAPE_D2(n) double n(double, double);
#define CUDACPU_SHAPE_FI(n) float n(float, int);
#define CUDACPU_SHAPE_DI(n) double n(double, int);
#define CUDACPU_SHAPE_FL(n) float n(float, long);
#define CUDACPU_SHAPE_DL(n) double n(double, long);
#define CUDACPU_SHAPE_FN(n) float n(int, float);
#define CUDACPU_SHAPE_DN(n) double n(int, double);
#define CUDACPU_SHAPE_FPI(n) float n(float, int*);
#define CUDACPU_SHAPE_DPI(n) double n(double, int*);
#define CUDACPU_SHAPE_FPF(n) float n(float, float*);
#define CUDACPU_SHAPE_DPD(n) double n(double, double*);
#define CUDACPU_SHAPE_FFPI(n) float n(float, float, int*);
#define CUDACPU_SHAPE_DDPI(n) double n(double, double, int*);
#define CUDACPU_SHAPE_IF(n) int n(float);
#define CUDACPU_SHAPE_ID(n) int n(double);
#define CUDACPU_SHAPE_LF(n) long n(float);
#define CUDACPU_SHAPE_LD(n) long n(double);
#define CUDACPU_SHAPE_LLF(n) long long n(float);
#define CUDACPU_SHAPE_LLD(n) long long n(double);
#define CUDACPU_SHAPE_SCF(n) void n(float, float*, float*);
#define CUDACPU_SHAPE_SCD(n) void n(double, double*, double*);
#define CUDACPU_LIBM(shape, name) CUDACPU_SHAPE_##shape(device_##name)
#include "cudacpu_math/libm.def"
#undef CUDACPU_LIBM

// The device's own names, which the C library lacks.
float device_rsqrtf(float x);
double device_rsqrt(double x);
float device_rcbrtf(float x);
double device_rcbrt(double x);
float device_sinpif(float x);
double device_sinpi(double x);
float device_cospif(float x);
double device_cospi(double x);
void device_sincospif(float x, float* s, float* c);
void device_sincospi(double x, double* s, double* c);
float device_erfinvf(float x);
double device_erfinv(double x);
float device_erfcinvf(float x);
double device_erfcinv(double x);
float device_erfcxf(float x);
double device_erfcx(double x);
float device_normcdff(float x);
double device_normcdf(double x);
float device_normcdfinvf(float x);
double device_normcdfinv(double x);
float device_rhypotf(float x, float y);
double device_rhypot(double x, double y);
float device_norm3df(float a, float b, float c);
double device_norm3d(double a, double b, double c);
float device_rnorm3df(float a, float b, float c);
double device_rnorm3d(double a, double b, double c);
float device_norm4df(float a, float b, float c, float d);
double device_norm4d(double a, double b, double c, double d);
float device_rnorm4df(float a, float b, float c, float d);
double device_rnorm4d(double a, double b, double c, double d);
float device_normf(int dim, const float* p);
double device_norm(int dim, const double* p);
float device_rnormf(int dim, const float* p);
double device_rnorm(int dim, const double* p);
float device_cyl_bessel_i0f(float x);
double device_cyl_bessel_i0(double x);
float device_cyl_bessel_i1f(float x);
double device_cyl_bessel_i1(double x);

// The fast intrinsics that the C library does not declare.
float device_fdividef(float x, float y);

// IEEE operations in a rounding mode of their own: rn to nearest even, rz
// toward zero, ru up, rd down.
#define CUDACPU_ROUNDED(mode)                               \
  float device_fadd_##mode(float, float);                   \
  float device_fsub_##mode(float, float);                   \
  float device_fmul_##mode(float, float);                   \
  float device_fdiv_##mode(float, float);                   \
  float device_fmaf_##mode(float, float, float);            \
  float device_frcp_##mode(float);                          \
  float device_fsqrt_##mode(float);                         \
  double device_dadd_##mode(double, double);                \
  double device_dsub_##mode(double, double);                \
  double device_dmul_##mode(double, double);                \
  double device_ddiv_##mode(double, double);                \
  double device_fma_##mode(double, double, double);         \
  double device_drcp_##mode(double);                        \
  double device_dsqrt_##mode(double);                       \
  int device_float2int_##mode(float);                       \
  unsigned device_float2uint_##mode(float);                 \
  long long device_float2ll_##mode(float);                  \
  unsigned long long device_float2ull_##mode(float);        \
  int device_double2int_##mode(double);                     \
  unsigned device_double2uint_##mode(double);               \
  long long device_double2ll_##mode(double);                \
  unsigned long long device_double2ull_##mode(double);      \
  float device_int2float_##mode(int);                       \
  float device_uint2float_##mode(unsigned);                 \
  float device_ll2float_##mode(long long);                  \
  float device_ull2float_##mode(unsigned long long);        \
  double device_ll2double_##mode(long long);                \
  double device_ull2double_##mode(unsigned long long);      \
  float device_double2float_##mode(double);
CUDACPU_ROUNDED(rn)
CUDACPU_ROUNDED(rz)
CUDACPU_ROUNDED(ru)
CUDACPU_ROUNDED(rd)
#undef CUDACPU_ROUNDED
float device_frsqrt_rn(float x);

}  // namespace cudacpu
