// Block by block: a kernel that cooperates (its threads meet at barriers
// and warp functions, or share memory) runs each block on one worker, each
// thread (or each lane group, in the kernel's lane variant) a fiber, round
// robin, each until it waits at a meeting or ends. A meeting that can never
// complete is reported in one line, as a GPU's synchronisation checker
// reports it, and the process exits with status 1.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>

#include "cudacpu/lane_group.h"
#include "cudacpu/types.h"

namespace cudacpu::blocks {

// What every block of one launch shares.
struct Launch {
  const char* kernel = "";  // its name, for the reports
  dim3 grid, block;
  std::size_t static_bytes = 0;   // the lane variant's static shared variables
  std::size_t dynamic_bytes = 0;  // the launch's
  unsigned width = 0;             // W of the lane variant, 0 when threads run alone
  const KernelBody* body = nullptr;
  const LaneBody* lanes = nullptr;
};

// The most shared memory a block may have (static and dynamic together):
// the worker's arena holds that much before its guard page.
constexpr std::size_t kMaxSharedBytes = 64 * 1024;

// Runs block `index` (linear, x fastest) of the launch on the calling worker,
// to its end.
void run_block(const Launch& launch, std::uint64_t index);

}  // namespace cudacpu::blocks
