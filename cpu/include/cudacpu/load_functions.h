// The loads and stores that name a cache: __ldg through the read-only
// cache, and __ldcg, __ldca, __ldcs, __ldlu, __ldcv, __stwb, __stcg,
// __stcs, __stwt with their hints. A CPU has one coherent hierarchy, so
// each is the plain access, which is what the device gives a kernel that
// does not write what it reads meanwhile; overloads for the types the
// device has them for, so that a type it refuses is refused here too.
#pragma once

#include "cudacpu/vector_types.h"

// clang-format off
#define CUDACPU_CACHE_HINTS(T)                                                \
  inline T __ldg(const T* p) { return *p; }                                   \
  inline T __ldcg(const T* p) { return *p; }                                  \
  inline T __ldca(const T* p) { return *p; }                                  \
  inline T __ldcs(const T* p) { return *p; }                                  \
  inline T __ldlu(const T* p) { return *p; }                                  \
  inline T __ldcv(const T* p) { return *p; }                                  \
  inline void __stwb(T* p, T v) { *p = v; }                                   \
  inline void __stcg(T* p, T v) { *p = v; }                                   \
  inline void __stcs(T* p, T v) { *p = v; }                                   \
  inline void __stwt(T* p, T v) { *p = v; }
// clang-format on

CUDACPU_CACHE_HINTS(char)
CUDACPU_CACHE_HINTS(signed char)
CUDACPU_CACHE_HINTS(short)
CUDACPU_CACHE_HINTS(int)
CUDACPU_CACHE_HINTS(long)
CUDACPU_CACHE_HINTS(long long)
CUDACPU_CACHE_HINTS(unsigned char)
CUDACPU_CACHE_HINTS(unsigned short)
CUDACPU_CACHE_HINTS(unsigned int)
CUDACPU_CACHE_HINTS(unsigned long)
CUDACPU_CACHE_HINTS(unsigned long long)
CUDACPU_CACHE_HINTS(char2)
CUDACPU_CACHE_HINTS(char4)
CUDACPU_CACHE_HINTS(short2)
CUDACPU_CACHE_HINTS(short4)
CUDACPU_CACHE_HINTS(int2)
CUDACPU_CACHE_HINTS(int4)
CUDACPU_CACHE_HINTS(longlong2)
CUDACPU_CACHE_HINTS(uchar2)
CUDACPU_CACHE_HINTS(uchar4)
CUDACPU_CACHE_HINTS(ushort2)
CUDACPU_CACHE_HINTS(ushort4)
CUDACPU_CACHE_HINTS(uint2)
CUDACPU_CACHE_HINTS(uint4)
CUDACPU_CACHE_HINTS(ulonglong2)
CUDACPU_CACHE_HINTS(float)
CUDACPU_CACHE_HINTS(float2)
CUDACPU_CACHE_HINTS(float4)
CUDACPU_CACHE_HINTS(double)
CUDACPU_CACHE_HINTS(double2)
