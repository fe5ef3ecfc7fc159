// Every device math function a kernel may call, by the names kernels call it
// by, in lanes against the scalar path: each must take the lanes (run lane by
// lane where it has no vector form) and give the scalar path's bits. And
// host code in the same unit keeps the host library.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device.h"

namespace {

// Launches one kernel per family of functions again and again, with the number which choosing the
// function, first with lanes off and then with lanes on, and compares the two outputs bit by bit.
// Macro lists drive this: the same list is expanded into the kernel's chain of cases, the count
// and the printed names, so a function's position in the list is its number everywhere. The lane
// switch lives in the shared device object, so it is set before each of those launches, and the
// newest launch record then tells which path ran. The last two tests check conversions and min and
// max against fixed values instead.
constexpr unsigned kBuiltWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes

// Each function's result as 64 bits, so that one output type serves them all.
__device__ unsigned long long Bits(float x) { return __float_as_uint(x); }
// Floating results go over as their bit patterns, so -0.0 differs from 0.0 and one NaN pattern
// from another when the tests compare them.
__device__ unsigned long long Bits(double x) { return static_cast<unsigned long long>(__double_as_longlong(x)); }
// Through unsigned first, so the upper half is zero: -1 becomes 0x00000000ffffffff, not sixty-four
// ones.
__device__ unsigned long long Bits(int x) { return static_cast<unsigned>(x); }
__device__ unsigned long long Bits(unsigned x) { return x; }
// long needs an overload of its own even where it is as wide as long long: lrintf and lround
// return it, and the call would otherwise be ambiguous.
__device__ unsigned long long Bits(long x) { return static_cast<unsigned long long>(x); }
__device__ unsigned long long Bits(long long x) { return static_cast<unsigned long long>(x); }
__device__ unsigned long long Bits(unsigned long long x) { return x; }

// The functions, by number. x, y, z are a thread's float operands, dx, dy,
// dz the double ones, i and u integers.
#define FLOAT_CASES(F)                                                                                          \
  F(acosf(x)) F(acoshf(x)) F(asinf(x)) F(asinhf(x)) F(atanf(x)) F(atan2f(x, y)) F(atanhf(x)) F(cbrtf(x))       \
  F(ceilf(x)) F(copysignf(x, y)) F(cosf(x)) F(coshf(x)) F(cospif(x)) F(cyl_bessel_i0f(x)) F(cyl_bessel_i1f(x)) \
  F(erfcf(x)) F(erfcinvf(x)) F(erfcxf(x)) F(erff(x)) F(erfinvf(x)) F(exp10f(x)) F(exp2f(x)) F(expf(x))         \
  F(expm1f(x)) F(fabsf(x)) F(fdimf(x, y)) F(fdividef(x, y)) F(floorf(x)) F(fmaf(x, y, z)) F(fmaxf(x, y))       \
  F(fminf(x, y)) F(fmodf(x, y)) F(hypotf(x, y)) F(ilogbf(x)) F(j0f(x)) F(j1f(x)) F(jnf(3, x)) F(ldexpf(x, i % 40)) \
  F(lgammaf(x)) F(llrintf(x)) F(llroundf(x)) F(log10f(x)) F(log1pf(x)) F(log2f(x)) F(logbf(x)) F(logf(x))      \
  F(lrintf(x)) F(lroundf(x)) F(nearbyintf(x)) F(nextafterf(x, y)) F(norm3df(x, y, z)) F(norm4df(x, y, z, x))    \
  F(normcdff(x)) F(normcdfinvf(x)) F(powf(x, y)) F(rcbrtf(x)) F(remainderf(x, y)) F(rhypotf(x, y)) F(rintf(x))  \
  F(rnorm3df(x, y, z)) F(rnorm4df(x, y, z, y)) F(roundf(x)) F(rsqrtf(x)) F(scalblnf(x, i % 30L))                 \
  F(scalbnf(x, -(i % 30))) F(sinf(x)) F(sinhf(x)) F(sinpif(x)) F(sqrtf(x)) F(tanf(x)) F(tanhf(x))                \
  F(tgammaf(x)) F(truncf(x)) F(y0f(x)) F(y1f(x)) F(ynf(2, x))                                                    \
  /* the C++ spellings: the float overloads and std::, which reach the builtins */                              \
  F(exp(x)) F(std::exp(x)) F(std::log(x)) F(std::pow(x, y)) F(std::sin(x)) F(std::tgamma(x)) F(rsqrt(x))       \
  /* the fast intrinsics */                                                                                      \
  F(__cosf(x)) F(__exp10f(x)) F(__expf(x)) F(__fdividef(x, y)) F(__log10f(x)) F(__log2f(x)) F(__logf(x))       \
  F(__powf(x, y)) F(__saturatef(x)) F(__sinf(x)) F(__tanf(x)) F(__tanhf(x)) F(__frsqrt_rn(x))                   \
  /* IEEE operations and conversions in each rounding mode */                                                    \
  F(__fadd_rn(x, y)) F(__fadd_rz(x, y)) F(__fsub_ru(x, y)) F(__fmul_rd(x, y)) F(__fdiv_rz(x, y))                \
  F(__fmaf_ru(x, y, z)) F(__frcp_rd(x)) F(__fsqrt_ru(x)) F(__float2int_rn(x)) F(__float2int_ru(x))              \
  F(__float2int_rd(x)) F(__float2int_rz(x)) F(__float2uint_rz(x)) F(__float2ll_rd(x)) F(__float2ull_ru(x))      \
  F(__int2float_rz(static_cast<int>(u * 16777217u))) F(__uint2float_ru(u)) F(__ll2float_rd(i * 1000000007LL))                      \
  F(__ull2float_rz(u * 4294967311ULL))

// Some operands are scaled to reach the edge of a conversion's range: a dx near 85 times 1e8 is
// about 8.5e9, beyond int, while one near 2 stays inside it.
#define DOUBLE_CASES(F)                                                                                          \
  F(acos(dx)) F(acosh(dx)) F(asin(dx)) F(asinh(dx)) F(atan(dx)) F(atan2(dx, dy)) F(atanh(dx)) F(cbrt(dx))       \
  F(ceil(dx)) F(copysign(dx, dy)) F(cos(dx)) F(cosh(dx)) F(cospi(dx)) F(cyl_bessel_i0(dx)) F(cyl_bessel_i1(dx)) \
  F(erfc(dx)) F(erfcinv(dx)) F(erfcx(dx)) F(erf(dx)) F(erfinv(dx)) F(exp10(dx)) F(exp2(dx)) F(exp(dx))         \
  F(expm1(dx)) F(fabs(dx)) F(fdim(dx, dy)) F(floor(dx)) F(fma(dx, dy, dz)) F(fmax(dx, dy)) F(fmin(dx, dy))     \
  F(fmod(dx, dy)) F(hypot(dx, dy)) F(ilogb(dx)) F(j0(dx)) F(j1(dx)) F(jn(3, dx)) F(ldexp(dx, i % 40))          \
  F(lgamma(dx)) F(llrint(dx)) F(llround(dx)) F(log10(dx)) F(log1p(dx)) F(log2(dx)) F(logb(dx)) F(log(dx))      \
  F(lrint(dx)) F(lround(dx)) F(nearbyint(dx)) F(nextafter(dx, dy)) F(norm3d(dx, dy, dz)) F(norm4d(dx, dy, dz, dx)) \
  F(normcdf(dx)) F(normcdfinv(dx)) F(pow(dx, dy)) F(rcbrt(dx)) F(remainder(dx, dy)) F(rhypot(dx, dy)) F(rint(dx)) \
  F(rnorm3d(dx, dy, dz)) F(rnorm4d(dx, dy, dz, dy)) F(round(dx)) F(rsqrt(dx)) F(scalbln(dx, i % 30L))           \
  F(scalbn(dx, -(i % 30))) F(sin(dx)) F(sinh(dx)) F(sinpi(dx)) F(sqrt(dx)) F(tan(dx)) F(tanh(dx))               \
  F(tgamma(dx)) F(trunc(dx)) F(y0(dx)) F(y1(dx)) F(yn(2, dx)) F(std::exp(dx)) F(std::lgamma(dx))                \
  F(__dadd_rn(dx, dy)) F(__dadd_ru(dx, dy)) F(__dsub_rz(dx, dy)) F(__dmul_rd(dx, dy)) F(__ddiv_ru(dx, dy))      \
  F(__fma_rz(dx, dy, dz)) F(__drcp_ru(dx)) F(__dsqrt_rd(dx)) F(__double2int_rn(dx * 1e8)) F(__double2uint_ru(dx)) \
  F(__double2ll_rz(dx * 1e15)) F(__double2ull_rd(dx)) F(__double2float_ru(dx)) F(__ll2double_rz(i * 1000000007LL * 999983LL)) \
  F(__ull2double_ru(u * 4294967311ULL * 65537ULL)) F(__int2double_rn(i)) F(__double2hiint(dx)) F(__double2loint(dx)) \
  F(__hiloint2double(i, i * 7))

// The operands are shaped to reach the edge cases. u % 70 gives shifts from 0 to 69, so both the
// wrapping and the clamping funnel shifts see counts of 32 and more. i * 65536 * 65536 puts the
// lowest set bit in the upper word: i = 1 gives bit 32, for which __ffsll returns 33. i + INT_MAX
// does not fit in 32 bits for i > 0, so __rhadd must keep the carry. Thread 0 supplies the zero
// for __clz and __ffs.
#define INTEGER_CASES(F)                                                                                          \
  F(__popc(u)) F(__popcll(u * 0x9e3779b97f4a7c15ULL)) F(__clz(i)) F(__clzll(i * 4294967311LL)) F(__ffs(i))      \
  F(__ffsll(i * 65536LL * 65536LL)) F(__brev(u)) F(__brevll(u * 0x9e3779b97f4a7c15ULL)) F(__byte_perm(u, ~u, u >> 3)) \
  F(__mulhi(i, i * 31)) F(__umulhi(u, u * 31)) F(__mul64hi(i * 0x9e3779b9LL, -i * 0x7f4a7c15LL))                \
  F(__umul64hi(u * 0x9e3779b97f4a7c15ULL, u)) F(__mul24(i, i * 77)) F(__umul24(u, u * 77)) F(__sad(i, 3 - i, u)) \
  F(__usad(u, u * 3, u)) F(__hadd(i, INT_MAX - i)) F(__rhadd(i, INT_MAX)) F(__uhadd(u, UINT_MAX)) F(__urhadd(u, u * 5)) \
  F(__funnelshift_l(u, ~u, u % 70)) F(__funnelshift_lc(u, ~u, u % 70)) F(__funnelshift_r(u, ~u, u % 70))       \
  F(min(i, 3 - i)) F(max(i, u)) F(min(u * 7, u)) F(max(i * 1000000007LL, -i * 1LL)) F(min(x, y)) F(max(dx, y))   \
  F(__funnelshift_rc(u, ~u, u % 70)) F(umin(u, u * 3)) F(umax(u, u * 3)) F(llmin(i, -i)) F(ullmax(u, u * 3ULL))

// The functions that return through a pointer, their results combined.
#define POINTER_CASES(F)                                                                                          \
  F(frexpf(x, &e) + e) F(frexp(dx, &e) + e) F(modff(x, &fi) + fi) F(modf(dx, &di) + di)                          \
  F(remquof(x, y, &e) + e) F(remquo(dx, dy, &e) + e) F(Sincos(x)) F(SincosPi(x)) F(SincosD(dx)) F(SincosPiD(dx)) \
  F(SincosFast(x)) F(normf(3, xs) + rnormf(3, xs)) F(norm(3, ds) + rnorm(3, ds))

// Folds the sine and the cosine into one value, since a case has room for a single result.
__device__ float Sincos(float x) {
  float s, c;
  sincosf(x, &s, &c);
  return s - c;
}
__device__ float SincosPi(float x) {
  float s, c;
  sincospif(x, &s, &c);
  return s - c;
}
__device__ double SincosD(double x) {
  double s, c;
  sincos(x, &s, &c);
  return s - c;
}
__device__ double SincosPiD(double x) {
  double s, c;
  sincospi(x, &s, &c);
  return s - c;
}
__device__ float SincosFast(float x) {
  float s, c;
  __sincosf(x, &s, &c);
  return s - c;
}

// Turns each entry into +1, so the lists expand to 0 +1 +1 and so on, a constant the compiler adds
// up.
#define COUNT(expr) +1
constexpr int kCases = 0 FLOAT_CASES(COUNT) DOUBLE_CASES(COUNT) INTEGER_CASES(COUNT) POINTER_CASES(COUNT);
#define NAME(expr) #expr,
// The lists must stand in the same order here, in kCases and in math_function; otherwise a failure
// would be reported under another function's name.
const char* const kNames[] = {FLOAT_CASES(NAME) DOUBLE_CASES(NAME) INTEGER_CASES(NAME) POINTER_CASES(NAME)};

// One kernel for all of them: which, the same in every thread, picks the
// function.
__global__ void math_function(const float* in, int which, unsigned long long* out, int n) {
  // The thread's index across all blocks: thread 3 of block 2, with 64 threads a block, is 131.
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  // The tests launch 5 * 64 = 320 threads for 300 elements, so the last 20 leave here and the last
  // block goes on with 44.
  if (i >= n) return;
  // The second and third operands are the neighbours' elements, wrapping at the end: thread 299 of
  // 300 takes y from in[0] and z from in[1].
  const float x = in[i], y = in[(i + 1) % n], z = in[(i + 2) % n];
  // The factor gives dx bits below float precision, so the double functions get more than widened
  // floats; for thread 0 it is exactly 1.
  const double dx = static_cast<double>(x) * (1.0 + 1e-9 * i), dy = y, dz = z;
  // Multiplying by an odd constant spreads the operand's bits over the word, yet x = 0.0f still
  // gives u = 0, which keeps zero among the integer operands.
  const unsigned u = __float_as_uint(x) * 2654435761u;
  int e = 0;
  float fi = 0;
  double di = 0;
  const float xs[3] = {x, y, z};
  const double ds[3] = {dx, dy, dz};
  // Goes up by one at each case, taken or not, and so equals the case's number when it is compared
  // with which.
  int k = 0;
  unsigned long long r = 0;
// k++ stands in the condition so that it runs for skipped cases too. Only the matching case
// evaluates its expression, so the log of one launch speaks for one function.
#define CASE(expr) \
  if (which == k++) r = Bits(expr);
  FLOAT_CASES(CASE) DOUBLE_CASES(CASE) INTEGER_CASES(CASE) POINTER_CASES(CASE)
#undef CASE
  out[i] = r;
}

// Operands from every range the functions have: small and large, negative,
// subnormal, zeros, infinities, NaN, integers and halves.
std::vector<float> Operands(int n) {
  // 1e-40f and -3e-39f are subnormal. 88.7f lies just below the point where expf overflows, and
  // -104.0f is low enough for it to reach zero. 0.99999994f and 1.0000001f are the floats next to
  // 1 on either side.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 3.0f, INFINITY, -INFINITY, NAN,
                            1e-40f, -3e-39f, 88.7f, -104.0f, 1e30f, -1e30f, 0.99999994f, 1.0000001f, 127.5f};
  std::vector<float> v(n);
  // A fixed start makes every run use the same operands. It must not be zero, because the shifts
  // and xors below would then give zero forever.
  std::uint32_t s = 2463534242u;
  for (int i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    if (i % 5 == 0) {
      v[i] = specials[(s >> 3) % (sizeof specials / sizeof specials[0])];
    } else if (i % 5 == 1) {
      std::uint32_t bits = s;
      std::memcpy(&v[i], &bits, sizeof bits);  // any float at all
    } else {
      // Read as signed, s spans about ±2.1e9, so the values lie within ±2.15 for i % 5 == 2 and
      // within ±86 for 3 and 4: the first near the domain of functions such as asinf, the others
      // wide enough for expf.
      v[i] = static_cast<float>(static_cast<std::int32_t>(s)) * (i % 5 == 2 ? 1e-9f : 4e-8f);
    }
  }
  return v;
}

TEST(MathInLanes, EveryFunctionTakesTheLanesAndGivesTheScalarPathsBits) {
  constexpr int n = 300;  // not a multiple of any W: the last group is partial
  const std::vector<float> operands = Operands(n);
  float* in = nullptr;
  unsigned long long* out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, n * sizeof(unsigned long long)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, operands.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  for (int which = 0; which < kCases; ++which) {
    std::vector<unsigned long long> results[2];
    std::string paths[2];
    // false comes first and bool serves as the index, so results[0] is the scalar path's and
    // results[1] the lanes'. The device is left with lanes on after the loop.
    for (bool on : {false, true}) {
      cudacpu::Device::get().use_lanes(on);
      // A plain copy, because args holds void pointers and the address of the constexpr n is a
      // pointer to const.
      int count = n;
      void* args[] = {&in, &which, &out, &count};
      ASSERT_EQ(cudaLaunchKernel(math_function, dim3(5), dim3(64), args, 0, nullptr), cudaSuccess);
      // The launch may return before the kernel has finished; its output and its record are read
      // only after this wait.
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      results[on].resize(n);
      ASSERT_EQ(cudaMemcpy(results[on].data(), out, n * sizeof(unsigned long long), cudaMemcpyDeviceToHost),
                cudaSuccess);
      const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
      ASSERT_FALSE(log.empty());
      paths[on] = log.back().path;
      // In a build without lanes there is no width to expect, but the two runs are still compared.
      if (on && kBuiltWidth != 0) {
        EXPECT_EQ(log.back().lanes, kBuiltWidth) << kNames[which] << " took " << paths[on];
      }
    }
    for (int i = 0; i < n; ++i) {
      // Compared as integers, so equal NaN patterns match, which they would not as floating
      // values.
      if (results[0][i] != results[1][i]) {
        // Only the first differing element is reported for a function. The operand shown is x; y
        // and z are the two elements after it, wrapping at n.
        ADD_FAILURE() << kNames[which] << " at " << std::hexfloat << operands[i] << ": scalar path 0x" << std::hex
                      << results[0][i] << ", lanes 0x" << results[1][i];
        break;
      }
    }
  }
  EXPECT_EQ(cudaFree(out), cudaSuccess);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
}

// The SIMD intrinsics (tests/oracle/intrinsics.def), in a kernel of their
// own: each must take the lanes too and give the scalar path's bits.
#define INTRINSIC(name, result, params, ...) \
  __device__ result simd_##name params { return __VA_ARGS__; }
#include "oracle/intrinsics.def"
#undef INTRINSIC

template <typename R, typename... A, std::size_t... I>
__device__ unsigned CallWith(R (*f)(A...), const unsigned* w, std::index_sequence<I...>) {
  return static_cast<unsigned>(f(static_cast<A>(w[I])...));
}
// Deduces the parameter types from the function pointer and makes the matching index list, so one
// call form serves intrinsics of different signatures.
template <typename R, typename... A>
__device__ unsigned Call(R (*f)(A...), const unsigned* w) {
  return CallWith(f, w, std::index_sequence_for<A...>{});
}

// Expands the same definitions to their names alone; the file's order ties a name to its number in
// simd_intrinsic.
#define INTRINSIC(name, ...) #name,
const char* const kIntrinsics[] = {
#include "oracle/intrinsics.def"
};
#undef INTRINSIC

__global__ void simd_intrinsic(const unsigned* in, int which, unsigned* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  // Three words, which therefore is the most parameters an intrinsic in the list can have.
  const unsigned w[3] = {in[i], in[(i + 1) % n], in[(i + 2) % n]};
  int k = 0;
  unsigned r = 0;
#define INTRINSIC(name, ...) \
  if (which == k++) r = Call(simd_##name, w);
#include "oracle/intrinsics.def"
#undef INTRINSIC
  out[i] = r;
}

TEST(MathInLanes, SimdIntrinsicsTakeTheLanesAndGiveTheScalarPathsBits) {
  constexpr int n = 300;
  // Words whose lanes sit at the edges, and any bits.
  std::vector<unsigned> words(n);
  // As halfwords, 0x7fff8000 holds 32767 and -32768; as bytes, 0x7f80ff01 holds 127, -128, -1 and
  // 1. These are the values where saturation and sign handling show.
  const unsigned edges[] = {0x00000000u, 0xffffffffu, 0x7fff8000u, 0x80007fffu, 0x7f80ff01u, 0x01ff807fu, 0x00010001u};
  std::uint32_t s = 2463534242u;
  for (int i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Every third word is an edge. As 300 is a multiple of 3, each thread's three neighbouring
    // words, wrapped ones too, include exactly one edge and two arbitrary words. The 7 must stay
    // the length of edges.
    words[i] = i % 3 == 0 ? edges[s % 7] : s;
  }
  unsigned* in = nullptr;
  unsigned* out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, n * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, n * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, words.data(), n * sizeof(unsigned), cudaMemcpyHostToDevice), cudaSuccess);
  // Taken from the generated name table, so an intrinsic added to the definitions is tested
  // without a change here.
  const int count = static_cast<int>(sizeof kIntrinsics / sizeof kIntrinsics[0]);
  for (int which = 0; which < count; ++which) {
    std::vector<unsigned> results[2];
    for (bool on : {false, true}) {
      cudacpu::Device::get().use_lanes(on);
      int size = n;
      void* args[] = {&in, &which, &out, &size};
      ASSERT_EQ(cudaLaunchKernel(simd_intrinsic, dim3(5), dim3(64), args, 0, nullptr), cudaSuccess);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      results[on].resize(n);
      ASSERT_EQ(cudaMemcpy(results[on].data(), out, n * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
      const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
      ASSERT_FALSE(log.empty());
      if (on && kBuiltWidth != 0) {
        EXPECT_EQ(log.back().lanes, kBuiltWidth) << kIntrinsics[which] << " took " << log.back().path;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (results[0][i] != results[1][i]) {
        ADD_FAILURE() << kIntrinsics[which] << " at 0x" << std::hex << words[i] << ": scalar path 0x" << results[0][i]
                      << ", lanes 0x" << results[1][i];
        break;
      }
    }
  }
  EXPECT_EQ(cudaFree(out), cudaSuccess);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
}

// The C library's names, in a kernel and in host code of the same unit: the
// device's conversion saturates and sends NaN to 0, the host's gives the
// "integer indefinite" value; lgamma in a kernel leaves signgam alone.
__global__ void conversions(const float* in, long long* out) {
  out[threadIdx.x] = llrintf(in[threadIdx.x]);
  // The comparison uses lgamma's result, so the call cannot be dropped as dead. It holds for none
  // of the test's inputs: 2.5 - 3.0 = -0.5, for instance, gives about 1.27. Gamma is negative
  // there, so the C library's lgamma would set signgam to -1.
  if (lgamma(in[threadIdx.x] - 3.0) == 12345.0) out[threadIdx.x] = 0;
}

TEST(MathInLanes, HostCodeOfTheSameUnitKeepsTheHostLibrary) {
  const float inputs[] = {1e30f, NAN, 2.5f};
  float* in = nullptr;
  long long* out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, sizeof inputs), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, 3 * sizeof(long long)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, inputs, sizeof inputs, cudaMemcpyHostToDevice), cudaSuccess);
  // A value lgamma does not store, since it sets 1 or -1; any write by the kernel's call would
  // show.
  signgam = 7;
  void* args[] = {&in, &out};
  // One block only, as the kernel indexes by threadIdx.x alone.
  ASSERT_EQ(cudaLaunchKernel(conversions, dim3(1), dim3(3), args, 0, nullptr), cudaSuccess);
  long long device[3];
  ASSERT_EQ(cudaMemcpy(device, out, sizeof device, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(device[0], LLONG_MAX);
  EXPECT_EQ(device[1], 0);
  // A tie goes to the even integer, so 2.5 gives 2 and not 3.
  EXPECT_EQ(device[2], 2);
  EXPECT_EQ(signgam, 7);
  // volatile keeps the compiler from folding the conversions below, so they happen at run time.
  volatile float big = 1e30f;
  EXPECT_EQ(llrintf(big), LLONG_MIN);  // the host's
  EXPECT_EQ(std::llrint(big), LLONG_MIN);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
}

// min and max as nvcc gives them: a signed and an unsigned operand compare as
// unsigned, 64-bit operands keep their bits, floating ones are fminf's.
TEST(MinMax, TheOverloadsOfNvccsHeaders) {
  EXPECT_EQ(min(-1, 2), -1);
  // -1 turns into 4294967295 when compared with an unsigned operand, so it is the larger one here,
  // and 2u is the smaller in the next line.
  EXPECT_EQ(max(-1, 2u), 4294967295u);
  EXPECT_EQ(min(2u, -1), 2u);
  EXPECT_EQ(min(-1LL, 1LL << 40), -1LL);
  EXPECT_EQ(max(-1LL, 2ULL), 18446744073709551615ULL);
  EXPECT_EQ(max(5UL, 7L), 7UL);
  // With one NaN operand the result is the other operand, whichever side the NaN is on.
  EXPECT_EQ(min(1.5f, NAN), 1.5f);
  EXPECT_EQ(max(NAN, -2.0), -2.0);
  EXPECT_EQ(min(0.25f, 0.5), 0.25);
  // The comparisons above check values and would accept a result of another type; the result types
  // are pinned here.
  static_assert(std::is_same_v<decltype(min(1, 2u)), unsigned>);
  static_assert(std::is_same_v<decltype(max(1.0f, 2.0)), double>);
}

}  // namespace
