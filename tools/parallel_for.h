// The host's work split across its cores, for the checks and the benches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Indices per range: count split evenly, at most one range per core; all in
// one range when so few that starting threads would cost more than the work.
inline std::int64_t RangeStep(std::int64_t count) {
  if (count <= 64) return std::max<std::int64_t>(count, 1);
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return (count + cores - 1) / cores;
}

// How many ranges ParallelFor makes of count, so that a caller can give each
// range a result of its own.
inline std::size_t RangeCount(std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::size_t>((count + RangeStep(count) - 1) / RangeStep(count));
}

// Runs body(range, begin, end) over [0, count), range numbering the ranges
// from 0 to RangeCount(count) - 1; one range runs on the calling thread.
inline void ParallelFor(std::int64_t count,
                        const std::function<void(std::size_t, std::int64_t, std::int64_t)>& body) {
  const std::size_t ranges = RangeCount(count);
  if (ranges <= 1) {
    if (ranges == 1) body(0, 0, count);
    return;
  }
  const std::int64_t step = RangeStep(count);
  std::vector<std::thread> threads;
  for (std::size_t range = 0; range < ranges; ++range) {
    const std::int64_t begin = static_cast<std::int64_t>(range) * step;
    threads.emplace_back(body, range, begin, std::min(count, begin + step));
  }
  for (std::thread& t : threads) t.join();
}
