/*
 * Answers the driver API by forwarding to the one emulated Device and turning the runtime's error
 * codes into the driver's. Calls on the device check their output pointer first, if they have one,
 * then that the driver is initialised, then the device number where one is given, so a null
 * pointer is reported even before initialisation. The version and error-text calls need no
 * initialisation. The only state kept here is one atomic flag, which driver_init sets.
 */
#include "driver.h"

#include <atomic>
#include <cstring>

#include "device.h"

namespace cudacpu {

namespace {

// cuInit was called, or a runtime call made the device: the driver's calls
// then work, as the runtime's first call initialises the driver.
std::atomic<bool> initialised{false};

bool ready() { return initialised.load() || Device::created(); }

// Runtime codes without a case here, such as cudaErrorUnsupportedLimit, all become
// CUDA_ERROR_UNKNOWN, so a new code from a Device method used below needs its own case to stay
// distinguishable.
CUresult from_runtime(cudaError_t e) {
  switch (e) {
    case cudaSuccess: return CUDA_SUCCESS;
    case cudaErrorInvalidValue: return CUDA_ERROR_INVALID_VALUE;
    case cudaErrorMemoryAllocation: return CUDA_ERROR_OUT_OF_MEMORY;
    case cudaErrorInitializationError: return CUDA_ERROR_NOT_INITIALIZED;
    case cudaErrorInvalidDevice: return CUDA_ERROR_INVALID_DEVICE;
    case cudaErrorInvalidResourceHandle: return CUDA_ERROR_INVALID_HANDLE;
    case cudaErrorNotReady: return CUDA_ERROR_NOT_READY;
    case cudaErrorLaunchFailure: return CUDA_ERROR_LAUNCH_FAILED;
    case cudaErrorNotSupported: return CUDA_ERROR_NOT_SUPPORTED;
    default: return CUDA_ERROR_UNKNOWN;
  }
}

struct DriverText {
  CUresult code;
  const char* name;
  const char* text;
};

// The driver's own names and texts for the codes of cudacpu/driver.h.
constexpr DriverText kTexts[] = {
    {CUDA_SUCCESS, "CUDA_SUCCESS", "no error"},
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {CUDA_ERROR_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {CUDA_ERROR_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {CUDA_ERROR_NOT_READY, "CUDA_ERROR_NOT_READY", "device not ready"},
    {CUDA_ERROR_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
    {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

const DriverText* find(CUresult e) {
  for (const DriverText& t : kTexts) {
    if (t.code == e) return &t;
  }
  return nullptr;
}

// The checks every call on a device makes: initialised, and device 0.
CUresult check(CUdevice device) {
  if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
  return device == 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE;
}

}  // namespace

CUresult driver_init(unsigned flags) {
  if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
  // A refused setting fails initialisation, as it fails the runtime's calls.
  if (const cudaError_t status = Device::get().status()) return from_runtime(status);
  // Set only once the status check has passed, so a refused setting leaves the flag as it was.
  initialised = true;
  return CUDA_SUCCESS;
}

CUresult driver_device_count(int* count) {
  if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
  return from_runtime(Device::get().device_count(count));
}

CUresult driver_device(CUdevice* device, int ordinal) {
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  // The handle is the ordinal itself, so the device check serves for both.
  if (const CUresult r = check(ordinal)) return r;
  *device = ordinal;
  return CUDA_SUCCESS;
}

CUresult driver_device_name(char* name, int length, CUdevice device) {
  // A length of 0 must stop here: the size passed to strncpy would wrap round to the largest
  // size_t, and the terminator would land before the buffer.
  if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
  if (const CUresult r = check(device)) return r;
  cudaDeviceProp prop;
  if (const cudaError_t e = Device::get().properties(&prop, device)) return from_runtime(e);
  std::strncpy(name, prop.name, static_cast<size_t>(length) - 1);
  // strncpy adds no terminator when it cuts a name short: with length 4, a name abcdef leaves abc
  // in the first three bytes and the zero goes at index 3.
  name[length - 1] = '\0';
  return CUDA_SUCCESS;
}

CUresult driver_attribute(int* value, CUdevice_attribute attribute, CUdevice device) {
  if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (const CUresult r = check(device)) return r;
  // The number is passed on unchanged, which relies on both enumerations using the same values;
  // one the runtime side does not know comes back as CUDA_ERROR_INVALID_VALUE.
  return from_runtime(Device::get().attribute(value, static_cast<cudaDeviceAttr>(attribute), device));
}

CUresult driver_total_memory(size_t* bytes, CUdevice device) {
  if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (const CUresult r = check(device)) return r;
  // memory_info refuses a null for either result, so the free figure needs a place although it is
  // dropped.
  size_t free = 0;
  return from_runtime(Device::get().memory_info(&free, bytes));
}

CUresult driver_synchronize() {
  if (!ready()) return CUDA_ERROR_NOT_INITIALIZED;
  return from_runtime(Device::get().synchronize());
}

// api_version is called without a device and checks the pointer itself.
CUresult driver_version(int* version) { return from_runtime(Device::api_version(version)); }

// A code with no row stores null and returns an error, unlike the runtime's error_name, which
// answers with a fixed text.
CUresult driver_error_name(CUresult error, const char** name) {
  if (name == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const DriverText* t = find(error);
  *name = t != nullptr ? t->name : nullptr;
  return t != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

CUresult driver_error_string(CUresult error, const char** text) {
  if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const DriverText* t = find(error);
  *text = t != nullptr ? t->text : nullptr;
  return t != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

}  // namespace cudacpu
