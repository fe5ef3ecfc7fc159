// The host's check of the product, the fast one against --exact's, on the
// same matrices, and beside them the device's own product where asked.
//
//   check_speed [--product-up-to N] N...
//
// The matrices hold the fill's values in a, the identity in b and so a in c:
// both checks do the same work whatever the values, and a right c passes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "check_result.h"
#include "command_line.h"
#include "dimension.h"
#include "exact_product.h"
#include "fill_reference.h"
#include "kernels.cuh"
#include "matrices.h"
#include "output.h"
#include "parallel_for.h"
#include "product_check.h"
#include "run.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool TimeDeviceProduct(Matrices* device, int n, ProductTime* time) {
  if (!PrepareRun(device, n)) return false;
  TTiming timing;
  return TimeProduct(*device, n, nullptr, &timing, time);
}

// The device's product alone, in the benchmark's window, in milliseconds;
// -1 after a failure, which was reported.
double DeviceProductMs(int n) {
  Matrices device(Memory::kDevice);
  ProductTime time;
  const bool timed = TimeDeviceProduct(&device, n, &time);
  const bool released = device.Release();
  return timed && released ? static_cast<double>(time.window_us) / 1000 : -1;
}


// One row: both checks of a right product at N, and the device's product
// where N is at most product_up_to. False if a check failed it.
bool MeasureChecks(int n, std::uint64_t product_up_to) {
  const std::int64_t count = std::int64_t{n} * n;
  std::vector<int> a(count), b(count, 0);
  std::vector<long long> c(count);
  ParallelFor(count, [&](std::size_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      a[i] = ReferenceFill(i, true, kSetBlocks, kSetThreads);
      c[i] = a[i];
    }
  });
  for (int i = 0; i < n; ++i) b[std::int64_t{i} * n + i] = 1;
  auto start = Clock::now();
  const product_check::Result fast = product_check::Check(a.data(), b.data(), c.data(), n, 1);
  const double fast_s = Seconds(start);
  start = Clock::now();
  const CheckResult<long long> exact = CheckProduct(a.data(), b.data(), c.data(), n);
  const double exact_s = Seconds(start);
  if (fast.elements.mismatches != 0 || exact.mismatches != 0) {
    std::fprintf(stderr, "check_speed: a right product failed a check at N = %d\n", n);
    return false;
  }
  const double product_ms = static_cast<std::uint64_t>(n) <= product_up_to ? DeviceProductMs(n) : -1;
  char product[32] = "-", share[32] = "-";
  if (product_ms > 0) {
    std::snprintf(product, sizeof product, "%.0f", product_ms);
    std::snprintf(share, sizeof share, "%.3f", fast_s * 1000 / product_ms);
  }
  std::printf("%6d %10.1f %10.0f %9.0f %11s %12s\n", n, fast_s * 1000, exact_s * 1000, exact_s / fast_s, product,
              share);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "[--product-up-to N] N...";
  std::uint64_t product_up_to = 8000;
  std::vector<int> sizes;
  const std::vector<Option> table = {{"--product-up-to", "a number", [&](const std::string& text) {
                                        if (ParseNumber(text, kMaxDimension, &product_up_to)) return std::string();
                                        return "--product-up-to " + text + ": not a number from 0 to " +
                                               std::to_string(kMaxDimension);
                                      }}};
  std::string problem = ParseCommandLine(argc, argv, table, DimensionList(&sizes));
  if (problem.empty() && sizes.empty()) problem = "no matrix dimension given";
  if (!problem.empty()) return UsageError(argv[0], problem, kUsage);
  std::printf("%6s %10s %10s %9s %11s %12s\n", "N", "fast ms", "exact ms", "exact/fast", "product ms", "fast/product");
  for (int n : sizes) {
    if (!MeasureChecks(n, product_up_to)) return 1;
  }
  return StandardOutputWritten(argv[0]) ? 0 : 1;
}
