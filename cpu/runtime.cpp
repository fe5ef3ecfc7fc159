// Every entry point of the CPU backend: each hands off to the emulated
// device, and passes what it returns through remember_error() for cudaGetLastError.
#include "block_run.h"
#include "cudacpu/api.h"
#include "cudacpu/block.h"
#include "cudacpu/introspection.h"
#include "cudacpu/lanes.h"
#include "cudacpu/launch.h"
#include "cudacpu/driver.h"
#include "device.h"
#include "driver.h"
#include "errors.h"
#include "lane_registry.h"

using cudacpu::Device;
using cudacpu::remember_error;

// Returns what remember() gives back, so an entry point can record its status and return it in one
// expression.
cudaError_t cudacpu::remember_error(cudaError_t error) { return remember(error); }

cudaError_t cudaGetDeviceCount(int* count) { return remember_error(Device::get().device_count(count)); }

cudaError_t cudaGetDevice(int* device) { return remember_error(Device::get().get_device(device)); }

cudaError_t cudaSetDevice(int device) { return remember_error(Device::get().set_device(device)); }

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  return remember_error(Device::get().properties(prop, device));
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  return remember_error(Device::get().attribute(value, attr, device));
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) { return remember_error(Device::get().memory_info(free, total)); }

cudaError_t cudaSetDeviceFlags(unsigned int flags) { return remember_error(Device::get().set_flags(flags)); }

cudaError_t cudaGetDeviceFlags(unsigned int* flags) { return remember_error(Device::get().get_flags(flags)); }

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache config) {
  return remember_error(Device::get().set_cache_config(config));
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* config) {
  // The device writes the setting through an int*, so the enum's own storage is handed over as an
  // int. That holds only while cudaFuncCache is exactly as wide as int.
  return remember_error(Device::get().get_cache_config(reinterpret_cast<int*>(config)));
}

cudaError_t cudaFuncSetCacheConfig(const void* kernel, cudaFuncCache config) {
  return remember_error(Device::get().set_function_cache_config(kernel, config));
}

cudaError_t cudaDeviceReset() { return remember_error(Device::get().reset()); }

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
  return remember_error(Device::get().set_limit(limit, value));
}

cudaError_t cudaDeviceGetLimit(size_t* value, cudaLimit limit) {
  return remember_error(Device::get().get_limit(value, limit));
}

// api_version() is called on the class and not through Device::get(), so this call does not itself
// ask for the device instance. cudaRuntimeGetVersion makes the same call, so driver and runtime
// report one version.
cudaError_t cudaDriverGetVersion(int* version) { return remember_error(Device::api_version(version)); }

cudaError_t cudaRuntimeGetVersion(int* version) { return remember_error(Device::api_version(version)); }

// cudaMallocHost takes the same allocate() path; only the call's name, passed as the last
// argument, tells the two apart. cudaHostAlloc has flags to pass on and goes through
// allocate_host() instead.
cudaError_t cudaMalloc(void** ptr, size_t size) {
  return remember_error(Device::get().allocate(ptr, size, "cudaMalloc"));
}

// cudaFreeHost ends in the same release(), so nothing at this level separates device pointers from
// host ones. A change to release() affects both calls.
cudaError_t cudaFree(void* ptr) { return remember_error(Device::get().release(ptr)); }

cudaError_t cudaMallocHost(void** ptr, size_t size) {
  return remember_error(Device::get().allocate(ptr, size, "cudaMallocHost"));
}

cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int flags) {
  return remember_error(Device::get().allocate_host(ptr, size, flags));
}

cudaError_t cudaFreeHost(void* ptr) { return remember_error(Device::get().release(ptr)); }

cudaError_t cudaHostGetDevicePointer(void** device, void* host, unsigned int flags) {
  return remember_error(Device::get().host_device_pointer(device, host, flags));
}

cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
  return remember_error(Device::get().register_host(ptr, size, flags));
}

cudaError_t cudaHostUnregister(void* ptr) { return remember_error(Device::get().unregister_host(ptr)); }

cudaError_t cudaMallocManaged(void** ptr, size_t size, unsigned int flags) {
  return remember_error(Device::get().allocate_managed(ptr, size, flags));
}

cudaError_t cudaMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height) {
  return remember_error(Device::get().allocate_pitch(ptr, pitch, width, height));
}

// Calls copy() without a stream, where cudaMemcpyAsync passes its own to a copy() of the same
// name. The 2D copy and both fills come in the same two forms, so a change to one of these device
// methods has to hold with and without a stream.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return remember_error(Device::get().copy(dst, src, count, kind));
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind) {
  return remember_error(Device::get().copy_2d(dst, dpitch, src, spitch, width, height, kind));
}

cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  return remember_error(Device::get().fill(ptr, value, count));
}

cudaError_t cudaMemset2D(void* ptr, size_t pitch, int value, size_t width, size_t height) {
  return remember_error(Device::get().fill_2d(ptr, pitch, value, width, height));
}

// The three ways to create a stream meet in create_stream(), and the simpler ones fill in what
// they lack: this one the default flags and priority 0, cudaStreamCreateWithFlags only the
// priority.
cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  return remember_error(Device::get().create_stream(stream, cudaStreamDefault, 0));
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
  return remember_error(Device::get().create_stream(stream, flags, 0));
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority) {
  return remember_error(Device::get().create_stream(stream, flags, priority));
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) { return remember_error(Device::get().destroy_stream(stream)); }

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return remember_error(Device::get().synchronize_stream(stream));
}

cudaError_t cudaStreamQuery(cudaStream_t stream) { return remember_error(Device::get().query_stream(stream)); }

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  // A null function has to be refused here: the lambda below calls fn without a test, at a point
  // where no status could be returned to this caller.
  if (fn == nullptr) return remember_error(cudaErrorInvalidValue);
  // The lambda copies the two pointers, not what userData points to. The caller must keep that
  // object alive until fn has run.
  return remember_error(Device::get().run_on_host(stream, [fn, userData] { fn(userData); }));
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
  // The flags are reserved: the runtime takes 0 only.
  if (callback == nullptr || flags != 0) return remember_error(cudaErrorInvalidValue);
  // Wraps the callback's three arguments into the argumentless function that run_on_host() takes,
  // so callbacks and host functions share one path. The status handed to the callback is the
  // constant cudaSuccess, whatever happened to earlier work in the stream.
  return remember_error(
      Device::get().run_on_host(stream, [stream, callback, userData] { callback(stream, cudaSuccess, userData); }));
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  return remember_error(Device::get().stream_wait_event(stream, event, flags));
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
  return remember_error(Device::get().stream_flags(stream, flags));
}

cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
  return remember_error(Device::get().stream_priority(stream, priority));
}

cudaError_t cudaDeviceGetStreamPriorityRange(int* least, int* greatest) {
  return remember_error(Device::get().stream_priority_range(least, greatest));
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  return remember_error(Device::get().copy(dst, src, count, kind, stream));
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind, cudaStream_t stream) {
  return remember_error(Device::get().copy_2d(dst, dpitch, src, spitch, width, height, kind, stream));
}

cudaError_t cudaMemsetAsync(void* ptr, int value, size_t count, cudaStream_t stream) {
  return remember_error(Device::get().fill(ptr, value, count, stream));
}

cudaError_t cudaMemset2DAsync(void* ptr, size_t pitch, int value, size_t width, size_t height, cudaStream_t stream) {
  return remember_error(Device::get().fill_2d(ptr, pitch, value, width, height, stream));
}

// Passes 0 as the symbol's size, since this signature carries only its address, and a null stream,
// since it names none. The result is returned bare because cudacpu::copy_to_symbol() has already
// put it through remember_error(); the other symbol calls here follow the same pattern.
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset, cudaMemcpyKind kind) {
  return cudacpu::copy_to_symbol(symbol, 0, src, count, offset, kind, nullptr);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count, size_t offset, cudaMemcpyKind kind) {
  return cudacpu::copy_from_symbol(dst, symbol, 0, count, offset, kind, nullptr);
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, size_t count, size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
  return cudacpu::copy_to_symbol(symbol, 0, src, count, offset, kind, stream);
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t count, size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
  return cudacpu::copy_from_symbol(dst, symbol, 0, count, offset, kind, stream);
}

// Like cudaGetSymbolSize, it has no size to offer and passes 0; a caller that knows the variable's
// size can use the cudacpu:: form, which takes it as its last argument.
cudaError_t cudaGetSymbolAddress(void** address, const void* symbol) {
  return cudacpu::symbol_address(address, symbol, 0);
}

cudaError_t cudaGetSymbolSize(size_t* size, const void* symbol) { return cudacpu::symbol_size(size, symbol, 0); }

// Takes the symbol's size in bytes as well as its address, and serves both the plain and the Async
// entry point. The status is recorded here, once, so wrappers around it need not do so again.
cudaError_t cudacpu::copy_to_symbol(const void* symbol, size_t size, const void* src, size_t count, size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
  return remember_error(Device::get().copy_to_symbol(symbol, size, src, count, offset, kind, stream));
}

cudaError_t cudacpu::copy_from_symbol(void* dst, const void* symbol, size_t size, size_t count, size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
  return remember_error(Device::get().copy_from_symbol(dst, symbol, size, count, offset, kind, stream));
}

cudaError_t cudacpu::symbol_address(void** address, const void* symbol, size_t size) {
  return remember_error(Device::get().symbol_address(address, symbol, size));
}

cudaError_t cudacpu::symbol_size(size_t* out, const void* symbol, size_t size) {
  return remember_error(Device::get().symbol_size(out, symbol, size));
}

cudaError_t cudaDeviceSynchronize() { return remember_error(Device::get().synchronize()); }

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

// Taking the error also resets it to cudaSuccess, as the CUDA runtime defines, while
// cudaPeekAtLastError leaves it in place. Neither goes through remember_error(): recording the
// value just taken would put the error straight back.
cudaError_t cudaGetLastError() { return cudacpu::take_last_error(); }

cudaError_t cudaPeekAtLastError() { return cudacpu::peek_last_error(); }

// Gives back text and not a status, so there is nothing to record, and asking for a name leaves
// the last error as it was. The same goes for cudaGetErrorString.
const char* cudaGetErrorName(cudaError_t error) { return cudacpu::error_name(error); }

const char* cudaGetErrorString(cudaError_t error) { return cudacpu::error_string(error); }

cudaError_t cudacpu::launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                            KernelBody body, LaneBody lanes, LanePairs pairs) {
  // The three callables arrive by value and are moved on, which spares a second copy of the kernel
  // arguments bound in them. They must not be used in this function after the call.
  return remember_error(Device::get().launch(kernel, grid, block, shared_bytes, stream, std::move(body),
                                             std::move(lanes), std::move(pairs)));
}

bool cudacpu::register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width, const char* note) {
  // The entry holds the variant, its width W and the note, keyed by the kernel's address.
  // lane_variant() later finds it by that same address, so both sides must use the same pointer.
  return LaneRegistry::get().add(kernel, {variant, width, note});
}

bool cudacpu::register_kernel_scalar(const void* kernel, const char* reason) {
  // A null variant with width 0 is how an entry says that the kernel has no lane variant, with the
  // reason in the field where register_kernel_lanes() puts its note.
  return LaneRegistry::get().add(kernel, {nullptr, 0, reason});
}

bool cudacpu_register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width) {
  // Builds the entry itself and does not forward to register_kernel_lanes(), because it sets a
  // fourth field to true that the three-value form leaves at its default. Merging the two would
  // lose that difference.
  return cudacpu::LaneRegistry::get().add(kernel, {variant, width, "", true});
}

bool cudacpu_register_kernel_scalar(const void* kernel, const char* reason) {
  return cudacpu::register_kernel_scalar(kernel, reason);
}

void cudacpu::register_kernel_scalar_by_symbol(const char* symbol, const char* reason) {
  // Keyed by the symbol's name, for a caller that has no kernel address to give. Unlike the
  // registrations by address, it returns nothing, so the caller gets no result to test.
  LaneRegistry::get().add_named(symbol, reason);
}

void cudacpu::register_kernel_block_by_symbol(const char* symbol, bool cooperates,
                                              unsigned long long static_shared_bytes) {
  // Holds the same two facts as cudacpu_register_kernel_block, but under the symbol's name and
  // through a separate registry method.
  LaneRegistry::get().add_named_block(symbol, {cooperates, static_shared_bytes});
}

void cudacpu_register_kernel_scalar_by_symbol(const char* symbol, const char* reason) {
  cudacpu::register_kernel_scalar_by_symbol(symbol, reason);
}

void cudacpu_register_kernel_block_by_symbol(const char* symbol, bool cooperates,
                                             unsigned long long static_shared_bytes) {
  cudacpu::register_kernel_block_by_symbol(symbol, cooperates, static_shared_bytes);
}

void (*cudacpu::lane_variant(const void* kernel))() {
  const LaneEntry* entry = LaneRegistry::get().find(kernel);
  // Null has two causes: the kernel was never registered, or it was registered as scalar and its
  // entry holds a null variant. The pointer has an erased type, so it must be cast back to the
  // variant's real signature before it is called.
  return entry != nullptr ? entry->variant : nullptr;
}

bool cudacpu_register_kernel_pairs(const void* kernel, void (*pairs)(), void (*key)()) {
  return cudacpu::LaneRegistry::get().add_pairs(kernel, {pairs, key});
}

bool cudacpu::lane_pairs(const void* kernel, void (**pairs)(), void (**key)()) {
  const PairEntry* entry = LaneRegistry::get().find_pairs(kernel);
  // On false neither output is written, so the caller must test the result before reading *pairs
  // or *key. On true both come from the same entry and belong together.
  if (entry == nullptr) return false;
  *pairs = entry->pairs;
  *key = entry->key;
  return true;
}

bool cudacpu_register_kernel_block(const void* kernel, bool cooperates, uint64_t static_shared_bytes) {
  // Goes to add_block(), apart from the lane and pair entries, so a kernel's block facts can be
  // registered whether or not it has a lane variant.
  return cudacpu::LaneRegistry::get().add_block(kernel, {cooperates, static_shared_bytes});
}

size_t cudacpu::static_shared_bytes(const void* kernel) {
  const cudacpu::BlockEntry* entry = LaneRegistry::get().find_block(kernel);
  // A kernel without a block entry counts as having 0 static bytes, the same answer as one
  // registered with none, so 0 does not show whether the kernel is known.
  return entry != nullptr ? static_cast<size_t>(entry->static_shared_bytes) : 0;
}

cudaError_t cudacpu::set_function_attribute(const void* kernel, cudaFuncAttribute attribute, int value) {
  // The kernel is checked first, then the device, then the attribute and its value, and the first
  // failure decides the code returned. Results here are returned directly and do not pass through
  // remember_error().
  if (kernel == nullptr) return cudaErrorInvalidDeviceFunction;
  // cudaSuccess is 0, so only a failed device status enters the branch, and it is returned
  // unchanged.
  if (const cudaError_t status = Device::get().status()) return status;
  switch (attribute) {
    // The sign test must come before the cast. With 1024 static bytes, a value of -1 would become
    // the largest size_t and the sum would wrap round to 1023, under the limit. A value of 2048
    // gives 3072, which is compared with the limit; a sum equal to it is accepted.
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      // With the static bytes, at most what a block of a 7.5 device may opt in to.
      if (value < 0 || static_shared_bytes(kernel) + static_cast<size_t>(value) > cudacpu::blocks::kMaxSharedBytes) {
        return cudaErrorInvalidValue;
      }
      // Stores the dynamic bytes alone, without the static ones that the check above added.
      // Rejected values return before this point, so an earlier setting survives a bad call.
      LaneRegistry::get().set_max_dynamic_shared(kernel, static_cast<size_t>(value));
      return cudaSuccess;
    // The value is only checked, and nothing is stored: -1, 0 and 100 succeed, while -2 and 101
    // are invalid.
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      // A hint, in percent or -1 for none, that a CPU has no use for.
      return value >= -1 && value <= 100 ? cudaSuccess : cudaErrorInvalidValue;
  }
  // Both cases return, so only an attribute that is neither of them gets here.
  return cudaErrorInvalidValue;
}

// Hands the load status straight back without remember_error(), so a caller that wants it kept for
// cudaGetLastError has to record it.
cudaError_t cudacpu::load_kernel(const void* kernel) { return Device::get().load(kernel); }

// Returned by value: the caller owns its list, and later launches do not change it. It holds at
// most the kLaunchHistory most recent records.
std::vector<cudacpu::LaunchRecord> cudacpu::recent_launches() { return Device::get().recent_launches(); }

unsigned cudacpu::worker_count() { return Device::get().workers(); }

// The driver calls from here down return CUresult, a different code type from cudaError_t, and do
// not pass through remember_error(). Their failures are seen only in the value returned.
CUresult cuInit(unsigned int flags) { return cudacpu::driver_init(flags); }

CUresult cuDriverGetVersion(int* version) { return cudacpu::driver_version(version); }

CUresult cuDeviceGetCount(int* count) { return cudacpu::driver_device_count(count); }

CUresult cuDeviceGet(CUdevice* device, int ordinal) { return cudacpu::driver_device(device, ordinal); }

CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
  return cudacpu::driver_device_name(name, length, device);
}

CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
  return cudacpu::driver_attribute(value, attribute, device);
}

CUresult cuDeviceTotalMem(size_t* bytes, CUdevice device) { return cudacpu::driver_total_memory(bytes, device); }

CUresult cuCtxSynchronize(void) { return cudacpu::driver_synchronize(); }

// The text comes back through an out parameter and the return value is a status of its own, unlike
// cudaGetErrorName, which returns the string directly. The wrapper also swaps the arguments:
// driver_error_name() takes the output first.
CUresult cuGetErrorName(CUresult error, const char** name) { return cudacpu::driver_error_name(error, name); }

CUresult cuGetErrorString(CUresult error, const char** text) { return cudacpu::driver_error_string(error, text); }
