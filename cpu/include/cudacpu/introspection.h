// What the CPU backend can say about itself, beyond the runtime's API: the
// launches it ran, for the trace (CUDACPU_TRACE=1) and for tests that pin a
// kernel's launch geometry, and how many workers run them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "types.h"

namespace cudacpu {

struct LaunchRecord {
  std::string kernel;   // demangled, e.g. "set(int*, int*, int)"
  dim3 grid;
  dim3 block;
  double milliseconds;  // from the launch call until its last thread finished
};

// The most recent completed launches, oldest first.
constexpr std::size_t kLaunchHistory = 1024;
std::vector<LaunchRecord> recent_launches();

// Workers that run emulated threads (CUDACPU_THREADS, or one per usable core).
unsigned worker_count();

}  // namespace cudacpu
