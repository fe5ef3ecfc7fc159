// What the CPU backend can say about itself, beyond the runtime's API: the
// launches it ran, for the trace (CUDACPU_TRACE=1) and for tests that pin a
// kernel's launch geometry, and how many workers run them.
#pragma once

#include <vector>

#include "cudacpu/launch_record.h"

namespace cudacpu {

// The most recent completed launches, oldest first; at most kLaunchHistory.
std::vector<LaunchRecord> recent_launches();

// Workers that run emulated threads (CUDACPU_THREADS, or one per usable core).
unsigned worker_count();

}  // namespace cudacpu
