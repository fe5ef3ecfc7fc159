// The facts of the runtime's and driver's API that a program compiles
// against: cudaDeviceProp's fields with their offsets and sizes, and the
// values of the attributes, error codes, flags and limits it names. Built
// against the backend and against the CUDA toolkit's own headers, the two
// programs must print the same lines (tests/CMakeLists.txt).
#include <cuda.h>
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

// Prints one line per fact, in source order, and judges none of them: a mismatch shows only when
// the output of two builds is compared. The macros turn a bare name into a printf statement, so
// the long lists act as data: structure fields, callback types, constants, and last the vector
// types with three constructor calls. A name that a header lacks stops that build at compile time
// instead of printing a difference. No runtime or driver function is called on a device, so
// running it needs no GPU.
int main() {
// The semicolon is part of the macro, so uses can follow one another with nothing between them.
// sizeof(cudaDeviceProp::f) works without an object because its operand is not evaluated. For an
// array field the size is that of the whole array, so name, a char[256] at the start of the
// structure, prints as "cudaDeviceProp.name 0 256".
#define FIELD(f) std::printf("cudaDeviceProp.%s %zu %zu\n", #f, offsetof(cudaDeviceProp, f), sizeof(cudaDeviceProp::f));
  // The order of the uses is the order of the lines, so a field added or moved here changes both
  // programs alike. Two fields of equal size that trade places in one header still show, because
  // the offset stands beside the size. The total printed after the list also catches padding at
  // the end, which no field's offset reveals.
  FIELD(name) FIELD(uuid) FIELD(luid) FIELD(luidDeviceNodeMask) FIELD(totalGlobalMem) FIELD(sharedMemPerBlock)
  FIELD(regsPerBlock) FIELD(warpSize) FIELD(memPitch) FIELD(maxThreadsPerBlock) FIELD(maxThreadsDim)
  FIELD(maxGridSize) FIELD(totalConstMem) FIELD(major) FIELD(minor) FIELD(textureAlignment)
  FIELD(texturePitchAlignment) FIELD(multiProcessorCount) FIELD(integrated) FIELD(canMapHostMemory)
  FIELD(maxTexture1D) FIELD(maxTexture1DMipmap) FIELD(maxTexture2D) FIELD(maxTexture2DMipmap)
  FIELD(maxTexture2DLinear) FIELD(maxTexture2DGather) FIELD(maxTexture3D) FIELD(maxTexture3DAlt)
  FIELD(maxTextureCubemap) FIELD(maxTexture1DLayered) FIELD(maxTexture2DLayered) FIELD(maxTextureCubemapLayered)
  FIELD(maxSurface1D) FIELD(maxSurface2D) FIELD(maxSurface3D) FIELD(maxSurface1DLayered) FIELD(maxSurface2DLayered)
  FIELD(maxSurfaceCubemap) FIELD(maxSurfaceCubemapLayered) FIELD(surfaceAlignment) FIELD(concurrentKernels)
  FIELD(ECCEnabled) FIELD(pciBusID) FIELD(pciDeviceID) FIELD(pciDomainID) FIELD(tccDriver) FIELD(asyncEngineCount)
  FIELD(unifiedAddressing) FIELD(memoryBusWidth) FIELD(l2CacheSize) FIELD(persistingL2CacheMaxSize)
  FIELD(maxThreadsPerMultiProcessor) FIELD(streamPrioritiesSupported) FIELD(globalL1CacheSupported)
  FIELD(localL1CacheSupported) FIELD(sharedMemPerMultiprocessor) FIELD(regsPerMultiprocessor) FIELD(managedMemory)
  FIELD(isMultiGpuBoard) FIELD(multiGpuBoardGroupID) FIELD(hostNativeAtomicSupported) FIELD(pageableMemoryAccess)
  FIELD(concurrentManagedAccess) FIELD(computePreemptionSupported) FIELD(canUseHostPointerForRegisteredMem)
  FIELD(cooperativeLaunch) FIELD(sharedMemPerBlockOptin) FIELD(pageableMemoryAccessUsesHostPageTables)
  FIELD(directManagedMemAccessFromHost) FIELD(maxBlocksPerMultiProcessor) FIELD(accessPolicyMaxWindowSize)
  FIELD(reservedSharedMemPerBlock) FIELD(hostRegisterSupported) FIELD(sparseCudaArraySupported)
  FIELD(hostRegisterReadOnlySupported) FIELD(timelineSemaphoreInteropSupported) FIELD(memoryPoolsSupported)
  FIELD(gpuDirectRDMASupported) FIELD(gpuDirectRDMAFlushWritesOptions) FIELD(gpuDirectRDMAWritesOrdering)
  FIELD(memoryPoolSupportedHandleTypes) FIELD(deferredMappingCudaArraySupported) FIELD(ipcEventSupported)
  FIELD(clusterLaunch) FIELD(unifiedFunctionPointers) FIELD(deviceNumaConfig) FIELD(deviceNumaId) FIELD(mpsEnabled)
  FIELD(hostNumaId) FIELD(gpuPciDeviceID) FIELD(gpuPciSubsystemID) FIELD(hostNumaMultinodeIpcSupported)
  FIELD(reserved)
  std::printf("sizeof(cudaDeviceProp) %zu\n", sizeof(cudaDeviceProp));
  // The host functions' types, as a program's functions must match them.
  std::printf("cudaHostFn_t %d\n", std::is_same_v<cudaHostFn_t, void (*)(void*)>);
  // is_same_v holds only for an exact match, so another return type, parameter type or parameter
  // order prints 0 instead of 1. The bool is promoted to int on its way into printf, which is what
  // %d reads.
  std::printf("cudaStreamCallback_t %d\n",
              std::is_same_v<cudaStreamCallback_t, void (*)(cudaStream_t, cudaError_t, void*)>);
// #v takes the argument as written, before macro expansion, so CUDA_VERSION prints under its own
// name with its number behind it. The cast lets one %lld serve enumerators and integer macros of
// different widths; without it the format would not match the int-sized ones.
#define VALUE(v) std::printf("%s %lld\n", #v, static_cast<long long>(v));
// The special stream handles are pointers, which static_cast cannot turn into long long, so VALUE
// would not compile for them. How %p writes a pointer is left to the C library, so these lines
// agree only where both programs use libraries that write pointers alike.
#define POINTER(v) std::printf("%s %p\n", #v, static_cast<void*>(v));
  // Runtime attributes come first, then the runtime's error codes, flags and limits, then the
  // driver's error codes and attributes. The runtime's and the driver's names for one attribute,
  // such as cudaDevAttrWarpSize and CU_DEVICE_ATTRIBUTE_WARP_SIZE, have separate lines, so a wrong
  // value in one header is not hidden by a right one in the other. CUDA_VERSION is in the list as
  // well, so the outputs can match only when the backend reports the same version as the toolkit.
  VALUE(cudaDevAttrMaxThreadsPerBlock) VALUE(cudaDevAttrMaxBlockDimX) VALUE(cudaDevAttrMaxBlockDimY)
  VALUE(cudaDevAttrMaxBlockDimZ) VALUE(cudaDevAttrMaxGridDimX) VALUE(cudaDevAttrMaxGridDimY)
  VALUE(cudaDevAttrMaxGridDimZ) VALUE(cudaDevAttrMaxSharedMemoryPerBlock) VALUE(cudaDevAttrTotalConstantMemory)
  VALUE(cudaDevAttrWarpSize) VALUE(cudaDevAttrMaxPitch) VALUE(cudaDevAttrMaxRegistersPerBlock)
  VALUE(cudaDevAttrClockRate) VALUE(cudaDevAttrTextureAlignment) VALUE(cudaDevAttrGpuOverlap)
  VALUE(cudaDevAttrMultiProcessorCount) VALUE(cudaDevAttrKernelExecTimeout) VALUE(cudaDevAttrIntegrated)
  VALUE(cudaDevAttrCanMapHostMemory) VALUE(cudaDevAttrComputeMode) VALUE(cudaDevAttrSurfaceAlignment)
  VALUE(cudaDevAttrConcurrentKernels) VALUE(cudaDevAttrEccEnabled) VALUE(cudaDevAttrPciBusId)
  VALUE(cudaDevAttrPciDeviceId) VALUE(cudaDevAttrTccDriver) VALUE(cudaDevAttrMemoryClockRate)
  VALUE(cudaDevAttrGlobalMemoryBusWidth) VALUE(cudaDevAttrL2CacheSize) VALUE(cudaDevAttrMaxThreadsPerMultiProcessor)
  VALUE(cudaDevAttrAsyncEngineCount) VALUE(cudaDevAttrUnifiedAddressing) VALUE(cudaDevAttrPciDomainId)
  VALUE(cudaDevAttrTexturePitchAlignment) VALUE(cudaDevAttrComputeCapabilityMajor)
  VALUE(cudaDevAttrComputeCapabilityMinor) VALUE(cudaDevAttrStreamPrioritiesSupported)
  VALUE(cudaDevAttrGlobalL1CacheSupported) VALUE(cudaDevAttrLocalL1CacheSupported)
  VALUE(cudaDevAttrMaxSharedMemoryPerMultiprocessor) VALUE(cudaDevAttrMaxRegistersPerMultiprocessor)
  VALUE(cudaDevAttrManagedMemory) VALUE(cudaDevAttrIsMultiGpuBoard) VALUE(cudaDevAttrMultiGpuBoardGroupID)
  VALUE(cudaDevAttrHostNativeAtomicSupported) VALUE(cudaDevAttrSingleToDoublePrecisionPerfRatio)
  VALUE(cudaDevAttrPageableMemoryAccess) VALUE(cudaDevAttrConcurrentManagedAccess)
  VALUE(cudaDevAttrComputePreemptionSupported) VALUE(cudaDevAttrCanUseHostPointerForRegisteredMem)
  VALUE(cudaDevAttrCooperativeLaunch) VALUE(cudaDevAttrMaxSharedMemoryPerBlockOptin)
  VALUE(cudaDevAttrCanFlushRemoteWrites) VALUE(cudaDevAttrHostRegisterSupported)
  VALUE(cudaDevAttrPageableMemoryAccessUsesHostPageTables) VALUE(cudaDevAttrDirectManagedMemAccessFromHost)
  VALUE(cudaDevAttrMaxBlocksPerMultiprocessor) VALUE(cudaDevAttrMaxPersistingL2CacheSize)
  VALUE(cudaDevAttrMaxAccessPolicyWindowSize) VALUE(cudaDevAttrReservedSharedMemoryPerBlock)
  VALUE(cudaDevAttrSparseCudaArraySupported) VALUE(cudaDevAttrHostRegisterReadOnlySupported)
  VALUE(cudaDevAttrMemoryPoolsSupported) VALUE(cudaDevAttrGPUDirectRDMASupported) VALUE(cudaDevAttrClusterLaunch)
  VALUE(cudaDevAttrIpcEventSupport)
  VALUE(cudaErrorInvalidPitchValue) VALUE(cudaErrorInvalidSymbol) VALUE(cudaErrorInvalidHostPointer)
  VALUE(cudaErrorInvalidDevice) VALUE(cudaErrorNotSupported) VALUE(cudaErrorUnsupportedLimit)
  VALUE(cudaErrorHostMemoryAlreadyRegistered) VALUE(cudaErrorHostMemoryNotRegistered)
  VALUE(cudaHostRegisterDefault) VALUE(cudaHostRegisterPortable) VALUE(cudaHostRegisterMapped)
  VALUE(cudaHostRegisterIoMemory) VALUE(cudaHostRegisterReadOnly)
  VALUE(cudaLimitStackSize) VALUE(cudaLimitPrintfFifoSize) VALUE(cudaLimitMallocHeapSize)
  VALUE(cudaLimitDevRuntimeSyncDepth) VALUE(cudaLimitDevRuntimePendingLaunchCount)
  VALUE(cudaLimitMaxL2FetchGranularity) VALUE(cudaLimitPersistingL2CacheSize)
  VALUE(cudaStreamDefault) VALUE(cudaStreamNonBlocking) POINTER(cudaStreamLegacy) POINTER(cudaStreamPerThread)
  VALUE(cudaHostAllocDefault) VALUE(cudaHostAllocPortable) VALUE(cudaHostAllocMapped)
  VALUE(cudaHostAllocWriteCombined) VALUE(cudaMemAttachGlobal) VALUE(cudaMemAttachHost) VALUE(cudaMemAttachSingle)
  VALUE(cudaDeviceScheduleAuto) VALUE(cudaDeviceScheduleSpin) VALUE(cudaDeviceScheduleYield)
  VALUE(cudaDeviceScheduleBlockingSync) VALUE(cudaDeviceScheduleMask) VALUE(cudaDeviceMapHost)
  VALUE(cudaDeviceLmemResizeToMax) VALUE(cudaFuncCachePreferNone) VALUE(cudaFuncCachePreferShared)
  VALUE(cudaFuncCachePreferL1) VALUE(cudaFuncCachePreferEqual) VALUE(cudaMemcpyDefault)
  VALUE(CUDA_SUCCESS) VALUE(CUDA_ERROR_INVALID_VALUE) VALUE(CUDA_ERROR_OUT_OF_MEMORY)
  VALUE(CUDA_ERROR_NOT_INITIALIZED) VALUE(CUDA_ERROR_DEINITIALIZED) VALUE(CUDA_ERROR_NO_DEVICE)
  VALUE(CUDA_ERROR_INVALID_DEVICE) VALUE(CUDA_ERROR_INVALID_CONTEXT) VALUE(CUDA_ERROR_INVALID_HANDLE)
  VALUE(CUDA_ERROR_NOT_READY) VALUE(CUDA_ERROR_LAUNCH_FAILED) VALUE(CUDA_ERROR_NOT_SUPPORTED)
  VALUE(CUDA_ERROR_UNKNOWN) VALUE(CUDA_VERSION)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK) VALUE(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y) VALUE(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X) VALUE(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z) VALUE(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK)
  VALUE(CU_DEVICE_ATTRIBUTE_SHARED_MEMORY_PER_BLOCK) VALUE(CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY)
  VALUE(CU_DEVICE_ATTRIBUTE_WARP_SIZE) VALUE(CU_DEVICE_ATTRIBUTE_MAX_PITCH)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK) VALUE(CU_DEVICE_ATTRIBUTE_REGISTERS_PER_BLOCK)
  VALUE(CU_DEVICE_ATTRIBUTE_CLOCK_RATE) VALUE(CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT)
  VALUE(CU_DEVICE_ATTRIBUTE_GPU_OVERLAP) VALUE(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT)
  VALUE(CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT) VALUE(CU_DEVICE_ATTRIBUTE_INTEGRATED)
  VALUE(CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY) VALUE(CU_DEVICE_ATTRIBUTE_COMPUTE_MODE)
  VALUE(CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS) VALUE(CU_DEVICE_ATTRIBUTE_ECC_ENABLED)
  VALUE(CU_DEVICE_ATTRIBUTE_PCI_BUS_ID) VALUE(CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID)
  VALUE(CU_DEVICE_ATTRIBUTE_TCC_DRIVER) VALUE(CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE)
  VALUE(CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH) VALUE(CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_MULTIPROCESSOR) VALUE(CU_DEVICE_ATTRIBUTE_ASYNC_ENGINE_COUNT)
  VALUE(CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING) VALUE(CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID)
  VALUE(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR) VALUE(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_MULTIPROCESSOR) VALUE(CU_DEVICE_ATTRIBUTE_MANAGED_MEMORY)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN)
  VALUE(CU_DEVICE_ATTRIBUTE_MAX_BLOCKS_PER_MULTIPROCESSOR)
  // The vector types' sizes and alignments, and where make_ puts its
  // arguments.
#define VECTOR(t) std::printf("%s %zu %zu\n", #t, sizeof(t), alignof(t));
#define VECTORS(n) VECTOR(n##1) VECTOR(n##2) VECTOR(n##3) VECTOR(n##4)
  VECTORS(char) VECTORS(uchar) VECTORS(short) VECTORS(ushort) VECTORS(int) VECTORS(uint) VECTORS(long)
  VECTORS(ulong) VECTORS(longlong) VECTORS(ulonglong) VECTORS(float) VECTORS(double)
#define ALIGNED(n) VECTOR(n##4_16a) VECTOR(n##4_32a)
  ALIGNED(long) ALIGNED(ulong) ALIGNED(longlong) ALIGNED(ulonglong) ALIGNED(double)
  const char4 c = make_char4(-1, 2, -3, 4);
  // Multiples of one half are exact in binary, so %g prints 0.5, 1.5 and 2.5 with no rounding that
  // could differ. The values are distinct, so a lane filled from the wrong argument shows.
  const double3 d = make_double3(0.5, 1.5, 2.5);
  // The type's alignment applies to this local too, so the compiler puts it on a 32-byte boundary.
  // Its lanes are long, hence the %ld conversions in the line that prints them.
  const long4_32a l = make_long4_32a(5, 6, 7, 8);
  // The char lanes are promoted to int, so %d prints numbers, not characters. The negative ones
  // also tell signed from unsigned storage: as unsigned bytes, -1 and -3 would print as 255 and
  // 253. With each argument in its own lane the line has -1 2 -3 4, then 0.5 1.5 2.5, then 5 6 7
  // 8.
  std::printf("make_char4 %d %d %d %d make_double3 %g %g %g make_long4_32a %ld %ld %ld %ld\n", c.x, c.y, c.z, c.w,
              d.x, d.y, d.z, l.x, l.y, l.z, l.w);
  // The status is zero whatever was printed; it says only that the program ran to its end, so a
  // test has to compare the text.
  return 0;
}
