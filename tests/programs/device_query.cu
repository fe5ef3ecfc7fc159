// What a program learns of its device before it sizes a launch: the
// runtime's properties, the driver's attributes, the memory left; then a
// grid sized from them, checked against the host's sum.
#include <cuda.h>
#include <cuda_runtime.h>

#include <cstdio>
#include <vector>

#include "check.cuh"

__global__ void square_all(const int* in, long long* out, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) {
    out[i] = static_cast<long long>(in[i]) * in[i];
  }
}

int main() {
  int count = 0;
  CHECK(cudaGetDeviceCount(&count));
  if (count < 1) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }
  CHECK(cudaSetDevice(0));
  cudaDeviceProp prop;
  CHECK(cudaGetDeviceProperties(&prop, 0));
  if (cuInit(0) != CUDA_SUCCESS) return 1;
  CUdevice device;
  int warp = 0, major = 0, minor = 0;
  cuDeviceGet(&device, 0);
  cuDeviceGetAttribute(&warp, CU_DEVICE_ATTRIBUTE_WARP_SIZE, device);
  cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device);
  cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device);
  int runtime = 0, driver = 0;
  CHECK(cudaRuntimeGetVersion(&runtime));
  CHECK(cudaDriverGetVersion(&driver));
  size_t free = 0, total = 0;
  CHECK(cudaMemGetInfo(&free, &total));
  const bool consistent = warp == prop.warpSize && major == prop.major && minor == prop.minor && free <= total &&
                          total <= prop.totalGlobalMem && driver >= runtime;
  std::printf("devices: %d, compute capability %d.%d, warp %d, consistent: %s\n", count, major, minor, warp,
              consistent ? "yes" : "no");

  // As many blocks as the device has multiprocessors, of its largest size.
  const int n = 100003;
  const int threads = prop.maxThreadsPerBlock;
  const int blocks = prop.multiProcessorCount;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = i % 2001 - 1000;
  int* d_in = nullptr;
  long long* d_out = nullptr;
  CHECK(cudaMalloc(&d_in, n * sizeof(int)));
  CHECK(cudaMalloc(&d_out, n * sizeof(long long)));
  CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  square_all<<<blocks, threads>>>(d_in, d_out, n);
  CHECK(cudaGetLastError());
  std::vector<long long> out(n);
  CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(long long), cudaMemcpyDeviceToHost));
  long long sum = 0, expected = 0;
  for (int i = 0; i < n; ++i) {
    sum += out[i];
    expected += static_cast<long long>(in[i]) * in[i];
  }
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
  CHECK(cudaDeviceReset());
  std::printf("sum of squares: %lld (host: %lld)\n", sum, expected);
  const bool pass = consistent && sum == expected;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
