// How the CPU backend runs a grid, and how the benchmark's kernels share out
// their elements. CTest runs this program at several worker counts
// (CUDACPU_THREADS), since a hand-out fault may show at one count only.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernels.cuh"
#include "worker_pool.h"

namespace {

// Totals that are prime, or that the backend's grain does not divide at
// some worker count, and the two launch shapes of the benchmark.
struct Geometry {
  dim3 grid, block;
};
// The products are 1, 7, 7,919, 1,261, 1,260, 3,840, 3,840 and 62,281 threads. Dimensions left out
// of a dim3 are 1, so Total may multiply all six.
const Geometry kGeometries[] = {
    {dim3(1), dim3(1)},          {dim3(1), dim3(7)},        {dim3(7919), dim3(1)},
    {dim3(13), dim3(97)},        {dim3(3, 5, 2), dim3(7, 3, 2)}, {dim3(20), dim3(192)},
    {dim3(10), dim3(384)},       {dim3(61), dim3(1021)},
};

// Failure text for one geometry. It includes the worker count because the same geometry may pass
// at one count and fail at another.
std::string Describe(const Geometry& g) {
  return "grid (" + std::to_string(g.grid.x) + "," + std::to_string(g.grid.y) + "," + std::to_string(g.grid.z) +
         ") block (" + std::to_string(g.block.x) + "," + std::to_string(g.block.y) + "," +
         std::to_string(g.block.z) + ") on " + std::to_string(cudacpu::worker_count()) + " workers";
}

unsigned Total(const Geometry& g) { return g.grid.x * g.grid.y * g.grid.z * g.block.x * g.block.y * g.block.z; }

// Flattens the built-in indices of the calling emulated thread, x fastest, with whole blocks one
// after another, so it only makes sense inside a kernel. In grid (3,5,2) of blocks (7,3,2), block
// (1,2,0) is number 7 and thread (3,1,0) is number 10, which gives 7 * 42 + 10 = 304.
unsigned GlobalIndex() {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  return block * (blockDim.x * blockDim.y * blockDim.z) + thread;
}

TEST(Launch, WorkersAreAsManyAsTheSettingSays) {
  const char* setting = std::getenv("CUDACPU_THREADS");
  // An empty setting counts as unset, and both then expect one worker per usable core.
  const unsigned expected = setting != nullptr && *setting != '\0' ? static_cast<unsigned>(std::atoi(setting))
                                                                  : cudacpu::usable_cores();
  EXPECT_EQ(cudacpu::worker_count(), expected);
}

// The add is atomic so that a thread handed to two workers at once still counts as 2 and not as a
// lost update. Relaxed order is enough because the test reads the counts only after
// cudaDeviceSynchronize.
__global__ void count_visits(int* visits) { __atomic_fetch_add(&visits[GlobalIndex()], 1, __ATOMIC_RELAXED); }

TEST(Launch, EveryEmulatedThreadRunsExactlyOnce) {
  for (const Geometry& g : kGeometries) {
    const unsigned total = Total(g);
    int* visits = nullptr;
    ASSERT_EQ(cudaMalloc(&visits, total * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(visits, 0, total * sizeof(int)), cudaSuccess);
    // Holds the address of each kernel argument in parameter order, so this is the address of the
    // pointer variable and not the pointer itself.
    void* args[] = {&visits};
    ASSERT_EQ(cudaLaunchKernel(count_visits, g.grid, g.block, args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned i = 0; i < total; ++i) {
      // The host reads the allocation directly, which works here because the kernels run on the
      // CPU. A 0 means a skipped thread, a 2 one that was handed out twice.
      ASSERT_EQ(visits[i], 1) << "thread " << i << " of " << total << ", " << Describe(g);
    }
    EXPECT_EQ(cudaFree(visits), cudaSuccess);
  }
}

// The sleep keeps the grid running well after the launch call, so a wait that returns too soon
// sees a count below the total. The release add pairs with the acquire load in the test.
__global__ void finish_slowly(int* finished) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  __atomic_fetch_add(finished, 1, __ATOMIC_RELEASE);
}

TEST(Launch, SynchronizeAndCopiesWaitForEveryThread) {
  int* finished = nullptr;
  ASSERT_EQ(cudaMalloc(&finished, sizeof(int)), cudaSuccess);
  void* args[] = {&finished};
  const int total = 2 * 97;
  // The second pass has no cudaDeviceSynchronize: the copy itself has to wait for the launch
  // before it reads the counter.
  for (bool by_copy : {false, true}) {
    ASSERT_EQ(cudaMemset(finished, 0, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaLaunchKernel(finish_slowly, dim3(2), dim3(97), args, 0, nullptr), cudaSuccess);
    // No count can be -1, so a copy that succeeds without writing anything is told apart from one
    // that came early.
    int seen = -1;
    if (by_copy) {
      ASSERT_EQ(cudaMemcpy(&seen, finished, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    } else {
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      seen = __atomic_load_n(finished, __ATOMIC_ACQUIRE);
    }
    EXPECT_EQ(seen, total) << (by_copy ? "cudaMemcpy" : "cudaDeviceSynchronize") << " returned early";
  }
  EXPECT_EQ(cudaFree(finished), cudaSuccess);
}

// What one emulated thread saw of the built-ins, plus how often its slot was written. The array is
// zeroed before the launch, so visits starts at 0.
struct Seen {
  uint3 thread, block;
  dim3 block_dim, grid_dim;
  int visits;
};

// Plain writes are enough as long as each thread owns its slot; the test checks that through
// visits before it compares the indices.
__global__ void record_indices(Seen* seen) {
  Seen& s = seen[GlobalIndex()];
  s.thread = threadIdx;
  s.block = blockIdx;
  s.block_dim = blockDim;
  s.grid_dim = gridDim;
  ++s.visits;
}

TEST(Launch, EveryEmulatedThreadSeesItsOwnIndices) {
  const dim3 grid(3, 2, 2), block(5, 3, 2);
  const int total = 3 * 2 * 2 * 5 * 3 * 2;
  Seen* seen = nullptr;
  ASSERT_EQ(cudaMalloc(&seen, total * sizeof(Seen)), cudaSuccess);
  ASSERT_EQ(cudaMemset(seen, 0, total * sizeof(Seen)), cudaSuccess);
  void* args[] = {&seen};
  ASSERT_EQ(cudaLaunchKernel(record_indices, grid, block, args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // Counts up with the innermost loop instead of calling a formula. The loops nest as GlobalIndex
  // orders its slots, thread x fastest and block z slowest, so this checks that function's
  // arithmetic independently.
  int slot = 0;
  for (unsigned bz = 0; bz < grid.z; ++bz)
    for (unsigned by = 0; by < grid.y; ++by)
      for (unsigned bx = 0; bx < grid.x; ++bx)
        for (unsigned tz = 0; tz < block.z; ++tz)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx, ++slot) {
              const Seen& s = seen[slot];
              ASSERT_EQ(s.visits, 1) << "slot " << slot;
              EXPECT_TRUE(s.thread.x == tx && s.thread.y == ty && s.thread.z == tz) << "slot " << slot;
              EXPECT_TRUE(s.block.x == bx && s.block.y == by && s.block.z == bz) << "slot " << slot;
              EXPECT_TRUE(s.block_dim.x == 5 && s.block_dim.y == 3 && s.block_dim.z == 2);
              EXPECT_TRUE(s.grid_dim.x == 3 && s.grid_dim.y == 2 && s.grid_dim.z == 2);
            }
  EXPECT_EQ(cudaFree(seen), cudaSuccess);
}

// Host code's own variables of the built-ins' names, at namespace scope and
// in a function, as nvcc allows them anywhere but the global scope.
namespace host_names {
const dim3 blockDim(4, 2);
const int warpSize = 7;
}  // namespace host_names

// Packs three built-ins into one number: 2 blocks, 32 threads and a warp size of 32 give 2 * 1000
// + 32 * 10 + 1 = 2321. A host variable leaking in would change it.
__global__ void record_geometry(unsigned* out) {
  const unsigned t = threadIdx.x + blockDim.x * blockIdx.x;
  out[t] = gridDim.x * 1000 + blockDim.x * 10 + static_cast<unsigned>(warpSize == 32);
}

TEST(Launch, HostCodeMayDeclareTheBuiltInsNames) {
  dim3 gridDim(2, 1);
  dim3 threadIdx(5);
  const int warpSize = 3;
  const dim3 blockDim = host_names::blockDim;
  unsigned* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(unsigned)), cudaSuccess);
  void* args[] = {&out};
  // 2 x 32: one full group of any width, and the kernel sees the launch's
  // geometry, not the host's variables.
  ASSERT_EQ(cudaLaunchKernel(record_geometry, gridDim, dim3(32), args, 0, nullptr), cudaSuccess);
  std::vector<unsigned> seen(64);
  ASSERT_EQ(cudaMemcpy(seen.data(), out, seen.size() * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 2321u) << "thread " << i;
  // Uses each host variable, so that each must still hold its own value: 2 * 5 + 4 * 2 + 3 + 7 =
  // 28.
  EXPECT_EQ(gridDim.x * threadIdx.x + blockDim.x * blockDim.y + warpSize + host_names::warpSize, 28u);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// Indexes by threadIdx.x alone, so blocks of one grid would write the same slots. The launches
// that are meant to run therefore use a single block.
__global__ void store_value(int* out, int value) { out[threadIdx.x] = value; }

TEST(Launch, InvalidConfigurationsAreRefusedAndRemembered) {
  int* out = nullptr;
  // Holds more than the largest threadIdx.x of the configurations below, so a launch that was
  // wrongly accepted would still write inside the buffer.
  ASSERT_EQ(cudaMalloc(&out, 2048 * sizeof(int)), cudaSuccess);
  int value = 1;
  void* args[] = {&out, &value};
  struct Config {
    dim3 grid, block;
    size_t shared;
  };
  // Zero sizes, then sizes that are too large. The 32 x 32 x 2 block has modest dimensions but
  // 2,048 threads in total, while 1 x 1 x 65 has few threads and fails on z alone. The last entry
  // is ordinary except for its shared memory.
  const Config bad[] = {
      {dim3(0), dim3(32), 0},         {dim3(1), dim3(0), 0},       {dim3(1), dim3(1025), 0},
      {dim3(1), dim3(32, 32, 2), 0},  {dim3(1), dim3(1, 1, 65), 0}, {dim3(1, 65536), dim3(1), 0},
      {dim3(1), dim3(32), 49 * 1024},
  };
  for (const Config& c : bad) {
    EXPECT_EQ(cudaLaunchKernel(store_value, c.grid, c.block, args, c.shared, nullptr), cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << " blocks of " << c.block.x << "x" << c.block.y << "x" << c.block.z;
    // The refusal is both returned and kept: the first read yields the error and resets it, so the
    // second must report success. This also leaves no stale error for the next configuration.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
  }
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(Launch, ArgumentsAreCopiedAtLaunch) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
  // A second variable for the same address, because out itself must stay valid for the copy and
  // the free after the launch's argument has been nulled.
  int* target = out;
  int value = 7;
  void* args[] = {&target, &value};
  ASSERT_EQ(cudaLaunchKernel(store_value, dim3(1), dim3(64), args, 0, nullptr), cudaSuccess);
  // The launch may still be running: changing the caller's variables now
  // must not reach it.
  value = -1;
  target = nullptr;
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> host(64);
  ASSERT_EQ(cudaMemcpy(host.data(), out, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host, std::vector<int>(64, 7));
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(Launch, RecordNamesTheKernelAndItsGeometry) {
  int* visits = nullptr;
  ASSERT_EQ(cudaMalloc(&visits, 3 * 2 * 64 * sizeof(int)), cudaSuccess);
  void* args[] = {&visits};
  ASSERT_EQ(cudaLaunchKernel(count_visits, dim3(3, 2), dim3(64), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  // Guards the call to back(), which is undefined on an empty vector.
  ASSERT_FALSE(log.empty());
  const cudacpu::LaunchRecord& last = log.back();
  // Not exported, so named from the executable's full symbol table.
  EXPECT_EQ(last.kernel, "(anonymous namespace)::count_visits(int*)");
  EXPECT_TRUE(last.grid.x == 3 && last.grid.y == 2 && last.grid.z == 1);
  EXPECT_TRUE(last.block.x == 64 && last.block.y == 1 && last.block.z == 1);
  EXPECT_GE(last.milliseconds, 0.0);
  // Some of the workers' time went into the threads, and no more than all.
  EXPECT_GT(last.busy_share, 0.0);
  EXPECT_LE(last.busy_share, 1.0);
  EXPECT_EQ(cudaFree(visits), cudaSuccess);
}

// A runtime that loads kernels lazily loads one at its first launch; the
// record marks that launch, unless cudaFuncGetAttributes loaded it before.
__global__ void loaded_on_first_launch(int* out) { out[threadIdx.x] = 1; }
// Both kernels must stay out of other tests: a launch elsewhere in the same process could load
// them first and change which record carries the mark.
__global__ void loaded_beforehand(int* out) { out[threadIdx.x] = 2; }

TEST(Launch, RecordMarksTheLaunchThatLoadedItsKernel) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 32 * sizeof(int)), cudaSuccess);
  void* args[] = {&out};
  cudaFuncAttributes attributes;
  ASSERT_EQ(cudaFuncGetAttributes(&attributes, loaded_beforehand), cudaSuccess);
  struct Launch {
    void (*kernel)(int*);
    bool loads;
  };
  // The order matters. Only the very first launch of the first kernel loads it; the second kernel
  // was already loaded by the attribute query above, so neither of its launches does.
  const Launch launches[] = {{loaded_on_first_launch, true}, {loaded_on_first_launch, false},
                             {loaded_beforehand, false}, {loaded_beforehand, false}};
  for (const Launch& l : launches) {
    ASSERT_EQ(cudaLaunchKernel(l.kernel, dim3(1), dim3(32), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Copied, not bound to a reference into the log, since the returned vector is gone at the end
    // of this statement.
    const cudacpu::LaunchRecord last = cudacpu::recent_launches().back();
    EXPECT_EQ(last.loaded_kernel, l.loads) << last.kernel;
  }
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// The benchmark's launches, as its tools make them.
TEST(BenchmarkKernels, LaunchGeometryIsFixed) {
  // Only 81 elements, far fewer than the 3,840 threads of either launch, so a geometry that shrank
  // with the input would show.
  const int n = 9;
  int *a = nullptr, *b = nullptr;
  long long* c = nullptr;
  ASSERT_EQ(cudaMalloc(&a, n * n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, n * n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&c, n * n * sizeof(long long)), cudaSuccess);
  ASSERT_EQ(LaunchSet(a, b, n * n), cudaSuccess);
  ASSERT_EQ(LaunchMultiply(a, b, c, n), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  ASSERT_GE(log.size(), 2u);
  struct Expected {
    const char* kernel;
    unsigned blocks, threads;
  };
  // In launch order, set before multiply. Both shapes come to 3,840 threads: 20 * 192 and 10 *
  // 384.
  const Expected expected[] = {{"set(int*, int*, int)", 20, 192},
                               {"multiply(int const*, int const*, long long*, int)", 10, 384}};
  for (int i = 0; i < 2; ++i) {
    // Counts from the end of the log, since earlier tests in the same process may have left
    // records: i = 0 is the second to last launch, i = 1 the last.
    const cudacpu::LaunchRecord& r = log[log.size() - 2 + i];
    EXPECT_EQ(r.kernel, expected[i].kernel);
    EXPECT_TRUE(r.grid.x == expected[i].blocks && r.grid.y == 1 && r.grid.z == 1)
        << r.kernel << ": " << r.grid.x << " x " << r.grid.y << " x " << r.grid.z << " blocks";
    EXPECT_TRUE(r.block.x == expected[i].threads && r.block.y == 1 && r.block.z == 1)
        << r.kernel << ": " << r.block.x << " x " << r.block.y << " x " << r.block.z << " threads";
  }
  EXPECT_EQ(cudaFree(c), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
}

// Which emulated thread wrote each output element. A wrapper kernel runs the
// real kernel, as the calling emulated thread, into a scratch copy of the
// output private to its worker, then credits every element that changed to
// that thread. Results cannot show this: a wrong grid stride that writes an
// element twice still writes the right value.
constexpr long long kUnwritten = LLONG_MIN;

// Tally shared by all workers, hence the atomics. times counts the threads that wrote an element;
// writer keeps only the latest of them, so it is conclusive only where times is 1. The sizes are
// fixed at construction because atomics cannot be moved.
struct Writers {
  explicit Writers(int count) : times(count), writer(count) {}
  std::vector<std::atomic<int>> times;
  std::vector<std::atomic<unsigned>> writer;
  void Credit(int e, unsigned thread) {
    times[e].fetch_add(1);
    writer[e].store(thread);
  }
};

// The buffer is reused by all emulated threads that run on one worker, so it must be refilled for
// each of them, or one thread would be credited with another's writes. Calling multiply directly
// keeps the caller's built-in indices. A product equal to kUnwritten would go unnoticed.
__global__ void attributed_multiply(const int* a, const int* b, int n, Writers* w) {
  thread_local std::vector<long long> c;
  c.assign(static_cast<size_t>(n) * n, kUnwritten);
  multiply(a, b, c.data(), n);
  for (int e = 0; e < n * n; ++e) {
    if (c[e] != kUnwritten) w->Credit(e, GlobalIndex());
  }
}

// Here n is the number of elements, not the matrix side. The two outputs share one tally: a has
// entries 0 to n - 1 and b has n to 2n - 1.
__global__ void attributed_set(int n, Writers* w) {
  thread_local std::vector<int> a, b;
  a.assign(n, INT_MIN);
  b.assign(n, INT_MIN);
  set(a.data(), b.data(), n);
  for (int i = 0; i < n; ++i) {
    if (a[i] != INT_MIN) w->Credit(i, GlobalIndex());
    if (b[i] != INT_MIN) w->Credit(n + i, GlobalIndex());
  }
}

// Every element is written exactly once, by the thread whose grid-stride
// loop reaches it: element e by thread e mod (number of threads). n = 70
// gives 4,900 elements, more than the benchmark's 3,840 threads, and n = 5
// fewer.
void ExpectGridStride(const Writers& w, int count, unsigned total, const std::string& what) {
  for (int e = 0; e < static_cast<int>(w.times.size()); ++e) {
    ASSERT_EQ(w.times[e].load(), 1) << what << ": element " << e << " written " << w.times[e] << " times";
    // The first remainder folds the second half of the set tally onto the first, and does nothing
    // for multiply. With 4,900 elements and 3,840 threads, entry 8,900 is element 4,000 of b,
    // which belongs to thread 160.
    ASSERT_EQ(w.writer[e].load(), static_cast<unsigned>(e % count) % total)
        << what << ": element " << e << " written by the wrong thread";
  }
}

TEST(BenchmarkKernels, EachElementIsWrittenOnceByItsGridStrideThread) {
  for (const Geometry& g : kGeometries) {
    if (g.grid.y != 1 || g.grid.z != 1 || g.block.y != 1 || g.block.z != 1) continue;  // the kernels are 1-D
    // Each emulated thread refills and scans a full scratch copy, so the cost is threads times
    // elements: the 62,281-thread geometry would touch some 305 million elements at n = 70.
    if (Total(g) > 10000) continue;
    for (int n : {5, 70}) {
      int *a = nullptr, *b = nullptr;
      ASSERT_EQ(cudaMalloc(&a, n * n * sizeof(int)), cudaSuccess);
      ASSERT_EQ(cudaMalloc(&b, n * n * sizeof(int)), cudaSuccess);
      // Gives multiply defined inputs. It needs no wait here, as launches on the default stream
      // take effect in order.
      ASSERT_EQ(LaunchSet(a, b, n * n), cudaSuccess);

      auto product = std::make_unique<Writers>(n * n);
      // The kernel takes a plain pointer, and the argument array needs the address of a variable
      // holding it. The unique_ptr keeps ownership and must outlive the launch, which is only
      // certain after the synchronize below.
      Writers* pw = product.get();
      void* product_args[] = {&a, &b, &n, &pw};
      ASSERT_EQ(cudaLaunchKernel(attributed_multiply, g.grid, g.block, product_args, 0, nullptr), cudaSuccess);

      const int count = n * n;
      auto fill = std::make_unique<Writers>(2 * count);
      Writers* fw = fill.get();
      // A non-const copy, because the address of the const count does not convert to void*.
      int fill_count = count;
      void* fill_args[] = {&fill_count, &fw};
      ASSERT_EQ(cudaLaunchKernel(attributed_set, g.grid, g.block, fill_args, 0, nullptr), cudaSuccess);
      // Waits for both wrapper launches; until then workers may still be crediting elements in the
      // two tallies.
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

      ExpectGridStride(*product, count, Total(g), "multiply, N = " + std::to_string(n) + ", " + Describe(g));
      ExpectGridStride(*fill, count, Total(g), "set, N = " + std::to_string(n) + ", " + Describe(g));
      EXPECT_EQ(cudaFree(b), cudaSuccess);
      EXPECT_EQ(cudaFree(a), cudaSuccess);
    }
  }
}

}  // namespace
