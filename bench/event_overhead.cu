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

#include "dimension.h"
#include "matrices.h"
#include "precise.h"
#include "run.h"
#include "timing.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t k = v.size() / 2;
  return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

struct Windows {
  std::vector<double> without_us, with_us, event_ms;
};

// Windows alternately without and with the events, on one preparation. The
// caller releases.
bool MeasureWindows(int n, int repeat, Matrices* device, ProductEvents* events, Windows* w) {
  if (!PrepareRun(device, n)) return false;
  for (int r = 0; r < 2 * repeat; ++r) {
    const bool with_events = r % 2 == 1;
    TTiming timing;
    ProductTime time;
    if (!TimeProduct(*device, n, with_events ? events : nullptr, &timing, &time)) return false;
    (with_events ? w->with_us : w->without_us).push_back(static_cast<double>(time.window_us));
    if (with_events) w->event_ms.push_back(time.event_ms);
  }
  return true;
}

bool Measure(int n, int repeat) {
  Matrices device(Memory::kDevice);
  ProductEvents events;
  Windows w;
  const bool measured = MeasureWindows(n, repeat, &device, &events, &w);
  const bool events_destroyed = events.Destroy();
  const bool released = device.Release();
  if (!measured || !events_destroyed || !released) return false;
  const double without = Median(w.without_us), with = Median(w.with_us);
  std::printf("%6d %12.1f %12.1f %10.1f %12.3f\n", n, without, with, with - without, Median(w.event_ms));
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
