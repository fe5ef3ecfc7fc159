// What cuda_fp16.h and cuda_bf16.h compute on the host: every half and
// bfloat16 value widened and converted to the integers, floats and doubles
// (the ties and their neighbours among them) and integers rounded into
// both formats in each mode the host side offers, and the arithmetic and
// comparisons on pairs. Built against the backend and against the CUDA
// toolkit's own headers, the two programs must print the same lines: one a
// function and a block of 4096 inputs, with a hash of the results.
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sweeps 16-bit floating-point functions over fixed input tables and folds the raw bits of the
// results into hashes. Each check hands print a function from an index to a 64-bit word; print
// calls it for ascending indices and starts a new hash for each block. main builds the tables in
// order of need: floats from the widened halves, doubles from floats, then integers, then the
// partners for two-operand functions. Inputs come from loops or a generator with a fixed seed, so
// two builds see the same ones. Comparing bits instead of values keeps -0 apart from +0 and one
// NaN pattern from another.
struct Hash {
  // The start value only has to be the same in both programs; a new Hash per block brings every
  // block back to it.
  std::uint64_t h = 1469598103934665603ull;
  // Takes the bytes lowest first by shifting, so the host's byte order has no influence. All eight
  // go in, zeros included, and each step multiplies, so the hash depends on the order of the
  // results as well as on their values.
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
  }
};

// name, then a hash per block of 4096 inputs.
template <typename F>
void print(const char* name, std::size_t count, F result) {
  // A count of 65536 gives 16 lines, numbered 0 to 15. A count that is no multiple of 4096 ends in
  // a shorter block, and a count of zero prints nothing.
  for (std::size_t start = 0; start < count; start += 4096) {
    // Starting afresh confines a difference to its own line: a mismatch in block 3 lies among
    // inputs 12288 to 16383.
    Hash hash;
    for (std::size_t i = start; i < count && i < start + 4096; ++i) hash.add(result(i));
    // The cast makes the argument fit %llx where uint64_t is unsigned long; the zero padding keeps
    // the hashes at one width.
    std::printf("%s %zu %016llx\n", name, start / 4096, static_cast<unsigned long long>(hash.h));
  }
}

// memcpy reads the representation without breaking the aliasing rules, and the bits of a NaN can
// be compared where the value itself never equals anything.
std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// The inverse of float_bits, used to make floats from computed bit patterns.
float bits_float(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// The same for doubles, whose neighbours are later reached by adding to or subtracting from these
// bits.
std::uint64_t double_bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// The index is the bit pattern, not a number to convert: h(0x3c00) is 1.0. The cast keeps the low
// 16 bits, so indices from 65536 up would wrap.
__half h(std::size_t i) { return __ushort_as_half(static_cast<unsigned short>(i)); }
// As h, for the other format, where 1.0 is the pattern 0x3f80.
__nv_bfloat16 b(std::size_t i) { return __ushort_as_bfloat16(static_cast<unsigned short>(i)); }

// A linear congruential step modulo 2^64. The top 31 bits are returned because the low bits of
// such a generator repeat after short periods.
std::uint64_t next(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

}  // namespace

int main() {
  // The number of 16-bit patterns, so a sweep up to it covers zeros, subnormals, infinities and
  // NaNs too.
  const std::size_t all = 65536;
  // Every value of each format, widened and converted to the integers.
  print("__half2float", all, [](std::size_t i) { return float_bits(__half2float(h(i))); });
  print("__bfloat162float", all, [](std::size_t i) { return float_bits(__bfloat162float(b(i))); });
// N is pasted into the function's name and V makes its argument from the index. Signed results are
// sign-extended by the cast, so -1 becomes 64 one bits. NaNs and values outside the target's range
// are among the inputs, so what the functions make of those is compared as well.
#define TO_INTEGERS(N, V)                                                                              \
  print(#N "2int_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2int_rz(V(i))); });    \
  print(#N "2uint_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2uint_rz(V(i))); });  \
  print(#N "2short_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2short_rz(V(i))); }); \
  print(#N "2ushort_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2ushort_rz(V(i))); }); \
  print(#N "2ll_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2ll_rz(V(i))); });      \
  print(#N "2ull_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2ull_rz(V(i))); });    \
  print(#N "2char_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2char_rz(V(i))); });  \
  print(#N "2uchar_rz", all, [](std::size_t i) { return static_cast<std::uint64_t>(N##2uchar_rz(V(i))); });
  TO_INTEGERS(__half, h)
  TO_INTEGERS(__bfloat16, b)

  // Floats: each value of a format, the midpoints above it and their
  // neighbours, and a spread of all floats.
  std::vector<float> floats;
  // Adding to the bits of a float moves it away from zero for either sign, so negative inputs are
  // covered by the same offsets.
  for (std::size_t i = 0; i < all; ++i) {
    const std::uint32_t widened = float_bits(__half2float(h(i)));
    // A float has 13 more fraction bits than a half, so adjacent normal halves are 0x2000 apart
    // and their midpoint is at 0x1000. For 1.0, 0x3f801000 is a tie that goes to the even 0x3c00,
    // while 0x3f801001 must round to 0x3c01.
    for (std::uint32_t u : {widened, widened + 0xfff, widened + 0x1000, widened + 0x1001}) floats.push_back(bits_float(u));
    // A bfloat16 is the upper half of a float, so its midpoints have 0x8000 below it: 0x3f808000
    // ties down to the even 0x3f80, 0x3f818000 ties up to 0x3f82.
    const std::uint32_t top = static_cast<std::uint32_t>(i) << 16;
    for (std::uint32_t u : {top + 0x7fff, top + 0x8000, top + 0x8001}) floats.push_back(bits_float(u));
  }
  // The counter needs 64 bits, as a 32-bit one would wrap before reaching 2^32. The step falls 15
  // short of 65536, so the low bits change from one sample to the next; 65552 floats are added.
  for (std::uint64_t u = 0; u < (std::uint64_t{1} << 32); u += 65521) floats.push_back(bits_float(static_cast<std::uint32_t>(u)));
  // Below half's least subnormal, in every mode.
  for (std::uint32_t u = 0x32000000; u < 0x34000000; u += 0x1000) floats.push_back(bits_float(u));
// Captures floats by reference and takes its size at the point of use, so the table must be
// complete before the first use.
#define FROM_FLOAT(F) print(#F, floats.size(), [&](std::size_t i) { return static_cast<std::uint64_t>(__half_as_ushort(F(floats[i]))); });
#define FROM_FLOAT_B(F) print(#F, floats.size(), [&](std::size_t i) { return static_cast<std::uint64_t>(__bfloat16_as_ushort(F(floats[i]))); });
  // The modes part on the same input: 0x3f801000, just above 1.0, gives 0x3c00 with rn, rz and rd
  // but 0x3c01 with ru. For its negative, rd is the one that moves away from zero.
  FROM_FLOAT(__float2half_rn) FROM_FLOAT(__float2half_rz) FROM_FLOAT(__float2half_rd) FROM_FLOAT(__float2half_ru)
  FROM_FLOAT(__float2half)
  FROM_FLOAT_B(__float2bfloat16_rn) FROM_FLOAT_B(__float2bfloat16_rz) FROM_FLOAT_B(__float2bfloat16_rd)
  FROM_FLOAT_B(__float2bfloat16_ru) FROM_FLOAT_B(__float2bfloat16)

  // Doubles near each midpoint, where rounding through a float would tie.
  std::vector<double> doubles;
  for (float f : floats) {
    const std::uint64_t u = double_bits(static_cast<double>(f));
    // A double has 29 more fraction bits than a float, so 2^28 is half a float's step. Take the
    // midpoint 0x3f801000 plus one double bit: it must round to 0x3c01, but going through a float
    // drops that bit, leaves a tie and gives 0x3c00. For +0, u - 1 wraps to all ones, a NaN
    // pattern.
    for (std::uint64_t d : {u, u + 1, u - 1, u + (std::uint64_t{1} << 28)}) {
      double x;
      std::memcpy(&x, &d, 8);
      doubles.push_back(x);
    }
  }
  print("__double2half", doubles.size(),
        [&](std::size_t i) { return static_cast<std::uint64_t>(__half_as_ushort(__double2half(doubles[i]))); });
  print("__double2bfloat16", doubles.size(),
        [&](std::size_t i) { return static_cast<std::uint64_t>(__bfloat16_as_ushort(__double2bfloat16(doubles[i]))); });

  // Integers: every one near the formats' ranges, the powers of two and the
  // midpoints about them.
  std::vector<long long> integers;
  // Reaches past 65504, the largest finite half, and past 65535, so rounding at the top and
  // overflow are met with both signs.
  for (long long v = -70000; v <= 70000; ++v) integers.push_back(v);
  // Stops at 2^62, the highest power of two a long long holds; shifting to 2^63 would overflow.
  for (int k = 0; k < 63; ++k) {
    for (long long d = -3; d <= 3; ++d) {
      integers.push_back((1ll << k) + d);
      integers.push_back(-(1ll << k) + d);
      integers.push_back((1ll << k) + (1ll << k) / 256 * 3 / 2 + d);  // a bfloat16 midpoint and around
      integers.push_back((1ll << k) + (1ll << k) / 2048 * 3 / 2 + d);  // a half midpoint and around
    }
  }
  // The powers above end near 2^62, so the ends of the range are added by hand.
  integers.push_back(INT64_MAX);
  // Its magnitude, 2^63, has no positive long long, which matters to a conversion that negates
  // first.
  integers.push_back(INT64_MIN);
// The cast to TYPE wraps to the narrower width, so each type gets the whole list: 70000 reaches
// short as 4464, and -1 reaches unsigned as 4294967295.
#define FROM_INTEGER(F, TYPE, AS)                                                                                 \
  print(#F, integers.size(), [&](std::size_t i) { return static_cast<std::uint64_t>(AS(F(static_cast<TYPE>(integers[i])))); });
#define FROM_INTEGER_MODES(N, TYPE)                                                                               \
  FROM_INTEGER(__##N##2half_rn, TYPE, __half_as_ushort) FROM_INTEGER(__##N##2half_rz, TYPE, __half_as_ushort)     \
  FROM_INTEGER(__##N##2half_rd, TYPE, __half_as_ushort) FROM_INTEGER(__##N##2half_ru, TYPE, __half_as_ushort)     \
  FROM_INTEGER(__##N##2bfloat16_rn, TYPE, __bfloat16_as_ushort)
  // Six source types with five functions each, thirty sweeps of the list in all.
  FROM_INTEGER_MODES(int, int) FROM_INTEGER_MODES(uint, unsigned) FROM_INTEGER_MODES(short, short)
  FROM_INTEGER_MODES(ushort, unsigned short) FROM_INTEGER_MODES(ll, long long)
  FROM_INTEGER_MODES(ull, unsigned long long)

  // Pairs: each value with partners drawn at random, of the same format.
  const std::size_t pairs = all * 4;
  std::vector<unsigned short> partner(pairs);
  // A fixed seed, so that both programs draw the same partners.
  std::uint64_t state = 12345;
  for (auto& p : partner) p = static_cast<unsigned short>(next(state));
  // Some partners of each value are its neighbours and its own negation,
  // where rounding and the comparisons are closest.
  for (std::size_t i = 0; i < all; ++i) {
    // The next bit pattern, wrapping from 65535 to 0. Slots 0 and 3 of each group of four keep
    // their random partners.
    partner[4 * i + 1] = static_cast<unsigned short>(i + 1);
    // Flips the sign bit alone: 0x3c00 meets 0xbc00, whose sum is zero.
    partner[4 * i + 2] = static_cast<unsigned short>(i ^ 0x8000);
  }
// Dividing the index by 4 gives each value four partners in a row. The label includes V because
// the functions are overloaded, and "__hadd h" and "__hadd b" would otherwise print alike.
#define ON_PAIRS(F, V, AS)                                                                                        \
  print(#F " " #V, pairs, [&](std::size_t i) { return static_cast<std::uint64_t>(AS(F(V(i / 4), V(partner[i])))); });
#define BITS_H(x) __half_as_ushort(x)
#define BITS_B(x) __bfloat16_as_ushort(x)
// Comparisons yield a truth value with no bits to extract, but ON_PAIRS needs something to apply
// as AS. Passed without parentheses, the name expands only once ON_PAIRS has put it before one.
#define SAME(x) (x)
// The comparisons ending in u are true when an operand is NaN, unlike the ordered ones; __hmin and
// __hmin_nan likewise differ only in how they treat NaN. The random partners and the full sweep of
// left operands bring such inputs in.
#define ARITHMETIC(V, AS)                                                                                          \
  ON_PAIRS(__hadd, V, AS) ON_PAIRS(__hsub, V, AS) ON_PAIRS(__hmul, V, AS) ON_PAIRS(__hdiv, V, AS)                  \
  ON_PAIRS(__hadd_rn, V, AS) ON_PAIRS(__hsub_rn, V, AS) ON_PAIRS(__hmul_rn, V, AS)                                  \
  ON_PAIRS(__hadd_sat, V, AS) ON_PAIRS(__hsub_sat, V, AS) ON_PAIRS(__hmul_sat, V, AS)                               \
  ON_PAIRS(__hmin, V, AS) ON_PAIRS(__hmax, V, AS) ON_PAIRS(__hmin_nan, V, AS) ON_PAIRS(__hmax_nan, V, AS)           \
  ON_PAIRS(__heq, V, SAME) ON_PAIRS(__hne, V, SAME) ON_PAIRS(__hlt, V, SAME) ON_PAIRS(__hle, V, SAME)               \
  ON_PAIRS(__hgt, V, SAME) ON_PAIRS(__hge, V, SAME) ON_PAIRS(__hequ, V, SAME) ON_PAIRS(__hneu, V, SAME)             \
  ON_PAIRS(__hltu, V, SAME) ON_PAIRS(__hleu, V, SAME) ON_PAIRS(__hgtu, V, SAME) ON_PAIRS(__hgeu, V, SAME)
  ARITHMETIC(h, BITS_H)
  ARITHMETIC(b, BITS_B)
#define ON_ONE(F, V, AS) print(#F " " #V, all, [&](std::size_t i) { return static_cast<std::uint64_t>(AS(F(V(i))));});
  ON_ONE(__hneg, h, BITS_H) ON_ONE(__habs, h, BITS_H) ON_ONE(__hisnan, h, SAME) ON_ONE(__hisinf, h, SAME)
  ON_ONE(__hneg, b, BITS_B) ON_ONE(__habs, b, BITS_B) ON_ONE(__hisnan, b, SAME) ON_ONE(__hisinf, b, SAME)

  // The pair's forms, lane by lane, and what moves values between a pair
  // and its halves.
  const auto h2 = [&](std::size_t i) { return __halves2half2(h(i / 4), h(partner[i])); };
  const auto b2 = [&](std::size_t i) { return __halves2bfloat162(b(i / 4), b(partner[i])); };
  // The x lane lands in bits 16 to 31 and y below it, so (1.0, 2.0) packs to 0x3c004000. Widening
  // before the shift keeps the top bit out of int's sign.
  const auto bits2 = [](__half2 p) { return (std::uint64_t{__half_as_ushort(p.x)} << 16) | __half_as_ushort(p.y); };
  const auto bitsb2 = [](__nv_bfloat162 p) {
    return (std::uint64_t{__bfloat16_as_ushort(p.x)} << 16) | __bfloat16_as_ushort(p.y);
  };
  // Swapping the second operand's lanes computes a with p in one lane and p with a in the other,
  // so both operand orders are checked at once.
  print("__hadd2", pairs, [&](std::size_t i) { return bits2(__hadd2(h2(i), __lowhigh2highlow(h2(i)))); });
  print("__hmul2", pairs, [&](std::size_t i) { return bits2(__hmul2(h2(i), __lowhigh2highlow(h2(i)))); });
  // Division is not commutative, so the lanes hold a / p and p / a, and exchanged lanes would
  // show.
  print("__h2div", pairs, [&](std::size_t i) { return bits2(__h2div(h2(i), __lowhigh2highlow(h2(i)))); });
  print("__hmax2", pairs, [&](std::size_t i) { return bits2(__hmax2(h2(i), __lowhigh2highlow(h2(i)))); });
  // The second operand has the x lane twice, so x is compared with itself, which fails only for
  // NaN, and y with x.
  print("__heq2", pairs, [&](std::size_t i) { return bits2(__heq2(h2(i), __low2half2(h2(i)))); });
  print("__hlt2", pairs, [&](std::size_t i) { return bits2(__hlt2(h2(i), __high2half2(h2(i)))); });
  // The pairs' comparisons of both kinds, as pairs and as masks.
  print("pair comparisons", pairs, [&](std::size_t i) {
    // The x lanes are shared and the y lanes usually differ, so a result can hold in one lane
    // alone. The remainder brings the last index back to partner 0.
    const __half2 a = h2(i), c = __halves2half2(a.x, h(partner[(i + 1) % pairs]));
    // The shifts keep equal results from cancelling: two comparisons that both give 1.0 in a lane
    // would xor to zero if they lay on the same bits.
    const std::uint64_t as_pairs = bits2(__hequ2(a, c)) ^ (bits2(__hneu2(a, c)) << 3) ^ (bits2(__hltu2(a, c)) << 6) ^
                                   (bits2(__hleu2(a, c)) << 9) ^ (bits2(__hgtu2(a, c)) << 12) ^
                                   (bits2(__hgeu2(a, c)) << 15) ^ (bits2(__hne2(a, c)) << 18);
    // Each mask fills 32 bits, so it is widened before shifting; otherwise a shift by 11 would
    // push the upper lane's bits out.
    const std::uint64_t masks = std::uint64_t{__heq2_mask(a, c)} ^ (std::uint64_t{__hne2_mask(a, c)} << 1) ^
                                (std::uint64_t{__hlt2_mask(a, c)} << 2) ^ (std::uint64_t{__hle2_mask(a, c)} << 3) ^
                                (std::uint64_t{__hgt2_mask(a, c)} << 4) ^ (std::uint64_t{__hge2_mask(a, c)} << 5) ^
                                (std::uint64_t{__hequ2_mask(a, c)} << 6) ^ (std::uint64_t{__hneu2_mask(a, c)} << 7) ^
                                (std::uint64_t{__hltu2_mask(a, c)} << 8) ^ (std::uint64_t{__hleu2_mask(a, c)} << 9) ^
                                (std::uint64_t{__hgtu2_mask(a, c)} << 10) ^ (std::uint64_t{__hgeu2_mask(a, c)} << 11);
    return (as_pairs << 32) ^ masks ^ (std::uint64_t{__hlt2_mask(a, c)} << 32);
  });
  print("pair comparisons b", pairs, [&](std::size_t i) {
    const __nv_bfloat162 a = b2(i), c = __halves2bfloat162(a.x, b(partner[(i + 1) % pairs]));
    return (bitsb2(__hltu2(a, c)) << 32) ^ std::uint64_t{__hgeu2_mask(a, c)} ^ (std::uint64_t{__hne2_mask(a, c)} << 1);
  });
  // True only if both lanes hold. The y lane compares p with itself, so the answer is a >= p with
  // NaN excluded.
  print("__hbge2", pairs, [&](std::size_t i) { return std::uint64_t{__hbge2(h2(i), __high2half2(h2(i)))}; });
  print("__hmul2 b", pairs, [&](std::size_t i) { return bitsb2(__hmul2(b2(i), __lowhigh2highlow(b2(i)))); });
  print("__hsub2 b", pairs, [&](std::size_t i) { return bitsb2(__hsub2(b2(i), __lowhigh2highlow(b2(i)))); });
  // With the lanes swapped this asks a <= p and p <= a together, true only for equal values, such
  // as +0 and its partner -0.
  print("__hble2 b", pairs, [&](std::size_t i) { return std::uint64_t{__hble2(b2(i), __lowhigh2highlow(b2(i)))}; });
  // One input fewer than the table has, because each call also reads floats[i + 1].
  print("__floats2half2_rn", floats.size() - 1, [&](std::size_t i) { return bits2(__floats2half2_rn(floats[i], floats[i + 1])); });
  print("__float2half2_rn", floats.size(), [&](std::size_t i) { return bits2(__float2half2_rn(floats[i])); });
  print("__floats2bfloat162_rn", floats.size() - 1,
        [&](std::size_t i) { return bitsb2(__floats2bfloat162_rn(floats[i], floats[i + 1])); });
  print("__low2float __high2float", pairs, [&](std::size_t i) {
    return (std::uint64_t{float_bits(__low2float(h2(i)))} << 32) | float_bits(__high2float(h2(i)));
  });
  print("__lows2half2 __highs2half2", pairs, [&](std::size_t i) {
    // The lows of a pair and of its swapped copy rebuild the original pair. The highs come from
    // two successive indices, with the last one wrapping to 0.
    return (bits2(__lows2half2(h2(i), __lowhigh2highlow(h2(i)))) << 32) | bits2(__highs2half2(h2(i), h2(i + 1 < pairs ? i + 1 : 0)));
  });
  print("__low2half __high2half", pairs,
        [&](std::size_t i) { return (std::uint64_t{__half_as_ushort(__low2half(h2(i)))} << 16) | __half_as_ushort(__high2half(h2(i))); });

  // The operators and the types' own conversions, as host code uses them.
  print("operators", pairs, [&](std::size_t i) {
    const __half a = h(i / 4), c = h(partner[i]);
    __half r = a;
    r += c;
    r *= a;
    __half s = c;
    s -= a;
    s /= c;
    __half t = a;
    // The postfix form must return the old value, so before equals a. t need not come back to a:
    // 2048 + 1 ties back to 2048, and the decrement leaves 2047.
    const __half before = t++;
    --t;
    // The fields overlap and are joined by xor, so a changed hash tells that some operator differs
    // but not which one.
    return (std::uint64_t{__half_as_ushort(a + c)} << 48) ^ (std::uint64_t{__half_as_ushort(a - c)} << 40) ^
           (std::uint64_t{__half_as_ushort(a * c)} << 32) ^ (std::uint64_t{__half_as_ushort(a / c)} << 24) ^
           (std::uint64_t{__half_as_ushort(-a)} << 16) ^ (std::uint64_t{__half_as_ushort(r)} << 8) ^
           __half_as_ushort(s) ^ (std::uint64_t{__half_as_ushort(before)} << 20) ^
           (std::uint64_t{__half_as_ushort(t)} << 4) ^ (std::uint64_t{a == c} << 60) ^ (std::uint64_t{a != c} << 61) ^
           (std::uint64_t{a < c} << 62) ^ (std::uint64_t{a <= c} << 63) ^ (std::uint64_t{a > c} << 59) ^
           (std::uint64_t{a >= c} << 58);
  });
  print("operators b", pairs, [&](std::size_t i) {
    const __nv_bfloat16 a = b(i / 4), c = b(partner[i]);
    __nv_bfloat16 r = a;
    r -= c;
    r /= a;
    return (std::uint64_t{__bfloat16_as_ushort(a + c)} << 48) ^ (std::uint64_t{__bfloat16_as_ushort(a * c)} << 32) ^
           (std::uint64_t{__bfloat16_as_ushort(r)} << 16) ^ (std::uint64_t{a < c} << 1) ^ (std::uint64_t{a != c});
  });
  print("operators on pairs", pairs, [&](std::size_t i) {
    // The same low halves, so that a comparison of both lanes and one of
    // either differ.
    const __half2 a = h2(i), c = __halves2half2(a.x, h(partner[(i + 1) % pairs]));
    __half2 r = a;
    r *= c;
    // r is now a * c - a, with the product rounded to half before the subtraction.
    r -= a;
    return (bits2(a + c) << 32) ^ (bits2(a / c) << 16) ^ bits2(r) ^ (std::uint64_t{a == c} << 62) ^
           (std::uint64_t{a < c} << 63);
  });
  print("constructions", floats.size(), [&](std::size_t i) {
    const float f = floats[i];
    // The factor 3.0 makes the product a double, and it is exact there, so the constructor
    // performs the only rounding.
    const __half from_float = f, from_double = static_cast<double>(f) * 3.0;
    // The float table is longer than the integer table, so the remainder goes through all the
    // integers and starts over.
    const __half from_int = static_cast<int>(integers[i % integers.size()]);
    // The same integer seen as unsigned: -1 becomes 2^64 - 1, far beyond the range of a half.
    const __half from_ull = static_cast<unsigned long long>(integers[i % integers.size()]);
    const __nv_bfloat16 bf_from_float = f, bf_from_ll = integers[i % integers.size()];
    __half assigned;
    // Assigning to an existing object goes through the assignment from float, not through a
    // converting constructor as above.
    assigned = f * 0.5f;
    // The implicit conversion back to float; its bits show what the rounding into from_float kept.
    const float back = from_float;
    return (std::uint64_t{__half_as_ushort(from_float)} << 48) ^ (std::uint64_t{__half_as_ushort(from_double)} << 32) ^
           (std::uint64_t{__half_as_ushort(from_int)} << 16) ^ __half_as_ushort(from_ull) ^
           (std::uint64_t{__bfloat16_as_ushort(bf_from_float)} << 40) ^
           (std::uint64_t{__bfloat16_as_ushort(bf_from_ll)} << 24) ^ (std::uint64_t{__half_as_ushort(assigned)} << 8) ^
           (std::uint64_t{float_bits(back)} << 20);
  });
  return 0;
}
