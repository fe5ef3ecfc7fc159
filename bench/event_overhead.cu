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
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "command_line.h"
#include "dimension.h"
#include "matrices.h"
#include "output.h"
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
  constexpr char kUsage[] = "[--repeat R] N...";
  std::uint64_t repeat = 200;
  std::vector<int> sizes;
  const std::vector<Option> table = {{"--repeat", "a number", [&](const std::string& text) {
                                        if (ParseNumber(text, 1000000, &repeat) && repeat >= 1) return std::string();
                                        return "--repeat " + text + ": not a number from 1 to 1000000";
                                      }}};
  std::string problem = ParseCommandLine(argc, argv, table, DimensionList(&sizes));
  if (problem.empty() && sizes.empty()) problem = "no matrix dimension given";
  if (!problem.empty()) return UsageError(argv[0], problem, kUsage);
  std::printf("median of %d windows each, alternately without and with the two events\n", static_cast<int>(repeat));
  std::printf("%6s %12s %12s %10s %12s\n", "N", "without us", "with us", "added us", "events ms");
  for (int n : sizes) {
    if (!Measure(n, static_cast<int>(repeat))) return 1;
  }
  return StandardOutputWritten(argv[0]) ? 0 : 1;
}
