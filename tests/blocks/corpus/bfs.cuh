// A breadth-first search by frontiers: a thread a vertex of the frontier
// claims each unvisited neighbour with atomicCAS on its level, and puts it
// in its block's queue in shared memory with a shared atomicAdd; the block
// then reserves room in the next frontier with one global atomicAdd and
// copies its queue there. A full block queue spills to the global frontier
// directly. The levels do not depend on the order of the claims.
#pragma once

#include <utility>

#include "corpus.cuh"

#define BFS_THREADS 256
#define BFS_QUEUE 512

__global__ void bfs_step(const int* row, const int* column, int* level, const int* frontier, int frontier_size,
                         int* next, int* next_size, int depth) {
  __shared__ int queue[BFS_QUEUE];
  __shared__ int queue_size, queue_base;
  if (threadIdx.x == 0) queue_size = 0;
  __syncthreads();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < frontier_size) {
    const int u = frontier[i];
    for (int e = row[u]; e < row[u + 1]; ++e) {
      const int v = column[e];
      if (atomicCAS(&level[v], -1, depth + 1) == -1) {
        const int slot = atomicAdd(&queue_size, 1);
        if (slot < BFS_QUEUE)
          queue[slot] = v;
        else
          next[atomicAdd(next_size, 1)] = v;
      }
    }
  }
  __syncthreads();
  const int queued = queue_size < BFS_QUEUE ? queue_size : BFS_QUEUE;
  if (threadIdx.x == 0) queue_base = atomicAdd(next_size, queued);
  __syncthreads();
  for (int k = threadIdx.x; k < queued; k += blockDim.x) next[queue_base + k] = queue[k];
}

struct Graph {
  std::vector<int> row, column;
};

// n vertices of out-degree 1 to 7 (every 11th none) to vertices anywhere:
// most reachable from vertex 0, some not.
static Graph bfs_graph(int n) {
  Graph g;
  g.row.push_back(0);
  for (int u = 0; u < n; ++u) {
    const int degree = u % 11 == 10 ? 0 : 1 + static_cast<int>(mix(static_cast<unsigned>(u) * 3u + 1u) % 7);
    for (int k = 0; k < degree; ++k) g.column.push_back(static_cast<int>(mix(static_cast<unsigned>(u * 8 + k)) % n));
    g.row.push_back(static_cast<int>(g.column.size()));
  }
  return g;
}

struct DeviceGraph {
  int *row, *column, *level, *frontier, *next, *next_size;
  int n;
};

static DeviceGraph to_device(const Graph& g) {
  DeviceGraph d;
  d.n = static_cast<int>(g.row.size()) - 1;
  d.row = to_device(g.row);
  d.column = to_device(g.column);
  CHECK(cudaMalloc(&d.level, d.n * sizeof(int)));
  CHECK(cudaMalloc(&d.frontier, d.n * sizeof(int)));
  CHECK(cudaMalloc(&d.next, d.n * sizeof(int)));
  CHECK(cudaMalloc(&d.next_size, sizeof(int)));
  return d;
}

static void free_graph(DeviceGraph& d) {
  for (int* p : {d.row, d.column, d.level, d.frontier, d.next, d.next_size}) CHECK(cudaFree(p));
}

// The levels from vertex 0 (-1 where unreached); returns how many vertices
// the frontiers held after the first, each reached vertex once if the
// claims were atomic.
static int launch_bfs(DeviceGraph& d) {
  CHECK(cudaMemset(d.level, 0xff, d.n * sizeof(int)));
  const int zero = 0;
  CHECK(cudaMemcpy(d.level, &zero, sizeof zero, cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(d.frontier, &zero, sizeof zero, cudaMemcpyHostToDevice));
  int size = 1, depth = 0, pushed = 0;
  while (size > 0) {
    CHECK(cudaMemset(d.next_size, 0, sizeof(int)));
    bfs_step<<<(size + BFS_THREADS - 1) / BFS_THREADS, BFS_THREADS>>>(d.row, d.column, d.level, d.frontier, size,
                                                                       d.next, d.next_size, depth);
    CHECK(cudaMemcpy(&size, d.next_size, sizeof size, cudaMemcpyDeviceToHost));
    std::swap(d.frontier, d.next);
    pushed += size;
    ++depth;
  }
  return pushed;
}

static bool check_bfs() {
  static const int sizes[] = {2048, 3001, 6007, 1};
  bool pass = true;
  for (const int n : sizes) {
    const Graph g = bfs_graph(n);
    std::vector<int> want(n, -1), queue{0};
    want[0] = 0;
    for (size_t q = 0; q < queue.size(); ++q)
      for (int e = g.row[queue[q]]; e < g.row[queue[q] + 1]; ++e)
        if (want[g.column[e]] < 0) {
          want[g.column[e]] = want[queue[q]] + 1;
          queue.push_back(g.column[e]);
        }
    DeviceGraph d = to_device(g);
    const int pushed = launch_bfs(d);
    CHECK(cudaGetLastError());
    char what[64];
    std::snprintf(what, sizeof what, "bfs %d vertices, %zu reached", n, queue.size());
    pass = matches(what, to_host(d.level, n), want) && pass;
    std::snprintf(what, sizeof what, "bfs %d vertices, frontier entries", n);
    pass = matches(what, std::vector<int>{pushed}, std::vector<int>{static_cast<int>(queue.size()) - 1}) && pass;
    free_graph(d);
  }
  return pass;
}

static void time_bfs(int repeats) {
  const int n = 1 << 20;
  DeviceGraph d = to_device(bfs_graph(n));
  time_runs("bfs", "1048576", repeats, [&] { launch_bfs(d); });
  free_graph(d);
}
