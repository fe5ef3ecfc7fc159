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
#include <cstring>

#include <cuda_runtime.h>

#include "cuda_check.h"

constexpr char kPreciseSetting[] = "MATRIX_BENCHMARK_PRECISE";

enum class PreciseSetting { kOff, kOn, kRefused };

// value is the setting's text, or nullptr when it is unset.
inline PreciseSetting ReadPreciseSetting(const char* value) {
  if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return PreciseSetting::kOff;
  if (std::strcmp(value, "1") == 0) return PreciseSetting::kOn;
  return PreciseSetting::kRefused;
}

inline void ReportRefusedPrecise(const char* program, const char* value) {
  std::fprintf(stderr, "%s: %s='%s': expected 1 (on), or 0 or nothing (off)\n", program, kPreciseSetting, value);
}

// Two events around the product's launch. Without Create they stay null, and
// Destroy makes no call.
struct ProductEvents {
  cudaEvent_t start = nullptr;
  cudaEvent_t stop = nullptr;

  bool Create() {
    if (!CUDA_OK(cudaEventCreate(&start))) return false;
    return CUDA_OK(cudaEventCreate(&stop));
  }

  // The device-side milliseconds between the two, once both are complete.
  bool Elapsed(float* ms) const { return CUDA_OK(cudaEventElapsedTime(ms, start, stop)); }

  bool Destroy() {
    bool ok = true;
    if (stop != nullptr) ok = CUDA_OK(cudaEventDestroy(stop)) && ok;
    if (start != nullptr) ok = CUDA_OK(cudaEventDestroy(start)) && ok;
    start = stop = nullptr;
    return ok;
  }
};

inline void PrintPrecise(std::int64_t window_us, float event_ms) {
  std::fprintf(stderr, "precise : window %" PRId64 " us, events %.3f ms\n", window_us, static_cast<double>(event_ms));
}
