// A 1-D convolution whose taps live in constant memory, written there by
// cudaMemcpyToSymbol twice (the second time at an offset), checked against
// the host's convolution after each.
#include <cuda_runtime.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "check.cuh"

#define RADIUS 4
#define TAPS (2 * RADIUS + 1)

struct Scaling {
  float gain;
  float offset;
};

__constant__ float c_taps[TAPS];
__constant__ Scaling c_scaling;

__global__ void convolve(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float acc = 0.0f;
  for (int k = -RADIUS; k <= RADIUS; ++k) {
    const int j = i + k;
    if (j >= 0 && j < n) acc += c_taps[k + RADIUS] * in[j];
  }
  out[i] = acc * c_scaling.gain + c_scaling.offset;
}

static void host_convolve(const std::vector<float>& in, const float* taps, Scaling s, std::vector<float>& out) {
  const int n = static_cast<int>(in.size());
  for (int i = 0; i < n; ++i) {
    float acc = 0.0f;
    for (int k = -RADIUS; k <= RADIUS; ++k) {
      const int j = i + k;
      if (j >= 0 && j < n) acc += taps[k + RADIUS] * in[j];
    }
    out[i] = acc * s.gain + s.offset;
  }
}

int main() {
  const int n = 5000;
  std::vector<float> in(n), out(n), expected(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<float>((i * 37) % 101) / 16.0f;
  float taps[TAPS];
  for (int k = 0; k < TAPS; ++k) taps[k] = 1.0f / static_cast<float>(1 + (k - RADIUS) * (k - RADIUS));
  const Scaling scaling = {0.5f, 1.0f};

  float *d_in = nullptr, *d_out = nullptr;
  CHECK(cudaMalloc(&d_in, n * sizeof(float)));
  CHECK(cudaMalloc(&d_out, n * sizeof(float)));
  CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpyToSymbol(c_taps, taps, sizeof(taps)));
  CHECK(cudaMemcpyToSymbol(c_scaling, &scaling, sizeof(scaling)));

  bool pass = true;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // The outer taps alone, rewritten in place.
      const float outer[2] = {0.25f, 0.125f};
      CHECK(cudaMemcpyToSymbol(c_taps, outer, sizeof(outer), (TAPS - 2) * sizeof(float)));
      taps[TAPS - 2] = outer[0];
      taps[TAPS - 1] = outer[1];
    }
    const int threads = 128;
    convolve<<<(n + threads - 1) / threads, threads>>>(d_in, d_out, n);
    CHECK(cudaGetLastError());
    CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(float), cudaMemcpyDeviceToHost));
    float read_back[TAPS];
    CHECK(cudaMemcpyFromSymbol(read_back, c_taps, sizeof(read_back)));
    host_convolve(in, taps, scaling, expected);
    double sum = 0;
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      sum += out[i];
      if (std::fabs(out[i] - expected[i]) > 1e-4f * std::fabs(expected[i]) + 1e-5f) ++wrong;
    }
    for (int k = 0; k < TAPS; ++k) wrong += read_back[k] != taps[k];
    std::printf("round %d: sum %.3f, out[0] %.5f, out[%d] %.5f, %d wrong\n", round, sum, out[0], n / 2, out[n / 2],
                wrong);
    pass = pass && wrong == 0;
  }
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
