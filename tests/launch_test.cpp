// How the CPU backend runs a grid, and how the benchmark's kernels share out
// their elements. CTest runs this program at several worker counts
// (CUDACPU_THREADS), since a hand-out fault may show at one count only.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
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
const Geometry kGeometries[] = {
    {dim3(1), dim3(1)},          {dim3(1), dim3(7)},        {dim3(7919), dim3(1)},
    {dim3(13), dim3(97)},        {dim3(3, 5, 2), dim3(7, 3, 2)}, {dim3(20), dim3(192)},
    {dim3(10), dim3(384)},       {dim3(61), dim3(1021)},
};

std::string Describe(const Geometry& g) {
  return "grid (" + std::to_string(g.grid.x) + "," + std::to_string(g.grid.y) + "," + std::to_string(g.grid.z) +
         ") block (" + std::to_string(g.block.x) + "," + std::to_string(g.block.y) + "," +
         std::to_string(g.block.z) + ") on " + std::to_string(cudacpu::worker_count()) + " workers";
}

unsigned Total(const Geometry& g) { return g.grid.x * g.grid.y * g.grid.z * g.block.x * g.block.y * g.block.z; }

unsigned GlobalIndex() {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  return block * (blockDim.x * blockDim.y * blockDim.z) + thread;
}

TEST(Launch, WorkersAreAsManyAsTheSettingSays) {
  const char* setting = std::getenv("CUDACPU_THREADS");
  const unsigned expected = setting != nullptr && *setting != '\0' ? static_cast<unsigned>(std::atoi(setting))
                                                                  : cudacpu::usable_cores();
  EXPECT_EQ(cudacpu::worker_count(), expected);
}

TEST(WorkerPool, EachIndexOnceWhateverThePoolCountAndGrain) {
  for (unsigned workers : {1u, 2u, 3u, 8u, 15u}) {
    cudacpu::WorkerPool pool(workers);
    for (std::size_t count : {0u, 1u, 7u, 97u, 3840u, 7919u}) {
      for (std::size_t grain : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, count + 1}) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<std::size_t> visited{0};
        std::atomic<int> done{0};
        std::size_t visited_when_done = 0;
        pool.start(
            count, grain,
            [&](std::size_t begin, std::size_t end) {
              for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
              visited.fetch_add(end - begin);
            },
            [&] {
              done.fetch_add(1);
              visited_when_done = visited.load();
            });
        pool.wait();
        EXPECT_EQ(done.load(), 1) << workers << " workers, count " << count << ", grain " << grain;
        EXPECT_EQ(visited_when_done, count) << "done ran before the job was: " << workers << " workers, count "
                                            << count << ", grain " << grain;
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(seen[i].load(), 1) << "index " << i << " of " << count << ", grain " << grain << ", "
                                       << workers << " workers";
        }
      }
    }
  }
}

__global__ void count_visits(int* visits) { __atomic_fetch_add(&visits[GlobalIndex()], 1, __ATOMIC_RELAXED); }

TEST(Launch, EveryEmulatedThreadRunsExactlyOnce) {
  for (const Geometry& g : kGeometries) {
    const unsigned total = Total(g);
    int* visits = nullptr;
    ASSERT_EQ(cudaMalloc(&visits, total * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(visits, 0, total * sizeof(int)), cudaSuccess);
    void* args[] = {&visits};
    ASSERT_EQ(cudaLaunchKernel(count_visits, g.grid, g.block, args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned i = 0; i < total; ++i) {
      ASSERT_EQ(visits[i], 1) << "thread " << i << " of " << total << ", " << Describe(g);
    }
    EXPECT_EQ(cudaFree(visits), cudaSuccess);
  }
}

__global__ void finish_slowly(int* finished) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  __atomic_fetch_add(finished, 1, __ATOMIC_RELEASE);
}

TEST(Launch, SynchronizeAndCopiesWaitForEveryThread) {
  int* finished = nullptr;
  ASSERT_EQ(cudaMalloc(&finished, sizeof(int)), cudaSuccess);
  void* args[] = {&finished};
  const int total = 2 * 97;
  for (bool by_copy : {false, true}) {
    ASSERT_EQ(cudaMemset(finished, 0, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaLaunchKernel(finish_slowly, dim3(2), dim3(97), args, 0, nullptr), cudaSuccess);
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

struct Seen {
  uint3 thread, block;
  dim3 block_dim, grid_dim;
  int visits;
};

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

__global__ void store_value(int* out, int value) { out[threadIdx.x] = value; }

TEST(Launch, InvalidConfigurationsAreRefusedAndRemembered) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 2048 * sizeof(int)), cudaSuccess);
  int value = 1;
  void* args[] = {&out, &value};
  struct Config {
    dim3 grid, block;
    size_t shared;
  };
  const Config bad[] = {
      {dim3(0), dim3(32), 0},         {dim3(1), dim3(0), 0},       {dim3(1), dim3(1025), 0},
      {dim3(1), dim3(32, 32, 2), 0},  {dim3(1), dim3(1, 1, 65), 0}, {dim3(1, 65536), dim3(1), 0},
      {dim3(1), dim3(32), 49 * 1024},
  };
  for (const Config& c : bad) {
    EXPECT_EQ(cudaLaunchKernel(store_value, c.grid, c.block, args, c.shared, nullptr), cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << " blocks of " << c.block.x << "x" << c.block.y << "x" << c.block.z;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
  }
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(Launch, ArgumentsAreCopiedAtLaunch) {
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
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
  ASSERT_FALSE(log.empty());
  const cudacpu::LaunchRecord& last = log.back();
  // Not exported, so named from the executable's full symbol table.
  EXPECT_EQ(last.kernel, "(anonymous namespace)::count_visits(int*)");
  EXPECT_TRUE(last.grid.x == 3 && last.grid.y == 2 && last.grid.z == 1);
  EXPECT_TRUE(last.block.x == 64 && last.block.y == 1 && last.block.z == 1);
  EXPECT_GE(last.milliseconds, 0.0);
  EXPECT_EQ(cudaFree(visits), cudaSuccess);
}

// Events. A kernel held at a gate until the test opens it makes "pending"
// deterministic at every worker count.
__global__ void wait_at_gate(const int* gate, int* passed) {
  while (__atomic_load_n(gate, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
  __atomic_fetch_add(passed, 1, __ATOMIC_RELEASE);
}

struct Gate {
  int* open = nullptr;
  int* passed = nullptr;
  Gate() {
    EXPECT_EQ(cudaMalloc(&open, sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&passed, sizeof(int)), cudaSuccess);
    *open = 0;
    *passed = 0;
  }
  ~Gate() {
    Open();
    cudaDeviceSynchronize();
    cudaFree(passed);
    cudaFree(open);
  }
  cudaError_t Launch(unsigned threads) {
    void* args[] = {&open, &passed};
    return cudaLaunchKernel(wait_at_gate, dim3(1), dim3(threads), args, 0, nullptr);
  }
  void Open() { __atomic_store_n(open, 1, __ATOMIC_RELEASE); }
};

TEST(Events, CompleteWhenTheWorkQueuedBeforeThemHas) {
  cudaEvent_t start = nullptr, stop = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  Gate gate;
  ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(start), cudaSuccess) << "nothing was queued before it";
  ASSERT_EQ(gate.Launch(64), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(stop), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(stop), cudaErrorNotReady) << "the kernel before it cannot have finished";
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorNotReady);
  EXPECT_EQ(ms, -1) << "written although not ready";
  // Long enough that the kernel's span dwarfs the launch call's own.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  gate.Open();
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  EXPECT_EQ(__atomic_load_n(gate.passed, __ATOMIC_ACQUIRE), 64) << "the event completed before its kernel";
  EXPECT_EQ(cudaEventQuery(stop), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  // From before the launch call to the end of its last thread: at least the
  // launch's own span, which the record measures from inside the call.
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  ASSERT_FALSE(log.empty());
  EXPECT_GE(ms, log.back().milliseconds * (1 - 1e-6));
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
}

TEST(Events, ARecordAfterCopiesOrSynchronizationCompletesAtOnce) {
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  {
    Gate gate;
    ASSERT_EQ(gate.Launch(8), cudaSuccess);
    gate.Open();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
  ASSERT_EQ(cudaEventRecord(e), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST(Events, EachCaseReturnsWhatTheRuntimeDocuments) {
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  cudaEvent_t timed = nullptr, untimed = nullptr, unrecorded = nullptr;
  ASSERT_EQ(cudaEventCreate(&timed), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&unrecorded, cudaEventDefault), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(timed), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(untimed, nullptr), cudaSuccess);
  float ms = 0;
  int other_stream = 0;
  const auto another_stream = reinterpret_cast<cudaStream_t>(&other_stream);
  const auto not_an_event = reinterpret_cast<cudaEvent_t>(&other_stream);
  struct Case {
    const char* what;
    std::function<cudaError_t()> call;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"query, never recorded", [&] { return cudaEventQuery(unrecorded); }, cudaSuccess},
      {"synchronize, never recorded", [&] { return cudaEventSynchronize(unrecorded); }, cudaSuccess},
      {"elapsed, end never recorded", [&] { return cudaEventElapsedTime(&ms, timed, unrecorded); },
       cudaErrorInvalidResourceHandle},
      {"elapsed, start never recorded", [&] { return cudaEventElapsedTime(&ms, unrecorded, timed); },
       cudaErrorInvalidResourceHandle},
      {"elapsed, timing disabled", [&] { return cudaEventElapsedTime(&ms, timed, untimed); },
       cudaErrorInvalidResourceHandle},
      {"elapsed, no output", [&] { return cudaEventElapsedTime(nullptr, timed, timed); }, cudaErrorInvalidValue},
      {"elapsed, one event twice", [&] { return cudaEventElapsedTime(&ms, timed, timed); }, cudaSuccess},
      {"create, no output", [&] { return cudaEventCreate(nullptr); }, cudaErrorInvalidValue},
      {"create, unknown flags", [&] { return cudaEventCreateWithFlags(&unrecorded, 0x80); }, cudaErrorInvalidValue},
      {"record, another stream", [&] { return cudaEventRecord(timed, another_stream); },
       cudaErrorInvalidResourceHandle},
      {"query, not an event", [&] { return cudaEventQuery(not_an_event); }, cudaErrorInvalidResourceHandle},
      {"synchronize, not an event", [&] { return cudaEventSynchronize(not_an_event); },
       cudaErrorInvalidResourceHandle},
      {"destroy, not an event", [&] { return cudaEventDestroy(not_an_event); }, cudaErrorInvalidResourceHandle},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << "before " << c.what;
    const cudaError_t got = c.call();
    EXPECT_EQ(got, c.expected) << c.what << ": " << cudaGetErrorName(got);
    // Failures go through the last-error path, as every call's do.
    EXPECT_EQ(cudaGetLastError(), c.expected) << c.what << ": not kept as the last error";
  }
  EXPECT_EQ(ms, 0.0f) << "one event against itself";
  for (cudaEvent_t e : {timed, untimed, unrecorded}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(timed), cudaErrorInvalidResourceHandle) << "destroyed twice";
  EXPECT_EQ(cudaEventRecord(timed), cudaErrorInvalidResourceHandle) << "recorded after it was destroyed";
  cudaGetLastError();
}

TEST(Events, TheLaunchRecordKeepsLaunchesOnly) {
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  Gate gate;
  ASSERT_EQ(gate.Launch(4), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e), cudaSuccess);  // pending behind the kernel
  gate.Open();
  ASSERT_EQ(cudaEventSynchronize(e), cudaSuccess);
  const size_t before = cudacpu::recent_launches().size();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cudaEventRecord(e), cudaSuccess);  // complete at once
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  EXPECT_EQ(log.size(), before);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kernel, "(anonymous namespace)::wait_at_gate(int const*, int*)");
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

// The benchmark's launches, as its tools make them.
TEST(BenchmarkKernels, LaunchGeometryIsFixed) {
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
  const Expected expected[] = {{"set(int*, int*, int)", 20, 192},
                               {"multiply(int const*, int const*, long long*, int)", 10, 384}};
  for (int i = 0; i < 2; ++i) {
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

struct Writers {
  explicit Writers(int count) : times(count), writer(count) {}
  std::vector<std::atomic<int>> times;
  std::vector<std::atomic<unsigned>> writer;
  void Credit(int e, unsigned thread) {
    times[e].fetch_add(1);
    writer[e].store(thread);
  }
};

__global__ void attributed_multiply(const int* a, const int* b, int n, Writers* w) {
  thread_local std::vector<long long> c;
  c.assign(static_cast<size_t>(n) * n, kUnwritten);
  multiply(a, b, c.data(), n);
  for (int e = 0; e < n * n; ++e) {
    if (c[e] != kUnwritten) w->Credit(e, GlobalIndex());
  }
}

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
    ASSERT_EQ(w.writer[e].load(), static_cast<unsigned>(e % count) % total)
        << what << ": element " << e << " written by the wrong thread";
  }
}

TEST(BenchmarkKernels, EachElementIsWrittenOnceByItsGridStrideThread) {
  for (const Geometry& g : kGeometries) {
    if (g.grid.y != 1 || g.grid.z != 1 || g.block.y != 1 || g.block.z != 1) continue;  // the kernels are 1-D
    if (Total(g) > 10000) continue;
    for (int n : {5, 70}) {
      int *a = nullptr, *b = nullptr;
      ASSERT_EQ(cudaMalloc(&a, n * n * sizeof(int)), cudaSuccess);
      ASSERT_EQ(cudaMalloc(&b, n * n * sizeof(int)), cudaSuccess);
      ASSERT_EQ(LaunchSet(a, b, n * n), cudaSuccess);

      auto product = std::make_unique<Writers>(n * n);
      Writers* pw = product.get();
      void* product_args[] = {&a, &b, &n, &pw};
      ASSERT_EQ(cudaLaunchKernel(attributed_multiply, g.grid, g.block, product_args, 0, nullptr), cudaSuccess);

      const int count = n * n;
      auto fill = std::make_unique<Writers>(2 * count);
      Writers* fw = fill.get();
      int fill_count = count;
      void* fill_args[] = {&fill_count, &fw};
      ASSERT_EQ(cudaLaunchKernel(attributed_set, g.grid, g.block, fill_args, 0, nullptr), cudaSuccess);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

      ExpectGridStride(*product, count, Total(g), "multiply, N = " + std::to_string(n) + ", " + Describe(g));
      ExpectGridStride(*fill, count, Total(g), "set, N = " + std::to_string(n) + ", " + Describe(g));
      EXPECT_EQ(cudaFree(b), cudaSuccess);
      EXPECT_EQ(cudaFree(a), cudaSuccess);
    }
  }
}

}  // namespace
