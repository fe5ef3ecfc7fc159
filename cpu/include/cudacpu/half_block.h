// The block functions of a 16-bit float and of its pair: the shuffles,
// which the warp moves as the 4-byte operands it shuffles, and atomicAdd, a
// compare and exchange on the value's own bits (block_functions.h); and
// what the runtime's vector types and cache hints add to each: the pair
// from and to float2, and the hinted loads and stores (load_functions.h).
#pragma once

#include <cstdint>

#include "cudacpu/block_functions.h"
#include "cudacpu/load_functions.h"
#include "cudacpu_math/half_ops.h"

// clang-format off
#define CUDACPU_HALF_SITE const char *file = __builtin_FILE(), unsigned line = __builtin_LINE()
// Defines NAME for T through NAME's unsigned overload, which must already be declared. The cast to
// unsigned selects that overload; passing var itself would make the function call itself. Only the
// low 16 bits carry the value, so a half 1.0, bits 0x3C00, travels as 0x00003C00 and is narrowed
// back. The file and line defaults are evaluated where the kernel calls, and passing them on keeps
// that position instead of this wrapper's.
#define CUDACPU_HALF_SHUFFLE(T, NAME, LANE_TYPE)                                                            \
  inline T NAME(unsigned mask, T var, LANE_TYPE lane, int width = warpSize, CUDACPU_HALF_SITE) {               \
    const unsigned bits = NAME(mask, static_cast<unsigned>(var.__x), lane, width, file, line);                 \
    return ::cudacpu::half_ops::of_bits<T>(static_cast<std::uint16_t>(bits));                                 \
  }
// A pair already fills the 4-byte operand, so it goes to shfl whole and both halves come from the
// same lane. OP tells shfl the kind of shuffle, and the cast gives it an int lane for the unsigned
// distances of up and down too.
#define CUDACPU_HALF_PAIR_SHUFFLE(T2, NAME, OP, LANE_TYPE)                                                      \
  inline T2 NAME(unsigned mask, T2 var, LANE_TYPE lane, int width = warpSize, CUDACPU_HALF_SITE) {             \
    return ::cudacpu::block_functions::shfl(OP, mask, var, static_cast<int>(lane), width, file, line);         \
  }
// To be expanded once for each type and its pair, at a point where their __hadd and __hadd2 are
// declared: the generated functions are not templates, so names are looked up there. The empty
// last argument yields plain atomicAdd.
#define CUDACPU_HALF_BLOCK_FUNCTIONS(T, T2)                                                                      \
  CUDACPU_HALF_SHUFFLE(T, __shfl_sync, int)                                                                    \
  CUDACPU_HALF_SHUFFLE(T, __shfl_up_sync, unsigned)                                                            \
  CUDACPU_HALF_SHUFFLE(T, __shfl_down_sync, unsigned)                                                          \
  CUDACPU_HALF_SHUFFLE(T, __shfl_xor_sync, int)                                                                \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_sync, CUDACPU_SHFL_IDX, int)                                            \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_up_sync, CUDACPU_SHFL_UP, unsigned)                                     \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_down_sync, CUDACPU_SHFL_DOWN, unsigned)                                 \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_xor_sync, CUDACPU_SHFL_XOR, int)                                        \
  CUDACPU_HALF_ATOMICS(T, T2, )                                                                                \
  CUDACPU_HALF_ATOMICS(T, T2, _block)                                                                          \
  CUDACPU_HALF_ATOMICS(T, T2, _system)
// The exchange is as wide as the operand: 16 bits leave a neighbouring value alone, and 32 bits
// update both halves of a pair at once, so adding (3, 4) to (1, 2) gives (4, 6) in one step. The
// lambda can run again when another thread changes the value first, so it must stay free of side
// effects. The suffixed forms share this body.
#define CUDACPU_HALF_ATOMICS(T, T2, SUFFIX)                                                                     \
  inline T atomicAdd##SUFFIX(T* a, T v) {                                                                      \
    return ::cudacpu::block_functions::exchange_loop<T, std::uint16_t>(a, [v](T x) { return __hadd(x, v); });  \
  }                                                                                                           \
  inline T2 atomicAdd##SUFFIX(T2* a, T2 v) {                                                                   \
    return ::cudacpu::block_functions::exchange_loop<T2, std::uint32_t>(a, [v](T2 x) { return __hadd2(x, v); }); \
  }
// N is pasted into the names, so it must be a bare word: half gives __half22float2 and
// __float22half2_rn. The low half maps to x and the high half to y. Widening is exact, but the way
// back rounds to nearest, so 0.1f stored as a half reads back as about 0.09998.
#define CUDACPU_HALF_VECTORS(T, T2, N)                                                                          \
  inline float2 __##N##22float2(T2 a) { return make_float2(__low2float(a), __high2float(a)); }                \
  inline T2 __float22##N##2_rn(float2 a) { return __floats2##N##2_rn(a.x, a.y); }                             \
  CUDACPU_CACHE_HINTS(T)                                                                                       \
  CUDACPU_CACHE_HINTS(T2)
// clang-format on
