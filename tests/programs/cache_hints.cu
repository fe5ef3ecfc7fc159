// Loads through the read-only cache and loads and stores with cache hints,
// of scalars, vectors and half pairs, as kernels that stream data write
// them: a weighted gather, a reversal of float4s, a scaled copy of double2s
// and half pairs subtracted in float.
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <cstdio>

#include "check.cuh"

__global__ void gather(const int* __restrict__ in, const int* __restrict__ weights, int* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = __ldg(&in[i]) * __ldg(&weights[i % 16]);
}

__global__ void reverse4(const float4* in, float4* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    const float4 v = __ldcs(&in[i]);
    __stcs(&out[n - 1 - i], make_float4(v.w, v.z, v.y, v.x));
  }
}

__global__ void scale2(const double2* in, double2* out, double by, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    const double2 v = __ldcg(&in[i]);
    __stwt(&out[i], make_double2(v.x * by, v.y * by));
  }
}

__global__ void sum_halves(const __half2* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    const float2 v = __half22float2(__ldg(&in[i]));
    out[i] = v.x - v.y;
  }
}

int main() {
  const int n = 1000;
  const int threads = 128, blocks = (n + threads - 1) / threads;
  int host_in[n], host_weights[16], host_out[n];
  float4 host_in4[n], host_out4[n];
  double2 host_in2[n], host_out2[n];
  __half2 host_halves[n];
  float host_sums[n];
  for (int i = 0; i < n; ++i) {
    host_in[i] = i - 500;
    host_in4[i] = make_float4(i, i + 0.25f, i + 0.5f, i + 0.75f);
    host_in2[i] = make_double2(i, -i);
    host_halves[i] = __floats2half2_rn(i % 64, 0.5f);
  }
  for (int w = 0; w < 16; ++w) host_weights[w] = w - 7;

  int *in, *weights, *out;
  float4 *in4, *out4;
  double2 *in2, *out2;
  __half2* halves;
  float* sums;
  CHECK(cudaMalloc(&in, sizeof(host_in)));
  CHECK(cudaMalloc(&weights, sizeof(host_weights)));
  CHECK(cudaMalloc(&out, sizeof(host_out)));
  CHECK(cudaMalloc(&in4, sizeof(host_in4)));
  CHECK(cudaMalloc(&out4, sizeof(host_out4)));
  CHECK(cudaMalloc(&in2, sizeof(host_in2)));
  CHECK(cudaMalloc(&out2, sizeof(host_out2)));
  CHECK(cudaMalloc(&halves, sizeof(host_halves)));
  CHECK(cudaMalloc(&sums, sizeof(host_sums)));
  CHECK(cudaMemcpy(in, host_in, sizeof(host_in), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(weights, host_weights, sizeof(host_weights), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(in4, host_in4, sizeof(host_in4), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(in2, host_in2, sizeof(host_in2), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(halves, host_halves, sizeof(host_halves), cudaMemcpyHostToDevice));

  gather<<<blocks, threads>>>(in, weights, out, n);
  reverse4<<<blocks, threads>>>(in4, out4, n);
  scale2<<<blocks, threads>>>(in2, out2, 1.5, n);
  sum_halves<<<blocks, threads>>>(halves, sums, n);
  CHECK(cudaGetLastError());
  CHECK(cudaMemcpy(host_out, out, sizeof(host_out), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(host_out4, out4, sizeof(host_out4), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(host_out2, out2, sizeof(host_out2), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(host_sums, sums, sizeof(host_sums), cudaMemcpyDeviceToHost));

  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    const float4 r = host_out4[n - 1 - i];
    const bool ok = host_out[i] == (i - 500) * (i % 16 - 7) && r.x == i + 0.75f && r.y == i + 0.5f &&
                    r.z == i + 0.25f && r.w == i && host_out2[i].x == 1.5 * i && host_out2[i].y == -1.5 * i &&
                    host_sums[i] == i % 64 - 0.5f;
    if (!ok && ++wrong <= 5) std::printf("element %d wrong\n", i);
  }
  std::printf("%d elements, %d wrong\n", n, wrong);
  CHECK(cudaFree(in));
  CHECK(cudaFree(weights));
  CHECK(cudaFree(out));
  CHECK(cudaFree(in4));
  CHECK(cudaFree(out4));
  CHECK(cudaFree(in2));
  CHECK(cudaFree(out2));
  CHECK(cudaFree(halves));
  CHECK(cudaFree(sums));
  std::printf("%s\n", wrong == 0 ? "PASS" : "FAIL");
  return wrong == 0 ? 0 : 1;
}
