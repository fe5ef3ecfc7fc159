// The integer PTX instructions that the toolkit's SIMD intrinsics compile
// to, as the PTX ISA states them, for the C that
// tests/oracle/lower_intrinsics.py makes of nvcc's PTX. Each is written
// from the instruction's description, one lane or one bit at a time, and
// not as the CPU backend computes the intrinsic.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// Byte i of the result is byte (s >> 4i) & 7 of b:a, or with bit 3 of that
// nibble set, the sign of that byte in all eight bits.
static inline uint32_t ptx_prmt(uint32_t a, uint32_t b, uint32_t s) {
  const uint64_t bytes = ((uint64_t)b << 32) | a;
  uint32_t d = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t nibble = (s >> (4 * i)) & 0xf;
    uint32_t byte = (uint32_t)(bytes >> (8 * (nibble & 7))) & 0xff;
    if (nibble & 8) byte = (byte & 0x80) ? 0xff : 0;
    d |= byte << (8 * i);
  }
  return d;
}

// Each bit of the result is bit (a << 2 | b << 1 | c) of the table.
static inline uint32_t ptx_lop3(uint32_t a, uint32_t b, uint32_t c, uint32_t table) {
  uint32_t d = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const unsigned index = (((a >> bit) & 1) << 2) | (((b >> bit) & 1) << 1) | ((c >> bit) & 1);
    d |= ((table >> index) & 1u) << bit;
  }
  return d;
}

// The funnel shift of b:a, left (the high word) or right (the low word), by
// n clamped to 32 or taken modulo 32.
static inline uint32_t ptx_shf(uint32_t a, uint32_t b, uint32_t n, int left, int clamp) {
  const uint32_t shift = clamp ? (n > 32 ? 32 : n) : (n & 31);
  const uint64_t pair = ((uint64_t)b << 32) | a;
  if (left) return shift == 0 ? b : (uint32_t)(shift == 32 ? a : (pair << shift) >> 32);
  return shift == 32 ? b : (uint32_t)(pair >> shift);
}

// Lane k of x, of 32 / lanes bits, sign-extended or not.
static inline int64_t ptx_lane(uint32_t x, int lanes, int k, int is_signed) {
  const int bits = 32 / lanes;
  const uint32_t v = (x >> (bits * k)) & ((1u << bits) - 1);
  if (is_signed && (v >> (bits - 1))) return (int64_t)v - ((int64_t)1 << bits);
  return v;
}

// vabsdiff2 and vabsdiff4: each lane's |a - b|; with .add their sum plus c,
// without it the lanes themselves (the default mask: all of them).
static inline uint32_t ptx_vabsdiff(uint32_t a, uint32_t b, uint32_t c, int lanes, int is_signed, int add) {
  const int bits = 32 / lanes;
  int64_t sum = c;
  uint32_t d = 0;
  for (int k = 0; k < lanes; ++k) {
    int64_t diff = ptx_lane(a, lanes, k, is_signed) - ptx_lane(b, lanes, k, is_signed);
    if (diff < 0) diff = -diff;
    sum += diff;
    d |= ((uint32_t)diff & ((1u << bits) - 1)) << (bits * k);
  }
  return add ? (uint32_t)sum : d;
}

// dp4a: c plus the products of the four bytes of a and b; dp2a: of the two
// halfwords of a and bytes 0 and 1 (.lo) or 2 and 3 (.hi) of b. Wraps.
static inline uint32_t ptx_dp4a(uint32_t a, uint32_t b, uint32_t c, int a_signed, int b_signed) {
  int64_t sum = c;
  for (int k = 0; k < 4; ++k) sum += ptx_lane(a, 4, k, a_signed) * ptx_lane(b, 4, k, b_signed);
  return (uint32_t)sum;
}
static inline uint32_t ptx_dp2a(uint32_t a, uint32_t b, uint32_t c, int hi, int a_signed, int b_signed) {
  int64_t sum = c;
  for (int k = 0; k < 2; ++k) sum += ptx_lane(a, 2, k, a_signed) * ptx_lane(b, 4, k + 2 * hi, b_signed);
  return (uint32_t)sum;
}

// fns: the offset-th set bit of mask from base upwards (offset > 0) or
// downwards (offset < 0), base itself counted; offset 0 asks whether bit
// base is set. Here by dropping the nearer set bits one at a time.
static inline uint32_t ptx_fns(uint32_t mask, uint32_t base, int32_t offset) {
  if (base > 31) return 0xffffffffu;
  if (offset == 0) return (mask >> base) & 1 ? base : 0xffffffffu;
  if (offset > 0) {
    uint32_t m = mask & (0xffffffffu << base);
    for (int32_t n = 1; n < offset && m; ++n) m &= m - 1;
    return m ? (uint32_t)__builtin_ctz(m) : 0xffffffffu;
  }
  uint32_t m = mask & (base == 31 ? 0xffffffffu : ((2u << base) - 1));
  for (int32_t n = -1; n > offset && m; --n) m &= ~(0x80000000u >> __builtin_clz(m));
  return m ? 31u - (uint32_t)__builtin_clz(m) : 0xffffffffu;
}

// bfi: b with the len bits from bit pos on replaced by a's lowest; pos and
// len count only their low eight bits, and a field past bit 31 is cut there.
static inline uint32_t ptx_bfi(uint32_t a, uint32_t b, uint32_t pos, uint32_t len) {
  pos &= 0xff;
  len &= 0xff;
  uint32_t f = b;
  for (uint32_t i = 0; i < len && pos + i < 32; ++i) {
    const uint32_t bit = 1u << (pos + i);
    f = (f & ~bit) | (((a >> i) & 1u) << (pos + i));
  }
  return f;
}
