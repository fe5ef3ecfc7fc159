// The device's SIMD integer intrinsics as kernels see them: the video
// intrinsics on two halfwords or four bytes of a word (__vadd2, __vcmpgtu4,
// __vsads2, ...), the newer three-operand forms (__viaddmax_s16x2,
// __vimax3_u32, __vibmin_s32, ...), the dot products __dp4a, __dp2a_lo and
// __dp2a_hi, and __fns. Exact: each is its stated integer semantics.
//
// Each works lane by lane in plain int arithmetic, over a loop of constant
// count, so that the lane pass takes it as vector operations; a lane's
// operands are widened to int first, so nothing overflows before its
// saturation or wrap-around.
#pragma once

namespace cudacpu::simd {

template <int B>
constexpr unsigned kLaneMask = B == 16 ? 0xffffu : 0xffu;

// Lane k (of B bits) of x, sign- or zero-extended.
template <int B>
inline int signed_lane(unsigned x, int k) {
  return static_cast<int>(x << (32 - B * (k + 1))) >> (32 - B);
}
template <int B>
inline int unsigned_lane(unsigned x, int k) {
  return static_cast<int>((x >> (B * k)) & kLaneMask<B>);
}

template <int B>
inline int saturate_signed(int v) {
  constexpr int hi = (1 << (B - 1)) - 1, lo = -(1 << (B - 1));
  return v > hi ? hi : (v < lo ? lo : v);
}
template <int B>
inline int saturate_unsigned(int v) {
  constexpr int hi = (1 << B) - 1;
  return v > hi ? hi : (v < 0 ? 0 : v);
}
inline int larger(int x, int y) { return x > y ? x : y; }
inline int smaller(int x, int y) { return x < y ? x : y; }
inline int magnitude(int x) { return x < 0 ? -x : x; }

// One lane of each operand, both ways.
struct Lane {
  int sa, sb, sc;  // signed
  int ua, ub, uc;  // unsigned
};

template <int B>
inline Lane lane(unsigned a, unsigned b, unsigned c, int k) {
  return {signed_lane<B>(a, k), signed_lane<B>(b, k), signed_lane<B>(c, k),
          unsigned_lane<B>(a, k), unsigned_lane<B>(b, k), unsigned_lane<B>(c, k)};
}

// Lane k of the result is f of lane k of the operands, wrapped to B bits.
template <int B, typename F>
inline unsigned each(unsigned a, unsigned b, unsigned c, F f) {
  unsigned r = 0;
  for (int k = 0; k < 32 / B; ++k) r |= (static_cast<unsigned>(f(lane<B>(a, b, c, k))) & kLaneMask<B>) << (B * k);
  return r;
}

// The sum of f over the lanes, unwrapped.
template <int B, typename F>
inline unsigned sum(unsigned a, unsigned b, F f) {
  unsigned r = 0;
  for (int k = 0; k < 32 / B; ++k) r += static_cast<unsigned>(f(lane<B>(a, b, 0, k)));
  return r;
}

}  // namespace cudacpu::simd

// name##2 on halfwords, name##4 on bytes; the body reads Lane l.
#define CUDACPU_SIMD_UNARY(name, body)                                                                   \
  inline unsigned name##2(unsigned a) {                                                                  \
    constexpr int B = 16;                                                                                \
    return ::cudacpu::simd::each<B>(a, 0, 0, [](::cudacpu::simd::Lane l) { return body; });             \
  }                                                                                                      \
  inline unsigned name##4(unsigned a) {                                                                  \
    constexpr int B = 8;                                                                                 \
    return ::cudacpu::simd::each<B>(a, 0, 0, [](::cudacpu::simd::Lane l) { return body; });             \
  }
#define CUDACPU_SIMD_BINARY(name, body)                                                                  \
  inline unsigned name##2(unsigned a, unsigned b) {                                                      \
    constexpr int B = 16;                                                                                \
    return ::cudacpu::simd::each<B>(a, b, 0, [](::cudacpu::simd::Lane l) { return body; });             \
  }                                                                                                      \
  inline unsigned name##4(unsigned a, unsigned b) {                                                      \
    constexpr int B = 8;                                                                                 \
    return ::cudacpu::simd::each<B>(a, b, 0, [](::cudacpu::simd::Lane l) { return body; });             \
  }
#define CUDACPU_SIMD_SUM(name, body)                                                                     \
  inline unsigned name##2(unsigned a, unsigned b) {                                                      \
    return ::cudacpu::simd::sum<16>(a, b, [](::cudacpu::simd::Lane l) { return body; });                \
  }                                                                                                      \
  inline unsigned name##4(unsigned a, unsigned b) {                                                      \
    return ::cudacpu::simd::sum<8>(a, b, [](::cudacpu::simd::Lane l) { return body; });                 \
  }
// __vcmp* give all ones in a lane where the comparison holds, __vset* 1.
#define CUDACPU_SIMD_COMPARE(suffix, condition)                \
  CUDACPU_SIMD_BINARY(__vcmp##suffix, -static_cast<int>(condition)) \
  CUDACPU_SIMD_BINARY(__vset##suffix, static_cast<int>(condition))

CUDACPU_SIMD_UNARY(__vabs, ::cudacpu::simd::magnitude(l.sa))
CUDACPU_SIMD_UNARY(__vabsss, ::cudacpu::simd::saturate_signed<B>(::cudacpu::simd::magnitude(l.sa)))
CUDACPU_SIMD_UNARY(__vneg, -l.sa)
CUDACPU_SIMD_UNARY(__vnegss, ::cudacpu::simd::saturate_signed<B>(-l.sa))
CUDACPU_SIMD_BINARY(__vabsdiffs, ::cudacpu::simd::magnitude(l.sa - l.sb))
CUDACPU_SIMD_BINARY(__vabsdiffu, ::cudacpu::simd::magnitude(l.ua - l.ub))
CUDACPU_SIMD_BINARY(__vadd, l.ua + l.ub)
CUDACPU_SIMD_BINARY(__vaddss, ::cudacpu::simd::saturate_signed<B>(l.sa + l.sb))
CUDACPU_SIMD_BINARY(__vaddus, ::cudacpu::simd::saturate_unsigned<B>(l.ua + l.ub))
CUDACPU_SIMD_BINARY(__vsub, l.ua - l.ub)
CUDACPU_SIMD_BINARY(__vsubss, ::cudacpu::simd::saturate_signed<B>(l.sa - l.sb))
CUDACPU_SIMD_BINARY(__vsubus, ::cudacpu::simd::saturate_unsigned<B>(l.ua - l.ub))
// The signed average rounds half away from zero, the unsigned one up;
// __vhaddu truncates.
CUDACPU_SIMD_BINARY(__vavgs, (l.sa + l.sb + static_cast<int>(l.sa + l.sb >= 0)) >> 1)
CUDACPU_SIMD_BINARY(__vavgu, (l.ua + l.ub + 1) >> 1)
CUDACPU_SIMD_BINARY(__vhaddu, (l.ua + l.ub) >> 1)
CUDACPU_SIMD_BINARY(__vmaxs, ::cudacpu::simd::larger(l.sa, l.sb))
CUDACPU_SIMD_BINARY(__vmaxu, ::cudacpu::simd::larger(l.ua, l.ub))
CUDACPU_SIMD_BINARY(__vmins, ::cudacpu::simd::smaller(l.sa, l.sb))
CUDACPU_SIMD_BINARY(__vminu, ::cudacpu::simd::smaller(l.ua, l.ub))
CUDACPU_SIMD_SUM(__vsads, ::cudacpu::simd::magnitude(l.sa - l.sb))
CUDACPU_SIMD_SUM(__vsadu, ::cudacpu::simd::magnitude(l.ua - l.ub))
CUDACPU_SIMD_COMPARE(eq, l.ua == l.ub)
CUDACPU_SIMD_COMPARE(ne, l.ua != l.ub)
CUDACPU_SIMD_COMPARE(ges, l.sa >= l.sb)
CUDACPU_SIMD_COMPARE(geu, l.ua >= l.ub)
CUDACPU_SIMD_COMPARE(gts, l.sa > l.sb)
CUDACPU_SIMD_COMPARE(gtu, l.ua > l.ub)
CUDACPU_SIMD_COMPARE(les, l.sa <= l.sb)
CUDACPU_SIMD_COMPARE(leu, l.ua <= l.ub)
CUDACPU_SIMD_COMPARE(lts, l.sa < l.sb)
CUDACPU_SIMD_COMPARE(ltu, l.ua < l.ub)
#undef CUDACPU_SIMD_COMPARE
#undef CUDACPU_SIMD_SUM
#undef CUDACPU_SIMD_BINARY
#undef CUDACPU_SIMD_UNARY

// The three-operand forms on a word (_s32, _u32) or on its two halfwords
// (_s16x2, _u16x2), the lane's values in long long; _relu clamps the
// result at 0 from below. A sum (__viadd*) wraps at the lane's width
// before it is compared.
namespace cudacpu::simd {
inline long long max_of(long long x, long long y) { return x > y ? x : y; }
inline long long min_of(long long x, long long y) { return x < y ? x : y; }
template <typename F>
inline int dpx_s32(int a, int b, int c, F f) {
  return static_cast<int>(f(a, b, c, [](long long v) { return static_cast<long long>(static_cast<int>(static_cast<unsigned>(v))); }));
}
template <typename F>
inline unsigned dpx_u32(unsigned a, unsigned b, unsigned c, F f) {
  return static_cast<unsigned>(f(a, b, c, [](long long v) { return static_cast<long long>(static_cast<unsigned>(v)); }));
}
template <typename F>
inline unsigned dpx_s16x2(unsigned a, unsigned b, unsigned c, F f) {
  return each<16>(a, b, c, [&](Lane l) {
    return static_cast<int>(f(l.sa, l.sb, l.sc, [](long long v) { return static_cast<long long>(signed_lane<16>(static_cast<unsigned>(v), 0)); }));
  });
}
template <typename F>
inline unsigned dpx_u16x2(unsigned a, unsigned b, unsigned c, F f) {
  return each<16>(a, b, c, [&](Lane l) { return static_cast<int>(f(l.ua, l.ub, l.uc, [](long long v) { return v & 0xffff; })); });
}
}  // namespace cudacpu::simd

#define CUDACPU_DPX_LAMBDA(expr) \
  [](long long a, long long b, [[maybe_unused]] long long c, [[maybe_unused]] auto wrap) { return static_cast<long long>(expr); }
#define CUDACPU_DPX_3(name, expr)                                                                                       \
  inline int name##_s32(int a, int b, int c) { return ::cudacpu::simd::dpx_s32(a, b, c, CUDACPU_DPX_LAMBDA(expr)); }     \
  inline unsigned name##_u32(unsigned a, unsigned b, unsigned c) {                                                      \
    return ::cudacpu::simd::dpx_u32(a, b, c, CUDACPU_DPX_LAMBDA(expr));                                                  \
  }                                                                                                                     \
  inline unsigned name##_s16x2(unsigned a, unsigned b, unsigned c) {                                                    \
    return ::cudacpu::simd::dpx_s16x2(a, b, c, CUDACPU_DPX_LAMBDA(expr));                                                \
  }                                                                                                                     \
  inline unsigned name##_u16x2(unsigned a, unsigned b, unsigned c) {                                                    \
    return ::cudacpu::simd::dpx_u16x2(a, b, c, CUDACPU_DPX_LAMBDA(expr));                                                \
  }                                                                                                                     \
  inline int name##_s32_relu(int a, int b, int c) {                                                                    \
    return ::cudacpu::simd::dpx_s32(a, b, c, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(expr, 0)));                     \
  }                                                                                                                     \
  inline unsigned name##_s16x2_relu(unsigned a, unsigned b, unsigned c) {                                               \
    return ::cudacpu::simd::dpx_s16x2(a, b, c, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(expr, 0)));                   \
  }
CUDACPU_DPX_3(__vimax3, ::cudacpu::simd::max_of(::cudacpu::simd::max_of(a, b), c))
CUDACPU_DPX_3(__vimin3, ::cudacpu::simd::min_of(::cudacpu::simd::min_of(a, b), c))
CUDACPU_DPX_3(__viaddmax, ::cudacpu::simd::max_of(wrap(a + b), c))
CUDACPU_DPX_3(__viaddmin, ::cudacpu::simd::min_of(wrap(a + b), c))
#undef CUDACPU_DPX_3
// The two-operand ones come with _relu alone.
inline int __vimax_s32_relu(int a, int b) {
  return ::cudacpu::simd::dpx_s32(a, b, 0, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(::cudacpu::simd::max_of(a, b), 0)));
}
inline unsigned __vimax_s16x2_relu(unsigned a, unsigned b) {
  return ::cudacpu::simd::dpx_s16x2(a, b, 0, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(::cudacpu::simd::max_of(a, b), 0)));
}
inline int __vimin_s32_relu(int a, int b) {
  return ::cudacpu::simd::dpx_s32(a, b, 0, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(::cudacpu::simd::min_of(a, b), 0)));
}
inline unsigned __vimin_s16x2_relu(unsigned a, unsigned b) {
  return ::cudacpu::simd::dpx_s16x2(a, b, 0, CUDACPU_DPX_LAMBDA(::cudacpu::simd::max_of(::cudacpu::simd::min_of(a, b), 0)));
}
#undef CUDACPU_DPX_LAMBDA

// The larger or smaller operand, and whether it was the first: a tie counts
// as the first.
inline int __vibmax_s32(int a, int b, bool* pred) {
  *pred = a >= b;
  return a >= b ? a : b;
}
inline unsigned __vibmax_u32(unsigned a, unsigned b, bool* pred) {
  *pred = a >= b;
  return a >= b ? a : b;
}
inline int __vibmin_s32(int a, int b, bool* pred) {
  *pred = a <= b;
  return a <= b ? a : b;
}
inline unsigned __vibmin_u32(unsigned a, unsigned b, bool* pred) {
  *pred = a <= b;
  return a <= b ? a : b;
}
inline unsigned __vibmax_s16x2(unsigned a, unsigned b, bool* pred_hi, bool* pred_lo) {
  using ::cudacpu::simd::signed_lane;
  *pred_hi = signed_lane<16>(a, 1) >= signed_lane<16>(b, 1);
  *pred_lo = signed_lane<16>(a, 0) >= signed_lane<16>(b, 0);
  return __vmaxs2(a, b);
}
inline unsigned __vibmax_u16x2(unsigned a, unsigned b, bool* pred_hi, bool* pred_lo) {
  *pred_hi = (a >> 16) >= (b >> 16);
  *pred_lo = (a & 0xffffu) >= (b & 0xffffu);
  return __vmaxu2(a, b);
}
inline unsigned __vibmin_s16x2(unsigned a, unsigned b, bool* pred_hi, bool* pred_lo) {
  using ::cudacpu::simd::signed_lane;
  *pred_hi = signed_lane<16>(a, 1) <= signed_lane<16>(b, 1);
  *pred_lo = signed_lane<16>(a, 0) <= signed_lane<16>(b, 0);
  return __vmins2(a, b);
}
inline unsigned __vibmin_u16x2(unsigned a, unsigned b, bool* pred_hi, bool* pred_lo) {
  *pred_hi = (a >> 16) <= (b >> 16);
  *pred_lo = (a & 0xffffu) <= (b & 0xffffu);
  return __vminu2(a, b);
}

// Dot products: the four signed or unsigned bytes of a times those of b, or
// the two halfwords of a times the low (_lo) or high (_hi) two bytes of b,
// plus c, in 32-bit arithmetic that wraps.
inline int __dp4a(int a, int b, int c) {
  using namespace ::cudacpu::simd;
  unsigned r = static_cast<unsigned>(c);
  for (int k = 0; k < 4; ++k) {
    r += static_cast<unsigned>(signed_lane<8>(static_cast<unsigned>(a), k) * signed_lane<8>(static_cast<unsigned>(b), k));
  }
  return static_cast<int>(r);
}
inline unsigned __dp4a(unsigned a, unsigned b, unsigned c) {
  using namespace ::cudacpu::simd;
  unsigned r = c;
  for (int k = 0; k < 4; ++k) r += static_cast<unsigned>(unsigned_lane<8>(a, k) * unsigned_lane<8>(b, k));
  return r;
}
namespace cudacpu::simd {
template <int High>
inline int dp2a(int a, int b, int c) {
  unsigned r = static_cast<unsigned>(c);
  for (int k = 0; k < 2; ++k) {
    r += static_cast<unsigned>(signed_lane<16>(static_cast<unsigned>(a), k) *
                               signed_lane<8>(static_cast<unsigned>(b), k + 2 * High));
  }
  return static_cast<int>(r);
}
template <int High>
inline unsigned dp2a(unsigned a, unsigned b, unsigned c) {
  unsigned r = c;
  for (int k = 0; k < 2; ++k) {
    r += static_cast<unsigned>(unsigned_lane<16>(a, k)) * static_cast<unsigned>(unsigned_lane<8>(b, k + 2 * High));
  }
  return r;
}
}  // namespace cudacpu::simd
inline int __dp2a_lo(int a, int b, int c) { return ::cudacpu::simd::dp2a<0>(a, b, c); }
inline unsigned __dp2a_lo(unsigned a, unsigned b, unsigned c) { return ::cudacpu::simd::dp2a<0>(a, b, c); }
inline int __dp2a_hi(int a, int b, int c) { return ::cudacpu::simd::dp2a<1>(a, b, c); }
inline unsigned __dp2a_hi(unsigned a, unsigned b, unsigned c) { return ::cudacpu::simd::dp2a<1>(a, b, c); }

// The position of the offset-th set bit of mask counted from bit base
// upwards (offset > 0) or downwards (offset < 0), base itself included;
// with offset 0, base if that bit is set. 0xffffffff where there is none.
inline unsigned __fns(unsigned mask, unsigned base, int offset) {
  if (offset == 0) return base < 32 && ((mask >> base) & 1u) ? base : 0xffffffffu;
  int wanted = offset > 0 ? offset : -offset;
  unsigned found = 0xffffffffu;
  for (int i = 0; i < 32; ++i) {
    const long long pos = offset > 0 ? static_cast<long long>(base) + i : static_cast<long long>(base) - i;
    const bool set = pos >= 0 && pos < 32 && ((mask >> (pos & 31)) & 1u);
    wanted -= set;
    if (set && wanted == 0) found = static_cast<unsigned>(pos);
  }
  return found;
}
