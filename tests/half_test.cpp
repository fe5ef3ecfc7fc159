// half and bfloat16 where the toolkit's host side gives no truth to compare
// with (toolkit/half_facts.cpp compares the rest): the conversions to and
// from the integers in the modes only device code has, the fused
// multiply-add and the h-functions, each against a reference of its own;
// and kernels that use them, shuffles and atomics included, taking the lanes
// and giving the scalar path's bits.
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "device.h"

namespace {

constexpr unsigned kBuiltWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes

using Wide = __float128;  // holds every sum and product the references need exactly

enum Mode { kRn, kRz, kRd, kRu };
const char* const kModes[] = {"rn", "rz", "rd", "ru"};

// A format by its values: the widened value of each finite non-negative
// bit pattern, which grows with the bits (HalfFacts checks the widening).
struct Format {
  const char* name;
  unsigned short max;  // the largest finite value's bits
  std::function<float(unsigned short)> widen;
  Wide value(unsigned b) const {
    // One past the largest is the infinity, which rounding takes as the
    // next value of the top binade.
    if (b > max) return 2 * static_cast<Wide>(widen(max)) - static_cast<Wide>(widen(max - 1));
    return static_cast<Wide>(widen(static_cast<unsigned short>(b)));
  }
  // v rounded in the mode, by where it lies among the format's values.
  unsigned short round(Wide v, Mode mode) const {
    const bool negative = v < 0 || (v == 0 && 1 / v < 0);  // -0 too
    const Wide a = negative ? -v : v;
    if (negative && mode == kRd) mode = kRu;
    else if (negative && mode == kRu) mode = kRd;
    unsigned lo = 0, hi = max + 1u;  // value(lo) <= a < value(hi), or a beyond both
    while (hi - lo > 1) {
      const unsigned mid = (lo + hi) / 2;
      (value(mid) <= a ? lo : hi) = mid;
    }
    unsigned pick = lo;
    if (value(lo) != a) {
      const Wide below = a - value(lo), above = value(hi) - a;
      if (mode == kRu) pick = hi;
      if (mode == kRn) pick = below < above ? lo : above < below ? hi : (lo % 2 == 0 ? lo : hi);
    }
    return static_cast<unsigned short>((negative ? 0x8000 : 0) | pick);
  }
};

const Format kHalf{"half", 0x7bff, [](unsigned short b) { return __half2float(__ushort_as_half(b)); }};
const Format kBf16{"bfloat16", 0x7f7f, [](unsigned short b) { return __bfloat162float(__ushort_as_bfloat16(b)); }};

bool IsNan(float x) { return x != x; }

// The integer x rounds to in the mode, clamped to [low, high]; NaN is nan,
// as the rz forms give it (HalfFacts).
long double ToInteger(float x, Mode mode, long double low, long double high, long double nan) {
  if (IsNan(x)) return nan;
  long double r = x;
  if (mode == kRn) r = std::nearbyint(r);
  if (mode == kRz) r = std::trunc(r);
  if (mode == kRd) r = std::floor(r);
  if (mode == kRu) r = std::ceil(r);
  return r < low ? low : r > high ? high : r;
}

TEST(Half, EveryValueToTheIntegersInEveryMode) {
  struct Kind {
    const char* name;
    long double low, high, nan;
    std::function<long double(__half, Mode)> from_half;
    std::function<long double(__nv_bfloat16, Mode)> from_bf16;
  };
#define KIND(N, TYPE, NAN_VALUE)                                                                                  \
  Kind {                                                                                                           \
    #N, static_cast<long double>(std::numeric_limits<TYPE>::min()),                                                \
        static_cast<long double>(std::numeric_limits<TYPE>::max()), NAN_VALUE,                                    \
        [](__half h, Mode m) -> long double {                                                                      \
          return m == kRn ? __half2##N##_rn(h) : m == kRz ? __half2##N##_rz(h) : m == kRd ? __half2##N##_rd(h)     \
                                                                                         : __half2##N##_ru(h);     \
        },                                                                                                         \
        [](__nv_bfloat16 h, Mode m) -> long double {                                                               \
          return m == kRn ? __bfloat162##N##_rn(h) : m == kRz ? __bfloat162##N##_rz(h)                             \
                 : m == kRd ? __bfloat162##N##_rd(h) : __bfloat162##N##_ru(h);                                     \
        }                                                                                                          \
  }
  const Kind kinds[] = {
      KIND(int, int, 0), KIND(uint, unsigned, 0), KIND(short, short, 0), KIND(ushort, unsigned short, 0),
      KIND(ll, long long, -0x1p63L), KIND(ull, unsigned long long, 0x1p63L),
  };
#undef KIND
  for (const Kind& k : kinds) {
    for (Mode mode : {kRn, kRz, kRd, kRu}) {
      int wrong = 0;
      for (unsigned b = 0; b < 65536 && wrong < 3; ++b) {
        const __half h = __ushort_as_half(static_cast<unsigned short>(b));
        const __nv_bfloat16 f = __ushort_as_bfloat16(static_cast<unsigned short>(b));
        const long double want_h = ToInteger(__half2float(h), mode, k.low, k.high, k.nan);
        const long double want_f = ToInteger(__bfloat162float(f), mode, k.low, k.high, k.nan);
        if (k.from_half(h, mode) != want_h) {
          ADD_FAILURE() << "__half2" << k.name << "_" << kModes[mode] << "(0x" << std::hex << b << ") is "
                        << std::dec << k.from_half(h, mode) << ", not " << want_h;
          ++wrong;
        }
        if (k.from_bf16(f, mode) != want_f) {
          ADD_FAILURE() << "__bfloat162" << k.name << "_" << kModes[mode] << "(0x" << std::hex << b << ") is "
                        << std::dec << k.from_bf16(f, mode) << ", not " << want_f;
          ++wrong;
        }
      }
    }
  }
}

// The integers near each binade's edges and midpoints, into bfloat16 in the
// modes the toolkit's host side lacks (and into half in all, which it has,
// as a check of the reference).
TEST(Half, IntegersIntoEitherFormatInEveryMode) {
  std::vector<long long> values;
  for (long long v = -70000; v <= 70000; v += 7) values.push_back(v);
  for (int k = 0; k < 63; ++k) {
    for (long long d = -2; d <= 2; ++d) {
      for (long long base : {1ll << k, (1ll << k) + (1ll << k) / 256 * 3 / 2, (1ll << k) + (1ll << k) / 2048 * 3 / 2}) {
        values.push_back(base + d);
        values.push_back(-base + d);
      }
    }
  }
  values.push_back(INT64_MAX);
  values.push_back(INT64_MIN);
  struct Conversion {
    const char* name;
    const Format& format;
    std::function<unsigned short(long long, Mode)> call;
    std::function<Wide(long long)> exact;  // the value the integer type holds
  };
#define MODES(F, V) m == kRn ? F##_rn(V) : m == kRz ? F##_rz(V) : m == kRd ? F##_rd(V) : F##_ru(V)
#define CONVERSION(N, TYPE)                                                                                   \
  Conversion{"__" #N "2half", kHalf,                                                                          \
             [](long long v, Mode m) { return __half_as_ushort(MODES(__##N##2half, static_cast<TYPE>(v))); }, \
             [](long long v) { return static_cast<Wide>(static_cast<TYPE>(v)); }},                            \
      Conversion {                                                                                            \
    "__" #N "2bfloat16", kBf16,                                                                               \
        [](long long v, Mode m) { return __bfloat16_as_ushort(MODES(__##N##2bfloat16, static_cast<TYPE>(v))); }, \
        [](long long v) { return static_cast<Wide>(static_cast<TYPE>(v)); }                                   \
  }
  const Conversion conversions[] = {CONVERSION(int, int),       CONVERSION(uint, unsigned),
                                    CONVERSION(short, short),   CONVERSION(ushort, unsigned short),
                                    CONVERSION(ll, long long), CONVERSION(ull, unsigned long long)};
#undef CONVERSION
#undef MODES
  for (const Conversion& c : conversions) {
    for (Mode mode : {kRn, kRz, kRd, kRu}) {
      int wrong = 0;
      for (long long v : values) {
        const unsigned short got = c.call(v, mode), want = c.format.round(c.exact(v), mode);
        if (got != want && ++wrong <= 3) {
          ADD_FAILURE() << c.name << "_" << kModes[mode] << "(" << v << ") is 0x" << std::hex << got << ", not 0x"
                        << want;
        }
      }
    }
  }
}

// a * b + c with one rounding, against the exact result: every half with
// partners drawn at random, and bfloat16 operands within 2^-20 to 2^20,
// where the exact result still fits the reference; and a case where a
// float's fused multiply-add rounded to half would land on a tie.
TEST(Half, FusedMultiplyAddRoundsOnce) {
  std::uint64_t state = 99;
  const auto draw = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned short>(state >> 40);
  };
  const auto exact = [](float a, float b, float c) -> Wide {
    return static_cast<Wide>(a) * static_cast<Wide>(b) + static_cast<Wide>(c);
  };
  int wrong = 0;
  for (unsigned i = 0; i < 65536 * 2 && wrong < 3; ++i) {
    const __half a = __ushort_as_half(static_cast<unsigned short>(i / 2)), b = __ushort_as_half(draw()),
                 c = __ushort_as_half(draw());
    const float x = __half2float(a), y = __half2float(b), z = __half2float(c);
    const unsigned short got = __half_as_ushort(__hfma(a, b, c));
    const Wide e = exact(x, y, z);
    const unsigned short want = e != e ? 0x7fff : kHalf.round(e, kRn);
    if (got != want && ++wrong) {
      ADD_FAILURE() << "__hfma(" << x << ", " << y << ", " << z << ") is 0x" << std::hex << got << ", not 0x" << want;
    }
  }
  for (unsigned i = 0; i < 65536 * 2 && wrong < 3; ++i) {
    // Within the window: exponents -20..20 either sign.
    const auto pick = [&] {
      const unsigned short r = draw();
      return static_cast<unsigned short>((r & 0x807f) | ((107 + (r >> 7) % 41) << 7));
    };
    const __nv_bfloat16 a = __ushort_as_bfloat16(pick()), b = __ushort_as_bfloat16(pick()),
                        c = __ushort_as_bfloat16(pick());
    const float x = __bfloat162float(a), y = __bfloat162float(b), z = __bfloat162float(c);
    const unsigned short got = __bfloat16_as_ushort(__hfma(a, b, c)), want = kBf16.round(exact(x, y, z), kRn);
    if (got != want && ++wrong) {
      ADD_FAILURE() << "__hfma(" << x << ", " << y << ", " << z << ") on bfloat16 is 0x" << std::hex << got
                    << ", not 0x" << want;
    }
  }
  // (1 + 2^-10) * (1 - 2^-10) * 2^-11 + (1 + 2^-10) lies 2^-31 below a
  // midpoint, onto which a float's rounding would put it.
  const __half one_up = __ushort_as_half(0x3c01), just_below = __ushort_as_half(0x0ffe);
  EXPECT_EQ(__half_as_ushort(__hfma(one_up, just_below, one_up)), 0x3c01);
  EXPECT_EQ(__half_as_ushort(__float2half(std::fmaf(__half2float(one_up), __half2float(just_below),
                                                    __half2float(one_up)))),
            0x3c02)
      << "the case no longer tells a float's rounding apart";
}

// The forms that clamp: _sat to [0, 1] (NaN to +0), _relu negatives to +0
// (NaN kept), on values and on pairs, lane by lane.
TEST(Half, SaturatingAndReluForms) {
  const auto H = [](float f) { return __float2half(f); };
  const __half nan = __ushort_as_half(0x7e00);
  struct Case {
    const char* what;
    __half got;
    unsigned short expected;
  };
  const Case cases[] = {
      {"fma_sat above 1", __hfma_sat(H(2), H(3), H(-4)), 0x3c00},
      {"fma_sat below 0", __hfma_sat(H(2), H(-3), H(4)), 0x0000},
      {"fma_sat within", __hfma_sat(H(0.5f), H(0.5f), H(0.25f)), 0x3800},
      {"fma_sat of NaN", __hfma_sat(nan, H(1), H(0)), 0x0000},
      {"fma_relu negative", __hfma_relu(H(2), H(-3), H(4)), 0x0000},
      {"fma_relu positive", __hfma_relu(H(2), H(3), H(-4)), 0x4000},
      {"fma_relu of NaN", __hfma_relu(nan, H(1), H(0)), 0x7fff},
      {"mul_sat", __hmul_sat(H(-2), H(3)), 0x0000},
      {"pair fma_sat, low", __low2half(__hfma2_sat(__floats2half2_rn(2, 0.5f), __floats2half2_rn(3, 0.5f),
                                                   __floats2half2_rn(-4, 0))),
       0x3c00},
      {"pair fma_sat, high", __high2half(__hfma2_sat(__floats2half2_rn(2, 0.5f), __floats2half2_rn(3, 0.5f),
                                                     __floats2half2_rn(-4, 0))),
       0x3400},
      {"pair fma_relu, high", __high2half(__hfma2_relu(__floats2half2_rn(1, -1), __floats2half2_rn(1, 1),
                                                       __floats2half2_rn(0, 0))),
       0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(__half_as_ushort(c.got), c.expected) << c.what;
  EXPECT_EQ(__bfloat16_as_ushort(__hfma_relu(__float2bfloat16(-1), __float2bfloat16(2), __float2bfloat16(1))), 0);
  EXPECT_EQ(__bfloat16_as_ushort(__hfma_sat(__float2bfloat16(3), __float2bfloat16(2), __float2bfloat16(1))), 0x3f80);
}

// The h-functions against the long-double function, for every value of
// both formats: the exact operations rounded correctly, the others to one
// of the two values about the exact result.
TEST(Half, FunctionsOnEveryValue) {
  struct Function {
    const char* name;
    bool correctly_rounded;
    long double (*exact)(long double);
    __half (*on_half)(__half);
    __nv_bfloat16 (*on_bf16)(__nv_bfloat16);
  };
#define FUNCTION(NAME, ROUNDED, EXACT) \
  Function { #NAME, ROUNDED, EXACT, [](__half h) { return NAME(h); }, [](__nv_bfloat16 h) { return NAME(h); } }
  const Function functions[] = {
      FUNCTION(hsqrt, true, [](long double x) { return std::sqrt(x); }),
      FUNCTION(hrcp, true, [](long double x) { return 1 / x; }),
      FUNCTION(htrunc, true, [](long double x) { return std::trunc(x); }),
      FUNCTION(hfloor, true, [](long double x) { return std::floor(x); }),
      FUNCTION(hceil, true, [](long double x) { return std::ceil(x); }),
      FUNCTION(hrint, true, [](long double x) { return std::nearbyint(x); }),
      FUNCTION(hrsqrt, false, [](long double x) { return 1 / std::sqrt(x); }),
      FUNCTION(hexp, false, [](long double x) { return std::exp(x); }),
      FUNCTION(hexp2, false, [](long double x) { return std::exp2(x); }),
      FUNCTION(hexp10, false, [](long double x) { return std::pow(10.0L, x); }),
      FUNCTION(hlog, false, [](long double x) { return std::log(x); }),
      FUNCTION(hlog2, false, [](long double x) { return std::log2(x); }),
      FUNCTION(hlog10, false, [](long double x) { return std::log10(x); }),
      FUNCTION(hsin, false, [](long double x) { return std::sin(x); }),
      FUNCTION(hcos, false, [](long double x) { return std::cos(x); }),
      FUNCTION(htanh, false, [](long double x) { return std::tanh(x); }),
  };
#undef FUNCTION
  for (const Function& f : functions) {
    for (const Format* format : {&kHalf, &kBf16}) {
      int wrong = 0;
      for (unsigned b = 0; b < 65536 && wrong < 3; ++b) {
        const unsigned short bits = static_cast<unsigned short>(b);
        const float x = format->widen(bits);
        if (IsNan(x)) continue;
        const unsigned short got = format == &kHalf ? __half_as_ushort(f.on_half(__ushort_as_half(bits)))
                                                    : __bfloat16_as_ushort(f.on_bf16(__ushort_as_bfloat16(bits)));
        const long double e = f.exact(x);
        bool right;
        unsigned short want;
        if (e != e) {
          want = 0x7fff;
          right = got == want;
        } else if (std::isinf(e)) {
          want = format->round(e > 0 ? 1e300L : -1e300L, kRn);
          right = got == want;
        } else if (f.correctly_rounded) {
          want = format->round(e, kRn);
          right = got == want;
        } else {
          want = format->round(e, kRd);
          right = got == want || got == format->round(e, kRu);
        }
        if (!right && ++wrong) {
          ADD_FAILURE() << f.name << " on " << format->name << " " << x << " is 0x" << std::hex << got << ", "
                        << (f.correctly_rounded ? "not 0x" : "below or above 0x") << want;
        }
      }
    }
  }
}

// Half and bfloat16 in a kernel, scalar and in lanes: conversions,
// arithmetic on values and pairs, comparisons and the h-functions.
__global__ void half_arithmetic(const unsigned short* in, unsigned long long* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  const __half a = __ushort_as_half(in[i]), b = __ushort_as_half(in[(i + 1) % n]);
  const __half2 p = __halves2half2(a, b);
  const __half r = a * b + __hfma(a, b, __float2half_rd(1.5f)) - hsqrt(__habs(a)) / __hmax(a, b);
  const __half2 q = __hmul2(p, p) + __lowhigh2highlow(p) - __floats2half2_rn(__half2float(a), 0.25f);
  const __nv_bfloat16 c = __float2bfloat16_rz(__half2float(a) * 3.0f), d = __ushort_as_bfloat16(in[i]);
  const __nv_bfloat16 s = c * d - hexp(d) + __int2bfloat16_ru(i * 1000003);
  // In unsigned arithmetic: a NaN's 64-bit conversion is the least long long.
  const unsigned long long k = static_cast<unsigned long long>(__half2int_ru(b)) +
                               static_cast<unsigned long long>(__bfloat162ll_rd(c)) + (a < b) + (p == q) * 2u +
                               static_cast<unsigned long long>(__hisinf(s)) * 4;
  out[i] = (static_cast<unsigned long long>(__half_as_ushort(r)) << 48) ^
           (static_cast<unsigned long long>(__half_as_ushort(q.x) | static_cast<unsigned>(__half_as_ushort(q.y)) << 16) << 16) ^
           (static_cast<unsigned long long>(__bfloat16_as_ushort(s)) << 8) ^ k;
}

// Each thread's value from the thread beside it, one half and one pair.
__global__ void half_shuffles(const unsigned short* in, unsigned* out) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const __half h = __shfl_xor_sync(0xffffffffu, __ushort_as_half(in[i]), 1);
  const __half2 p = __shfl_down_sync(0xffffffffu, __halves2half2(__ushort_as_half(in[i]), h), 2);
  const __nv_bfloat16 f = __shfl_sync(0xffffffffu, __ushort_as_bfloat16(in[i]), 5);
  out[3 * i] = __half_as_ushort(h);
  out[3 * i + 1] = __half_as_ushort(p.x) | static_cast<unsigned>(__half_as_ushort(p.y)) << 16;
  out[3 * i + 2] = __bfloat16_as_ushort(f);
}

// Every thread adds to two halves that share a word and to a pair, every
// fourth to a bfloat16, and each keeps what its half held before its add.
__global__ void half_atomics(__half* halves, __half2* pair, __nv_bfloat16* bf16, unsigned short* before) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  before[i] = __half_as_ushort(atomicAdd(&halves[i % 2], __float2half(0.25f)));
  atomicAdd(pair, __floats2half2_rn(1.0f, 0.5f));
  if (i % 4 == 0) atomicAdd_block(bf16, __float2bfloat16(1.0f));  // 128 adds: exact in bfloat16
}

// Runs launch scalar and in lanes, which must give the same words and take
// the lanes where the build has them.
template <typename Word>
void BothWays(const char* kernel, std::function<void()> launch, Word* out, size_t count) {
  std::vector<Word> results[2];
  for (bool on : {false, true}) {
    cudacpu::Device::get().use_lanes(on);
    launch();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    results[on].resize(count);
    ASSERT_EQ(cudaMemcpy(results[on].data(), out, count * sizeof(Word), cudaMemcpyDeviceToHost), cudaSuccess);
    const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
    ASSERT_FALSE(log.empty());
    if (on && kBuiltWidth != 0) EXPECT_EQ(log.back().lanes, kBuiltWidth) << kernel << " took " << log.back().path;
  }
  for (size_t i = 0; i < count; ++i) {
    if (results[0][i] != results[1][i]) {
      ADD_FAILURE() << kernel << " at " << i << ": scalar path 0x" << std::hex << results[0][i] << ", lanes 0x"
                    << results[1][i];
      break;
    }
  }
}

TEST(HalfInLanes, KernelsTakeTheLanesAndGiveTheScalarPathsBits) {
  constexpr int n = 300;
  std::vector<unsigned short> values(n);
  for (int i = 0; i < n; ++i) values[i] = static_cast<unsigned short>(i * 2654435761u >> 13);
  values[7] = 0x7c00;  // infinity, NaN and a zero among them
  values[8] = 0x7e00;
  values[9] = 0x8000;
  unsigned short* in = nullptr;
  unsigned long long* out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, n * sizeof(unsigned short)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, n * sizeof(unsigned long long)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, values.data(), n * sizeof(unsigned short), cudaMemcpyHostToDevice), cudaSuccess);
  int count = n;
  BothWays(
      "half_arithmetic",
      [&] {
        void* args[] = {&in, &out, &count};
        ASSERT_EQ(cudaLaunchKernel(half_arithmetic, dim3(5), dim3(64), args, 0, nullptr), cudaSuccess);
      },
      out, n);

  unsigned* words = nullptr;
  constexpr int threads = 128;
  ASSERT_EQ(cudaMalloc(&words, 3 * threads * sizeof(unsigned)), cudaSuccess);
  BothWays(
      "half_shuffles",
      [&] {
        void* args[] = {&in, &words};
        ASSERT_EQ(cudaLaunchKernel(half_shuffles, dim3(2), dim3(threads / 2), args, 0, nullptr), cudaSuccess);
      },
      words, 3 * threads);
  std::vector<unsigned> got(3 * threads);
  ASSERT_EQ(cudaMemcpy(got.data(), words, got.size() * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < threads; ++i) {
    const int warp = i / 32 * 32, lane = i % 32;
    const unsigned partner = values[i ^ 1];
    // Down by 2 reads lane + 2, or keeps its own past the warp's end.
    const int from = lane + 2 < 32 ? i + 2 : i;
    const unsigned pair = values[from] | static_cast<unsigned>(values[from ^ 1]) << 16;
    ASSERT_EQ(got[3 * i], partner) << "thread " << i;
    ASSERT_EQ(got[3 * i + 1], pair) << "thread " << i;
    ASSERT_EQ(got[3 * i + 2], values[warp + 5]) << "thread " << i;
  }
  EXPECT_EQ(cudaFree(words), cudaSuccess);

  // The adds are exact, so each half sees every multiple of 0.25 once.
  constexpr int adders = 512;
  __half* halves = nullptr;
  __half2* pair = nullptr;
  __nv_bfloat16* bf16 = nullptr;
  unsigned short* before = nullptr;
  ASSERT_EQ(cudaMallocManaged(&halves, 2 * sizeof(__half)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&pair, sizeof(__half2)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&bf16, sizeof(__nv_bfloat16)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&before, adders * sizeof(unsigned short)), cudaSuccess);
  for (bool on : {false, true}) {
    cudacpu::Device::get().use_lanes(on);
    halves[0] = halves[1] = __float2half(0.0f);
    *pair = __floats2half2_rn(0.0f, 0.0f);
    *bf16 = __float2bfloat16(0.0f);
    void* args[] = {&halves, &pair, &bf16, &before};
    ASSERT_EQ(cudaLaunchKernel(half_atomics, dim3(adders / 64), dim3(64), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
    if (on && kBuiltWidth != 0) EXPECT_EQ(log.back().lanes, kBuiltWidth) << "half_atomics took " << log.back().path;
    EXPECT_EQ(__half2float(halves[0]), adders / 2 * 0.25f) << "lanes " << on;
    EXPECT_EQ(__half2float(halves[1]), adders / 2 * 0.25f) << "lanes " << on;
    EXPECT_EQ(__low2float(*pair), adders * 1.0f) << "lanes " << on;
    EXPECT_EQ(__high2float(*pair), adders * 0.5f) << "lanes " << on;
    EXPECT_EQ(__bfloat162float(*bf16), adders / 4 * 1.0f) << "lanes " << on;
    std::vector<unsigned short> old(adders);
    ASSERT_EQ(cudaMemcpy(old.data(), before, adders * sizeof(unsigned short), cudaMemcpyDeviceToHost), cudaSuccess);
    std::vector<int> seen(adders / 2, 0);
    for (int i = 0; i < adders; ++i) {
      const float quarters = __half2float(__ushort_as_half(old[i])) * 4;
      if (quarters >= 0 && quarters < adders / 2) ++seen[static_cast<int>(quarters)];
    }
    EXPECT_EQ(seen, std::vector<int>(adders / 2, 2)) << "lanes " << on << ": each value before an add, once a half";
  }
  EXPECT_EQ(cudaFree(before), cudaSuccess);
  EXPECT_EQ(cudaFree(bf16), cudaSuccess);
  EXPECT_EQ(cudaFree(pair), cudaSuccess);
  EXPECT_EQ(cudaFree(halves), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
}

}  // namespace
