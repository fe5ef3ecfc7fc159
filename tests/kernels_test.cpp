// The benchmark's kernels, launched as the benchmark launches them, on the CPU
// backend.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_run.h"

namespace {

std::vector<long long> ReferenceProduct(const std::vector<int>& a, const std::vector<int>& b, int n) {
  std::vector<long long> c(a.size(), 0);
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) c[r * n + j] += static_cast<long long>(a[r * n + k]) * b[k * n + j];
  return c;
}

// Index of the first difference, or -1.
template <typename T>
long FirstMismatch(const std::vector<T>& expected, const std::vector<T>& actual) {
  if (expected.size() != actual.size()) return 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i]) return static_cast<long>(i);
  return -1;
}

TEST(SetKernel, StoresTheListedValues) {
  const KernelRun m = RunKernels(20, false);  // 400 elements
  struct Expected {
    int index, a, b;
  };
  const Expected cases[] = {
      {0, 1, 1},     {1, 1, 1},     {2, 4, 0},      // b[2]: -1.66 truncates to -1
      {4, -11, -9},  {191, 3, -2},  {192, 1, 1},
      {193, -7, -18}, {384, 1, 1},
  };
  for (const Expected& e : cases) {
    EXPECT_EQ(m.a[e.index], e.a) << "a[" << e.index << "]";
    EXPECT_EQ(m.b[e.index], e.b) << "b[" << e.index << "]";
  }
  EXPECT_EQ(m.a[183], 14) << "a correctly rounded sinf(183) would give 13";
  EXPECT_EQ(m.b[355], -4) << "cosf(355) is exactly -1 on the device";
}

TEST(SetKernel, AgreesWithDoublePrecisionBelowIndex183) {
  // Below 183 rounding differences between libraries never change the
  // stored integer, so double precision is an independent reference there.
  const KernelRun m = RunKernels(14, false);
  for (int i = 0; i < 183; ++i) {
    const double t = i % 192;
    const double x = i;
    EXPECT_EQ(m.a[i], static_cast<int>(t * x * std::sin(x)) % 20 + 1) << "a[" << i << "]";
    EXPECT_EQ(m.b[i], static_cast<int>(t * x * std::cos(x)) % 20 + 1) << "b[" << i << "]";
  }
}

TEST(MultiplyKernel, SmallProducts) {
  struct Expected {
    int n;
    std::vector<int> a, b;
    std::vector<long long> c;
  };
  const Expected cases[] = {
      {1, {1}, {1}, {1}},
      {2, {1, 1, 4, 2}, {1, 1, 0, -7}, {1, -6, 4, -10}},
      {3,
       {1, 1, 4, 2, -11, -2, -9, 13, 4},
       {1, 1, 0, -7, -9, 8, 15, 17, -8},
       {54, 60, -24, 49, 67, -72, -40, -58, 72}},
  };
  for (const Expected& e : cases) {
    const KernelRun m = RunKernels(e.n);
    EXPECT_EQ(m.a, e.a) << "N = " << e.n;
    EXPECT_EQ(m.b, e.b) << "N = " << e.n;
    EXPECT_EQ(m.c, e.c) << "N = " << e.n;
  }
}

TEST(MultiplyKernel, MatchesReferenceProduct) {
  // Sizes below, at and across the 3,840-thread grid and not multiples of
  // either launch width; and multiples of 8, whose buffers end flush against
  // their guard pages, so that a loop that runs one element too far faults.
  for (int n : {37, 62, 63, 64, 100, 257, 256, 500}) {
    const KernelRun m = RunKernels(n);
    const long bad = FirstMismatch(ReferenceProduct(m.a, m.b, n), m.c);
    EXPECT_EQ(bad, -1) << "N = " << n << ": first mismatch at row " << bad / n << ", column " << bad % n;
  }
}

}  // namespace
