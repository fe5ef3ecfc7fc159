// Products of two n x n int matrices in square blocks of t x t threads (4
// or 8), one thread an element: the naive product, whose threads do not
// cooperate, and the tiled one, which stages t x t tiles of both in shared
// memory between barriers. For bench/narrow_blocks.py:
//
//   narrow_blocks naive|tiled T N REPEATS
//
// prints "KERNEL TxT : MS ms" for each repetition after an untimed launch,
// timed between two events, and checks the last product against the host's.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define CHECK(call)                                                                       \
  do {                                                                                    \
    const cudaError_t status_ = (call);                                                   \
    if (status_ != cudaSuccess) {                                                         \
      std::fprintf(stderr, "%s: %s\n", #call, cudaGetErrorString(status_));               \
      std::exit(1);                                                                       \
    }                                                                                     \
  } while (0)

__global__ void naive(const int* a, const int* b, int* c, int n) {
  const int row = blockIdx.y * blockDim.y + threadIdx.y;
  const int col = blockIdx.x * blockDim.x + threadIdx.x;
  if (row >= n || col >= n) return;
  int sum = 0;
  for (int k = 0; k < n; ++k) sum += a[row * n + k] * b[k * n + col];
  c[row * n + col] = sum;
}

template <int T>
__global__ void tiled(const int* a, const int* b, int* c, int n) {
  __shared__ int ta[T][T];
  __shared__ int tb[T][T];
  const int row = blockIdx.y * T + threadIdx.y;
  const int col = blockIdx.x * T + threadIdx.x;
  int sum = 0;
  for (int k0 = 0; k0 < n; k0 += T) {
    ta[threadIdx.y][threadIdx.x] = row < n && k0 + threadIdx.x < n ? a[row * n + k0 + threadIdx.x] : 0;
    tb[threadIdx.y][threadIdx.x] = col < n && k0 + threadIdx.y < n ? b[(k0 + threadIdx.y) * n + col] : 0;
    __syncthreads();
    for (int k = 0; k < T; ++k) sum += ta[threadIdx.y][k] * tb[k][threadIdx.x];
    __syncthreads();
  }
  if (row < n && col < n) c[row * n + col] = sum;
}

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "naive") != 0 && std::strcmp(argv[1], "tiled") != 0)) {
    std::fprintf(stderr, "usage: narrow_blocks naive|tiled T N REPEATS (T 4 or 8)\n");
    return 2;
  }
  const int t = std::atoi(argv[2]), n = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
  if ((t != 4 && t != 8) || n < 1 || n > 4096 || repeats < 1) {
    std::fprintf(stderr, "narrow_blocks: T is 4 or 8, N from 1 to 4096, REPEATS at least 1\n");
    return 2;
  }
  const bool is_tiled = argv[1][0] == 't';
  const size_t count = static_cast<size_t>(n) * n;
  std::vector<int> a(count), b(count), c(count);
  for (size_t i = 0; i < count; ++i) {
    a[i] = static_cast<int>(i * 7 % 19) - 9;
    b[i] = static_cast<int>(i * 5 % 23) - 11;
  }
  int *da, *db, *dc;
  CHECK(cudaMalloc(&da, count * sizeof(int)));
  CHECK(cudaMalloc(&db, count * sizeof(int)));
  CHECK(cudaMalloc(&dc, count * sizeof(int)));
  CHECK(cudaMemcpy(da, a.data(), count * sizeof(int), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b.data(), count * sizeof(int), cudaMemcpyHostToDevice));
  const dim3 block(t, t), grid((n + t - 1) / t, (n + t - 1) / t);
  auto launch = [&] {
    if (!is_tiled) {
      naive<<<grid, block>>>(da, db, dc, n);
    } else if (t == 4) {
      tiled<4><<<grid, block>>>(da, db, dc, n);
    } else {
      tiled<8><<<grid, block>>>(da, db, dc, n);
    }
    CHECK(cudaGetLastError());
  };
  cudaEvent_t start, stop;
  CHECK(cudaEventCreate(&start));
  CHECK(cudaEventCreate(&stop));
  launch();
  CHECK(cudaDeviceSynchronize());
  for (int r = 0; r < repeats; ++r) {
    CHECK(cudaEventRecord(start));
    launch();
    CHECK(cudaEventRecord(stop));
    CHECK(cudaEventSynchronize(stop));
    float ms = 0;
    CHECK(cudaEventElapsedTime(&ms, start, stop));
    std::printf("%s %dx%d : %.3f ms\n", argv[1], t, t, ms);
  }
  CHECK(cudaMemcpy(c.data(), dc, count * sizeof(int), cudaMemcpyDeviceToHost));
  for (int row = 0; row < n; row += n / 7 + 1) {
    for (int col = 0; col < n; ++col) {
      unsigned sum = 0;
      for (int k = 0; k < n; ++k) sum += static_cast<unsigned>(a[row * n + k]) * static_cast<unsigned>(b[k * n + col]);
      if (static_cast<int>(sum) != c[row * n + col]) {
        std::fprintf(stderr, "narrow_blocks: c[%d][%d] is %d, the host's %d\n", row, col, c[row * n + col],
                     static_cast<int>(sum));
        return 1;
      }
    }
  }
  return 0;
}
