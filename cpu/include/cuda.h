// The driver API's header, which programs include for its version and
// types, and for the few driver entry points they commonly call
// (cudacpu/driver.h); what programs call of the rest is a compile error that
// names it, and anything else of the driver API is not declared.
#pragma once

#include "cuda_runtime.h"
#include "cudacpu/driver.h"

#define CUDA_VERSION 13000

// Modules, contexts of their own, the driver's memory, launches, streams
// and events.
#define CUDACPU_DRIVER "this part of the driver API (only cuInit, cuDeviceGet*, cuDeviceTotalMem, cuDriverGetVersion, cuCtxSynchronize and cuGetError* are offered)"
CUDACPU_UNSUPPORTED_CALL(CUresult, cuCtxCreate, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuCtxDestroy, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuCtxGetCurrent, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuCtxSetCurrent, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuDevicePrimaryCtxRetain, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuModuleLoad, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuModuleLoadData, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuModuleGetFunction, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuModuleUnload, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuLaunchKernel, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuMemAlloc, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuMemFree, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuMemcpyHtoD, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuMemcpyDtoH, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuMemGetInfo, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuStreamCreate, CUDACPU_DRIVER)
CUDACPU_UNSUPPORTED_CALL(CUresult, cuEventCreate, CUDACPU_DRIVER)
