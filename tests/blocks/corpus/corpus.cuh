// What the corpus's kernels share: the checked call, the report of the
// first mismatches against a host reference, and a timer of launches.
#pragma once

#include <cuda_runtime.h>

#include "../../programs/check.cuh"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Compares got with want element by element, prints the first few
// mismatches and the count under what, and says whether all matched. Floats
// match within tolerance of the larger magnitude (0: exactly).
template <typename T>
bool matches(const char* what, const std::vector<T>& got, const std::vector<T>& want, double tolerance = 0) {
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const double g = static_cast<double>(got[i]), w = static_cast<double>(want[i]);
    const double limit = tolerance * std::fmax(1.0, std::fmax(std::fabs(g), std::fabs(w)));
    if (tolerance == 0 ? got[i] != want[i] : !(std::fabs(g - w) <= limit)) {
      if (wrong < 5) std::printf("  %s: mismatch at %zu: got %.9g, want %.9g\n", what, i, g, w);
      ++wrong;
    }
  }
  std::printf("%s: %zu of %zu %s\n", what, wrong ? wrong : want.size(), want.size(), wrong ? "wrong" : "match");
  return wrong == 0;
}

template <typename T>
T* to_device(const std::vector<T>& host) {
  T* device = nullptr;
  CHECK(cudaMalloc(&device, host.size() * sizeof(T) + 1));
  CHECK(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice));
  return device;
}

template <typename T>
std::vector<T> to_host(const T* device, size_t count) {
  std::vector<T> host(count);
  CHECK(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost));
  return host;
}

// Times launch() repeats times after one untimed run, each between two
// events, and prints "name workload : ms" a run.
template <typename Launch>
void time_runs(const char* name, const char* workload, int repeats, Launch launch) {
  cudaEvent_t start, stop;
  CHECK(cudaEventCreate(&start));
  CHECK(cudaEventCreate(&stop));
  launch();
  CHECK(cudaDeviceSynchronize());
  for (int run = 0; run < repeats; ++run) {
    CHECK(cudaEventRecord(start));
    launch();
    CHECK(cudaEventRecord(stop));
    CHECK(cudaEventSynchronize(stop));
    CHECK(cudaGetLastError());
    float ms = 0;
    CHECK(cudaEventElapsedTime(&ms, start, stop));
    std::printf("%s %s : %.3f ms\n", name, workload, ms);
  }
  CHECK(cudaEventDestroy(start));
  CHECK(cudaEventDestroy(stop));
}

// A small hash for deterministic inputs.
inline unsigned mix(unsigned x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
