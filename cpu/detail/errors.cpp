/*
 * Looks up the runtime's error names and texts in one constant table and keeps the latest failure
 * of each host thread. A result passed through remember is stored if it is a failure and handed
 * back; peek_last_error or take_last_error reads it later. The stored code is thread_local, so it
 * needs no lock, and a failure remembered on one thread is not seen from another.
 */
#include "errors.h"

namespace cudacpu {

namespace {

// Per host thread, as in the real runtime.
thread_local cudaError_t last_error = cudaSuccess;

// The strings are literals, so the pointers handed out stay valid for the whole run and the caller
// must not free them.
struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// The runtime's own names and descriptions for every code of cudacpu/types.h.
constexpr ErrorText kErrors[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidHostPointer, "cudaErrorInvalidHostPointer", "invalid host pointer"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
     "part or all of the requested memory range is already mapped"},
    {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered",
     "pointer does not correspond to a registered memory region"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorSystemNotReady, "cudaErrorSystemNotReady", "system not yet initialized"},
    {cudaErrorSystemDriverMismatch, "cudaErrorSystemDriverMismatch",
     "system has unsupported display driver / cuda driver combination"},
    {cudaErrorCompatNotSupportedOnDevice, "cudaErrorCompatNotSupportedOnDevice",
     "forward compatibility was attempted on non supported HW"},
};

// What the runtime answers, for the name and the text alike, for a code it
// does not know.
constexpr char kUnrecognized[] = "unrecognized error code";

// Scans the table row by row; null means the code has no row, and both callers must then supply
// the fallback text.
const ErrorText* find_error(cudaError_t code) {
  for (const ErrorText& e : kErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

const char* error_name(cudaError_t error) {
  const ErrorText* e = find_error(error);
  return e ? e->name : kUnrecognized;
}

const char* error_string(cudaError_t error) {
  const ErrorText* e = find_error(error);
  return e ? e->text : kUnrecognized;
}

// The newest failure replaces an older one: after cudaErrorInvalidValue, cudaSuccess and
// cudaErrorMemoryAllocation in that order, the stored code is cudaErrorMemoryAllocation.
cudaError_t remember(cudaError_t error) {
  // Not ready is an answer, not a failure: it is not kept.
  if (error != cudaSuccess && error != cudaErrorNotReady) last_error = error;
  // Handed back unchanged even when it was not stored, so a caller can return the result of
  // remember directly.
  return error;
}

// Copies the code before clearing it, so of two calls in a row the second gives cudaSuccess unless
// a failure came between them.
cudaError_t take_last_error() {
  const cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

// Leaves the code stored, so repeated peeks agree until a new failure or a take.
cudaError_t peek_last_error() { return last_error; }

}  // namespace cudacpu
