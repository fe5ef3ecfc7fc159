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
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cuda_runtime.h>

#include "dimension.h"
#include "kernels.cuh"
#include "matrices.h"
#include "product_check.h"
#include "reference.h"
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

}  // namespace

int main(int argc, char** argv) {
  int product_up_to = 2000;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    int n = 0;
    if (std::strcmp(argv[i], "--product-up-to") == 0 && i + 1 < argc) {
      product_up_to = std::atoi(argv[++i]);
    } else if (ParseDimension(argv[i], &n) == DimensionStatus::kOk) {
      sizes.push_back(n);
    } else {
      std::fprintf(stderr, "usage: %s [--product-up-to N] N...\n", argv[0]);
      return 2;
    }
  }
  std::printf("%6s %10s %10s %9s %11s %12s\n", "N", "fast ms", "exact ms", "exact/fast", "product ms", "fast/product");
  for (int n : sizes) {
    const std::int64_t count = std::int64_t{n} * n;
    std::vector<int> a(count), b(count, 0);
    std::vector<long long> c(count);
    ParallelFor(count, [&](std::int64_t begin, std::int64_t end) {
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
      return 1;
    }
    const double product_ms = n <= product_up_to ? DeviceProductMs(n) : -1;
    char product[32] = "-", share[32] = "-";
    if (product_ms > 0) {
      std::snprintf(product, sizeof product, "%.0f", product_ms);
      std::snprintf(share, sizeof share, "%.3f", fast_s * 1000 / product_ms);
    }
    std::printf("%6d %10.1f %10.0f %9.0f %11s %12s\n", n, fast_s * 1000, exact_s * 1000, exact_s / fast_s, product,
                share);
    std::fflush(stdout);
  }
  return 0;
}
