// One completed launch, as the device logs it and the backend reports it.
#pragma once

#include <cstddef>
#include <string>

#include "types.h"

namespace cudacpu {

struct LaunchRecord {
  std::string kernel;   // demangled, e.g. "set(int*, int*, int)"
  dim3 grid;
  dim3 block;
  double milliseconds;  // from the launch call until its last thread finished
  // Nothing had loaded the kernel before (cudaFuncGetAttributes, or an
  // earlier launch), so this launch loaded it, as a runtime that loads
  // lazily does at a kernel's first use; the trace says so.
  bool loaded_kernel;
  unsigned lanes;    // W when groups of W threads ran in the kernel's lane variant, else 0
  std::string path;  // "lanes 16" or "scalar (why)", as the trace says it
  bool block_by_block = false;  // the kernel cooperates: whole blocks ran on one worker each
  // Of all workers' time over `milliseconds`, the share they spent running
  // the kernel's threads; the rest is the launch's own: waking them, handing
  // out the work, and the tail where some are done and others not.
  double busy_share = 0;
  // Groups that ran two at a time through the kernel's pair variant.
  unsigned long long paired_groups = 0;
};

// How many of the most recent launches the device keeps.
constexpr std::size_t kLaunchHistory = 1024;

}  // namespace cudacpu
