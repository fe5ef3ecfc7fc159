// An axpy on pairs of halves, its result narrowed to bfloat16 and scaled,
// and summed in half across each warp by shuffles of halves; the
// data are quarters and small integers, so that every step is exact in
// half and the host's float arithmetic is the reference.
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <cstdio>
#include <vector>

#include "check.cuh"

__global__ void haxpy(int pairs, __half a, const __half2* x, __half2* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < pairs) y[i] = __hfma2(__half2half2(a), x[i], y[i]);
}

__global__ void to_bfloat16(int n, const __half* in, __nv_bfloat16 scale, __nv_bfloat16* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = __float2bfloat16_rn(__half2float(in[i])) * scale;
}

// One partial sum a warp, in half.
__global__ void warp_sum(const __half* y, __half* sums) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  __half v = y[i];
  for (int offset = 16; offset > 0; offset /= 2) v = __hadd(v, __shfl_down_sync(0xffffffffu, v, offset));
  if (threadIdx.x % 32 == 0) sums[i / 32] = v;
}

int main() {
  const int n = 2048, pairs = n / 2, threads = 128;
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<float>(i % 17) * 0.25f;
    y[i] = static_cast<float>(i % 5) - 2.0f;
  }
  std::vector<__half2> hx(pairs), hy(pairs);
  for (int i = 0; i < pairs; ++i) {
    hx[i] = __floats2half2_rn(x[2 * i], x[2 * i + 1]);
    hy[i] = __floats2half2_rn(y[2 * i], y[2 * i + 1]);
  }
  __half2 *d_x = nullptr, *d_y = nullptr;
  __nv_bfloat16* d_b = nullptr;
  __half* d_sums = nullptr;
  CHECK(cudaMalloc(&d_x, pairs * sizeof(__half2)));
  CHECK(cudaMalloc(&d_y, pairs * sizeof(__half2)));
  CHECK(cudaMalloc(&d_b, n * sizeof(__nv_bfloat16)));
  CHECK(cudaMalloc(&d_sums, n / 32 * sizeof(__half)));
  CHECK(cudaMemcpy(d_x, hx.data(), pairs * sizeof(__half2), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(d_y, hy.data(), pairs * sizeof(__half2), cudaMemcpyHostToDevice));

  const float a = 1.5f, scale = 3.0f;
  haxpy<<<(pairs + threads - 1) / threads, threads>>>(pairs, __float2half(a), d_x, d_y);
  to_bfloat16<<<(n + threads - 1) / threads, threads>>>(n, reinterpret_cast<const __half*>(d_y),
                                                         __float2bfloat16(scale), d_b);
  warp_sum<<<n / threads, threads>>>(reinterpret_cast<const __half*>(d_y), d_sums);
  CHECK(cudaGetLastError());
  CHECK(cudaDeviceSynchronize());

  std::vector<__half2> out(pairs);
  std::vector<__nv_bfloat16> scaled(n);
  std::vector<__half> sums(n / 32);
  CHECK(cudaMemcpy(out.data(), d_y, pairs * sizeof(__half2), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(scaled.data(), d_b, n * sizeof(__nv_bfloat16), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(sums.data(), d_sums, n / 32 * sizeof(__half), cudaMemcpyDeviceToHost));
  int wrong = 0;
  double total = 0, expected_total = 0;
  for (int i = 0; i < n; ++i) {
    const float want = a * x[i] + y[i];
    const float got = i % 2 == 0 ? __low2float(out[i / 2]) : __high2float(out[i / 2]);
    wrong += got != want;
    wrong += __bfloat162float(scaled[i]) != want * scale;
    expected_total += want;
  }
  for (const __half& s : sums) total += __half2float(s);
  std::printf("axpy: %d wrong; sum %.3f (host: %.3f)\n", wrong, total, expected_total);
  CHECK(cudaFree(d_x));
  CHECK(cudaFree(d_y));
  CHECK(cudaFree(d_b));
  CHECK(cudaFree(d_sums));
  const bool pass = wrong == 0 && total == expected_total;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
