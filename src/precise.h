// The opt-in precise report. MATRIX_BENCHMARK_PRECISE=1 adds one line on
// standard error after the run,
//
//   precise : window W us, events E ms
//
// with the timed window in whole microseconds, from the meter's own readings,
// and the product's duration on the device from two events recorded around
// its launch. Unset, empty or 0, nothing of it happens: no event is created
// and nothing more is printed.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cuda_runtime.h>

#include "cuda_check.h"

constexpr char kPreciseSetting[] = "MATRIX_BENCHMARK_PRECISE";

// Whether the report is on: the one place that reads the setting. False,
// after saying why on standard error, for a value other than 1, 0 or empty.
inline bool ReadPreciseReport(const char* program, bool* on) {
  const char* value = std::getenv(kPreciseSetting);
  *on = value != nullptr && std::strcmp(value, "1") == 0;
  if (*on || value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return true;
  std::fprintf(stderr, "%s: %s='%s': expected 1 (on), or 0 or nothing (off)\n", program, kPreciseSetting, value);
  return false;
}

// Two events around the product's launch. Without Create they stay null, and
// Destroy makes no call.
struct ProductEvents {
  cudaEvent_t start = nullptr;
  cudaEvent_t stop = nullptr;

  // Creates whichever of the two does not exist yet, so that one pair serves
  // many windows.
  bool Create() {
    if (start == nullptr && !CUDA_OK(cudaEventCreate(&start))) return false;
    return stop != nullptr || CUDA_OK(cudaEventCreate(&stop));
  }

  // The device-side milliseconds between the two, once both are complete.
  bool Elapsed(float* ms) const { return CUDA_OK(cudaEventElapsedTime(ms, start, stop)); }

  // Both, even after a failure; false if either failed.
  bool Destroy() {
    const bool stop_destroyed = stop == nullptr || CUDA_OK(cudaEventDestroy(stop));
    const bool start_destroyed = start == nullptr || CUDA_OK(cudaEventDestroy(start));
    start = stop = nullptr;
    return stop_destroyed && start_destroyed;
  }
};

// After everything on standard output, which is flushed first: where both
// streams go to one pipe or file, the line comes last.
// False where standard error did not take it.
inline bool PrintPrecise(std::int64_t window_us, float event_ms) {
  std::fflush(stdout);
  return std::fprintf(stderr, "precise : window %" PRId64 " us, events %.3f ms\n", window_us, static_cast<double>(event_ms)) > 0;
}
