// The device as a program asks after it: which there are, what it is, its
// memory, its flags, its reset; and its streams.
#include <algorithm>

#include "device.h"
#include "device_limits.h"
#include "host_memory.h"
#include "properties.h"

namespace cudacpu {

namespace {

// The one device's ordinal.
constexpr int kOnlyDevice = 0;

}  // namespace

cudaError_t Device::device_count(int* count) {
  if (count == nullptr) return cudaErrorInvalidValue;
  *count = ok() ? 1 : 0;
  return status_;
}

cudaError_t Device::set_device(int device) {
  if (!ok()) return status_;
  return device == kOnlyDevice ? cudaSuccess : cudaErrorInvalidDevice;
}

cudaError_t Device::get_device(int* device) {
  if (device == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  *device = kOnlyDevice;
  return cudaSuccess;
}

cudaError_t Device::properties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  if (device != kOnlyDevice) return cudaErrorInvalidDevice;
  size_t free = 0, total = 0;
  memory_info(&free, &total);
  DeviceFacts facts = read_machine();
  facts.workers = workers();
  facts.memory = total;
  cudacpu::describe(facts, prop);
  return cudaSuccess;
}

cudaError_t Device::attribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  if (device != kOnlyDevice) return cudaErrorInvalidDevice;
  cudaDeviceProp prop;
  properties(&prop, device);
  const int clock = read_machine().clock_khz;
  return cudacpu::attribute(prop, clock, attr, value) ? cudaSuccess : cudaErrorInvalidValue;
}

cudaError_t Device::memory_info(size_t* free, size_t* total) {
  if (free == nullptr || total == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  // What an allocation may still take, less what earlier ones will take
  // once resident: what cudaMalloc would allow now. The total is the most
  // it would ever allow, the memory of the machine or cgroup less the margin.
  const MemoryBudget b = budget(read_headroom());
  std::uint64_t pending;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    pending = pending_bytes_;
  }
  const std::uint64_t left = b.usable - std::min(b.usable, pending);
  const std::uint64_t most = b.of > b.margin ? b.of - b.margin : 0;
  *free = static_cast<size_t>(left);
  *total = static_cast<size_t>(std::max(most, left));
  return cudaSuccess;
}

cudaError_t Device::set_flags(unsigned flags) {
  if (!ok()) return status_;
  constexpr unsigned kKnown = cudaDeviceScheduleMask | cudaDeviceMapHost | cudaDeviceLmemResizeToMax;
  // One scheduling mode at a time: the runtime's values are 1, 2 and 4.
  const unsigned schedule = flags & cudaDeviceScheduleMask;
  if ((flags & ~kKnown) != 0 || (schedule & (schedule - 1)) != 0) return cudaErrorInvalidValue;
  device_flags_ = flags;
  return cudaSuccess;
}

cudaError_t Device::get_flags(unsigned* flags) {
  if (flags == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  // Host memory is always mapped here, as on any device with unified
  // addressing.
  *flags = device_flags_ | cudaDeviceMapHost;
  return cudaSuccess;
}

cudaError_t Device::set_cache_config(int config) {
  if (!ok()) return status_;
  if (config < cudaFuncCachePreferNone || config > cudaFuncCachePreferEqual) return cudaErrorInvalidValue;
  cache_config_ = config;  // a preference, which a CPU's caches have no use for
  return cudaSuccess;
}

cudaError_t Device::set_function_cache_config(const void* kernel, int config) {
  if (!ok()) return status_;
  if (kernel == nullptr) return cudaErrorInvalidDeviceFunction;
  return config < cudaFuncCachePreferNone || config > cudaFuncCachePreferEqual ? cudaErrorInvalidValue : cudaSuccess;
}

cudaError_t Device::get_cache_config(int* config) {
  if (config == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  *config = cache_config_;
  return cudaSuccess;
}

cudaError_t Device::reset() {
  if (const cudaError_t status = ready_for(nullptr, "cudaDeviceReset")) return status;
  pool_->wait();
  std::map<const char*, Allocation> buffers;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    buffers.swap(allocations_);
    pending_bytes_ = 0;
    for (const auto& [data, a] : buffers) guards_.remove(data);
  }
  for (const auto& [data, a] : buffers) unmap_buffer(a.mapping);
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    registered_.clear();
  }
  streams_.clear();
  events_.clear();
  device_flags_ = 0;
  cache_config_ = 0;
  default_limits();
  return cudaSuccess;
}

void Device::default_limits() {
  printf_fifo_bytes_ = kPrintfFifoBytes;
  malloc_heap_bytes_ = kMallocHeapBytes;
  l2_fetch_granularity_ = kL2FetchGranularity;
}

cudaError_t Device::set_limit(int limit, size_t value) {
  if (!ok()) return status_;
  switch (limit) {
    case cudaLimitStackSize:
      // Every thread has the stack it runs on, whatever is asked below it;
      // a larger one cannot be had.
      {
        size_t have = 0;
        if (const cudaError_t status = get_limit(&have, limit)) return status;
        return value <= have ? cudaSuccess : cudaErrorMemoryAllocation;
      }
    case cudaLimitPrintfFifoSize:
      // A kernel's printf writes through: no size loses output. Kept, as
      // programs read it back.
      printf_fifo_bytes_ = value;
      return cudaSuccess;
    case cudaLimitMallocHeapSize:
      // A kernel's malloc is the C library's, bounded by the machine alone.
      malloc_heap_bytes_ = value;
      return cudaSuccess;
    case cudaLimitMaxL2FetchGranularity:
      // A hint, which the runtime may clamp: so it is here.
      l2_fetch_granularity_ = std::min(value, kMaxL2FetchGranularity);
      return cudaSuccess;
    default:
      // Dynamic parallelism's limits, and persisting L2 lines, which compute
      // capability 7.5 has not; and what no limit names.
      return cudaErrorUnsupportedLimit;
  }
}

cudaError_t Device::get_limit(size_t* value, int limit) {
  if (value == nullptr) return cudaErrorInvalidValue;
  if (!ok()) return status_;
  switch (limit) {
    case cudaLimitStackSize: {
      // A fiber's stack, or a worker's where one is smaller.
      const size_t worker = pool_->smallest_stack();
      *value = worker != 0 ? std::min(worker, kFiberStackBytes) : kFiberStackBytes;
      return cudaSuccess;
    }
    case cudaLimitPrintfFifoSize: *value = printf_fifo_bytes_; return cudaSuccess;
    case cudaLimitMallocHeapSize: *value = malloc_heap_bytes_; return cudaSuccess;
    case cudaLimitMaxL2FetchGranularity: *value = l2_fetch_granularity_; return cudaSuccess;
    default: return cudaErrorUnsupportedLimit;
  }
}

cudaError_t Device::stream_priority_range(int* least, int* greatest) {
  if (!ok()) return status_;
  // One priority: the queue has no other order than the host's.
  if (least != nullptr) *least = 0;
  if (greatest != nullptr) *greatest = 0;
  return cudaSuccess;
}

cudaError_t Device::api_version(int* version) {
  if (version == nullptr) return cudaErrorInvalidValue;
  *version = kApiVersion;
  return cudaSuccess;
}

cudaError_t Device::create_stream(cudaStream_t* stream, unsigned flags, int priority) {
  if (stream == nullptr) return cudaErrorInvalidValue;
  return ok() ? streams_.create(stream, flags, priority) : status_;
}

cudaError_t Device::destroy_stream(cudaStream_t stream) {
  if (!ok()) return status_;
  // Work already queued on it still runs: the queue keeps it.
  return streams_.destroy(stream);
}

cudaError_t Device::synchronize_stream(cudaStream_t stream) {
  if (const cudaError_t status = ready_for(stream, "cudaStreamSynchronize")) return status;
  pool_->wait();
  return cudaSuccess;
}

cudaError_t Device::query_stream(cudaStream_t stream) {
  if (const cudaError_t status = ready_for(stream, "cudaStreamQuery")) return status;
  return pool_->idle() ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t Device::run_on_host(cudaStream_t stream, const std::function<void()>& work) {
  if (const cudaError_t status = ready_for(stream, "a host function")) return status;
  pool_->wait();
  work();
  return cudaSuccess;
}

cudaError_t Device::stream_wait_event(cudaStream_t stream, cudaEvent_t event, unsigned flags) {
  if (const cudaError_t status = ready_for(stream, "cudaStreamWaitEvent")) return status;
  if (flags != 0) return cudaErrorInvalidValue;
  // Work issued after the wait comes after the event's record in the one
  // queue already: nothing to wait for but the handle to check.
  bool waiting = false;
  return events_.pending(event, &waiting);
}

}  // namespace cudacpu
