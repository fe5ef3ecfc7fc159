// A 3x3 stencil over a tile in shared memory with a halo of one: each block
// loads its 16x16 cells and the ring around them once, then reads its
// neighbours from the tile. Cells past the image read as 0.
#pragma once

#include "corpus.cuh"

#define STENCIL_TILE 16
#define STENCIL_SPAN (STENCIL_TILE + 2)

__global__ void stencil3x3(const int* in, int* out, int width, int height) {
  __shared__ int tile[STENCIL_SPAN][STENCIL_SPAN];
  const int x0 = blockIdx.x * STENCIL_TILE - 1, y0 = blockIdx.y * STENCIL_TILE - 1;
  for (int i = threadIdx.y * STENCIL_TILE + threadIdx.x; i < STENCIL_SPAN * STENCIL_SPAN;
       i += STENCIL_TILE * STENCIL_TILE) {
    const int x = x0 + i % STENCIL_SPAN, y = y0 + i / STENCIL_SPAN;
    tile[i / STENCIL_SPAN][i % STENCIL_SPAN] = x >= 0 && x < width && y >= 0 && y < height ? in[y * width + x] : 0;
  }
  __syncthreads();
  const int x = blockIdx.x * STENCIL_TILE + threadIdx.x, y = blockIdx.y * STENCIL_TILE + threadIdx.y;
  if (x >= width || y >= height) return;
  const int tx = threadIdx.x + 1, ty = threadIdx.y + 1;
  out[y * width + x] = 4 * tile[ty][tx] +
                       2 * (tile[ty - 1][tx] + tile[ty + 1][tx] + tile[ty][tx - 1] + tile[ty][tx + 1]) +
                       tile[ty - 1][tx - 1] + tile[ty - 1][tx + 1] + tile[ty + 1][tx - 1] + tile[ty + 1][tx + 1];
}

static void launch_stencil(const int* in, int* out, int width, int height) {
  const dim3 block(STENCIL_TILE, STENCIL_TILE);
  const dim3 grid((width + STENCIL_TILE - 1) / STENCIL_TILE, (height + STENCIL_TILE - 1) / STENCIL_TILE);
  stencil3x3<<<grid, block>>>(in, out, width, height);
}

static std::vector<int> stencil_input(int width, int height) {
  std::vector<int> in(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(mix(static_cast<unsigned>(i)) % 256);
  return in;
}

static bool check_stencil() {
  static const int sizes[][2] = {{64, 48}, {100, 37}, {17, 1}};
  bool pass = true;
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    const std::vector<int> in = stencil_input(width, height);
    std::vector<int> want(in.size());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && xx < width && yy >= 0 && yy < height)
              sum += (dx == 0 && dy == 0 ? 4 : dx == 0 || dy == 0 ? 2 : 1) * in[yy * width + xx];
          }
        want[y * width + x] = sum;
      }
    int* d_in = to_device(in);
    int* d_out = nullptr;
    CHECK(cudaMalloc(&d_out, in.size() * sizeof(int)));
    launch_stencil(d_in, d_out, width, height);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "stencil %dx%d", width, height);
    pass = matches(what, to_host(d_out, in.size()), want) && pass;
    CHECK(cudaFree(d_in));
    CHECK(cudaFree(d_out));
  }
  return pass;
}

static void time_stencil(int repeats) {
  const int width = 2048, height = 2048;
  int* d_in = to_device(stencil_input(width, height));
  int* d_out = nullptr;
  CHECK(cudaMalloc(&d_out, static_cast<size_t>(width) * height * sizeof(int)));
  time_runs("stencil", "2048x2048", repeats, [&] { launch_stencil(d_in, d_out, width, height); });
  CHECK(cudaFree(d_in));
  CHECK(cudaFree(d_out));
}
