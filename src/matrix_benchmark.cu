// matrix_benchmark: times the naive product of two N x N int32 matrices on the
// device and prints the milliseconds of the product alone.
//
//   cmake -S . -B build && cmake --build build -j && build/matrix_benchmark 1000
//   czas : 123 ms
//
// The same source builds with nvcc for a GPU, or with a plain C++ compiler
// against the CPU backend in cpu/, which runs the same kernels on all cores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#include "cuda_check.h"
#include "device_matrices.h"
#include "dimension.h"
#include "kernels.cuh"
#include "precise.h"
#include "timed_product.h"
#include "timing.h"

namespace {

// Allocation, kernel loading and the fill: everything before the window.
bool Prepare(DeviceMatrices* m, int count) {
  if (!m->Allocate(count)) return false;
  if (!CUDA_OK(LoadKernels())) return false;
  if (!CUDA_OK(LaunchSet(m->a, m->b, count))) return false;
  if (!CUDA_OK(cudaGetLastError())) return false;
  return CUDA_OK(cudaDeviceSynchronize());
}

}  // namespace

int main(int argc, char** argv) {
  TTiming timing;
  const char* precise_text = std::getenv(kPreciseSetting);
  const PreciseSetting precise_setting = ReadPreciseSetting(precise_text);
  if (precise_setting == PreciseSetting::kRefused) {
    ReportRefusedPrecise(argv[0], precise_text);
    return 1;
  }
  const bool precise = precise_setting == PreciseSetting::kOn;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N\n  N  matrix dimension, 1 to %d\n", argv[0], kMaxDimension);
    return 1;
  }
  int n = 0;
  const DimensionStatus status = ParseDimension(argv[1], &n);
  if (status != DimensionStatus::kOk) {
    ReportBadDimension(status, n);
    std::exit(1);
  }

  const int count = n * n;
  DeviceMatrices m;
  ProductEvents events;
  std::int64_t elapsed = 0;
  float event_ms = 0;
  bool ok = Prepare(&m, count);
  ok = ok && (!precise || events.Create());
  ok = ok && TimeProduct(m, n, precise ? &events : nullptr, &timing, &elapsed);
  ok = ok && (!precise || events.Elapsed(&event_ms));
  // Released before the report so that a failed release is not printed as a
  // result; everything is released even after a failure.
  ok = events.Destroy() && ok;
  ok = m.Release() && ok;
  if (!ok) return 1;

  std::printf("czas : %ld ms\n", static_cast<long>(elapsed));
  if (precise) {
    std::fflush(stdout);
    PrintPrecise(timing.ElapsedMicroseconds(), event_ms);
  }
  return 0;
}
