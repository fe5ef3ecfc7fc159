/*
 * Builds the description of the emulated device and answers queries about it. read_machine()
 * gathers what the host tells of its processor, clock and cache, and leaves the worker count and
 * the memory at their defaults for its caller to fill in. describe() turns those facts and the
 * fixed limits of device_limits.h into a cudaDeviceProp, and attribute() reads single values back
 * out of such a description. The clock travels beside the description as an argument of its own.
 * Nothing is kept between calls, so the functions share no state.
 */
#include "properties.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "device_limits.h"

namespace cudacpu {

namespace {

// Sizes are 64-bit here but many device properties and all attribute values are int. A value past
// INT_MAX is reported as INT_MAX, not wrapped: 5 GiB, 5368709120, becomes 2147483647, where a bare
// cast would typically give 1073741824.
int clamp_int(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, INT_MAX)); }

// "model name\t: AMD EPYC 7B13" -> "AMD EPYC 7B13"
std::string value_of(const std::string& line) {
  // The first colon ends the key, so a colon inside the value is kept. A line without one, or with
  // only blanks after it, gives an empty string, which read_machine() takes as not found.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  const size_t start = line.find_first_not_of(" \t", colon + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

}  // namespace

// Fields that cannot be read keep a usable fallback, and no error is reported. If the file does
// not open, the loop never runs, the name becomes "unknown processor" and the clock stays 0. Only
// the cpuinfo path depends on root; the cache size comes from sysconf and so from the running
// system.
DeviceFacts read_machine(const std::string& root) {
  DeviceFacts facts;
  std::ifstream cpuinfo(root + "/proc/cpuinfo");
  std::string line;
  // cpuinfo repeats its block for each logical processor, so reading stops once both facts are
  // known, usually within the first block. Where one is missing, the whole file is read.
  while (std::getline(cpuinfo, line) && (facts.cpu.empty() || facts.clock_khz == 0)) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (facts.cpu.empty() && line.rfind("model name", 0) == 0) facts.cpu = value_of(line);
    if (facts.clock_khz == 0 && line.rfind("cpu MHz", 0) == 0) {
      // The file gives MHz and the attribute wants kHz: "cpu MHz : 2450.000" parses to 2450 and is
      // stored as 2450000. Text that is no number parses to 0, so the clock still counts as
      // unknown and a later processor's line is tried.
      facts.clock_khz = clamp_int(static_cast<std::uint64_t>(std::strtod(value_of(line).c_str(), nullptr) * 1000));
    }
  }
  if (facts.cpu.empty()) facts.cpu = "unknown processor";
  // A GPU's L2 is what all its multiprocessors share: the CPU's last level.
  long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
  // sysconf gives 0 or -1 where it does not know the size. The level below then stands in, and if
  // that is unknown too, the size is reported as 0.
  if (cache <= 0) cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
  facts.cache_bytes = cache > 0 ? static_cast<std::uint64_t>(cache) : 0;
  return facts;
}

// Overwrites the whole of *p, so nothing a caller stored there before survives. The facts should
// be complete by now, since the worker count and memory are copied as they are.
void describe(const DeviceFacts& f, cudaDeviceProp* p) {
  // Every property not assigned below reads as 0, that is, absent or unsupported. attribute()
  // relies on this for the ECC, PCI, memory pool and cooperative launch queries, among others, so
  // a new feature must be set here to be seen there.
  std::memset(p, 0, sizeof *p);
  // snprintf cuts a long processor name to fit the array and still terminates it; the suffix is
  // what gets lost first.
  std::snprintf(p->name, sizeof p->name, "%s (CPU backend)", f.cpu.c_str());
  p->totalGlobalMem = f.memory;
  p->sharedMemPerBlock = kMaxSharedPerBlock;
  p->regsPerBlock = kRegisters;
  p->warpSize = kWarpSize;
  p->memPitch = kMaxPitch;
  p->maxThreadsPerBlock = static_cast<int>(kMaxThreadsPerBlock);
  // The x and y extents of a block share one limit, while z has its own.
  p->maxThreadsDim[0] = p->maxThreadsDim[1] = static_cast<int>(kMaxBlockXY);
  p->maxThreadsDim[2] = static_cast<int>(kMaxBlockZ);
  p->maxGridSize[0] = static_cast<int>(kMaxGridX);
  // For the grid it is y and z that share a limit, and x stands alone.
  p->maxGridSize[1] = p->maxGridSize[2] = static_cast<int>(kMaxGridYZ);
  p->totalConstMem = kConstantMemory;
  p->major = kComputeMajor;
  p->minor = kComputeMinor;
  p->textureAlignment = kPitchAlignment;
  p->texturePitchAlignment = 32;
  // Each worker thread counts as one multiprocessor, so CUDACPU_THREADS=8 shows up as 8 once the
  // caller has put the setting in the facts.
  p->multiProcessorCount = static_cast<int>(f.workers);
  // The device's memory is the host's.
  p->integrated = 1;
  p->canMapHostMemory = 1;
  p->unifiedAddressing = 1;
  p->managedMemory = 1;
  p->concurrentManagedAccess = 1;
  p->pageableMemoryAccess = 1;
  p->pageableMemoryAccessUsesHostPageTables = 1;
  p->directManagedMemAccessFromHost = 1;
  p->hostNativeAtomicSupported = 1;
  p->canUseHostPointerForRegisteredMem = 1;
  p->hostRegisterSupported = 1;
  p->hostRegisterReadOnlySupported = 1;
  // One queue runs every stream's work in turn (streams.h): no two kernels
  // at once, no copy beside a kernel.
  p->concurrentKernels = 0;
  // With no copy engines, attribute() also derives cudaDevAttrGpuOverlap as 0 from this count.
  p->asyncEngineCount = 0;
  // The property is an int, while the cache size is kept in 64 bits.
  p->l2CacheSize = clamp_int(f.cache_bytes);
  p->maxThreadsPerMultiProcessor = kMaxThreadsPerMultiprocessor;
  p->globalL1CacheSupported = 1;
  p->localL1CacheSupported = 1;
  p->sharedMemPerMultiprocessor = kSharedPerMultiprocessor;
  p->regsPerMultiprocessor = kRegisters;
  p->sharedMemPerBlockOptin = kMaxSharedPerBlockOptin;
  p->maxBlocksPerMultiProcessor = kMaxBlocksPerMultiprocessor;
  p->deviceNumaId = -1;
  p->hostNumaId = -1;
}

// Most cases copy a field of p, so the answer agrees with what cudaGetDeviceProperties would show
// for the same description. Size fields go through clamp_int because the result is an int. The
// value pointer is written without a null check, so the caller must have made that check.
bool attribute(const cudaDeviceProp& p, int clock_khz, cudaDeviceAttr attr, int* value) {
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: *value = p.maxThreadsPerBlock; return true;
    case cudaDevAttrMaxBlockDimX: *value = p.maxThreadsDim[0]; return true;
    case cudaDevAttrMaxBlockDimY: *value = p.maxThreadsDim[1]; return true;
    case cudaDevAttrMaxBlockDimZ: *value = p.maxThreadsDim[2]; return true;
    case cudaDevAttrMaxGridDimX: *value = p.maxGridSize[0]; return true;
    case cudaDevAttrMaxGridDimY: *value = p.maxGridSize[1]; return true;
    case cudaDevAttrMaxGridDimZ: *value = p.maxGridSize[2]; return true;
    case cudaDevAttrMaxSharedMemoryPerBlock: *value = clamp_int(p.sharedMemPerBlock); return true;
    case cudaDevAttrTotalConstantMemory: *value = clamp_int(p.totalConstMem); return true;
    case cudaDevAttrWarpSize: *value = p.warpSize; return true;
    case cudaDevAttrMaxPitch: *value = clamp_int(p.memPitch); return true;
    case cudaDevAttrMaxRegistersPerBlock: *value = p.regsPerBlock; return true;
    // Taken from the argument, not from p: the caller must pass the clock_khz that read_machine()
    // found, which is 0 when unknown.
    case cudaDevAttrClockRate: *value = clock_khz; return true;
    case cudaDevAttrTextureAlignment: *value = clamp_int(p.textureAlignment); return true;
    // Not a field of its own but derived: 1 if the description has at least one copy engine, else
    // 0.
    case cudaDevAttrGpuOverlap: *value = p.asyncEngineCount > 0; return true;
    case cudaDevAttrMultiProcessorCount: *value = p.multiProcessorCount; return true;
    case cudaDevAttrKernelExecTimeout: *value = 0; return true;
    case cudaDevAttrIntegrated: *value = p.integrated; return true;
    case cudaDevAttrCanMapHostMemory: *value = p.canMapHostMemory; return true;
    case cudaDevAttrComputeMode: *value = 0; return true;  // the default mode: any process may use it
    case cudaDevAttrSurfaceAlignment: *value = clamp_int(p.surfaceAlignment); return true;
    case cudaDevAttrConcurrentKernels: *value = p.concurrentKernels; return true;
    case cudaDevAttrEccEnabled: *value = p.ECCEnabled; return true;
    case cudaDevAttrPciBusId: *value = p.pciBusID; return true;
    case cudaDevAttrPciDeviceId: *value = p.pciDeviceID; return true;
    case cudaDevAttrTccDriver: *value = p.tccDriver; return true;
    case cudaDevAttrMemoryClockRate: *value = 0; return true;
    case cudaDevAttrGlobalMemoryBusWidth: *value = p.memoryBusWidth; return true;
    case cudaDevAttrL2CacheSize: *value = p.l2CacheSize; return true;
    case cudaDevAttrMaxThreadsPerMultiProcessor: *value = p.maxThreadsPerMultiProcessor; return true;
    case cudaDevAttrAsyncEngineCount: *value = p.asyncEngineCount; return true;
    case cudaDevAttrUnifiedAddressing: *value = p.unifiedAddressing; return true;
    case cudaDevAttrPciDomainId: *value = p.pciDomainID; return true;
    case cudaDevAttrTexturePitchAlignment: *value = clamp_int(p.texturePitchAlignment); return true;
    case cudaDevAttrComputeCapabilityMajor: *value = p.major; return true;
    case cudaDevAttrComputeCapabilityMinor: *value = p.minor; return true;
    case cudaDevAttrStreamPrioritiesSupported: *value = p.streamPrioritiesSupported; return true;
    case cudaDevAttrGlobalL1CacheSupported: *value = p.globalL1CacheSupported; return true;
    case cudaDevAttrLocalL1CacheSupported: *value = p.localL1CacheSupported; return true;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: *value = clamp_int(p.sharedMemPerMultiprocessor); return true;
    case cudaDevAttrMaxRegistersPerMultiprocessor: *value = p.regsPerMultiprocessor; return true;
    case cudaDevAttrManagedMemory: *value = p.managedMemory; return true;
    case cudaDevAttrIsMultiGpuBoard: *value = p.isMultiGpuBoard; return true;
    case cudaDevAttrMultiGpuBoardGroupID: *value = p.multiGpuBoardGroupID; return true;
    case cudaDevAttrHostNativeAtomicSupported: *value = p.hostNativeAtomicSupported; return true;
    case cudaDevAttrSingleToDoublePrecisionPerfRatio: *value = 2; return true;  // SIMD lanes hold half as many doubles
    case cudaDevAttrPageableMemoryAccess: *value = p.pageableMemoryAccess; return true;
    case cudaDevAttrConcurrentManagedAccess: *value = p.concurrentManagedAccess; return true;
    case cudaDevAttrComputePreemptionSupported: *value = p.computePreemptionSupported; return true;
    case cudaDevAttrCanUseHostPointerForRegisteredMem: *value = p.canUseHostPointerForRegisteredMem; return true;
    case cudaDevAttrCooperativeLaunch: *value = p.cooperativeLaunch; return true;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: *value = clamp_int(p.sharedMemPerBlockOptin); return true;
    case cudaDevAttrCanFlushRemoteWrites: *value = 0; return true;
    case cudaDevAttrHostRegisterSupported: *value = p.hostRegisterSupported; return true;
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables:
      *value = p.pageableMemoryAccessUsesHostPageTables;
      return true;
    case cudaDevAttrDirectManagedMemAccessFromHost: *value = p.directManagedMemAccessFromHost; return true;
    case cudaDevAttrMaxBlocksPerMultiprocessor: *value = p.maxBlocksPerMultiProcessor; return true;
    case cudaDevAttrMaxPersistingL2CacheSize: *value = p.persistingL2CacheMaxSize; return true;
    case cudaDevAttrMaxAccessPolicyWindowSize: *value = p.accessPolicyMaxWindowSize; return true;
    case cudaDevAttrReservedSharedMemoryPerBlock: *value = clamp_int(p.reservedSharedMemPerBlock); return true;
    case cudaDevAttrSparseCudaArraySupported: *value = p.sparseCudaArraySupported; return true;
    case cudaDevAttrHostRegisterReadOnlySupported: *value = p.hostRegisterReadOnlySupported; return true;
    case cudaDevAttrMemoryPoolsSupported: *value = p.memoryPoolsSupported; return true;
    case cudaDevAttrGPUDirectRDMASupported: *value = p.gpuDirectRDMASupported; return true;
    case cudaDevAttrClusterLaunch: *value = p.clusterLaunch; return true;
    case cudaDevAttrIpcEventSupport: *value = p.ipcEventSupported; return true;
  }
  // Reached only for an attribute that no case names. *value is then left as it was, so the caller
  // must look at the result before using it.
  return false;
}

}  // namespace cudacpu
