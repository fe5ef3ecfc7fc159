// The device's copies and fills, pitched allocations, pinned and managed
// memory, and the copies to and from variables of static storage.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "device.h"
#include "device_limits.h"
#include "symbols.h"

namespace cudacpu {

namespace {

bool is_kind(cudaMemcpyKind kind) { return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault; }
bool from_device(cudaMemcpyKind kind) { return kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice; }
bool to_device(cudaMemcpyKind kind) { return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice; }

// The bytes a pitched region spans, from its first row's start to its last
// row's end.
size_t span(size_t pitch, size_t width, size_t height) { return pitch * (height - 1) + width; }

}  // namespace

Device::Place Device::place_of(const void* ptr, size_t count, bool written) {
  const char* p = static_cast<const char*>(ptr);
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    // The buffer that starts at or before p, or the next one, whose pages
    // may begin before its start.
    auto next = allocations_.upper_bound(p);
    for (auto it : {next, next == allocations_.begin() ? allocations_.end() : std::prev(next)}) {
      if (it == allocations_.end()) continue;
      const BufferMapping& m = it->second.mapping;
      // Anywhere in its pages is the buffer's, the slack before its start
      // and after its end included.
      if (p >= m.pages && p < m.pages + m.pages_size) {
        const bool inside = p >= m.data && count <= m.size && static_cast<size_t>(p - m.data) <= m.size - count;
        return inside ? Place::kBuffer : Place::kOverrun;
      }
    }
    // A registered range is device memory to its end, and a side that
    // starts in it and runs past it reaches what the program did not give.
    auto range = registered_.upper_bound(p);
    if (range != registered_.begin()) {
      --range;
      const size_t offset = static_cast<size_t>(p - range->first);
      if (offset < range->second) return count <= range->second - offset ? Place::kBuffer : Place::kOverrun;
    }
  }
  bool writable = false;
  if (static_storage(p, count, &writable) && (writable || !written)) return Place::kVariable;
  return Place::kHost;
}

cudaError_t Device::check_side(const void* p, size_t extent, bool device, bool written) {
  const Place place = place_of(p, extent, written);
  if (place == Place::kOverrun) return cudaErrorInvalidValue;
  if (device && place == Place::kHost) return cudaErrorInvalidValue;
  return cudaSuccess;
}

cudaError_t Device::check_sides(void* dst, size_t dst_extent, const void* src, size_t src_extent,
                                cudaMemcpyKind kind) {
  // A device side that is not a live buffer is refused, as the runtime
  // refuses it, rather than read or written wherever it points.
  if (const cudaError_t status = check_side(src, src_extent, from_device(kind), false)) return status;
  return check_side(dst, dst_extent, to_device(kind), true);
}

cudaError_t Device::copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  if (!is_kind(kind)) return cudaErrorInvalidMemcpyDirection;
  if (count == 0) return ready_for(stream, "a copy");
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = ready_for(stream, "a copy")) return status;
  pool_->wait();
  if (const cudaError_t status = check_sides(dst, count, src, count, kind)) return status;
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t Device::copy_2d(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                            cudaMemcpyKind kind, cudaStream_t stream) {
  if (!is_kind(kind)) return cudaErrorInvalidMemcpyDirection;
  if (dpitch < width || spitch < width || dpitch > kMaxPitch || spitch > kMaxPitch) {
    return cudaErrorInvalidPitchValue;
  }
  if (width == 0 || height == 0) return ready_for(stream, "a copy");
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = ready_for(stream, "a copy")) return status;
  pool_->wait();
  if (const cudaError_t status = check_sides(dst, span(dpitch, width, height), src, span(spitch, width, height), kind)) {
    return status;
  }
  for (size_t row = 0; row < height; ++row) {
    std::memmove(static_cast<char*>(dst) + row * dpitch, static_cast<const char*>(src) + row * spitch, width);
  }
  return cudaSuccess;
}

cudaError_t Device::fill(void* ptr, int value, size_t count, cudaStream_t stream) {
  if (count == 0) return ready_for(stream, "a fill");
  if (ptr == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = ready_for(stream, "a fill")) return status;
  pool_->wait();
  if (const cudaError_t status = check_side(ptr, count, true, true)) return status;
  std::memset(ptr, value, count);
  return cudaSuccess;
}

cudaError_t Device::fill_2d(void* ptr, size_t pitch, int value, size_t width, size_t height, cudaStream_t stream) {
  if (pitch < width || pitch > kMaxPitch) return cudaErrorInvalidPitchValue;
  if (width == 0 || height == 0) return ready_for(stream, "a fill");
  if (ptr == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = ready_for(stream, "a fill")) return status;
  pool_->wait();
  if (const cudaError_t status = check_side(ptr, span(pitch, width, height), true, true)) return status;
  for (size_t row = 0; row < height; ++row) std::memset(static_cast<char*>(ptr) + row * pitch, value, width);
  return cudaSuccess;
}

cudaError_t Device::resolve_symbol(const void* symbol, size_t* size, bool written) {
  if (*size == 0) *size = exported_variable_size(symbol);
  bool writable = false;
  if (*size == 0 || !static_storage(symbol, *size, &writable) || (written && !writable)) return cudaErrorInvalidSymbol;
  return cudaSuccess;
}

cudaError_t Device::copy_to_symbol(const void* symbol, size_t size, const void* src, size_t count, size_t offset,
                                   cudaMemcpyKind kind, cudaStream_t stream) {
  if (const cudaError_t status = ready_for(stream, "a copy")) return status;
  if (const cudaError_t status = resolve_symbol(symbol, &size, true)) return status;
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
    return cudaErrorInvalidMemcpyDirection;
  }
  if (offset > size || count > size - offset) return cudaErrorInvalidValue;
  if (count == 0) return cudaSuccess;
  if (src == nullptr) return cudaErrorInvalidValue;
  pool_->wait();
  if (const cudaError_t status = check_side(src, count, kind == cudaMemcpyDeviceToDevice, false)) return status;
  std::memmove(const_cast<char*>(static_cast<const char*>(symbol)) + offset, src, count);
  return cudaSuccess;
}

cudaError_t Device::copy_from_symbol(void* dst, const void* symbol, size_t size, size_t count, size_t offset,
                                     cudaMemcpyKind kind, cudaStream_t stream) {
  if (const cudaError_t status = ready_for(stream, "a copy")) return status;
  if (const cudaError_t status = resolve_symbol(symbol, &size, false)) return status;
  if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
    return cudaErrorInvalidMemcpyDirection;
  }
  if (offset > size || count > size - offset) return cudaErrorInvalidValue;
  if (count == 0) return cudaSuccess;
  if (dst == nullptr) return cudaErrorInvalidValue;
  pool_->wait();
  if (const cudaError_t status = check_side(dst, count, kind == cudaMemcpyDeviceToDevice, true)) return status;
  std::memmove(dst, static_cast<const char*>(symbol) + offset, count);
  return cudaSuccess;
}

cudaError_t Device::symbol_address(void** address, const void* symbol, size_t size) {
  if (!ok()) return status_;
  if (address == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = resolve_symbol(symbol, &size, false)) return status;
  *address = const_cast<void*>(symbol);
  return cudaSuccess;
}

cudaError_t Device::symbol_size(size_t* out, const void* symbol, size_t size) {
  if (!ok()) return status_;
  if (out == nullptr) return cudaErrorInvalidValue;
  if (const cudaError_t status = resolve_symbol(symbol, &size, false)) return status;
  *out = size;
  return cudaSuccess;
}

cudaError_t Device::allocate_pitch(void** ptr, size_t* pitch, size_t width, size_t height) {
  if (ptr == nullptr || pitch == nullptr) return cudaErrorInvalidValue;
  *ptr = nullptr;
  // Rows start at multiples of the alignment, as a texture would read them.
  if (width > kMaxPitch) return cudaErrorInvalidValue;
  const size_t rows_pitch = (width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
  if (height != 0 && rows_pitch > SIZE_MAX / height) return cudaErrorMemoryAllocation;
  *pitch = rows_pitch;
  return allocate(ptr, rows_pitch * height, "cudaMallocPitch");
}

cudaError_t Device::allocate_host(void** ptr, size_t size, unsigned flags) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = nullptr;
  constexpr unsigned kKnown = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
  if ((flags & ~kKnown) != 0) return cudaErrorInvalidValue;
  return allocate(ptr, size, "cudaHostAlloc", Memory::kHost);
}

cudaError_t Device::allocate_managed(void** ptr, size_t size, unsigned flags) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = nullptr;
  if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) return cudaErrorInvalidValue;
  // The runtime refuses an empty managed allocation, where cudaMalloc's is
  // a null pointer.
  if (size == 0) return cudaErrorInvalidValue;
  return allocate(ptr, size, "cudaMallocManaged", Memory::kManaged);
}

cudaError_t Device::host_device_pointer(void** device, void* host, unsigned flags) {
  if (!ok()) return status_;
  if (device == nullptr || host == nullptr || flags != 0) return cudaErrorInvalidValue;
  *device = nullptr;
  std::lock_guard<std::mutex> lock(memory_mutex_);
  const char* p = static_cast<const char*>(host);
  if (registered_range(p) != registered_.end()) {
    *device = host;
    return cudaSuccess;
  }
  auto it = allocations_.upper_bound(p);
  if (it == allocations_.begin()) return cudaErrorInvalidValue;
  --it;
  const BufferMapping& m = it->second.mapping;
  if (it->second.kind != Memory::kHost || p < m.data || p >= m.data + m.size) return cudaErrorInvalidValue;
  *device = host;
  return cudaSuccess;
}

std::map<const char*, size_t>::iterator Device::registered_range(const char* p) {
  auto it = registered_.upper_bound(p);
  if (it == registered_.begin()) return registered_.end();
  --it;
  return static_cast<size_t>(p - it->first) < it->second ? it : registered_.end();
}

cudaError_t Device::register_host(void* ptr, size_t size, unsigned flags) {
  if (!ok()) return status_;
  constexpr unsigned kKnown =
      cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
  if (ptr == nullptr || size == 0 || (flags & ~kKnown) != 0) return cudaErrorInvalidValue;
  // Memory-mapped I/O space has no place on a CPU device.
  if ((flags & cudaHostRegisterIoMemory) != 0) return cudaErrorNotSupported;
  const char* p = static_cast<const char*>(ptr);
  if (size > static_cast<size_t>(-1) - reinterpret_cast<std::uintptr_t>(p)) return cudaErrorInvalidValue;
  // Every page of it must be mapped, as the runtime pins them: msync says
  // ENOMEM for a range with a hole.
  const size_t page = page_size();
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + size;
  if (msync(reinterpret_cast<void*>(first), end - first, MS_ASYNC) != 0) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(memory_mutex_);
  // The backend's own buffers: pinned and managed memory is registered
  // already, device memory is none of the program's host memory.
  // The first buffer that starts past the range, whose pages may begin
  // inside it, and the last that starts within it or before.
  const auto after = allocations_.lower_bound(p + size);
  for (auto it : {after, after == allocations_.begin() ? allocations_.end() : std::prev(after)}) {
    if (it == allocations_.end()) continue;
    const BufferMapping& m = it->second.mapping;
    if (m.pages < p + size && m.pages + m.pages_size > p) {
      return it->second.kind == Memory::kDevice ? cudaErrorInvalidValue : cudaErrorHostMemoryAlreadyRegistered;
    }
  }
  auto next = registered_.lower_bound(p);
  if (next != registered_.end() && next->first < p + size) return cudaErrorHostMemoryAlreadyRegistered;
  if (registered_range(p) != registered_.end()) return cudaErrorHostMemoryAlreadyRegistered;
  registered_.emplace(p, size);
  return cudaSuccess;
}

cudaError_t Device::unregister_host(void* ptr) {
  if (!ok()) return status_;
  if (ptr == nullptr) return cudaErrorInvalidValue;
  pool_->wait();  // a kernel may still be using it
  std::lock_guard<std::mutex> lock(memory_mutex_);
  // By the start the registration was given, as the runtime takes it.
  return registered_.erase(static_cast<const char*>(ptr)) != 0 ? cudaSuccess : cudaErrorHostMemoryNotRegistered;
}

}  // namespace cudacpu
