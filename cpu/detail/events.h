// An event of the default stream, as the runtime's opaque handle points to.
#pragma once

#include "private.h"

#include <chrono>

struct CUevent_st {
  enum class State { kNeverRecorded, kPending, kComplete };
  unsigned id;  // in order of creation, for the trace
  bool timing;  // false with cudaEventDisableTiming
  State state = State::kNeverRecorded;
  std::chrono::steady_clock::time_point at;  // when it completed
};
