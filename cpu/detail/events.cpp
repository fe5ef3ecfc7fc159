/*
 * Tracks each event from never recorded through pending to complete, and measures the time between
 * two complete ones. A record made between kernel_started and kernel_finished puts the event on
 * pending_ until the finish stamps it; otherwise it is stamped at once. table_ owns the events and
 * pending_ only points at them, so an event must leave pending_ before it leaves table_. One mutex
 * guards both.
 */
#include "events.h"

#include <cstdio>

namespace cudacpu {

namespace {

constexpr unsigned kKnownFlags = cudaEventBlockingSync | cudaEventDisableTiming;

}  // namespace

cudaError_t Events::create(cudaEvent_t* event, unsigned flags) {
  if (event == nullptr) return cudaErrorInvalidValue;
  // Events across processes are not to be had here.
  if ((flags & ~kKnownFlags) != 0) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(mutex_);
  auto owned = std::make_unique<CUevent_st>();
  owned->id = next_id_++;
  owned->timing = (flags & cudaEventDisableTiming) == 0;
  *event = owned.get();
  // The key is read before emplace moves from owned, since std::move alone is only a cast. The
  // event itself stays at its address, so the handle remains valid.
  table_.emplace(owned.get(), std::move(owned));
  return cudaSuccess;
}

cudaError_t Events::destroy(cudaEvent_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks the handle up by address without reading through it, so a null handle is refused too.
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  // As on a GPU, destroying a pending event is allowed: it simply never
  // completes for anyone.
  forget_pending(event);
  table_.erase(event);
  return cudaSuccess;
}

cudaError_t Events::record(cudaEvent_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  forget_pending(event);  // recorded again: only the last record counts
  if (busy_) {
    event->state = CUevent_st::State::kPending;
    pending_.push_back(event);
  } else {
    complete(event, Clock::now());
  }
  return cudaSuccess;
}

cudaError_t Events::query(cudaEvent_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  // An event never recorded counts as done.
  return event->state == CUevent_st::State::kPending ? cudaErrorNotReady : cudaSuccess;
}

cudaError_t Events::pending(cudaEvent_t event, bool* waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!live(event)) return cudaErrorInvalidResourceHandle;
  *waiting = event->state == CUevent_st::State::kPending;
  return cudaSuccess;
}

// The result is signed: stamps at 10 ms and 12.5 ms give 2.5, or -2.5 if swapped, and two events
// completed by the same kernel's end give 0.
cudaError_t Events::elapsed(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (ms == nullptr) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(mutex_);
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

void Events::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
  table_.clear();
}

void Events::kernel_started() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A flag, not a count: each kernel must finish before the next one starts.
  busy_ = true;
}

void Events::kernel_finished(Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  for (CUevent_st* event : pending_) complete(event, at);
  pending_.clear();
}

void Events::complete(CUevent_st* event, Clock::time_point at) {
  event->state = CUevent_st::State::kComplete;
  event->at = at;
  if (trace_) std::fprintf(stderr, "cudacpu: event %u recorded\n", event->id);
}

void Events::forget_pending(cudaEvent_t event) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // erase returns the iterator after the removed element, so only the other branch steps
    // forward.
    it = *it == event ? pending_.erase(it) : it + 1;
  }
}

}  // namespace cudacpu
