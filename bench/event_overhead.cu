// What the precise report's two events add to the timed window: the same
// window as the benchmark's, opened alternately with and without them.
//
//   event_overhead [--repeat R] N...
//
// For each N, prints the median window in microseconds without the events
// and with them, the difference, and the events' own median reading.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cuda_runtime.h>

#include "device_matrices.h"
#include "dimension.h"
#include "kernels.cuh"
#include "precise.h"
#include "timed_product.h"
#include "timing.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t k = v.size() / 2;
  return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

bool Measure(int n, int repeat) {
  DeviceMatrices m;
  ProductEvents events;
  bool ok = m.Allocate(n * n) && CUDA_OK(LaunchSet(m.a, m.b, n * n)) && CUDA_OK(cudaDeviceSynchronize()) &&
            events.Create();
  std::vector<double> without, with, event_ms;
  for (int r = 0; ok && r < 2 * repeat; ++r) {
    const bool timed_events = r % 2 == 1;
    TTiming timing;
    std::int64_t ms = 0;
    ok = TimeProduct(m, n, timed_events ? &events : nullptr, &timing, &ms);
    (timed_events ? with : without).push_back(static_cast<double>(timing.ElapsedMicroseconds()));
    float e = 0;
    if (ok && timed_events && (ok = events.Elapsed(&e))) event_ms.push_back(e);
  }
  ok = events.Destroy() && ok;
  ok = m.Release() && ok;
  if (!ok) return false;
  const double a = Median(without), b = Median(with);
  std::printf("%6d %12.1f %12.1f %10.1f %12.3f\n", n, a, b, b - a, Median(event_ms));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 200;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      int n = 0;
      if (ParseDimension(argv[i], &n) != DimensionStatus::kOk) {
        std::fprintf(stderr, "event_overhead: %s is not a matrix dimension\n", argv[i]);
        return 2;
      }
      sizes.push_back(n);
    }
  }
  if (sizes.empty() || repeat < 1) {
    std::fprintf(stderr, "usage: %s [--repeat R] N...\n", argv[0]);
    return 2;
  }
  std::printf("median of %d windows each, alternately without and with the two events\n", repeat);
  std::printf("%6s %12s %12s %10s %12s\n", "N", "without us", "with us", "added us", "events ms");
  for (int n : sizes) {
    if (!Measure(n, repeat)) return 1;
  }
  return 0;
}
