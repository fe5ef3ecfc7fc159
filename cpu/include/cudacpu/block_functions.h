// What a block's threads do together, as kernels see it: __shared__
// memory, barriers, warp functions, atomics and fences. The meetings are the
// block execution's (cpu/blocks/), reached through the primitives of
// cudacpu/block.h; each names its caller's file and line, for the report of
// a meeting that cannot complete. (Not named block.h: that is the
// vocabulary's, beneath it.)
#pragma once

#include <cstdint>
#include <cstring>

#include "cudacpu/block.h"

// A block runs on one worker at a time, so a worker's own copy of a
// variable is the block's. `extern __shared__ T a[];` has no definition
// here: the front end makes it a pointer to cudacpu_dynamic_shared().
#define __shared__ thread_local

// A default argument is evaluated where the call is written, so the two builtins give the kernel's
// file and line; inside a function's body they would give this header's. The macro expands to two
// parameters with defaults, so it has to stand last in a parameter list, and a kernel's own call
// leaves both out.
#define CUDACPU_SITE const char *file = __builtin_FILE(), unsigned line = __builtin_LINE()

// --- barriers ---------------------------------------------------------------

inline void __syncthreads(CUDACPU_SITE) { cudacpu_barrier(CUDACPU_BARRIER, 1, file, line); }
// The predicates are combined inside cudacpu_barrier, which the kind tells how to do it. The plain
// __syncthreads has nothing to combine, so it passes 1 and drops the result. With predicates 1, 0,
// 5 and 0 in a block of four, the count is 2: a predicate counts as non-zero or zero, not by its
// size.
inline int __syncthreads_count(int predicate, CUDACPU_SITE) {
  return cudacpu_barrier(CUDACPU_BARRIER_COUNT, predicate, file, line);
}
// Same meeting as the count, with another kind: the result is non-zero only if the predicate was
// non-zero in all threads of the block.
inline int __syncthreads_and(int predicate, CUDACPU_SITE) {
  return cudacpu_barrier(CUDACPU_BARRIER_AND, predicate, file, line);
}
// Non-zero if at least one thread of the block passed a non-zero predicate. Like the other
// barriers it has to be reached by the block's threads together, so it can't stand in a branch
// that only some of them take.
inline int __syncthreads_or(int predicate, CUDACPU_SITE) {
  return cudacpu_barrier(CUDACPU_BARRIER_OR, predicate, file, line);
}
// Bit i of the mask stands for lane i of the warp, and the default names all 32. The mask comes
// before the site's parameters, so both __syncwarp() and __syncwarp(mask) keep the caller's line.
inline void __syncwarp(unsigned mask = 0xffffffffu, CUDACPU_SITE) { cudacpu_syncwarp(mask, file, line); }

// --- votes --------------------------------------------------------------

inline unsigned __activemask(CUDACPU_SITE) { return cudacpu_vote(CUDACPU_VOTE_ACTIVE, 0, 1, file, line); }
// Unlike __activemask, which passes mask 0 and a predicate of 1, the caller names the lanes that
// take part. The result stays unsigned because it is itself a lane mask: if only lanes 0 and 2
// pass a non-zero predicate, it is 0b101, or 5.
inline unsigned __ballot_sync(unsigned mask, int predicate, CUDACPU_SITE) {
  return cudacpu_vote(CUDACPU_VOTE_BALLOT, mask, predicate, file, line);
}
// cudacpu_vote returns unsigned for each kind of vote, a mask for the two above and a truth value
// here, so the cast only restores the int that CUDA's signature has.
inline int __any_sync(unsigned mask, int predicate, CUDACPU_SITE) {
  return static_cast<int>(cudacpu_vote(CUDACPU_VOTE_ANY, mask, predicate, file, line));
}
inline int __all_sync(unsigned mask, int predicate, CUDACPU_SITE) {
  return static_cast<int>(cudacpu_vote(CUDACPU_VOTE_ALL, mask, predicate, file, line));
}

// --- shuffles and matches, for each type the guide lists ---------------

namespace cudacpu::block_functions {

// Carries an operand as raw bits in one 64-bit word, so that the primitives beneath need no
// template. Bits are not values: 0.0f and -0.0f compare equal as floats but arrive as 0 and
// 0x80000000, so a match sees two different operands.
template <typename T>
inline std::uint64_t bits_of(T v) {
  // More than 8 bytes would overrun the word in the copy below. The check also turns away 1- and
  // 2-byte types, which a direct call of this helper could otherwise pass.
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a warp function takes 4- or 8-byte operands");
  // A 4-byte operand fills only half of the word. Without the zero the other half would be
  // indeterminate, and equal operands could differ as words.
  std::uint64_t bits = 0;
  // Copying the bytes reads a float's representation without breaking the aliasing rules, as a
  // cast of the pointer would.
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

// The inverse of bits_of for the same T, which the caller has to name since it can't be deduced
// from the word. It reads the same leading bytes that bits_of wrote, so a value makes the round
// trip on either byte order.
template <typename T>
inline T from_bits(std::uint64_t bits) {
  T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The one path for the four shuffles: value to bits, through the primitive, and back to T. What
// lane_or_delta means depends on op: a source lane, a distance up or down, or a mask to xor with
// the lane's number.
template <typename T>
inline T shfl(int op, unsigned mask, T v, int lane_or_delta, int width, const char* file, unsigned line) {
  // The word no longer tells its type, so the operand's size goes along with it.
  return from_bits<T>(cudacpu_shfl(op, mask, bits_of(v), lane_or_delta, width, sizeof(T), file, line));
}

}  // namespace cudacpu::block_functions

// Defines the shuffles and matches for one type. They are overloads and not templates, so a short
// argument is promoted to int instead of failing the size check in bits_of. The unsigned deltas
// become int to share shfl's parameter. __match_all_sync has the primitive write to a local, so
// that pred may be null; __match_any_sync has no such flag and passes nullptr.
#define CUDACPU_WARP_FUNCTIONS(T)                                                                             \
  inline T __shfl_sync(unsigned mask, T var, int src_lane, int width = warpSize, CUDACPU_SITE) {             \
    return ::cudacpu::block_functions::shfl(CUDACPU_SHFL_IDX, mask, var, src_lane, width, file, line);        \
  }                                                                                                           \
  inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize, CUDACPU_SITE) {        \
    return ::cudacpu::block_functions::shfl(CUDACPU_SHFL_UP, mask, var, static_cast<int>(delta), width, file, \
                                            line);                                                            \
  }                                                                                                           \
  inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize, CUDACPU_SITE) {      \
    return ::cudacpu::block_functions::shfl(CUDACPU_SHFL_DOWN, mask, var, static_cast<int>(delta), width,     \
                                            file, line);                                                      \
  }                                                                                                           \
  inline T __shfl_xor_sync(unsigned mask, T var, int lane_mask, int width = warpSize, CUDACPU_SITE) {        \
    return ::cudacpu::block_functions::shfl(CUDACPU_SHFL_XOR, mask, var, lane_mask, width, file, line);       \
  }                                                                                                           \
  inline unsigned __match_any_sync(unsigned mask, T value, CUDACPU_SITE) {                                    \
    return cudacpu_match(CUDACPU_MATCH_ANY, mask, ::cudacpu::block_functions::bits_of(value), sizeof(T),      \
                         nullptr, file, line);                                                                \
  }                                                                                                           \
  inline unsigned __match_all_sync(unsigned mask, T value, int* pred, CUDACPU_SITE) {                         \
    int all = 0;                                                                                              \
    const unsigned result = cudacpu_match(CUDACPU_MATCH_ALL, mask, ::cudacpu::block_functions::bits_of(value), \
                                          sizeof(T), &all, file, line);                                       \
    if (pred != nullptr) *pred = all;                                                                         \
    return result;                                                                                            \
  }

// long and long long are distinct types even where both have 8 bytes. Were one left out, a call
// with it would be ambiguous between the remaining overloads, since its conversions to them rank
// alike.
CUDACPU_WARP_FUNCTIONS(int)
CUDACPU_WARP_FUNCTIONS(unsigned)
CUDACPU_WARP_FUNCTIONS(long)
CUDACPU_WARP_FUNCTIONS(unsigned long)
CUDACPU_WARP_FUNCTIONS(long long)
CUDACPU_WARP_FUNCTIONS(unsigned long long)
CUDACPU_WARP_FUNCTIONS(float)
CUDACPU_WARP_FUNCTIONS(double)
#undef CUDACPU_WARP_FUNCTIONS
#undef CUDACPU_SITE

// --- atomics ----------------------------------------------------------------
// Relaxed, as a GPU's are; the fences order them. Each has its _block and
// _system forms, which on one shared-memory machine are the same.

namespace cudacpu::block_functions {

// a op= v by compare and exchange, on the bits of a float or double.
template <typename T, typename Bits, typename F>
inline T exchange_loop(T* address, F next) {
  // Bits has to be an integer of T's size; the uses below pair float with uint32_t and double with
  // uint64_t. Comparing integers also lets the loop end on a NaN, which never equals itself as a
  // value.
  Bits* p = reinterpret_cast<Bits*>(address);
  // Only a first guess: the exchange below checks it, so a stale value costs another round and not
  // a lost update.
  Bits old = __atomic_load_n(p, __ATOMIC_RELAXED);
  for (;;) {
    T value;
    std::memcpy(&value, &old, sizeof value);
    // Runs again after each failed exchange, so next must do no more than compute its result from
    // the value given.
    const T updated = next(value);
    Bits bits;
    std::memcpy(&bits, &updated, sizeof bits);
    // A failed exchange puts the bits it found into old, so no new load is needed. Say 2 is added
    // to 1.0f and another thread stores 5.0f first: the exchange fails, old becomes 5.0f, the next
    // round stores 7.0f and returns 5.0f. The weak form (true) may fail without cause, which the
    // loop absorbs.
    if (__atomic_compare_exchange_n(p, &old, bits, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return value;
  }
}

// One attempt, with no loop: the caller learns from the returned value whether the exchange took
// place, by comparing it with what it expected.
template <typename T>
inline T cas(T* address, T compare, T value) {
  // The strong form (false) is needed here. A weak one could fail although the values match, and
  // would then return compare as if it had stored. On failure the builtin overwrites compare, a
  // local copy, with the value found: with 5 in memory, cas(a, 7, 9) returns 5 and stores nothing;
  // with 7 it returns 7 and stores 9.
  __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;  // the old value, whether it was replaced or not
}

// Returns the value before the operation, whether or not v replaced it. T decides the comparison,
// so signed and unsigned overloads order the same bits differently.
template <typename T>
inline T fetch_min(T* address, T v) {
  T old = __atomic_load_n(address, __ATOMIC_RELAXED);
  // The comparison comes first, so nothing is written when v is not smaller, equal values
  // included. A failed exchange refreshes old and the test is made again: with 8 in memory and v =
  // 3, if another thread stores 2 in between, 3 < 2 is false and the loop ends, leaving 2.
  while (v < old && !__atomic_compare_exchange_n(address, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}

// The mirror of fetch_min. For the bits 0xffffffff in memory and v = 1, the unsigned form keeps
// them as the largest value, while the int form reads -1 and stores 1.
template <typename T>
inline T fetch_max(T* address, T v) {
  T old = __atomic_load_n(address, __ATOMIC_RELAXED);
  while (v > old && !__atomic_compare_exchange_n(address, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  // A successful exchange leaves old alone, so it still holds the value that v replaced.
  return old;
}

}  // namespace cudacpu::block_functions

// Defines one set of atomics, each returning the value from before the operation. Integer
// arithmetic maps to a single builtin and wraps on overflow; float and double sums, and the float
// exchange, go through exchange_loop. Inc and Dec work out the new value again from the refreshed
// old in each round. With v = 3, Inc runs 0, 1, 2, 3, 0, and Dec takes 0 to 3, 3 to 2, and an
// out-of-range 9 to 3.
#define CUDACPU_ATOMICS(SUFFIX)                                                                               \
  inline int atomicAdd##SUFFIX(int* a, int v) { return __atomic_fetch_add(a, v, __ATOMIC_RELAXED); }          \
  inline unsigned atomicAdd##SUFFIX(unsigned* a, unsigned v) { return __atomic_fetch_add(a, v, __ATOMIC_RELAXED); } \
  inline unsigned long long atomicAdd##SUFFIX(unsigned long long* a, unsigned long long v) {                  \
    return __atomic_fetch_add(a, v, __ATOMIC_RELAXED);                                                        \
  }                                                                                                           \
  inline float atomicAdd##SUFFIX(float* a, float v) {                                                         \
    return ::cudacpu::block_functions::exchange_loop<float, std::uint32_t>(a, [v](float x) { return x + v; }); \
  }                                                                                                           \
  inline double atomicAdd##SUFFIX(double* a, double v) {                                                      \
    return ::cudacpu::block_functions::exchange_loop<double, std::uint64_t>(a, [v](double x) { return x + v; }); \
  }                                                                                                           \
  inline int atomicSub##SUFFIX(int* a, int v) { return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }          \
  inline unsigned atomicSub##SUFFIX(unsigned* a, unsigned v) { return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); } \
  inline int atomicExch##SUFFIX(int* a, int v) { return __atomic_exchange_n(a, v, __ATOMIC_RELAXED); }        \
  inline unsigned atomicExch##SUFFIX(unsigned* a, unsigned v) { return __atomic_exchange_n(a, v, __ATOMIC_RELAXED); } \
  inline unsigned long long atomicExch##SUFFIX(unsigned long long* a, unsigned long long v) {                 \
    return __atomic_exchange_n(a, v, __ATOMIC_RELAXED);                                                       \
  }                                                                                                           \
  inline float atomicExch##SUFFIX(float* a, float v) {                                                        \
    return ::cudacpu::block_functions::exchange_loop<float, std::uint32_t>(a, [v](float) { return v; });      \
  }                                                                                                           \
  inline int atomicMin##SUFFIX(int* a, int v) { return ::cudacpu::block_functions::fetch_min(a, v); }         \
  inline unsigned atomicMin##SUFFIX(unsigned* a, unsigned v) { return ::cudacpu::block_functions::fetch_min(a, v); } \
  inline long long atomicMin##SUFFIX(long long* a, long long v) {                                                  \
    return ::cudacpu::block_functions::fetch_min(a, v);                                                        \
  }                                                                                                           \
  inline unsigned long long atomicMin##SUFFIX(unsigned long long* a, unsigned long long v) {                  \
    return ::cudacpu::block_functions::fetch_min(a, v);                                                       \
  }                                                                                                           \
  inline int atomicMax##SUFFIX(int* a, int v) { return ::cudacpu::block_functions::fetch_max(a, v); }         \
  inline unsigned atomicMax##SUFFIX(unsigned* a, unsigned v) { return ::cudacpu::block_functions::fetch_max(a, v); } \
  inline long long atomicMax##SUFFIX(long long* a, long long v) {                                                  \
    return ::cudacpu::block_functions::fetch_max(a, v);                                                        \
  }                                                                                                           \
  inline unsigned long long atomicMax##SUFFIX(unsigned long long* a, unsigned long long v) {                  \
    return ::cudacpu::block_functions::fetch_max(a, v);                                                       \
  }                                                                                                           \
  /* ((old >= v) ? 0 : old + 1) and ((old == 0 || old > v) ? v : old - 1), as the guide defines them */       \
  inline unsigned atomicInc##SUFFIX(unsigned* a, unsigned v) {                                                \
    unsigned old = __atomic_load_n(a, __ATOMIC_RELAXED);                                                      \
    while (!__atomic_compare_exchange_n(a, &old, old >= v ? 0u : old + 1, true, __ATOMIC_RELAXED,             \
                                        __ATOMIC_RELAXED)) {                                                  \
    }                                                                                                         \
    return old;                                                                                               \
  }                                                                                                           \
  inline unsigned atomicDec##SUFFIX(unsigned* a, unsigned v) {                                                \
    unsigned old = __atomic_load_n(a, __ATOMIC_RELAXED);                                                      \
    while (!__atomic_compare_exchange_n(a, &old, (old == 0 || old > v) ? v : old - 1, true, __ATOMIC_RELAXED, \
                                        __ATOMIC_RELAXED)) {                                                  \
    }                                                                                                         \
    return old;                                                                                               \
  }                                                                                                           \
  inline int atomicCAS##SUFFIX(int* a, int c, int v) { return ::cudacpu::block_functions::cas(a, c, v); }     \
  inline unsigned atomicCAS##SUFFIX(unsigned* a, unsigned c, unsigned v) {                                    \
    return ::cudacpu::block_functions::cas(a, c, v);                                                          \
  }                                                                                                           \
  inline unsigned long long atomicCAS##SUFFIX(unsigned long long* a, unsigned long long c, unsigned long long v) { \
    return ::cudacpu::block_functions::cas(a, c, v);                                                          \
  }                                                                                                           \
  inline unsigned short atomicCAS##SUFFIX(unsigned short* a, unsigned short c, unsigned short v) {            \
    return ::cudacpu::block_functions::cas(a, c, v);                                                          \
  }                                                                                                           \
  inline int atomicAnd##SUFFIX(int* a, int v) { return __atomic_fetch_and(a, v, __ATOMIC_RELAXED); }          \
  inline unsigned atomicAnd##SUFFIX(unsigned* a, unsigned v) { return __atomic_fetch_and(a, v, __ATOMIC_RELAXED); } \
  inline unsigned long long atomicAnd##SUFFIX(unsigned long long* a, unsigned long long v) {                  \
    return __atomic_fetch_and(a, v, __ATOMIC_RELAXED);                                                        \
  }                                                                                                           \
  inline int atomicOr##SUFFIX(int* a, int v) { return __atomic_fetch_or(a, v, __ATOMIC_RELAXED); }            \
  inline unsigned atomicOr##SUFFIX(unsigned* a, unsigned v) { return __atomic_fetch_or(a, v, __ATOMIC_RELAXED); } \
  inline unsigned long long atomicOr##SUFFIX(unsigned long long* a, unsigned long long v) {                   \
    return __atomic_fetch_or(a, v, __ATOMIC_RELAXED);                                                         \
  }                                                                                                           \
  inline int atomicXor##SUFFIX(int* a, int v) { return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED); }          \
  inline unsigned atomicXor##SUFFIX(unsigned* a, unsigned v) { return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED); } \
  inline unsigned long long atomicXor##SUFFIX(unsigned long long* a, unsigned long long v) {                  \
    return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED);                                                        \
  }

// The empty argument pastes to nothing and gives the plain names, such as atomicAdd; the next two
// give atomicAdd_block and atomicAdd_system.
CUDACPU_ATOMICS()
CUDACPU_ATOMICS(_block)
CUDACPU_ATOMICS(_system)
#undef CUDACPU_ATOMICS

inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// The same fence as __threadfence, though its scope is narrower. It orders the calling thread's
// own accesses around the relaxed atomics and waits for nobody; to meet the other threads a kernel
// needs __syncthreads.
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// The widest scope takes in the host's threads too. They share this process's memory, so the same
// fence serves.
inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
