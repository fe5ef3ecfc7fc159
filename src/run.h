// The run sequence of every program that times the product, each step
// written once: the preparation, which is everything before the window, and
// the timed window itself.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "cuda_check.h"
#include "kernels.cuh"
#include "matrices.h"
#include "precise.h"
#include "timing.h"

// In this order: the three device buffers for N x N, both kernels loaded
// (a runtime that loads them lazily would otherwise load multiply inside the
// window), and a and b filled and waited for. False after a failed call,
// which was reported; the caller releases the buffers.
inline bool PrepareRun(Matrices* device, int n) {
  const int count = n * n;
  if (!device->Allocate(count)) return false;
  if (!CUDA_OK(LoadKernels())) return false;
  if (!CUDA_OK(LaunchSet(device->a, device->b, count))) return false;
  if (!CUDA_OK(cudaGetLastError())) return false;
  return CUDA_OK(cudaDeviceSynchronize());
}

// What one window measured.
struct ProductTime {
  std::int64_t ms = 0;         // the window as the meter rounds it: the benchmark's figure
  std::int64_t window_us = 0;  // the same two readings, in whole microseconds
  float event_ms = 0;          // with the events: the product's duration on the device
};

// The window holds the product's launch, its run and the wait for it, and
// nothing else but, with events (the precise report), the two records right
// around the launch. The events are created before the window if they are
// not yet; the caller destroys them. False after a failed call, which was
// reported.
inline bool TimeProduct(const Matrices& device, int n, ProductEvents* events, TTiming* timing, ProductTime* time) {
  if (events != nullptr && !events->Create()) return false;
  timing->Begin();
  if (events != nullptr && !CUDA_OK(cudaEventRecord(events->start))) return false;
  if (!CUDA_OK(LaunchMultiply(device.a, device.b, device.c, n))) return false;
  if (events != nullptr && !CUDA_OK(cudaEventRecord(events->stop))) return false;
  if (!CUDA_OK(cudaGetLastError())) return false;
  if (!CUDA_OK(cudaDeviceSynchronize())) return false;
  time->ms = timing->End();
  time->window_us = timing->ElapsedMicroseconds();
  return events == nullptr || events->Elapsed(&time->event_ms);
}
