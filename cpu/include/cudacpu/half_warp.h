// The shuffles of a 16-bit float and of its pair, which the warp moves as
// the 4-byte operands it shuffles (block_functions.h).
#pragma once

#include <cstdint>

#include "cudacpu/block_functions.h"
#include "cudacpu_math/half_ops.h"

// clang-format off
#define CUDACPU_HALF_SITE const char *file = __builtin_FILE(), unsigned line = __builtin_LINE()
// The bits travel as an unsigned integer, not as a converted number, so NaN payloads and the sign
// of zero survive the trip. NAME inside the body is the overload for unsigned, which
// block_functions.h has to supply before the macro is expanded.
#define CUDACPU_HALF_SHUFFLE(T, NAME, OP, LANE_TYPE)                                                            \
  inline T NAME(unsigned mask, T var, LANE_TYPE lane, int width = warpSize, CUDACPU_HALF_SITE) {               \
    const unsigned bits = NAME(mask, static_cast<unsigned>(var.__x), lane, width, file, line);                 \
    return ::cudacpu::half_ops::of_bits<T>(static_cast<std::uint16_t>(bits));                                 \
  }
// Calls shfl directly with the pair as its operand, so no packing or unpacking is needed. The
// caller's file and line go along as in the single-value form.
#define CUDACPU_HALF_PAIR_SHUFFLE(T2, NAME, OP, LANE_TYPE)                                                      \
  inline T2 NAME(unsigned mask, T2 var, LANE_TYPE lane, int width = warpSize, CUDACPU_HALF_SITE) {             \
    return ::cudacpu::block_functions::shfl(OP, mask, var, static_cast<int>(lane), width, file, line);         \
  }
// Gives T and T2 the same four shuffles. The lane is an int where it names a lane or an xor mask,
// and unsigned where it is a distance up or down. With __shfl_xor_sync and lane 1, for example,
// lane 5 reads from lane 4 and lane 4 from lane 5.
#define CUDACPU_HALF_WARP_FUNCTIONS(T, T2)                                                                      \
  CUDACPU_HALF_SHUFFLE(T, __shfl_sync, CUDACPU_SHFL_IDX, int)                                                  \
  CUDACPU_HALF_SHUFFLE(T, __shfl_up_sync, CUDACPU_SHFL_UP, unsigned)                                           \
  CUDACPU_HALF_SHUFFLE(T, __shfl_down_sync, CUDACPU_SHFL_DOWN, unsigned)                                       \
  CUDACPU_HALF_SHUFFLE(T, __shfl_xor_sync, CUDACPU_SHFL_XOR, int)                                              \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_sync, CUDACPU_SHFL_IDX, int)                                            \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_up_sync, CUDACPU_SHFL_UP, unsigned)                                     \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_down_sync, CUDACPU_SHFL_DOWN, unsigned)                                 \
  CUDACPU_HALF_PAIR_SHUFFLE(T2, __shfl_xor_sync, CUDACPU_SHFL_XOR, int)
// clang-format on
