// The streams a program creates. Every stream's work goes into the device's
// one queue, in the order it was issued: work on one stream runs in order,
// as the runtime requires, and work on two streams in the order the host
// issued it, which every event that ties them allows. The table only keeps
// the handles apart from what was never created or is destroyed.
#pragma once

#include "private.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "cudacpu/types.h"

struct CUstream_st {
  unsigned id;  // in order of creation
  unsigned flags;
  int priority;
};

namespace cudacpu {

class Streams {
 public:
  cudaError_t create(cudaStream_t* stream, unsigned flags, int priority);
  cudaError_t destroy(cudaStream_t stream);
  // A stream created and not yet destroyed, or the default stream by any of
  // its names (0, cudaStreamLegacy, cudaStreamPerThread).
  bool known(cudaStream_t stream);
  cudaError_t flags(cudaStream_t stream, unsigned* flags);
  cudaError_t priority(cudaStream_t stream, int* priority);
  // cudaDeviceReset: every stream is gone.
  void clear();

 private:
  std::mutex mutex_;
  std::unordered_map<cudaStream_t, std::unique_ptr<CUstream_st>> table_;
  unsigned next_id_ = 1;
};

}  // namespace cudacpu
