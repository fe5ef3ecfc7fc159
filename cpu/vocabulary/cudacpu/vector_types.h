// The CUDA vector types (char1 ... double4; uint3, which the thread indices
// are) and their make_ functions. Each is a struct of x, y, z and w; the two-
// and four-element ones are aligned at their size, at most 16 bytes, as the
// device loads them whole, the others at their element's.
#pragma once

#define CUDACPU_VECTOR_TYPES(name, T, align2, align4)                                           \
  struct name##1 {                                                                            \
    T x;                                                                                      \
  };                                                                                          \
  struct alignas(align2) name##2 {                                                            \
    T x, y;                                                                                   \
  };                                                                                          \
  struct name##3 {                                                                            \
    T x, y, z;                                                                                \
  };                                                                                          \
  struct alignas(align4) name##4 {                                                            \
    T x, y, z, w;                                                                             \
  };                                                                                          \
  constexpr name##1 make_##name##1(T x) { return {x}; }                                       \
  constexpr name##2 make_##name##2(T x, T y) { return {x, y}; }                               \
  constexpr name##3 make_##name##3(T x, T y, T z) { return {x, y, z}; }                       \
  constexpr name##4 make_##name##4(T x, T y, T z, T w) { return {x, y, z, w}; }
CUDACPU_VECTOR_TYPES(char, signed char, 2, 4)
CUDACPU_VECTOR_TYPES(uchar, unsigned char, 2, 4)
CUDACPU_VECTOR_TYPES(short, short, 4, 8)
CUDACPU_VECTOR_TYPES(ushort, unsigned short, 4, 8)
CUDACPU_VECTOR_TYPES(int, int, 8, 16)
CUDACPU_VECTOR_TYPES(uint, unsigned, 8, 16)
CUDACPU_VECTOR_TYPES(long, long, 16, 16)
CUDACPU_VECTOR_TYPES(ulong, unsigned long, 16, 16)
CUDACPU_VECTOR_TYPES(longlong, long long, 16, 16)
CUDACPU_VECTOR_TYPES(ulonglong, unsigned long long, 16, 16)
CUDACPU_VECTOR_TYPES(float, float, 8, 16)
CUDACPU_VECTOR_TYPES(double, double, 16, 16)
// And, of 8-byte elements, the four-element types of nvcc 13 that are
// aligned at 16 or 32 bytes (it deprecates the plain ones, which this
// backend keeps without a warning).
#define CUDACPU_ALIGNED_4(name, T, align)                                                       \
  struct alignas(align) name##4_##align##a {                                                  \
    T x, y, z, w;                                                                             \
  };                                                                                          \
  constexpr name##4_##align##a make_##name##4_##align##a(T x, T y, T z, T w) { return {x, y, z, w}; }
#define CUDACPU_ALIGNED(name, T) CUDACPU_ALIGNED_4(name, T, 16) CUDACPU_ALIGNED_4(name, T, 32)
CUDACPU_ALIGNED(long, long)
CUDACPU_ALIGNED(ulong, unsigned long)
CUDACPU_ALIGNED(longlong, long long)
CUDACPU_ALIGNED(ulonglong, unsigned long long)
CUDACPU_ALIGNED(double, double)
#undef CUDACPU_ALIGNED
#undef CUDACPU_ALIGNED_4
#undef CUDACPU_VECTOR_TYPES
