/* The PTX instructions that the device library's functions are made of, as
 * host functions with the PTX ISA's stated semantics, for the lowered library
 * (lower_libdevice.py). IEEE operations round in the instruction's own mode
 * (rn, rz, rm down, rp up), give the canonical NaN 0x7fffffff, and flush
 * subnormal operands and results to zero in their .ftz forms; conversions to
 * integers saturate and send NaN to 0.
 *
 * The approximate instructions (ex2.approx, rcp.approx, ...) have no stated
 * result, only an error bound: they are modelled by the rounded exact value,
 * and each sets libdevice_approximate, so that a caller knows the lowered
 * function's result for that input is not the device's for certain.
 *
 * Linked into the lowered library, so that the round-to-nearest forms, which
 * the oracle runs in, inline into its functions. The other modes' forms
 * access the floating-point environment (no operation of theirs may move
 * across a change of mode), and are never inlined: none of a caller's own
 * operations may move into their change of mode either. */
#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

_Thread_local int libdevice_approximate;

static float canon_f(float x) {
  if (x != x) {
    const uint32_t u = 0x7fffffffu;
    memcpy(&x, &u, sizeof x);
  }
  return x;
}
static double canon_d(double x) {
  if (x != x) {
    const uint64_t u = 0x7fffffffffffffffull;
    memcpy(&x, &u, sizeof x);
  }
  return x;
}
static float ftz_f(float x) { return fpclassify(x) == FP_SUBNORMAL ? copysignf(0.0f, x) : x; }

#define MODE_rn FE_TONEAREST
#define MODE_rz FE_TOWARDZERO
#define MODE_rm FE_DOWNWARD
#define MODE_rp FE_UPWARD
#define IN_MODE(m, type, expr) IN_MODE_##m(m, type, expr)
/* The oracle runs in round-to-nearest, and every other mode is restored
 * after its instruction: rn needs no change of mode, which costs more than
 * the instruction itself, and the exhaustive test makes billions. */
#define IN_MODE_rn(m, type, expr) type r_ = (expr);
#define IN_MODE_rz IN_OTHER_MODE
#define IN_MODE_rm IN_OTHER_MODE
#define IN_MODE_rp IN_OTHER_MODE
#define IN_OTHER_MODE(m, type, expr) \
  int saved_ = fegetround();        \
  fesetround(MODE_##m);             \
  volatile type r_ = (expr);        \
  fesetround(saved_);

#define OPS_IN_MODE(m)                                                                                              \
  float ptx_add_##m##_f(float a, float b) { IN_MODE(m, float, a + b) return canon_f(r_); }                          \
  float ptx_add_##m##_ftz_f(float a, float b) { return ftz_f(ptx_add_##m##_f(ftz_f(a), ftz_f(b))); }                \
  float ptx_sub_##m##_f(float a, float b) { IN_MODE(m, float, a - b) return canon_f(r_); }                          \
  float ptx_sub_##m##_ftz_f(float a, float b) { return ftz_f(ptx_sub_##m##_f(ftz_f(a), ftz_f(b))); }                \
  float ptx_mul_##m##_f(float a, float b) { IN_MODE(m, float, a * b) return canon_f(r_); }                          \
  float ptx_mul_##m##_ftz_f(float a, float b) { return ftz_f(ptx_mul_##m##_f(ftz_f(a), ftz_f(b))); }                \
  float ptx_div_##m##_f(float a, float b) { IN_MODE(m, float, a / b) return canon_f(r_); }                          \
  float ptx_div_##m##_ftz_f(float a, float b) { return ftz_f(ptx_div_##m##_f(ftz_f(a), ftz_f(b))); }                \
  float ptx_fma_##m##_f(float a, float b, float c) { IN_MODE(m, float, fmaf(a, b, c)) return canon_f(r_); }         \
  float ptx_fma_##m##_ftz_f(float a, float b, float c) {                                                            \
    return ftz_f(ptx_fma_##m##_f(ftz_f(a), ftz_f(b), ftz_f(c)));                                                    \
  }                                                                                                                 \
  float ptx_sqrt_##m##_f(float a) { IN_MODE(m, float, sqrtf(a)) return canon_f(r_); }                               \
  float ptx_sqrt_##m##_ftz_f(float a) { return ftz_f(ptx_sqrt_##m##_f(ftz_f(a))); }                                 \
  float ptx_rcp_##m##_f(float a) { IN_MODE(m, float, 1.0f / a) return canon_f(r_); }                                \
  float ptx_rcp_##m##_ftz_f(float a) { return ftz_f(ptx_rcp_##m##_f(ftz_f(a))); }                                   \
  double ptx_add_##m##_d(double a, double b) { IN_MODE(m, double, a + b) return canon_d(r_); }                      \
  double ptx_sub_##m##_d(double a, double b) { IN_MODE(m, double, a - b) return canon_d(r_); }                      \
  double ptx_mul_##m##_d(double a, double b) { IN_MODE(m, double, a * b) return canon_d(r_); }                      \
  double ptx_div_##m##_d(double a, double b) { IN_MODE(m, double, a / b) return canon_d(r_); }                      \
  double ptx_fma_##m##_d(double a, double b, double c) { IN_MODE(m, double, fma(a, b, c)) return canon_d(r_); }     \
  double ptx_sqrt_##m##_d(double a) { IN_MODE(m, double, sqrt(a)) return canon_d(r_); }                             \
  double ptx_rcp_##m##_d(double a) { IN_MODE(m, double, 1.0 / a) return canon_d(r_); }                              \
  float ptx_d2f_##m(double a) { IN_MODE(m, float, (float)a) return canon_f(r_); }                                   \
  float ptx_d2f_##m##_ftz(double a) { return ftz_f(ptx_d2f_##m(a)); }                                               \
  float ptx_i2f_##m(int32_t a) { IN_MODE(m, float, (float)a) return r_; }                                           \
  float ptx_ui2f_##m(uint32_t a) { IN_MODE(m, float, (float)a) return r_; }                                         \
  float ptx_ll2f_##m(int64_t a) { IN_MODE(m, float, (float)a) return r_; }                                          \
  float ptx_ull2f_##m(uint64_t a) { IN_MODE(m, float, (float)a) return r_; }                                        \
  double ptx_i2d_##m(int32_t a) { return (double)a; }                                                               \
  double ptx_ui2d_##m(uint32_t a) { return (double)a; }                                                             \
  double ptx_ll2d_##m(int64_t a) { IN_MODE(m, double, (double)a) return r_; }                                       \
  double ptx_ull2d_##m(uint64_t a) { IN_MODE(m, double, (double)a) return r_; }                                     \
  CONVERSIONS_TO_INT(m, f2i, float, int32_t, -2147483648.0, 2147483648.0, INT32_MAX)                                          \
  CONVERSIONS_TO_INT(m, f2ui, float, uint32_t, 0.0, 4294967296.0, UINT32_MAX)                                                   \
  CONVERSIONS_TO_INT(m, f2ll, float, int64_t, -9223372036854775808.0, 9223372036854775808.0, INT64_MAX)                        \
  CONVERSIONS_TO_INT(m, f2ull, float, uint64_t, 0.0, 18446744073709551616.0, UINT64_MAX)                                        \
  CONVERSIONS_TO_INT(m, d2i, double, int32_t, -2147483648.0, 2147483648.0, INT32_MAX)                                          \
  CONVERSIONS_TO_INT(m, d2ui, double, uint32_t, 0.0, 4294967296.0, UINT32_MAX)                                                  \
  CONVERSIONS_TO_INT(m, d2ll, double, int64_t, -9223372036854775808.0, 9223372036854775808.0, INT64_MAX)                       \
  CONVERSIONS_TO_INT(m, d2ull, double, uint64_t, 0.0, 18446744073709551616.0, UINT64_MAX)

/* Saturating: at or above hi the largest value, at or below lo the smallest. */
#define CONVERSIONS_TO_INT(m, name, from, to, lo, hi, largest)                   \
  to ptx_##name##_##m(from a) {                                                  \
    if (a != a) return 0;                                                        \
    IN_MODE(m, double, rint((double)a))                                          \
    if (r_ >= (hi)) return (largest);                                            \
    if (r_ <= (lo)) return (to)(lo);                                             \
    return (to)r_;                                                               \
  }                                                                              \
  to ptx_##name##_##m##_ftz(from a) { return ptx_##name##_##m(a); }

OPS_IN_MODE(rn)
#pragma STDC FENV_ACCESS ON
#pragma clang attribute push(__attribute__((noinline)), apply_to = function)
OPS_IN_MODE(rz)
OPS_IN_MODE(rm)
OPS_IN_MODE(rp)
#pragma clang attribute pop
#pragma STDC FENV_ACCESS OFF

float ptx_fabs_f(float a) { return fabsf(a); }
float ptx_fabs_ftz_f(float a) { return fabsf(ftz_f(a)); }
double ptx_fabs_d(double a) { return fabs(a); }
/* min and max: a NaN operand gives the other; -0 is less than +0. */
static double min_max(double a, double b, int max) {
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return (signbit(a) != 0) != max ? a : b;
  return (a > b) == max ? a : b;
}
float ptx_fmin_f(float a, float b) { return canon_f((float)min_max(a, b, 0)); }
float ptx_fmin_ftz_f(float a, float b) { return ptx_fmin_f(ftz_f(a), ftz_f(b)); }
float ptx_fmax_f(float a, float b) { return canon_f((float)min_max(a, b, 1)); }
float ptx_fmax_ftz_f(float a, float b) { return ptx_fmax_f(ftz_f(a), ftz_f(b)); }
double ptx_fmin_d(double a, double b) { return canon_d(min_max(a, b, 0)); }
double ptx_fmax_d(double a, double b) { return canon_d(min_max(a, b, 1)); }
/* cvt.rzi, cvt.rni, cvt.rmi, cvt.rpi to integral values. */
float ptx_trunc_f(float a) { return canon_f(truncf(a)); }
float ptx_trunc_ftz_f(float a) { return ptx_trunc_f(ftz_f(a)); }
double ptx_trunc_d(double a) { return canon_d(trunc(a)); }
float ptx_round_f(float a) { return canon_f(nearbyintf(a)); }
float ptx_round_ftz_f(float a) { return ptx_round_f(ftz_f(a)); }
double ptx_round_d(double a) { return canon_d(nearbyint(a)); }
float ptx_floor_f(float a) { return canon_f(floorf(a)); }
float ptx_floor_ftz_f(float a) { return ptx_floor_f(ftz_f(a)); }
double ptx_floor_d(double a) { return canon_d(floor(a)); }
float ptx_ceil_f(float a) { return canon_f(ceilf(a)); }
float ptx_ceil_ftz_f(float a) { return ptx_ceil_f(ftz_f(a)); }
double ptx_ceil_d(double a) { return canon_d(ceil(a)); }
/* cvt.sat: clamped to [0, 1], NaN to +0. */
float ptx_saturate_f(float a) { return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f; }
float ptx_saturate_ftz_f(float a) { return ptx_saturate_f(ftz_f(a)); }
double ptx_saturate_d(double a) { return a > 0.0 ? (a < 1.0 ? a : 1.0) : 0.0; }

int32_t ptx_d2i_hi(double a) {
  uint64_t u;
  memcpy(&u, &a, sizeof u);
  return (int32_t)(u >> 32);
}
int32_t ptx_d2i_lo(double a) {
  uint64_t u;
  memcpy(&u, &a, sizeof u);
  return (int32_t)u;
}
double ptx_lohi_i2d(int32_t lo, int32_t hi) {
  const uint64_t u = ((uint64_t)(uint32_t)hi << 32) | (uint32_t)lo;
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}
int32_t ptx_mulhi_i(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 32); }
uint32_t ptx_mulhi_ui(uint32_t a, uint32_t b) { return (uint32_t)(((uint64_t)a * b) >> 32); }
int64_t ptx_mulhi_ll(int64_t a, int64_t b) { return (int64_t)(((__int128)a * b) >> 64); }
uint64_t ptx_mulhi_ull(uint64_t a, uint64_t b) { return (uint64_t)(((unsigned __int128)a * b) >> 64); }
int32_t ptx_sad_i(int32_t a, int32_t b, int32_t c) { return (int32_t)((uint32_t)(a > b ? (int64_t)a - b : (int64_t)b - a) + (uint32_t)c); }
uint32_t ptx_sad_ui(uint32_t a, uint32_t b, uint32_t c) { return (a > b ? a - b : b - a) + c; }
/* prmt, default mode: each selector nibble picks a byte of b:a, and its
 * high bit replicates that byte's sign. */
uint32_t ptx_prmt(uint32_t a, uint32_t b, uint32_t c) {
  const uint64_t bytes = ((uint64_t)b << 32) | a;
  uint32_t r = 0;
  for (int n = 0; n < 4; ++n) {
    const unsigned sel = (c >> (4 * n)) & 15;
    uint32_t byte = (uint32_t)(bytes >> (8 * (sel & 7))) & 0xff;
    if (sel & 8) byte = (byte & 0x80) ? 0xff : 0;
    r |= byte << (8 * n);
  }
  return r;
}
/* bfind.shiftamt.u32: the left shift that brings the highest set bit to the
 * top, all ones for 0. */
uint32_t ptx_bfind_shiftamt_u32(uint32_t a) { return a == 0 ? 0xffffffffu : (uint32_t)__builtin_clz(a); }
/* setp.equ then selp: equal or unordered picks the first. */
double ptx_selp_equ_d(double a, double b, double c, double d) { return (a == b || a != a || b != b) ? c : d; }
/* The 128-bit integer sequences, as {low, high} words. */
typedef struct {
  uint64_t lo, hi;
} u128;
static u128 split(unsigned __int128 v) {
  u128 r = {(uint64_t)v, (uint64_t)(v >> 64)};
  return r;
}
u128 ptx_add_u128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  return split((((unsigned __int128)a1 << 64) | a0) + (((unsigned __int128)b1 << 64) | b0));
}
u128 ptx_sub_u128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  return split((((unsigned __int128)a1 << 64) | a0) - (((unsigned __int128)b1 << 64) | b0));
}
u128 ptx_mul_wide_u64(uint64_t a, uint64_t b) { return split((unsigned __int128)a * b); }
u128 ptx_mad_wide_u64(uint64_t a, uint64_t b, uint64_t c) { return split((unsigned __int128)a * b + c); }

/* The approximate instructions, modelled. */
#define APPROX(name, type, expr) \
  type ptx_##name(type a) {      \
    libdevice_approximate = 1;   \
    return (expr);               \
  }
APPROX(ex2_approx_f, float, canon_f((float)exp2((double)a)))
APPROX(ex2_approx_ftz_f, float, ftz_f(canon_f((float)exp2((double)ftz_f(a)))))
APPROX(lg2_approx_f, float, canon_f((float)log2((double)a)))
APPROX(lg2_approx_ftz_f, float, canon_f((float)log2((double)ftz_f(a))))
APPROX(sin_approx_f, float, canon_f((float)sin((double)a)))
APPROX(sin_approx_ftz_f, float, ftz_f(canon_f((float)sin((double)ftz_f(a)))))
APPROX(cos_approx_f, float, canon_f((float)cos((double)a)))
APPROX(cos_approx_ftz_f, float, canon_f((float)cos((double)ftz_f(a))))
APPROX(rsqrt_approx_f, float, canon_f((float)(1.0 / sqrt((double)a))))
APPROX(rsqrt_approx_ftz_f, float, ftz_f(canon_f((float)(1.0 / sqrt((double)ftz_f(a))))))
APPROX(sqrt_approx_f, float, canon_f(sqrtf(a)))
APPROX(sqrt_approx_ftz_f, float, ftz_f(canon_f(sqrtf(ftz_f(a)))))
APPROX(rcp_approx_ftz_f, float, ftz_f(canon_f(1.0f / ftz_f(a))))
APPROX(tanh_approx_f32, float, canon_f((float)tanh((double)a)))
APPROX(rsqrt_approx_d, double, canon_d(1.0 / sqrt(a)))
APPROX(rsqrt_approx_ftz_d, double, canon_d(1.0 / sqrt(a)))
/* rcp.approx.ftz.f64 is exact only to about single precision. */
APPROX(rcp_approx_ftz_d, double, canon_d((double)(float)(1.0 / a)))
float ptx_div_approx_f(float a, float b) {
  libdevice_approximate = 1;
  return canon_f(a / b);
}
float ptx_div_approx_ftz_f(float a, float b) {
  libdevice_approximate = 1;
  return ftz_f(canon_f(ftz_f(a) / ftz_f(b)));
}
