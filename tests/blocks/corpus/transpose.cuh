// A transpose through a 32x32 tile in shared memory, one column wider than
// the tile so that a warp's reads down a column fall in different banks:
// blocks of 32x8 threads read rows and write rows, each thread four cells.
#pragma once

#include "corpus.cuh"

#define TRANSPOSE_TILE 32
#define TRANSPOSE_ROWS 8

__global__ void transpose(const int* in, int* out, int width, int height) {
  __shared__ int tile[TRANSPOSE_TILE][TRANSPOSE_TILE + 1];
  int x = blockIdx.x * TRANSPOSE_TILE + threadIdx.x;
  int y = blockIdx.y * TRANSPOSE_TILE + threadIdx.y;
  for (int j = 0; j < TRANSPOSE_TILE; j += TRANSPOSE_ROWS)
    if (x < width && y + j < height) tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * width + x];
  __syncthreads();
  x = blockIdx.y * TRANSPOSE_TILE + threadIdx.x;
  y = blockIdx.x * TRANSPOSE_TILE + threadIdx.y;
  for (int j = 0; j < TRANSPOSE_TILE; j += TRANSPOSE_ROWS)
    if (x < height && y + j < width) out[(y + j) * height + x] = tile[threadIdx.x][threadIdx.y + j];
}

static void launch_transpose(const int* in, int* out, int width, int height) {
  const dim3 block(TRANSPOSE_TILE, TRANSPOSE_ROWS);
  const dim3 grid((width + TRANSPOSE_TILE - 1) / TRANSPOSE_TILE, (height + TRANSPOSE_TILE - 1) / TRANSPOSE_TILE);
  transpose<<<grid, block>>>(in, out, width, height);
}

static bool check_transpose() {
  static const int sizes[][2] = {{64, 96}, {100, 37}, {1, 33}};
  bool pass = true;
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    std::vector<int> in(static_cast<size_t>(width) * height), want(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) want[x * height + y] = in[y * width + x];
    int* d_in = to_device(in);
    int* d_out = nullptr;
    CHECK(cudaMalloc(&d_out, in.size() * sizeof(int)));
    launch_transpose(d_in, d_out, width, height);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "transpose %dx%d", width, height);
    pass = matches(what, to_host(d_out, in.size()), want) && pass;
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
  }
  return pass;
}

static void time_transpose(int repeats) {
  const int width = 2048, height = 2048;
  std::vector<int> in(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i);
  int* d_in = to_device(in);
  int* d_out = nullptr;
  CHECK(cudaMalloc(&d_out, in.size() * sizeof(int)));
  time_runs("transpose", "2048x2048", repeats, [&] { launch_transpose(d_in, d_out, width, height); });
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
}
