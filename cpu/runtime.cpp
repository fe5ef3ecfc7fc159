// Every entry point of the CPU backend: each hands off to the emulated
// device, and passes what it returns through remember_error() for cudaGetLastError.
#include "cudacpu/api.h"
#include "cudacpu/introspection.h"
#include "cudacpu/lanes.h"
#include "cudacpu/launch.h"
#include "device.h"
#include "errors.h"
#include "lane_registry.h"

using cudacpu::Device;
using cudacpu::remember_error;

// The entry points below return this call's value, so whatever remember() hands back is what their
// caller sees.
cudaError_t cudacpu::remember_error(cudaError_t error) { return remember(error); }

cudaError_t cudaMalloc(void** ptr, size_t size) {
  return remember_error(Device::get().allocate(ptr, size, "cudaMalloc"));
}

cudaError_t cudaFree(void* ptr) { return remember_error(Device::get().release(ptr)); }

// Goes to the same allocate() as cudaMalloc; only the name passed along differs.
cudaError_t cudaMallocHost(void** ptr, size_t size) {
  return remember_error(Device::get().allocate(ptr, size, "cudaMallocHost"));
}

// Ends in the same release() as cudaFree, which is not told which of the two was called.
cudaError_t cudaFreeHost(void* ptr) { return remember_error(Device::get().release(ptr)); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return remember_error(Device::get().copy(dst, src, count, kind));
}

cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  return remember_error(Device::get().fill(ptr, value, count));
}

cudaError_t cudaDeviceSynchronize() { return remember_error(Device::get().synchronize()); }

// Equivalent to cudaEventCreateWithFlags with flags 0x00.
cudaError_t cudaEventCreate(cudaEvent_t* event) {
  return remember_error(Device::get().create_event(event, cudaEventDefault));
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  return remember_error(Device::get().create_event(event, flags));
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return remember_error(Device::get().record_event(event, stream));
}

cudaError_t cudaEventQuery(cudaEvent_t event) { return remember_error(Device::get().query_event(event)); }

cudaError_t cudaEventSynchronize(cudaEvent_t event) { return remember_error(Device::get().synchronize_event(event)); }

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  return remember_error(Device::get().elapsed_time(ms, start, end));
}

cudaError_t cudaEventDestroy(cudaEvent_t event) { return remember_error(Device::get().destroy_event(event)); }

// Returned directly: wrapped in remember_error() like the calls above, the code just taken would
// be handed to remember() again.
cudaError_t cudaGetLastError() { return cudacpu::take_last_error(); }

cudaError_t cudaPeekAtLastError() { return cudacpu::peek_last_error(); }

const char* cudaGetErrorName(cudaError_t error) { return cudacpu::error_name(error); }

const char* cudaGetErrorString(cudaError_t error) { return cudacpu::error_string(error); }

// body runs one thread and lanes a group of W. Both arrive by value and are moved on, which spares
// a second copy of the bound arguments; neither may be used here after the call.
cudaError_t cudacpu::launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                            KernelBody body, LaneBody lanes) {
  return remember_error(
      Device::get().launch(kernel, grid, block, shared_bytes, stream, std::move(body), std::move(lanes)));
}

// The variant is stored as a plain void (*)(), so whoever calls it must first cast it back to its
// real signature.
bool cudacpu::register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width, const char* note) {
  return LaneRegistry::get().add(kernel, {variant, width, note});
}

// Records a null variant and width 0, with the reason in the field that holds the note for a lane
// kernel.
bool cudacpu::register_kernel_scalar(const void* kernel, const char* reason) {
  return LaneRegistry::get().add(kernel, {nullptr, 0, reason});
}

bool cudacpu_register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width) {
  return cudacpu::register_kernel_lanes(kernel, variant, width, "");
}

bool cudacpu_register_kernel_scalar(const void* kernel, const char* reason) {
  return cudacpu::register_kernel_scalar(kernel, reason);
}

// Keyed by symbol name instead of address, so it goes through add_named() and, unlike its
// siblings, reports no result.
void cudacpu::register_kernel_scalar_by_symbol(const char* symbol, const char* reason) {
  LaneRegistry::get().add_named(symbol, reason);
}

// Null has two meanings: no entry for this kernel, or an entry registered as scalar, such as
// {nullptr, 0, reason}. A caller that needs to tell them apart must look at the entry itself.
void (*cudacpu::lane_variant(const void* kernel))() {
  const LaneEntry* entry = LaneRegistry::get().find(kernel);
  return entry != nullptr ? entry->variant : nullptr;
}

// Not passed through remember_error() here, so the caller has to check the returned code itself.
cudaError_t cudacpu::load_kernel(const void* kernel) { return Device::get().load(kernel); }

std::vector<cudacpu::LaunchRecord> cudacpu::recent_launches() { return Device::get().recent_launches(); }

unsigned cudacpu::worker_count() { return Device::get().workers(); }
