// A group of W consecutive threads of a block, in its linear order, that a
// kernel's lane variant runs in lock-step (cudacpu/lanes.h): where its lanes
// are, as the launcher hands it over and the lane pass reads it. Where the
// block's rows are narrower than W, a group spans rows.
#pragma once

#include <cstdint>
#include <functional>

// (thread_x, thread_y, thread_z) is lane 0's thread, the rest is uniform
// across the group. Twelve unsigned in this order, then what a block that
// cooperates adds: the lane pass builds on the layout.
typedef struct cudacpu_lane_group {
  unsigned thread_x, thread_y, thread_z;
  unsigned block_x, block_y, block_z;
  unsigned block_dim_x, block_dim_y, block_dim_z;
  unsigned grid_dim_x, grid_dim_y, grid_dim_z;
  // Only where the kernel cooperates (cudacpu/block.h); zero otherwise.
  // Lanes at or past `active` are no threads of the block and do nothing: the
  // last group of a block whose threads are no multiple of W.
  unsigned active;
  unsigned linear;           // lane 0's thread, as a linear index within the block
  // Only where the kernel cooperates:
  char* shared;              // the block's shared memory: static variables, then the dynamic bytes
  struct cudacpu_block* block;  // the block execution's, for the primitives
  // The lanes that have returned, a bit each, as the variant leaves it:
  // a meeting that cannot complete names them.
  unsigned returned;
} cudacpu_lane_group;

namespace cudacpu {

// A group's work: the variant called with its bound arguments.
using LaneBody = std::function<void(const cudacpu_lane_group*)>;

// Two groups in lock-step: the pair variant, called on an array of two
// groups, and a group's key (0 for none), both with the bound arguments.
// Empty where the kernel has no pair variant.
struct LanePairs {
  LaneBody pairs;
  std::function<std::uint64_t(const cudacpu_lane_group*)> key;
};

}  // namespace cudacpu
