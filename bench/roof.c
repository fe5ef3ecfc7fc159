// The roof of the product's inner step on this core: int32 operands widened
// to 64 bits, multiplied and added into 64-bit sums, as the lanes' k-loop
// does, with no memory in the way. Eight independent chains hide the
// multiply's latency, so the figure is the core's throughput, the most any
// kernel of that shape can reach.
//
//   roof [SECONDS]    prints "roof : G GMAC/s (ISA, 8 chains)"
//
// Built by bench/compare_lanes.py with -O2 -march=native, run pinned to one core.
#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kChains = 8 };  // as many as CHAINS below lists

#if defined(__AVX512F__)
typedef __m512i Vec;
#define ISA "AVX-512"
#define LANES 8
static Vec widen(Vec v) { return _mm512_cvtepi32_epi64(_mm512_castsi512_si256(v)); }
static Vec mul(Vec a, Vec b) { return _mm512_mul_epi32(a, b); }
static Vec add(Vec a, Vec b) { return _mm512_add_epi64(a, b); }
static Vec splat(int v) { return _mm512_set1_epi32(v); }
static long long sum(Vec v) { return _mm512_reduce_add_epi64(v); }
#elif defined(__AVX2__)
typedef __m256i Vec;
#define ISA "AVX2"
#define LANES 4
static Vec widen(Vec v) { return _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)); }
static Vec mul(Vec a, Vec b) { return _mm256_mul_epi32(a, b); }
static Vec add(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
static Vec splat(int v) { return _mm256_set1_epi32(v); }
static long long sum(Vec v) {
  long long out[4];
  _mm256_storeu_si256((Vec*)out, v);
  return out[0] + out[1] + out[2] + out[3];
}
#else
typedef __m128i Vec;
#define ISA "SSE4.1"
#define LANES 2
static Vec widen(Vec v) { return _mm_cvtepi32_epi64(v); }
static Vec mul(Vec a, Vec b) { return _mm_mul_epi32(a, b); }
static Vec add(Vec a, Vec b) { return _mm_add_epi64(a, b); }
static Vec splat(int v) { return _mm_set1_epi32(v); }
static long long sum(Vec v) {
  long long out[2];
  _mm_storeu_si128((Vec*)out, v);
  return out[0] + out[1];
}
#endif

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds for rounds rounds of every chain, each chain's sum and operand in
// registers of their own. The empty asm makes an operand new to the compiler
// each round, so neither the widening nor the product is hoisted out of the
// loop, at no cost of an instruction.
#define CHAINS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)
#define DECLARE(k) Vec acc##k = splat(0), x##k = splat(k - 4);
#define STEP(k)                          \
  __asm__ volatile("" : "+x"(x##k));     \
  acc##k = add(acc##k, mul(widen(x##k), y));
#define SUM(k) +sum(acc##k)
static double timed(long rounds, long long* check) {
  const Vec y = widen(splat(3));
  CHAINS(DECLARE)
  const double start = now();
  for (long r = 0; r < rounds; ++r) {
    CHAINS(STEP)
  }
  const double seconds = now() - start;
  *check = 0 CHAINS(SUM);
  return seconds;
}

int main(int argc, char** argv) {
  const double wanted = argc > 1 ? atof(argv[1]) : 0.3;
  if (!(wanted > 0 && wanted <= 60)) {
    fprintf(stderr, "roof: SECONDS must be a number in (0, 60], not %s\n", argv[1]);
    return 1;
  }
  long long check = 0;
  long rounds = 1 << 16;
  while (timed(rounds, &check) < wanted / 10) rounds *= 2;
  // The best of five: anything else on the core only slows a round down.
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    const double s = timed(rounds, &check);
    const double gmacs = (double)rounds * kChains * LANES / s / 1e9;
    if (gmacs > best) best = gmacs;
  }
  if (printf("roof : %.2f GMAC/s (%s, %d chains)\n", best, ISA, kChains) < 0 || fflush(stdout) != 0) {
    perror("roof: standard output");
    return 1;
  }
  // Chain k adds (k - 4) * 3 in each lane a round: -12 a lane a round in all.
  if (check != -12LL * LANES * rounds) {
    fprintf(stderr, "roof: the sums are %lld, not %lld: the loop did not run as written\n", check,
            -12LL * LANES * rounds);
    return 1;
  }
  return 0;
}
