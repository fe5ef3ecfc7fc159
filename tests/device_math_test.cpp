// The CPU backend's device math against the device library itself, lowered
// to host code from the toolkit's libdevice at build time.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernels.cuh"

#if HAVE_LIBDEVICE_REFERENCE
// Feeds the same inputs to the backend's sinf and cosf and to the reference functions, and counts
// results whose bits differ. CompareOver turns an index range into floats and shares it among
// threads, and ExpectNoMismatch turns its tally into a test result. Those two and the tests built
// on them do their work only when HAVE_LIBDEVICE_REFERENCE is set. The other tests need no
// reference: they pin special values and saturation to constants, and recompute the kernel's fill
// on the host.
extern "C" float libdevice_sinf(float);
extern "C" float libdevice_cosf(float);
#endif

// cpu/math/device_math.cpp again, built for generic x86-64.
namespace cudacpu_generic {
float device_sinf(float x);
float device_cosf(float x);
}  // namespace cudacpu_generic

namespace {

// Results are compared as bits because float equality would take 0.0f for -0.0f and call two
// identical NaNs different.
std::uint32_t Bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

float FromBits(std::uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

#if HAVE_LIBDEVICE_REFERENCE

struct Comparison {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::vector<std::string> first;  // a few, for the failure message
};

using MathFunction = float (*)(float);

// Compares a sine and cosine with the device library's over inputs(k) for k
// in [0, count), on all cores.
template <typename Input>
Comparison CompareOver(std::uint64_t count, Input input, MathFunction our_sinf = cudacpu::device_sinf,
                       MathFunction our_cosf = cudacpu::device_cosf) {
  // hardware_concurrency() may return 0 when the count is unknown, and then no thread would do the
  // work.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> next{0}, mismatches{0};
  std::mutex mutex;
  Comparison result;
  // Workers claim 2^20 indices at a time, so the shared counter is touched rarely. The fill's
  // 75,497,473 inputs make 72 full chunks and one of a single input, which the min below cuts
  // short.
  constexpr std::uint64_t kChunk = 1 << 20;
  auto work = [&] {
    for (;;) {
      const std::uint64_t begin = next.fetch_add(kChunk);
      if (begin >= count) return;
      const std::uint64_t end = std::min(count, begin + kChunk);
      std::uint64_t local = 0;
      for (std::uint64_t k = begin; k < end; ++k) {
        const float x = input(k);
        const std::uint32_t s_ref = Bits(libdevice_sinf(x)), s = Bits(our_sinf(x));
        const std::uint32_t c_ref = Bits(libdevice_cosf(x)), c = Bits(our_cosf(x));
        if (s_ref == s && c_ref == c) continue;
        ++local;
        // The lock guards only result.first. The mismatch total is atomic and is read after every
        // worker has been joined.
        std::lock_guard<std::mutex> lock(mutex);
        if (result.first.size() < 8) {
          std::ostringstream line;
          line << std::hexfloat << "x = " << x << std::hex << " (0x" << Bits(x) << "): sinf device 0x" << s_ref
               << " ours 0x" << s << ", cosf device 0x" << c_ref << " ours 0x" << c;
          result.first.push_back(line.str());
        }
      }
      mismatches += local;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  result.checked = count;
  result.mismatches = mismatches;
  // Threads append in whatever order they run, so sorting steadies the report, though which eight
  // lines were kept still depends on timing.
  std::sort(result.first.begin(), result.first.end());
  return result;
}

void ExpectNoMismatch(const Comparison& r) {
  std::ostringstream report;
  for (const std::string& line : r.first) report << "\n  " << line;
  EXPECT_EQ(r.mismatches, 0u) << "of " << r.checked << " inputs; first ones:" << report.str();
  std::printf("compared %llu inputs, %llu mismatches\n", static_cast<unsigned long long>(r.checked),
              static_cast<unsigned long long>(r.mismatches));
}

#define REQUIRE_REFERENCE()
#else
// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body.
#define REQUIRE_REFERENCE() \
  GTEST_SKIP() << "no device library reference: needs the CUDA toolkit's libdevice, llvm-extract, llvm-dis and clang"
#endif

TEST(DeviceMath, MatchesDeviceLibraryOnEveryFloatTheFillMeets) {
  REQUIRE_REFERENCE();
#if HAVE_LIBDEVICE_REFERENCE
  // (float)i for i below 2^31: every integer below 2^24, then every float
  // from 2^24 up to 2^31, all of which are integers.
  constexpr std::uint64_t kExact = std::uint64_t{1} << 24;
  const std::uint32_t from = Bits(16777216.0f), to = Bits(2147483648.0f);
  auto fill_input = [&](std::uint64_t k) {
    return k < kExact ? static_cast<float>(k) : FromBits(static_cast<std::uint32_t>(from + (k - kExact)));
  };
  // The bits of consecutive positive floats are consecutive integers, so to - from counts the
  // steps: 0x4f000000 - 0x4b800000 = 58,720,256, plus one to include 2^31 itself.
  const std::uint64_t count = kExact + (to - from + 1);
  ExpectNoMismatch(CompareOver(count, fill_input));
  // Built without FMA instructions, std::fma goes through the C library.
  ExpectNoMismatch(CompareOver(count, fill_input, cudacpu_generic::device_sinf, cudacpu_generic::device_cosf));
#endif
}

TEST(DeviceMathExhaustive, MatchesDeviceLibraryOnAllFloats) {
  REQUIRE_REFERENCE();
#if HAVE_LIBDEVICE_REFERENCE
  // The count needs 64 bits, as 2^32 would wrap to 0 in 32. Each k is then one bit pattern, NaNs
  // and infinities included.
  ExpectNoMismatch(CompareOver(std::uint64_t{1} << 32, [](std::uint64_t k) {
    return FromBits(static_cast<std::uint32_t>(k));
  }));
#endif
}

TEST(DeviceMath, SpecialValues) {
  const float inf = INFINITY;
  EXPECT_EQ(Bits(cudacpu::device_sinf(0.0f)), Bits(0.0f));
  EXPECT_EQ(Bits(cudacpu::device_sinf(-0.0f)), Bits(-0.0f));
  EXPECT_EQ(cudacpu::device_cosf(0.0f), 1.0f);
  // Infinities and NaNs of either sign and any payload here must all give the same NaN bits.
  for (float x : {inf, -inf, std::nanf(""), -std::nanf("0x1234")}) {
    EXPECT_EQ(Bits(cudacpu::device_sinf(x)), 0x7fffffffu) << x;
    EXPECT_EQ(Bits(cudacpu::device_cosf(x)), 0x7fffffffu) << x;
  }
}

TEST(DeviceMath, FloatToIntTruncatesAndSaturates) {
  struct Case {
    float x;
    int expected;
  };
  // A plain C++ cast is undefined for NaN and out-of-range values, so these results are the
  // function's own to define. Near 2^31 the cases are neighbouring floats: 2147483520 is 2^31 -
  // 128, and -2147483904 is -2^31 - 256.
  const Case cases[] = {
      {2.9f, 2},
      {-2.9f, -2},
      {-0.0f, 0},
      {1e-45f, 0},
      {2147483520.0f, 2147483520},  // largest float below 2^31
      {2147483648.0f, INT_MAX},
      {1e30f, INT_MAX},
      {INFINITY, INT_MAX},
      {-2147483648.0f, INT_MIN},
      {-2147483904.0f, INT_MIN},
      {-INFINITY, INT_MIN},
      {std::nanf(""), 0},
      {-std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(__float2int_rz(c.x), c.expected) << std::hexfloat << c.x;
}

TEST(DeviceMath, SaturatesFirstAtElement11251391) {
  // The kernel's fill against the same formula on the host, through the
  // device math; up to the first element where t * x * f(x) leaves the int
  // range, which is in b.
  constexpr int kFirst = 11251391;
  const int count = kFirst + 1;
  int *a = nullptr, *b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, count * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, count * sizeof(int)), cudaSuccess);
  ASSERT_EQ(LaunchSet(a, b, count), cudaSuccess);
  std::vector<int> ha(count), hb(count);
  ASSERT_EQ(cudaMemcpy(ha.data(), a, count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(hb.data(), b, count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);

  long first_saturated = -1, mismatches = 0;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i), t = static_cast<float>(i % 192);
    // The grouping matters: (t * x) * f(x) may round differently and change the truncated integer.
    const float qa = t * (x * cudacpu::device_sinf(x)), qb = t * (x * cudacpu::device_cosf(x));
    // At kFirst, t is 11251391 % 192 = 191 and t * x is about 2,149,015,681, just above 2^31 =
    // 2,147,483,648. The cosine therefore has to be within about 0.0007 of 1 in magnitude to leave
    // the range.
    if (first_saturated < 0 && (std::fabs(qa) >= 2147483648.0f || std::fabs(qb) >= 2147483648.0f))
      first_saturated = i;
    mismatches += ha[i] != __float2int_rz(qa) % 20 + 1;
    mismatches += hb[i] != __float2int_rz(qb) % 20 + 1;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(first_saturated, kFirst);
  const float q = (kFirst % 192) * (static_cast<float>(kFirst) * cudacpu::device_cosf(static_cast<float>(kFirst)));
  // The remainder takes the dividend's sign: 2147483647 % 20 + 1 = 8, and -2147483648 % 20 + 1 =
  // -8 + 1 = -7.
  EXPECT_EQ(hb[kFirst], q > 0 ? 8 : -7) << "saturated to " << (q > 0 ? "2^31 - 1" : "-2^31");
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
}

}  // namespace
