// One step of an all-pairs n-body simulation: each block brings a tile of
// 128 bodies into shared memory, every thread accumulates the tile's pull
// on its own body, and after the last tile updates its velocity and
// position. Softened, so that a body's pull on itself is zero.
#pragma once

#include "corpus.cuh"

#define NBODY_TILE 128

struct Body {
  float x, y, z, mass;
};

struct Velocity {
  float x, y, z;
};

__global__ void nbody_step(const Body* bodies, Body* moved, Velocity* velocity, int n, float dt, float softening) {
  __shared__ Body tile[NBODY_TILE];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const Body me = i < n ? bodies[i] : Body{0, 0, 0, 0};
  float ax = 0, ay = 0, az = 0;
  for (int base = 0; base < n; base += NBODY_TILE) {
    const int j = base + threadIdx.x;
    tile[threadIdx.x] = j < n ? bodies[j] : Body{0, 0, 0, 0};
    __syncthreads();
    const int count = n - base < NBODY_TILE ? n - base : NBODY_TILE;
    for (int k = 0; k < count; ++k) {
      const float dx = tile[k].x - me.x, dy = tile[k].y - me.y, dz = tile[k].z - me.z;
      const float inverse = 1.0f / sqrtf(dx * dx + dy * dy + dz * dz + softening);
      const float pull = tile[k].mass * inverse * inverse * inverse;
      ax += dx * pull;
      ay += dy * pull;
      az += dz * pull;
    }
    __syncthreads();
  }
  if (i >= n) return;
  Velocity v = velocity[i];
  v.x += ax * dt;
  v.y += ay * dt;
  v.z += az * dt;
  velocity[i] = v;
  moved[i] = Body{me.x + v.x * dt, me.y + v.y * dt, me.z + v.z * dt, me.mass};
}

static const float kNbodyDt = 0.01f, kNbodySoftening = 0.01f;

static void launch_nbody(const Body* bodies, Body* moved, Velocity* velocity, int n) {
  nbody_step<<<(n + NBODY_TILE - 1) / NBODY_TILE, NBODY_TILE>>>(bodies, moved, velocity, n, kNbodyDt,
                                                               kNbodySoftening);
}

static std::vector<Body> nbody_input(int n) {
  std::vector<Body> bodies(n);
  for (int i = 0; i < n; ++i) {
    const unsigned h = mix(static_cast<unsigned>(i));
    bodies[i] = Body{static_cast<float>(h % 1000) / 100.0f - 5.0f, static_cast<float>((h >> 10) % 1000) / 100.0f - 5.0f,
                     static_cast<float>((h >> 20) % 1000) / 100.0f - 5.0f, 0.5f + static_cast<float>(h % 7) / 4.0f};
  }
  return bodies;
}

static bool check_nbody() {
  static const int sizes[] = {256, 300, 1};
  bool pass = true;
  for (const int n : sizes) {
    const std::vector<Body> bodies = nbody_input(n);
    std::vector<Velocity> velocity(n, Velocity{0.1f, -0.2f, 0.05f});
    // The host's sums in the kernel's order; a compiler that contracts a
    // multiply and an add into one rounding (nvcc does by default) moves
    // the last bits, hence the tolerance.
    std::vector<float> want;
    for (int i = 0; i < n; ++i) {
      float ax = 0, ay = 0, az = 0;
      for (int j = 0; j < n; ++j) {
        const float dx = bodies[j].x - bodies[i].x, dy = bodies[j].y - bodies[i].y, dz = bodies[j].z - bodies[i].z;
        const float inverse = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz + kNbodySoftening);
        const float pull = bodies[j].mass * inverse * inverse * inverse;
        ax += dx * pull;
        ay += dy * pull;
        az += dz * pull;
      }
      const Velocity v{velocity[i].x + ax * kNbodyDt, velocity[i].y + ay * kNbodyDt, velocity[i].z + az * kNbodyDt};
      for (const float value : {v.x, v.y, v.z, bodies[i].x + v.x * kNbodyDt, bodies[i].y + v.y * kNbodyDt,
                                bodies[i].z + v.z * kNbodyDt, bodies[i].mass})
        want.push_back(value);
    }
    Body* d_bodies = to_device(bodies);
    Velocity* d_velocity = to_device(velocity);
    Body* d_moved = nullptr;
    CHECK(cudaMalloc(&d_moved, n * sizeof(Body)));
    launch_nbody(d_bodies, d_moved, d_velocity, n);
    CHECK(cudaGetLastError());
    const std::vector<Body> moved = to_host(d_moved, n);
    const std::vector<Velocity> v = to_host(d_velocity, n);
    std::vector<float> got;
    for (int i = 0; i < n; ++i)
      for (const float value : {v[i].x, v[i].y, v[i].z, moved[i].x, moved[i].y, moved[i].z, moved[i].mass})
        got.push_back(value);
    char what[64];
    std::snprintf(what, sizeof what, "nbody %d bodies, velocity and position", n);
    pass = matches(what, got, want, 1e-4) && pass;
    CHECK(cudaFree(d_bodies));
    CHECK(cudaFree(d_velocity));
    CHECK(cudaFree(d_moved));
  }
  return pass;
}

static void time_nbody(int repeats) {
  const int n = 8192;
  Body* d_bodies = to_device(nbody_input(n));
  Velocity* d_velocity = to_device(std::vector<Velocity>(n, Velocity{0, 0, 0}));
  Body* d_moved = nullptr;
  CHECK(cudaMalloc(&d_moved, n * sizeof(Body)));
  time_runs("nbody", "8192", repeats, [&] { launch_nbody(d_bodies, d_moved, d_velocity, n); });
  CHECK(cudaFree(d_bodies));
  CHECK(cudaFree(d_velocity));
  CHECK(cudaFree(d_moved));
}
