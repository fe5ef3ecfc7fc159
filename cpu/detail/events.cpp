// The device's events. The queue is the default stream: kernels run one
// after another on the pool, and copies wait for them, so an event recorded
// while a kernel runs completes when that kernel does, and otherwise at once.
#include <cstdio>

#include "device.h"

namespace cudacpu {

namespace {

constexpr unsigned kKnownFlags = cudaEventBlockingSync | cudaEventDisableTiming;

}  // namespace

cudaError_t Device::create_event(cudaEvent_t* event, unsigned flags) {
  if (event == nullptr) return cudaErrorInvalidValue;
  if (status_ != cudaSuccess) return status_;
  // Events across processes are not to be had here.
  if ((flags & ~kKnownFlags) != 0) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  auto owned = std::make_unique<CUevent_st>();
  owned->id = next_event_id_++;
  owned->timing = (flags & cudaEventDisableTiming) == 0;
  *event = owned.get();
  events_.emplace(owned.get(), std::move(owned));
  return cudaSuccess;
}

cudaError_t Device::destroy_event(cudaEvent_t event) {
  if (status_ != cudaSuccess) return status_;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  // As on a GPU, destroying a pending event is allowed: it simply never
  // completes for anyone.
  for (auto it = pending_events_.begin(); it != pending_events_.end();) {
    it = *it == event ? pending_events_.erase(it) : it + 1;
  }
  events_.erase(event);
  return cudaSuccess;
}

cudaError_t Device::record_event(cudaEvent_t event, cudaStream_t stream) {
  if (status_ != cudaSuccess) return status_;
  if (stream != nullptr) return cudaErrorInvalidResourceHandle;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  for (auto it = pending_events_.begin(); it != pending_events_.end();) {
    it = *it == event ? pending_events_.erase(it) : it + 1;  // recorded again: only the last record counts
  }
  if (busy_) {
    event->state = CUevent_st::State::kPending;
    pending_events_.push_back(event);
  } else {
    complete(event, std::chrono::steady_clock::now());
  }
  return cudaSuccess;
}

void Device::complete(CUevent_st* event, std::chrono::steady_clock::time_point at) {
  event->state = CUevent_st::State::kComplete;
  event->at = at;
  if (settings_.trace) std::fprintf(stderr, "cudacpu: event %u recorded\n", event->id);
}

cudaError_t Device::query_event(cudaEvent_t event) {
  if (status_ != cudaSuccess) return status_;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  return event->state == CUevent_st::State::kPending ? cudaErrorNotReady : cudaSuccess;
}

cudaError_t Device::synchronize_event(cudaEvent_t event) {
  if (status_ != cudaSuccess) return status_;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!live(event)) return cudaErrorInvalidResourceHandle;
    if (event->state != CUevent_st::State::kPending) return cudaSuccess;
  }
  // A pending event waits for the kernel in flight, whose end completes it
  // before the pool reports it idle.
  pool_->wait();
  return cudaSuccess;
}

cudaError_t Device::elapsed_time(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (ms == nullptr) return cudaErrorInvalidValue;
  if (status_ != cudaSuccess) return status_;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!live(start) || !live(end)) return cudaErrorInvalidResourceHandle;
  using State = CUevent_st::State;
  if (start->state == State::kNeverRecorded || end->state == State::kNeverRecorded) {
    return cudaErrorInvalidResourceHandle;
  }
  if (!start->timing || !end->timing) return cudaErrorInvalidResourceHandle;
  if (start->state == State::kPending || end->state == State::kPending) return cudaErrorNotReady;
  // A float, as the runtime's: long spans lose their last digits.
  *ms = static_cast<float>(std::chrono::duration<double, std::milli>(end->at - start->at).count());
  return cudaSuccess;
}

}  // namespace cudacpu
