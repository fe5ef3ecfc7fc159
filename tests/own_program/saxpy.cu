#include <cstdio>

__global__ void saxpy(int n, float a, const float* x, float* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

int main() {
  const int n = 1 << 20;
  float *x, *y;
  cudaMallocManaged(&x, n * sizeof(float));
  cudaMallocManaged(&y, n * sizeof(float));
  for (int i = 0; i < n; ++i) {
    x[i] = 1.0f;
    y[i] = 2.0f;
  }
  saxpy<<<(n + 255) / 256, 256>>>(n, 3.0f, x, y);
  cudaDeviceSynchronize();
  std::printf("y[0] = %g, y[n-1] = %g\n", y[0], y[n - 1]);
  cudaFree(x);
  cudaFree(y);
  return 0;
}
