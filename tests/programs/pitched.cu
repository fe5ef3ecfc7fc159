// A matrix in pitched rows: cudaMallocPitch, cudaMemcpy2D in and out, a
// 2-D grid that transposes it into a second pitched matrix, and a
// cudaMemset2D of a border, checked against the host.
#include <cuda_runtime.h>

#include <cstdio>
#include <vector>

#include "check.cuh"

__global__ void transpose(const int* in, size_t in_pitch, int* out, size_t out_pitch, int rows, int cols) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x < cols && y < rows) {
    const int* row = reinterpret_cast<const int*>(reinterpret_cast<const char*>(in) + y * in_pitch);
    int* column = reinterpret_cast<int*>(reinterpret_cast<char*>(out) + x * out_pitch);
    column[y] = row[x] * 2 + 1;
  }
}

int main() {
  const int rows = 45, cols = 70;
  std::vector<int> host(rows * cols), back(cols * rows);
  for (int i = 0; i < rows * cols; ++i) host[i] = (i * 7919) % 1009;
  int *d_in = nullptr, *d_out = nullptr;
  size_t in_pitch = 0, out_pitch = 0;
  CHECK(cudaMallocPitch(&d_in, &in_pitch, cols * sizeof(int), rows));
  CHECK(cudaMallocPitch(&d_out, &out_pitch, rows * sizeof(int), cols));
  CHECK(cudaMemcpy2D(d_in, in_pitch, host.data(), cols * sizeof(int), cols * sizeof(int), rows,
                     cudaMemcpyHostToDevice));
  const dim3 block(16, 16);
  const dim3 grid((cols + block.x - 1) / block.x, (rows + block.y - 1) / block.y);
  transpose<<<grid, block>>>(d_in, in_pitch, d_out, out_pitch, rows, cols);
  CHECK(cudaGetLastError());
  // The first two columns of the transpose's rows set to 0xff bytes.
  CHECK(cudaMemset2D(d_out, out_pitch, 0xff, 2 * sizeof(int), cols));
  CHECK(cudaMemcpy2D(back.data(), rows * sizeof(int), d_out, out_pitch, rows * sizeof(int), cols,
                     cudaMemcpyDeviceToHost));
  int wrong = 0;
  long long sum = 0;
  for (int x = 0; x < cols; ++x) {
    for (int y = 0; y < rows; ++y) {
      const int expected = y < 2 ? -1 : host[y * cols + x] * 2 + 1;
      wrong += back[x * rows + y] != expected;
      sum += back[x * rows + y];
    }
  }
  std::printf("pitches aligned: %s; transposed %dx%d, sum %lld, %d wrong\n",
              in_pitch >= cols * sizeof(int) && out_pitch >= rows * sizeof(int) ? "yes" : "no", rows, cols, sum,
              wrong);
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
  std::printf("%s\n", wrong == 0 ? "PASS" : "FAIL");
  return wrong == 0 ? 0 : 1;
}
