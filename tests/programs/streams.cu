// Work split into chunks over two streams: each chunk's copy in, kernel
// and copy out on its stream, from pinned memory; a final kernel on a third
// stream waits for both through events, and the result is checked against
// the host's.
#include <cuda_runtime.h>

#include <cstdio>
#include <vector>

#include "check.cuh"

__global__ void polynomial(const int* in, int* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    const int x = in[i];
    out[i] = (3 * x + 2) * x - 7;
  }
}

__global__ void add_halves(int* data, int half) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < half) data[i] += data[i + half];
}

int main() {
  const int n = 1 << 16, chunks = 4, chunk = n / chunks, threads = 256;
  int *h_in = nullptr, *h_out = nullptr;
  CHECK(cudaMallocHost(&h_in, n * sizeof(int)));
  CHECK(cudaHostAlloc(&h_out, n * sizeof(int), cudaHostAllocDefault));
  for (int i = 0; i < n; ++i) h_in[i] = i % 1000 - 500;
  int *d_in = nullptr, *d_out = nullptr;
  CHECK(cudaMalloc(&d_in, n * sizeof(int)));
  CHECK(cudaMalloc(&d_out, n * sizeof(int)));

  cudaStream_t streams[2], last;
  for (cudaStream_t& s : streams) CHECK(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
  CHECK(cudaStreamCreate(&last));
  cudaEvent_t done[2], start, stop;
  for (cudaEvent_t& e : done) CHECK(cudaEventCreateWithFlags(&e, cudaEventDisableTiming));
  CHECK(cudaEventCreate(&start));
  CHECK(cudaEventCreate(&stop));

  CHECK(cudaEventRecord(start, 0));
  for (int c = 0; c < chunks; ++c) {
    cudaStream_t s = streams[c % 2];
    const int offset = c * chunk;
    CHECK(cudaMemcpyAsync(d_in + offset, h_in + offset, chunk * sizeof(int), cudaMemcpyHostToDevice, s));
    polynomial<<<(chunk + threads - 1) / threads, threads, 0, s>>>(d_in + offset, d_out + offset, chunk);
    CHECK(cudaMemcpyAsync(h_out + offset, d_out + offset, chunk * sizeof(int), cudaMemcpyDeviceToHost, s));
  }
  for (int s = 0; s < 2; ++s) {
    CHECK(cudaEventRecord(done[s], streams[s]));
    CHECK(cudaStreamWaitEvent(last, done[s], 0));
  }
  add_halves<<<(n / 2 + threads - 1) / threads, threads, 0, last>>>(d_out, n / 2);
  CHECK(cudaGetLastError());
  CHECK(cudaEventRecord(stop, last));
  CHECK(cudaStreamSynchronize(last));
  for (cudaStream_t s : streams) CHECK(cudaStreamSynchronize(s));
  float ms = 0;
  CHECK(cudaEventElapsedTime(&ms, start, stop));
  const bool idle = cudaStreamQuery(last) == cudaSuccess;

  std::vector<int> halves(n / 2);
  CHECK(cudaMemcpy(halves.data(), d_out, n / 2 * sizeof(int), cudaMemcpyDeviceToHost));
  long long sum = 0, expected = 0;
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    const int x = h_in[i], y = (3 * x + 2) * x - 7;
    wrong += h_out[i] != y;
    expected += y;
  }
  for (int i = 0; i < n / 2; ++i) sum += halves[i];
  std::printf("chunks: %d wrong elements; sum of halves %lld (host: %lld); timed: %s; idle after: %s\n", wrong, sum,
              expected, ms >= 0 ? "yes" : "no", idle ? "yes" : "no");

  for (cudaEvent_t e : done) CHECK(cudaEventDestroy(e));
  CHECK(cudaEventDestroy(start));
  CHECK(cudaEventDestroy(stop));
  for (cudaStream_t s : streams) CHECK(cudaStreamDestroy(s));
  CHECK(cudaStreamDestroy(last));
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
  CHECK(cudaFreeHost(h_in));
  CHECK(cudaFreeHost(h_out));
  const bool pass = wrong == 0 && sum == expected && idle;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
