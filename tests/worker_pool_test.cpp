// The CPU backend's pool of workers: every index of a job handed out once,
// whatever the pool's size and the grain.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, EachIndexOnceWhateverThePoolCountAndGrain) {
  for (unsigned workers : {1u, 2u, 3u, 8u, 15u}) {
    // One pool serves all 30 jobs of its size (6 counts by 5 grains), so state left over from one
    // job would show in the next.
    cudacpu::WorkerPool pool(workers);
    for (std::size_t count : {0u, 1u, 7u, 97u, 3840u, 7919u}) {
      // Grain 64 divides 3840 evenly but leaves 47 of 7919 over; count + 1 exceeds the whole job.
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
              // A plain variable suffices because the test reads it only after wait().
              visited_when_done = visited.load();
            });
        // The callbacks hold references to this iteration's locals, so the job must end before
        // they go out of scope.
        pool.wait();
        EXPECT_EQ(done.load(), 1) << workers << " workers, count " << count << ", grain " << grain;
        EXPECT_EQ(visited_when_done, count) << "done ran before the job was: " << workers << " workers, count "
                                            << count << ", grain " << grain;
        // The total alone would miss one index skipped and another visited twice.
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(seen[i].load(), 1) << "index " << i << " of " << count << ", grain " << grain << ", "
                                       << workers << " workers";
        }
      }
    }
  }
}

}  // namespace

// What a job's workers spent in its task: at least the time its chunks
// sleep, and the first end a chunk's sleep after the first start and
// not after the last. Read in the done callback, as the device reads it.
TEST(WorkerPool, JobTimesHoldWhatTheTaskTook) {
  cudacpu::WorkerPool pool(3);
  cudacpu::JobTimes times;
  pool.start(
      6, 1, [](std::size_t, std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); },
      [&] { times = pool.times(); });
  pool.wait();
  EXPECT_GE(times.workers, 1u);
  EXPECT_LE(times.workers, 3u);
  EXPECT_GE(times.busy_ns, 6u * 2'000'000u);
  // Every worker that ran slept through a chunk after its own start.
  EXPECT_GE(times.first_end_ns, times.first_start_ns + 2'000'000u);
  EXPECT_LE(times.first_end_ns, times.last_end_ns);
  EXPECT_LE(times.busy_ns, std::uint64_t{times.workers} * times.last_end_ns);
}
