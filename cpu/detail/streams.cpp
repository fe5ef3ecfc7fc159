/*
 * Keeps the table of live stream handles and answers queries about them. A handle is the address
 * of a CUstream_st that the table owns, and it is valid from create() until destroy() or clear().
 * Lookups compare the pointer's value and read the object only once it is found, so a stale handle
 * is refused without being dereferenced. The mutex guards the table and the id counter.
 */
#include "streams.h"

namespace cudacpu {

namespace {

bool is_default(cudaStream_t s) { return s == nullptr || s == cudaStreamLegacy || s == cudaStreamPerThread; }

}  // namespace

cudaError_t Streams::create(cudaStream_t* stream, unsigned flags, int priority) {
  if (stream == nullptr || (flags & ~unsigned{cudaStreamNonBlocking}) != 0) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(mutex_);
  // One priority only: the runtime clamps any other into its range, 0 to 0.
  auto owned = std::make_unique<CUstream_st>(CUstream_st{next_id_++, flags, 0});
  (void)priority;
  *stream = owned.get();
  // The object stays at the same heap address when its unique_ptr moves into the table, so the
  // handle already given out remains right.
  table_.emplace(owned.get(), std::move(owned));
  return cudaSuccess;
}

cudaError_t Streams::destroy(cudaStream_t stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The default stream cannot be destroyed.
  if (table_.erase(stream) == 0) return cudaErrorInvalidResourceHandle;
  return cudaSuccess;
}

bool Streams::known(cudaStream_t stream) {
  if (is_default(stream)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.count(stream) != 0;
}

cudaError_t Streams::flags(cudaStream_t stream, unsigned* flags) {
  if (flags == nullptr) return cudaErrorInvalidValue;
  if (is_default(stream)) {
    *flags = cudaStreamDefault;
    return cudaSuccess;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(stream);
  if (it == table_.end()) return cudaErrorInvalidResourceHandle;
  *flags = it->second->flags;
  return cudaSuccess;
}

cudaError_t Streams::priority(cudaStream_t stream, int* priority) {
  if (priority == nullptr) return cudaErrorInvalidValue;
  // known() takes the mutex itself; holding it here would deadlock, as std::mutex is not
  // recursive.
  if (!known(stream)) return cudaErrorInvalidResourceHandle;
  *priority = 0;
  return cudaSuccess;
}

void Streams::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  table_.clear();
}

}  // namespace cudacpu
