// The timed window around the product, as every tool that times it opens it.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "cuda_check.h"
#include "device_matrices.h"
#include "kernels.cuh"
#include "precise.h"
#include "timing.h"

// The window holds the product's launch, its run and the wait for it only,
// and with a precise report (events not null) the two events right around
// the launch. elapsed is the window in milliseconds, as the meter rounds it.
inline bool TimeProduct(const DeviceMatrices& m, int n, ProductEvents* events, TTiming* timing,
                        std::int64_t* elapsed) {
  timing->Begin();
  bool ok = events == nullptr || CUDA_OK(cudaEventRecord(events->start));
  ok = ok && CUDA_OK(LaunchMultiply(m.a, m.b, m.c, n));
  ok = ok && (events == nullptr || CUDA_OK(cudaEventRecord(events->stop)));
  ok = ok && CUDA_OK(cudaGetLastError());
  ok = ok && CUDA_OK(cudaDeviceSynchronize());
  *elapsed = timing->End();
  return ok;
}
