// What every generated unit (tests/lanes_gen/generate.py) shares with the
// test that runs it: the one signature all generated kernels have, the
// table each unit exports, and the helpers that keep the kernels free of
// undefined behaviour, so that both paths must give the same bytes.
#pragma once

#include <cuda_runtime.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lanes_gen {

// Inputs of 4n elements each, a permutation of [0, n), six outputs of 4n
// elements each, the element count and a parameter that all threads share.
using Kernel = void (*)(const std::int8_t*, const std::int16_t*, const std::int32_t*, const std::int64_t*,
                        const float*, const double*, const std::int32_t*, std::uint8_t*, std::uint16_t*,
                        std::uint32_t*, std::uint64_t*, float*, double*, int, int);

struct Generated {
  unsigned seed;
  const char* name;
  const char* source;  // the kernel as generated, for a failure's report
  Kernel kernel;
};

struct Unit {
  const Generated* kernels;
  std::size_t count;
  bool cooperate;  // generate.py --blocks: the test adds blocks narrower than W
};

// Integer arithmetic wraps: it runs in the unsigned type of the operands'
// promoted width and converts back, as two's complement does.
template <typename T>
using Wide = std::conditional_t<(sizeof(T) > 4), std::uint64_t, std::uint32_t>;

template <typename T>
__device__ inline T Add(T a, T b) {
  return static_cast<T>(static_cast<Wide<T>>(a) + static_cast<Wide<T>>(b));
}
template <typename T>
__device__ inline T Sub(T a, T b) {
  return static_cast<T>(static_cast<Wide<T>>(a) - static_cast<Wide<T>>(b));
}
template <typename T>
__device__ inline T Mul(T a, T b) {
  return static_cast<T>(static_cast<Wide<T>>(a) * static_cast<Wide<T>>(b));
}
template <typename T>
__device__ inline T Neg(T a) {
  return static_cast<T>(Wide<T>(0) - static_cast<Wide<T>>(a));
}
template <typename T>
__device__ inline T Shl(T a, unsigned s) {
  return static_cast<T>(static_cast<Wide<T>>(a) << (s % (8 * sizeof(Wide<T>))));
}
// A signed value shifts arithmetically, as both compilers do.
template <typename T>
__device__ inline T Shr(T a, unsigned s) {
  return static_cast<T>(a >> (s % (8 * sizeof(Wide<T>))));
}
// No division by zero, nor of the most negative value by -1.
template <typename T>
__device__ inline T Div(T a, T b) {
  if (b == 0 || (std::is_signed<T>::value && b == static_cast<T>(-1))) return a;
  return static_cast<T>(a / b);
}
template <typename T>
__device__ inline T Rem(T a, T b) {
  if (b == 0 || (std::is_signed<T>::value && b == static_cast<T>(-1))) return a;
  return static_cast<T>(a % b);
}
__device__ inline float Div(float a, float b) { return b != 0.0f ? a / b : a; }
__device__ inline double Div(double a, double b) { return b != 0.0 ? a / b : a; }

// A floating-point value converts to an integer only within int32's range
// (NaN fails both tests); others give 0.
template <typename I, typename F>
__device__ inline I ToInt(F x) {
  return x > F(-2147483648.0) && x < F(2147483647.0) ? static_cast<I>(static_cast<std::int32_t>(x)) : I(0);
}
__device__ inline float ToFloat(double x) { return x > -1e30 && x < 1e30 ? static_cast<float>(x) : 0.0f; }

}  // namespace lanes_gen
