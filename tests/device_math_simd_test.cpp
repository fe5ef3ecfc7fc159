// The SIMD integer intrinsics (__vadd2, __vcmpgtu4, __viaddmax_s16x2, __dp4a,
// __fns, ...) against the toolkit's own, compiled by nvcc and translated to
// host code (tests/oracle/lower_intrinsics.py): bit for bit, over sampled
// words whose lanes sit at the edges (carries between halfwords and bytes,
// the saturation limits, the signed minimums, equal lanes).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cudacpu/kernel_math.h"

#define INTRINSIC(name, result, params, ...) extern "C" result toolkit_##name params __attribute__((weak));
#include "oracle/intrinsics.def"
#undef INTRINSIC

namespace {

#define INTRINSIC(name, result, params, ...) \
  result ours_##name params { return __VA_ARGS__; }
#include "oracle/intrinsics.def"
#undef INTRINSIC

using Words = std::uint32_t[3];

// f of as many of the words as it takes, each converted to its parameter's
// type, the result as its bits.
template <typename R, typename... A, std::size_t... I>
std::uint32_t CallWith(R (*f)(A...), const Words& w, std::index_sequence<I...>) {
  return static_cast<std::uint32_t>(f(static_cast<A>(w[I])...));
}
template <typename R, typename... A>
std::uint32_t Call(R (*f)(A...), const Words& w) {
  return CallWith(f, w, std::index_sequence_for<A...>{});
}

struct Intrinsic {
  const char* name;
  std::uint32_t (*ours)(const Words&);
  std::uint32_t (*toolkit)(const Words&);
  bool lowered;
};

const std::vector<Intrinsic>& Intrinsics() {
#define INTRINSIC(name, result, params, ...)                                                    \
  Intrinsic{#name, [](const Words& w) { return Call(ours_##name, w); },                       \
            [](const Words& w) { return Call(toolkit_##name, w); }, toolkit_##name != nullptr},
  static const std::vector<Intrinsic> all = {
#include "oracle/intrinsics.def"
  };
#undef INTRINSIC
  return all;
}

// Words of random bits, of bytes or halfwords at their edges, and of small
// signed lanes; the second operand now and then the first, or the first
// with one lane changed, so that lanes compare equal and differ by one.
std::vector<std::uint32_t> SampleWords(int n) {
  static const std::uint32_t bytes[] = {0x00, 0x01, 0x02, 0x7e, 0x7f, 0x80, 0x81, 0xfe, 0xff};
  static const std::uint32_t halves[] = {0x0000, 0x0001, 0x7ffe, 0x7fff, 0x8000, 0x8001, 0xfffe,
                                         0xffff, 0x00ff, 0x0100, 0xff00, 0x80ff, 0x7f80};
  std::uint64_t s = 0x2545f4914f6cdd1dull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  std::vector<std::uint32_t> words;
  words.reserve(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < 3 * n; ++i) {
    const std::uint64_t r = next();
    std::uint32_t w = 0;
    switch (r % 4) {
      case 0: w = static_cast<std::uint32_t>(r >> 32); break;
      case 1:
        for (int k = 0; k < 4; ++k) w |= bytes[(r >> (8 + 6 * k)) % 9] << (8 * k);
        break;
      case 2:
        for (int k = 0; k < 2; ++k) w |= halves[(r >> (8 + 6 * k)) % 13] << (16 * k);
        break;
      default:
        for (int k = 0; k < 4; ++k) w |= ((static_cast<std::uint32_t>(r >> (8 + 4 * k)) % 9 - 4) & 0xff) << (8 * k);
    }
    if (i % 3 == 1) {
      const std::uint32_t first = words.back();
      switch ((r >> 60) % 4) {
        case 0: w = first; break;
        case 1: w = first ^ (0xffu << (8 * ((r >> 40) % 4))); break;
        case 2: w = first + (1u << (8 * ((r >> 40) % 4))); break;
        default: break;
      }
    }
    words.push_back(w);
  }
  return words;
}

TEST(DeviceMathSampled, SimdIntrinsicsAreTheToolkitsBits) {
  const std::vector<Intrinsic>& all = Intrinsics();
  bool any = false;
  for (const Intrinsic& f : all) any = any || f.lowered;
  if (!any) GTEST_SKIP() << "no toolkit reference: needs nvcc, clang and python3";
  const int n = 10000;
  const std::vector<std::uint32_t> words = SampleWords(n);
  for (const Intrinsic& f : all) {
    if (!f.lowered) {
      ADD_FAILURE() << f.name << ": the oracle left it out (tests/oracle/lower_intrinsics.py --report says why)";
      continue;
    }
    int failed = 0;
    std::ostringstream first;
    for (int i = 0; i < n; ++i) {
      const Words w = {words[3 * i], words[3 * i + 1], words[3 * i + 2]};
      const std::uint32_t ours = f.ours(w), toolkit = f.toolkit(w);
      if (ours != toolkit && failed++ < 4) {
        first << std::hex << "\n  at 0x" << w[0] << ", 0x" << w[1] << ", 0x" << w[2] << ": ours 0x" << ours
              << ", the toolkit's 0x" << toolkit;
      }
    }
    EXPECT_EQ(failed, 0) << f.name << ": " << failed << " of " << n << first.str();
  }
}

// One one-operand intrinsic over every word, on all cores:
// DEVICE_MATH_SWEEP names it. Prints what bench/device_math_sweep.py reads.
TEST(DeviceMathSweep, OneSimdIntrinsicOverAllWords) {
  const char* name = std::getenv("DEVICE_MATH_SWEEP");
  if (name == nullptr) GTEST_SKIP() << "set DEVICE_MATH_SWEEP to an intrinsic's name";
  const std::vector<Intrinsic>& all = Intrinsics();
  const auto it = std::find_if(all.begin(), all.end(), [&](const Intrinsic& f) { return f.name == std::string(name); });
  ASSERT_NE(it, all.end()) << "no intrinsic " << name << " in tests/oracle/intrinsics.def";
  if (!it->lowered) GTEST_SKIP() << "no toolkit reference for " << name;
  std::atomic<std::uint64_t> next{0}, failed{0};
  std::mutex mutex;
  std::vector<std::string> first;
  auto work = [&] {
    for (;;) {
      const std::uint64_t begin = next.fetch_add(1 << 20);
      if (begin >= (std::uint64_t{1} << 32)) break;
      for (std::uint64_t k = begin; k < begin + (1 << 20); ++k) {
        const Words w = {static_cast<std::uint32_t>(k), 0, 0};
        const std::uint32_t ours = it->ours(w), toolkit = it->toolkit(w);
        if (ours == toolkit) continue;
        ++failed;
        std::lock_guard<std::mutex> lock(mutex);
        if (first.size() < 4) {
          std::ostringstream line;
          line << std::hex << name << " at 0x" << w[0] << ": ours 0x" << ours << ", the toolkit's 0x" << toolkit;
          first.push_back(line.str());
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  std::printf("sweep %s checked %llu failed %llu differs_from_device %llu worst_ulps 0\n", name,
              static_cast<unsigned long long>(std::uint64_t{1} << 32), static_cast<unsigned long long>(failed.load()),
              static_cast<unsigned long long>(failed.load()));
  for (const std::string& line : first) std::printf("  %s\n", line.c_str());
  EXPECT_EQ(failed.load(), 0u);
}

}  // namespace
