// The host API of the CPU backend: thin wrappers over the emulated device.
#include <cstring>

#include "cudacpu/api.h"
#include "device.h"

namespace cudacpu {

namespace {

// Per host thread, as in the real runtime.
thread_local cudaError_t last_error = cudaSuccess;

}  // namespace

cudaError_t record(cudaError_t error) {
  if (error != cudaSuccess) last_error = error;
  return error;
}

}  // namespace cudacpu

using cudacpu::Device;
using cudacpu::record;

cudaError_t cudaMalloc(void** ptr, size_t size) { return record(Device::get().allocate(ptr, size)); }

cudaError_t cudaFree(void* ptr) { return record(Device::get().release(ptr)); }

cudaError_t cudaMallocHost(void** ptr, size_t size) { return record(Device::get().allocate(ptr, size)); }

cudaError_t cudaFreeHost(void* ptr) { return record(Device::get().release(ptr)); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return record(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
  // Ordered after earlier work on the default stream.
  if (const cudaError_t status = Device::get().synchronize()) return record(status);
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  if (count == 0) return cudaSuccess;
  if (ptr == nullptr) return record(cudaErrorInvalidValue);
  if (const cudaError_t status = Device::get().synchronize()) return record(status);
  std::memset(ptr, value, count);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return record(Device::get().synchronize()); }

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return record(cudaErrorInvalidValue);
  *count = 0;
  if (const cudaError_t status = Device::get().status()) return record(status);
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaGetLastError() {
  cudaError_t e = cudacpu::last_error;
  cudacpu::last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return cudacpu::last_error; }

namespace {

struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// The runtime's own names and descriptions for the codes this backend returns.
constexpr ErrorText kErrors[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
};

const ErrorText* find_error(cudaError_t code) {
  for (const ErrorText& e : kErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

const char* cudaGetErrorName(cudaError_t error) {
  const ErrorText* e = find_error(error);
  return e ? e->name : "cudaErrorUnknown";
}

const char* cudaGetErrorString(cudaError_t error) {
  const ErrorText* e = find_error(error);
  return e ? e->text : "unrecognized error code";
}
