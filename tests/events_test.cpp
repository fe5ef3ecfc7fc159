// The CPU backend's events: when they complete, what they measure, and what
// each call returns in each case. CTest runs this program at several worker
// counts (CUDACPU_THREADS), as an event's completion follows the kernels
// queued before it.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A kernel held at a gate until the test opens it makes "pending"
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
  // NotReady is an answer, not a failure: this backend, by choice, does not
  // keep it as the last error, from a query or from an elapsed time.
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(stop), cudaErrorNotReady) << "the kernel before it cannot have finished";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a query's NotReady kept as the last error";
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorNotReady);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an elapsed time's NotReady kept as the last error";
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

// A completed event keeps its time: the kernels after it change nothing.
TEST(Events, ACompletedEventStaysAsItCompleted) {
  cudaEvent_t start = nullptr, behind = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&behind), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
  float first = -1, again = -1;
  {
    Gate gate;
    ASSERT_EQ(gate.Launch(16), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(behind), cudaSuccess);  // pending behind the kernel
    gate.Open();
    ASSERT_EQ(cudaEventSynchronize(behind), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&first, start, behind), cudaSuccess);
  }
  {
    Gate gate;
    ASSERT_EQ(gate.Launch(16), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(behind), cudaSuccess) << "complete again pending behind a later kernel";
    // Long enough that a completion at this kernel's end would move the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gate.Open();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
  ASSERT_EQ(cudaEventElapsedTime(&again, start, behind), cudaSuccess);
  EXPECT_EQ(again, first) << "completed again, with a new time, when the next kernel ended";
  EXPECT_EQ(cudaEventDestroy(behind), cudaSuccess);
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
  cudaEvent_t refused = nullptr;  // what a create that should fail would have made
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
      {"elapsed, timing disabled at the end", [&] { return cudaEventElapsedTime(&ms, timed, untimed); },
       cudaErrorInvalidResourceHandle},
      {"elapsed, timing disabled at the start", [&] { return cudaEventElapsedTime(&ms, untimed, timed); },
       cudaErrorInvalidResourceHandle},
      {"elapsed, no output", [&] { return cudaEventElapsedTime(nullptr, timed, timed); }, cudaErrorInvalidValue},
      {"elapsed, one event twice", [&] { return cudaEventElapsedTime(&ms, timed, timed); }, cudaSuccess},
      {"create, no output", [&] { return cudaEventCreate(nullptr); }, cudaErrorInvalidValue},
      {"create, unknown flags", [&] { return cudaEventCreateWithFlags(&refused, 0x80); }, cudaErrorInvalidValue},
      // Events across processes are not to be had here, not even untimed as
      // a GPU would take them.
      {"create, interprocess",
       [&] { return cudaEventCreateWithFlags(&refused, cudaEventInterprocess | cudaEventDisableTiming); },
       cudaErrorInvalidValue},
      {"create, interprocess alone", [&] { return cudaEventCreateWithFlags(&refused, cudaEventInterprocess); },
       cudaErrorInvalidValue},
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

}  // namespace
