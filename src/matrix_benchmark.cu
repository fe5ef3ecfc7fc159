// matrix_benchmark: times the naive product of two N x N int32 matrices on the
// device and prints the milliseconds of the product alone.
//
//   cmake -S . -B build && cmake --build build -j && build/matrix_benchmark 1000
//   czas : 123 ms
//
// The same source builds with nvcc for a GPU, or with a plain C++ compiler
// against the CPU backend in cpu/, which runs the same kernels on all cores.
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#include "dimension.h"
#include "matrices.h"
#include "output.h"
#include "precise.h"
#include "run.h"
#include "timing.h"

namespace {

// The run up to the end of the window; the caller releases.
bool Run(Matrices* device, int n, ProductEvents* events, TTiming* timing, ProductTime* time) {
  if (!PrepareRun(device, n)) return false;
  return TimeProduct(*device, n, events, timing, time);
}

}  // namespace

int main(int argc, char** argv) {
  TTiming timing;
  bool precise = false;
  if (!ReadPreciseReport(argv[0], &precise)) return 1;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N\n  N  matrix dimension, 1 to %d\n", argv[0], kMaxDimension);
    return 1;
  }
  int n = 0;
  const DimensionStatus status = ParseDimension(argv[1], &n);
  if (status != DimensionStatus::kOk) {
    ReportBadDimension(status, n);
    // The benchmark's documented behaviour after a bad argument.
    std::exit(1);
  }

  Matrices device(Memory::kDevice);
  ProductEvents events;
  ProductTime time;
  const bool ran = Run(&device, n, precise ? &events : nullptr, &timing, &time);
  // Released before the report so that a failed release is not printed as a
  // result; everything is released even after a failure.
  const bool events_destroyed = events.Destroy();
  const bool released = device.Release();
  if (!ran || !events_destroyed || !released) return 1;

  std::printf("czas : %ld ms\n", static_cast<long>(time.ms));
  const bool shown = StandardOutputWritten(argv[0]);
  if (precise && !PrintPrecise(time.window_us, time.event_ms)) return 1;
  return shown ? 0 : 1;
}
