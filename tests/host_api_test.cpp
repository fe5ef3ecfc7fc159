// The host API as programs call it: the device's description, memory of
// every kind and its copies, streams and events, and __device__ and
// __constant__ variables, each call's results and errors.
#include <cuda.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "device.h"
#include "device_limits.h"

// The program's device variables, as a .cu file declares them.
struct Coefficients {
  // Multiplied into each result of apply_constants, so a test that uses that kernel has to write
  // it first; a scale of 0 would leave nothing but the bias.
  int scale;
  // Indexed by the thread's number modulo 3. The Symbols test also writes bias[1] alone, by
  // offsetof plus one int: 4 + 4 = byte 8 of the 16.
  int bias[3];
};
// Lives for the whole program, so what one test writes is still there for the next. The tests that
// launch apply_constants therefore fill it themselves before they launch.
__constant__ int c_table[64];
__constant__ Coefficients c_coefficients;
// Indexed by count_hits with the thread's number as it is, without a modulo, so the n passed to
// that kernel must not exceed 256. A copy test also uses its first 256 bytes as plain device
// memory.
__device__ int d_hits[256];
// No kernel here touches it. It serves the symbol lookups: found by its address it has a size,
// while a temporary holding that address is no symbol.
__device__ unsigned long long d_total;
// An ordinary constant with neither device attribute: the Symbols test expects a copy out of it to
// work and a copy into it to be refused with cudaErrorInvalidSymbol.
const int k_read_only[4] = {1, 2, 3, 4};

// The table as another unit declares it, without its bound: its size is the
// exported definition's.
cudaError_t SizeOfTableWithoutBound(size_t* size) {
  // Redeclared here without a bound, the array has an incomplete type, for which symbol_bytes
  // gives 0. The size therefore can't come from the type at the call; the caller expects the
  // definition's 64 * sizeof(int) all the same.
  extern __constant__ int c_table[];
  static_assert(cudacpu::symbol_bytes<std::remove_reference_t<decltype(c_table)>> == 0, "declared without its bound");
  return cudaGetSymbolSize(size, c_table);
}

namespace {

// Reads both __constant__ variables, so a stale copy of either shows in the output. Thread 65, for
// example, computes c_table[1] * in[65] * scale + bias[2]. The tests launch 4 * 256 = 1024 threads
// for n = 1000, and the bound keeps the last 24 off the buffers.
__global__ void apply_constants(const int* in, int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = c_table[i % 64] * in[i] * c_coefficients.scale + c_coefficients.bias[i % 3];
}

// The result goes to d_hits and to no argument, so the host can see it only through a copy from
// the symbol.
__global__ void count_hits(const int* in, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) d_hits[i] = in[i] + 1;
}

// Of the unit's own: internal linkage, where the lanes reach the scalar
// unit's variable by another name.
__constant__ int c_unit_steps[16];
// Written by step_through_unit_table at i % 256, so with n above 256 two threads would write the
// same element; the test passes 256.
__device__ int d_unit_sums[256];

// Reads the unit's table at two places: out[i] takes step i % 16, and d_unit_sums the step after
// it, wrapping at the end. Thread 15 writes steps[15] * 15 to out and steps[0] to d_unit_sums[15].
// The two results check a read and a write of variables with internal linkage.
__global__ void step_through_unit_table(int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) {
    out[i] = c_unit_steps[i % 16] * i;
    d_unit_sums[i % 256] = c_unit_steps[(i + 1) % 16];
  }
}

// Takes no parameters, so it can be launched with a null argument array. What such a launch
// returns then depends on the grid, block, shared size and stream alone.
__global__ void nothing() {}

// Each thread updates its own element, so the addition needs no atomic. Being an increment rather
// than a store, it shows how often it ran and which value it started from.
__global__ void add_one(int* data, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) data[i] += 1;
}

// The inner launch's result goes through status, which must point to memory the host can read
// afterwards. The outer launch can succeed while this one is refused.
__global__ void launches_from_a_kernel(int* status) {
  *status = cudaLaunchKernel(nothing, dim3(1), dim3(1), nullptr, 0, nullptr);
}

// cudaGetLastError returns the stored error and resets it to cudaSuccess, so failures that a test
// provokes on purpose do not stay behind for a later check of the last error.
void ClearErrors() { cudaGetLastError(); }

TEST(Devices, OneDeviceNumberedZero) {
  // Both start at -1, which neither call may report, so a call that returned success without
  // writing its output would still fail the comparison.
  int count = -1, device = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  cudaDeviceProp prop;
  int value = 0;
  // The calls run while the array is initialized, and a braced list is evaluated from top to
  // bottom. The last entry is also the last to fail, and its cudaErrorInvalidValue is what the
  // check of the last error below expects; a failing case added after it could change that value.
  const Case cases[] = {
      {"cudaSetDevice(1)", cudaSetDevice(1), cudaErrorInvalidDevice},
      {"cudaSetDevice(-1)", cudaSetDevice(-1), cudaErrorInvalidDevice},
      {"properties of device 1", cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice},
      {"properties into null", cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue},
      {"attribute of device 1", cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, 1), cudaErrorInvalidDevice},
      {"unknown attribute", cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(9999), 0),
       cudaErrorInvalidValue},
      {"count into null", cudaGetDeviceCount(nullptr), cudaErrorInvalidValue},
      {"cache config out of range", cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue},
      {"kernel's cache config", cudaFuncSetCacheConfig(nothing, cudaFuncCachePreferShared), cudaSuccess},
      {"device's cache config", cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess},
      {"device flags", cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync | cudaDeviceMapHost), cudaSuccess},
      {"two scheduling modes", cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield),
       cudaErrorInvalidValue},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Peeking leaves the error in place, so the cudaGetLastError that follows must return the same
  // value; swapping the two lines would make the peek see cudaSuccess.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue) << "the last failure is kept";
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  int driver = 0, runtime = 0;
  EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_EQ(driver, 13000);
  EXPECT_EQ(runtime, 13000);
}

// The description is the device the launches are checked against: a block
// of maxThreadsPerBlock runs, one thread more does not, and so on.
TEST(Devices, PropertiesAreTheLimitsLaunchesMeet) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  // Looked for as a part of the name, since the rest of the text is not fixed by this test.
  EXPECT_NE(std::string(p.name).find("(CPU backend)"), std::string::npos) << p.name;
  EXPECT_EQ(p.major, 7);
  EXPECT_EQ(p.minor, 5);
  EXPECT_EQ(p.warpSize, 32);
  // Follows the backend's worker count rather than a constant, so the expected value may differ
  // from one machine to the next.
  EXPECT_EQ(p.multiProcessorCount, static_cast<int>(cudacpu::worker_count()));
  size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  // Only the total is compared for equality. The free amount can change as memory is allocated, so
  // it is just held between zero and the total.
  EXPECT_EQ(p.totalGlobalMem, total);
  // One launch configuration and the answer it must get. The shared size is in bytes and is passed
  // as the launch's dynamic shared memory.
  struct Launch {
    dim3 grid, block;
    size_t shared;
    cudaError_t expected;
  };
  const unsigned threads = static_cast<unsigned>(p.maxThreadsPerBlock);
  // Limits are tried in pairs, the value itself and then one more, which pins a check that is off
  // by one in either direction. A dim3 with fewer arguments fills the rest with 1, so dim3(1, y)
  // varies y alone. The first entry also needs the x dimension to allow maxThreadsPerBlock
  // threads.
  const Launch launches[] = {
      {dim3(1), dim3(threads), 0, cudaSuccess},
      {dim3(1), dim3(threads + 1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, static_cast<unsigned>(p.maxThreadsDim[1])), 0, cudaSuccess},
      {dim3(1), dim3(1, 1, static_cast<unsigned>(p.maxThreadsDim[2])), 0, cudaSuccess},
      {dim3(1), dim3(1, 1, static_cast<unsigned>(p.maxThreadsDim[2]) + 1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, static_cast<unsigned>(p.maxGridSize[1])), dim3(1), 0, cudaSuccess},
      {dim3(1, static_cast<unsigned>(p.maxGridSize[1]) + 1), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1), p.sharedMemPerBlock, cudaSuccess},
      {dim3(1), dim3(1), p.sharedMemPerBlock + 1, cudaErrorInvalidConfiguration},
  };
  for (const Launch& l : launches) {
    EXPECT_EQ(cudaLaunchKernel(nothing, l.grid, l.block, nullptr, l.shared, nullptr), l.expected)
        << "block (" << l.block.x << "," << l.block.y << "," << l.block.z << ") grid y " << l.grid.y << " shared "
        << l.shared;
    // Cleared after each launch, accepted or refused, so the refusals leave no last error for the
    // tests that follow.
    ClearErrors();
  }
  // An accepted launch has only been issued; waiting here also brings out an error from running
  // it.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST(Devices, AttributesSayWhatThePropertiesSay) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  struct Case {
    cudaDeviceAttr attr;
    // Wide enough for the int properties and for the size_t ones after their cast, so a single
    // table can hold both.
    long long expected;
  };
  // Where a property exists, the expected value is read from p, so the two calls are held to each
  // other. Warp size, compute capability and the yes-or-no attributes are given as numbers and pin
  // the device itself.
  const Case cases[] = {
      {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
      {cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
      {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
      {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
      {cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
      {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
      {cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
      {cudaDevAttrWarpSize, 32},
      {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
      {cudaDevAttrComputeCapabilityMajor, 7},
      {cudaDevAttrComputeCapabilityMinor, 5},
      {cudaDevAttrConcurrentKernels, 0},
      {cudaDevAttrManagedMemory, 1},
      {cudaDevAttrUnifiedAddressing, 1},
      {cudaDevAttrL2CacheSize, p.l2CacheSize},
      {cudaDevAttrMaxSharedMemoryPerBlockOptin, static_cast<long long>(p.sharedMemPerBlockOptin)},
  };
  for (const Case& c : cases) {
    // Reset to -1 for every attribute. Zero would not do, because cudaDevAttrConcurrentKernels is
    // expected to be 0 and an output left unwritten would pass.
    int value = -1;
    EXPECT_EQ(cudaDeviceGetAttribute(&value, c.attr, 0), cudaSuccess) << c.attr;
    EXPECT_EQ(value, c.expected) << "attribute " << c.attr;
  }
}

// Every kind of copy, and the bounds checks that each side gets.
TEST(Memory, CopiesOfEveryKindAndTheirChecks) {
  char* a = nullptr;
  char* b = nullptr;
  char* pinned = nullptr;
  char* managed = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 256), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 256), cudaSuccess);
  ASSERT_EQ(cudaHostAlloc(&pinned, 256, cudaHostAllocMapped), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 256), cudaSuccess);
  // Two halves of 256 bytes: the host-to-host cases copy from the upper half to the lower, so
  // source and destination do not overlap.
  std::vector<char> host_memory(512);
  char* host = host_memory.data();
  struct Case {
    const char* what;
    void* dst;
    const void* src;
    size_t count;
    cudaMemcpyKind kind;
    cudaError_t expected;
  };
  // The table holds only the arguments; the copies run in the loop below. The refused ranges miss
  // by little: b + 1 with 256 bytes ends at 257 of 256, pinned + 128 with 129 also at 257, and
  // managed + 200 with 57 likewise. The pinned case shows that the bounds hold even where the kind
  // calls both sides host memory.
  const Case cases[] = {
      {"host to host", host, host + 256, 64, cudaMemcpyHostToHost, cudaSuccess},
      {"host to device", a, host, 256, cudaMemcpyHostToDevice, cudaSuccess},
      {"device to device", b, a, 256, cudaMemcpyDeviceToDevice, cudaSuccess},
      {"default, device to host", host, b, 256, cudaMemcpyDefault, cudaSuccess},
      {"default, host to host", host, host + 256, 16, cudaMemcpyDefault, cudaSuccess},
      {"pinned to device", a, pinned, 256, cudaMemcpyHostToDevice, cudaSuccess},
      {"managed to pinned", pinned, managed, 256, cudaMemcpyDefault, cudaSuccess},
      {"a __device__ variable as device memory", d_hits, a, 256, cudaMemcpyDeviceToDevice, cudaSuccess},
      {"default, past a buffer's end", host, b + 1, 256, cudaMemcpyDefault, cudaErrorInvalidValue},
      {"default, into the slack before a buffer", a - 16, host, 16, cudaMemcpyDefault, cudaErrorInvalidValue},
      {"host to host, past pinned memory's end", host, pinned + 128, 129, cudaMemcpyHostToHost,
       cudaErrorInvalidValue},
      {"host to device, past managed memory's end", managed + 200, host, 57, cudaMemcpyHostToDevice,
       cudaErrorInvalidValue},
      {"device to device from host memory", a, host, 16, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
      {"no such kind", a, host, 16, static_cast<cudaMemcpyKind>(5), cudaErrorInvalidMemcpyDirection},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, c.kind), c.expected) << c.what;
    ClearErrors();
  }
  // The data went where the kinds said.
  for (int i = 0; i < 256; ++i) host[i] = static_cast<char>(i);
  // The pattern has 256 different byte values, so a copy that is shifted or cut short would show.
  // It travels from host through a to managed, and the comparison follows without a synchronize,
  // so both copies have to be complete when their calls return.
  ASSERT_EQ(cudaMemcpy(a, host, 256, cudaMemcpyDefault), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(managed, a, 256, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(std::memcmp(managed, host, 256), 0) << "managed memory is read by the host as it is";
  void* mapped = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&mapped, pinned + 8, 0), cudaSuccess);
  // The device pointer is the host pointer itself, and an offset into the buffer is kept: asking
  // for pinned + 8 gives pinned + 8, not the start.
  EXPECT_EQ(mapped, pinned + 8);
  EXPECT_EQ(cudaHostGetDevicePointer(&mapped, a, 0), cudaErrorInvalidValue) << "device memory is not host memory";
  ClearErrors();
  // The casts give the list one element type, which the loop needs to deduce it. The pinned buffer
  // is left out because it goes back through cudaFreeHost.
  for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(managed)}) {
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  }
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(Memory, HostAndManagedAllocationFlags) {
  struct Case {
    const char* what;
    // A function pointer rather than a result, so the call is made in the loop, where it gets a
    // pointer prepared for it. The lambdas capture nothing, which is what lets them convert to
    // this type.
    cudaError_t (*call)(void**);
    cudaError_t expected;
  };
  const Case cases[] = {
      {"host, portable and mapped",
       [](void** p) { return cudaHostAlloc(p, 64, cudaHostAllocPortable | cudaHostAllocMapped); }, cudaSuccess},
      {"host, write-combined", [](void** p) { return cudaHostAlloc(p, 64, cudaHostAllocWriteCombined); }, cudaSuccess},
      {"host, an unknown flag", [](void** p) { return cudaHostAlloc(p, 64, 0x40); }, cudaErrorInvalidValue},
      {"managed, global", [](void** p) { return cudaMallocManaged(p, 64, cudaMemAttachGlobal); }, cudaSuccess},
      {"managed, host", [](void** p) { return cudaMallocManaged(p, 64, cudaMemAttachHost); }, cudaSuccess},
      {"managed, single", [](void** p) { return cudaMallocManaged(p, 64, cudaMemAttachSingle); },
       cudaErrorInvalidValue},
      {"managed, no bytes", [](void** p) { return cudaMallocManaged(p, 0); }, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value that is no real address. After a refusal the pointer must be
    // null, and this start proves that the call wrote the null itself.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.call(&p), c.expected) << c.what;
    if (c.expected == cudaSuccess) {
      EXPECT_NE(p, nullptr) << c.what;
      // Host code writes all 64 bytes, so the memory has to be reachable from the host and not
      // merely have an address.
      std::memset(p, 1, 64);
      // The successful cases mix cudaHostAlloc and cudaMallocManaged, and cudaFree is expected to
      // take back the memory of both.
      EXPECT_EQ(cudaFree(p), cudaSuccess) << c.what;
    } else {
      EXPECT_EQ(p, nullptr) << c.what;
    }
    ClearErrors();
  }
}

// The program's own memory, registered, is device memory at its own
// address until it is unregistered; what overlaps a registration, or is
// not the program's memory, is refused.
TEST(Memory, RegisteredHostMemoryIsDeviceMemoryUntilUnregistered) {
  const int n = 1000;
  std::vector<int> own(n + 64, 0), other(64, 7);
  // Leaves 32 ints of the vector on either side, so the registered range is own[32] to own[1031].
  // The margins let cases approach it from both ends within memory the program owns.
  int* data = own.data() + 32;
  ASSERT_EQ(cudaHostRegister(data, n * sizeof(int), cudaHostRegisterDefault), cudaSuccess);
  int* device = nullptr;
  ASSERT_EQ(cudaHostGetDevicePointer(&device, data + 10, 0), cudaSuccess);
  // The address is unchanged by registration, and a pointer into the middle of the range
  // translates with its offset kept.
  EXPECT_EQ(device, data + 10);
  ASSERT_EQ(cudaHostGetDevicePointer(&device, data, 0), cudaSuccess);
  int count = n;
  void* args[] = {&device, &count};
  // 1024 threads for 1000 elements: without the kernel's bound the last 24 would write into the
  // margin behind the registered range.
  ASSERT_EQ(cudaLaunchKernel(add_one, dim3(4), dim3(256), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(std::vector<int>(data, data + n), std::vector<int>(n, 1)) << "a kernel wrote it through its device pointer";
  EXPECT_EQ(own[31], 0) << "and nothing before it";

  char* pinned = nullptr;
  int* buffer = nullptr;
  ASSERT_EQ(cudaHostAlloc(&pinned, 256, cudaHostAllocDefault), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&buffer, 256), cudaSuccess);
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages are mapped and the second is released again, which gives a known boundary between
  // mapped and unmapped memory. The range tried below starts 8 bytes before it and is 16 long, so
  // its first half exists and its second does not.
  char* hole = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(hole, MAP_FAILED);
  ASSERT_EQ(munmap(hole + page, page), 0);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  // The order of entries is part of the test, since the calls run from top to bottom as the array
  // is built. The copies, fills and overlaps need data still registered; after the entry that
  // unregisters it, the same copy and the same pointer query must fail. Moving an entry across
  // that point changes its expected result.
  const Case cases[] = {
      {"copy from it as device memory", cudaMemcpy(buffer, data, 256, cudaMemcpyDeviceToDevice), cudaSuccess},
      {"copy into its last bytes", cudaMemcpy(data + n - 4, buffer, 16, cudaMemcpyDeviceToDevice), cudaSuccess},
      {"copy past its end", cudaMemcpy(data + n - 4, buffer, 20, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue},
      {"fill past its end", cudaMemset(data + n - 1, 0, 8), cudaErrorInvalidValue},
      {"registered again", cudaHostRegister(data, 16, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"overlapping its start", cudaHostRegister(own.data(), 33 * sizeof(int), 0),
       cudaErrorHostMemoryAlreadyRegistered},
      {"overlapping its end", cudaHostRegister(data + n - 1, 64, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"inside it", cudaHostRegister(data + 100, 16, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"pinned memory", cudaHostRegister(pinned + 16, 16, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"device memory", cudaHostRegister(buffer, 16, 0), cudaErrorInvalidValue},
      {"a range with an unmapped page", cudaHostRegister(hole + page - 8, 16, 0), cudaErrorInvalidValue},
      {"no pointer", cudaHostRegister(nullptr, 16, 0), cudaErrorInvalidValue},
      {"no bytes", cudaHostRegister(other.data(), 0, 0), cudaErrorInvalidValue},
      {"an unknown flag", cudaHostRegister(other.data(), 16, 0x10), cudaErrorInvalidValue},
      {"I/O memory", cudaHostRegister(other.data(), 16, cudaHostRegisterIoMemory), cudaErrorNotSupported},
      {"not its start unregistered", cudaHostUnregister(data + 1), cudaErrorHostMemoryNotRegistered},
      {"memory never registered unregistered", cudaHostUnregister(other.data()), cudaErrorHostMemoryNotRegistered},
      {"read-only, mapped and portable, beside it",
       cudaHostRegister(own.data(), 32 * sizeof(int),
                        cudaHostRegisterReadOnly | cudaHostRegisterMapped | cudaHostRegisterPortable),
       cudaSuccess},
      {"unregistered", cudaHostUnregister(data), cudaSuccess},
      {"unregistered twice", cudaHostUnregister(data), cudaErrorHostMemoryNotRegistered},
      {"copy from it once unregistered", cudaMemcpy(buffer, data, 256, cudaMemcpyDeviceToDevice),
       cudaErrorInvalidValue},
      {"its device pointer once unregistered", cudaHostGetDevicePointer(&device, data, 0), cudaErrorInvalidValue},
      {"the one beside it unregistered", cudaHostUnregister(own.data()), cudaSuccess},
  };
  // By now the calls have long been made, and this loop only compares, so a mismatch in one case
  // does not stop the others from being reported.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  ClearErrors();
  int attribute = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&attribute, cudaDevAttrHostRegisterSupported, 0), cudaSuccess);
  EXPECT_EQ(attribute, 1);
  // Only the first page is left to unmap; the second went when the hole was made.
  munmap(hole, page);
  EXPECT_EQ(cudaFree(buffer), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// Rows at a pitch; a 2-D copy moves width bytes of each row and no more.
TEST(Memory, PitchedRowsAndTheirCopies) {
  // A row is 148 bytes of data, a width that leaves the pitch to be set by the allocator's
  // alignment.
  const size_t width = 37 * sizeof(int), height = 5;
  int* d = nullptr;
  size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, width, height), cudaSuccess);
  EXPECT_GE(pitch, width);
  EXPECT_EQ(pitch % cudacpu::kPitchAlignment, 0u);
  // The output starts at -1, a value the input pattern i * 7 + 1 does not contain, so an element
  // that was not copied back differs from its expected value.
  std::vector<int> in(37 * height), out(37 * height, -1);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 7 + 1);
  // Fills the full pitch of each row, padding included, before the narrower copy. Without this
  // fill there would be no known value to tell whether the copy had run past its width.
  ASSERT_EQ(cudaMemset2D(d, pitch, 0xff, pitch, height), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2D(d, pitch, in.data(), width, width, height, cudaMemcpyHostToDevice), cudaSuccess);
  // The padding after each row is the fill's.
  for (size_t row = 0; row < height; ++row) {
    // Looks at the first byte after the row's 148, the one a copy too wide by one would change. It
    // needs at least one byte of padding, that is, a pitch above the width.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(d)[row * pitch + width], 0xffu) << "row " << row;
  }
  // The host side is packed, with its pitch equal to the width, so the rows come back next to each
  // other and compare directly with the input vector.
  ASSERT_EQ(cudaMemcpy2D(out.data(), width, d, pitch, width, height, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, in);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  // A char pointer, because the cases below place their starts by bytes and not by ints.
  char* base = reinterpret_cast<char*>(d);
  // The bounds case is exact: starting at pitch - width, the fifth row ends at (pitch - width) + 4
  // * pitch + width = 5 * pitch, the end of the buffer, and one byte further is refused. The
  // successful copy overwrites the rows, so their contents are compared before this table is
  // built. With no rows nothing is copied, and null pointers pass.
  const Case cases[] = {
      {"width beyond the destination's pitch",
       cudaMemcpy2D(base, width - 1, in.data(), width, width, 1, cudaMemcpyHostToDevice), cudaErrorInvalidPitchValue},
      {"width beyond the source's pitch",
       cudaMemcpy2D(out.data(), width, base, width - 4, width, 1, cudaMemcpyDeviceToHost), cudaErrorInvalidPitchValue},
      {"one row past the end",
       cudaMemcpy2D(base, pitch, in.data(), width, width, height + 1, cudaMemcpyHostToDevice), cudaErrorInvalidValue},
      {"the last row one byte too wide",
       cudaMemcpy2D(base + (pitch - width) + 1, pitch, in.data(), width, width, height, cudaMemcpyHostToDevice),
       cudaErrorInvalidValue},
      {"the last row reaching the end exactly",
       cudaMemcpy2D(base + (pitch - width), pitch, in.data(), width, width, height, cudaMemcpyHostToDevice),
       cudaSuccess},
      {"a fill one row too many", cudaMemset2D(base, pitch, 0, width, height + 1), cudaErrorInvalidValue},
      {"a fill wider than its pitch", cudaMemset2D(base, pitch, 0, pitch + 1, 1), cudaErrorInvalidPitchValue},
      {"no rows", cudaMemcpy2D(nullptr, pitch, nullptr, width, width, 0, cudaMemcpyHostToDevice), cudaSuccess},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  ClearErrors();
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// One queue runs every stream's work in the order it was issued.
TEST(Streams, WorkOnStreamsRunsInIssueOrderAndHandlesAreChecked) {
  cudaStream_t s1 = nullptr, s2 = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s1), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&s2, cudaStreamNonBlocking), cudaSuccess);
  // A start value that is no flag of the stream, so success without an answer would be noticed.
  unsigned flags = 99;
  EXPECT_EQ(cudaStreamGetFlags(s2, &flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned{cudaStreamNonBlocking});
  const int n = 1000;
  int *in = nullptr, *out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, n * sizeof(int)), cudaSuccess);
  std::vector<int> host(n), back(n, 0);
  for (int i = 0; i < n; ++i) host[i] = i;
  // Element 0 is 2 and the other 63 are zero. With scale 1 and no bias, the kernel gives 2 * i
  // where i is a multiple of 64 and 0 elsewhere: 128 at i = 64, 0 at i = 65.
  const int table[64] = {2};
  const Coefficients k{1, {0, 0, 0}};
  // The copies on s1 are asynchronous and read table, k and host from this function, so those must
  // stay alive and unchanged until the work has been waited for.
  ASSERT_EQ(cudaMemcpyToSymbolAsync(c_table, table, sizeof table, 0, cudaMemcpyHostToDevice, s1), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbolAsync(c_coefficients, &k, sizeof k, 0, cudaMemcpyHostToDevice, s1), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(in, host.data(), n * sizeof(int), cudaMemcpyHostToDevice, s1), cudaSuccess);
  cudaEvent_t copied = nullptr;
  ASSERT_EQ(cudaEventCreate(&copied), cudaSuccess);
  // Recorded after the three copies, the event stands for their completion. The wait on s2 is what
  // orders the kernel after them by the API's own rules, since two streams are otherwise
  // independent.
  ASSERT_EQ(cudaEventRecord(copied, s1), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s2, copied, 0), cudaSuccess);
  int count = n;
  void* args[] = {&in, &out, &count};
  // Runs on the other stream than the copies of its inputs. If it started before them, table,
  // coefficients or input could be old and the results below would differ.
  ASSERT_EQ(cudaLaunchKernel(apply_constants, dim3(4), dim3(256), args, 0, s2), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(back.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost, s2), cudaSuccess);
  // back is filled by an asynchronous copy and may be read only after this wait.
  ASSERT_EQ(cudaStreamSynchronize(s2), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s2), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(copied), cudaSuccess);
  for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], (i % 64 == 0 ? 2 : 0) * i) << i;
  // The fill goes to s1 and the copy that follows names no stream. No synchronize stands between
  // them, so the zeros appear in back only if the plain copy comes after work issued on a stream.
  ASSERT_EQ(cudaMemsetAsync(out, 0, n * sizeof(int), s1), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, std::vector<int>(n, 0));

  // Created and destroyed at once to get a handle that was valid and no longer is; the variable
  // keeps the old value for the cases below.
  cudaStream_t destroyed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  // The entries run in order, and the one with the unknown flag passes &destroyed as its output.
  // It therefore stands after the entries that need the old handle in that variable. The event
  // never created is the address of count: a valid address that belongs to no event.
  const Case cases[] = {
      {"the legacy default stream", cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess},
      {"the per-thread default stream", cudaStreamQuery(cudaStreamPerThread), cudaSuccess},
      {"a launch on a destroyed stream", cudaLaunchKernel(nothing, dim3(1), dim3(1), nullptr, 0, destroyed),
       cudaErrorInvalidResourceHandle},
      {"a copy on a destroyed stream",
       cudaMemcpyAsync(back.data(), out, 4, cudaMemcpyDeviceToHost, destroyed), cudaErrorInvalidResourceHandle},
      {"a fill on a destroyed stream", cudaMemsetAsync(out, 0, 4, destroyed), cudaErrorInvalidResourceHandle},
      {"an event on a destroyed stream", cudaEventRecord(copied, destroyed), cudaErrorInvalidResourceHandle},
      {"a sync of a destroyed stream", cudaStreamSynchronize(destroyed), cudaErrorInvalidResourceHandle},
      {"destroyed twice", cudaStreamDestroy(destroyed), cudaErrorInvalidResourceHandle},
      {"the default stream destroyed", cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle},
      {"an unknown flag", cudaStreamCreateWithFlags(&destroyed, 2), cudaErrorInvalidValue},
      {"a wait with flags", cudaStreamWaitEvent(s1, copied, 4), cudaErrorInvalidValue},
      {"a wait on an event never created", cudaStreamWaitEvent(s1, reinterpret_cast<cudaEvent_t>(&count), 0),
       cudaErrorInvalidResourceHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  ClearErrors();
  EXPECT_EQ(cudaEventDestroy(copied), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s1), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s2), cudaSuccess);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// A host function runs once the work issued before it is done, and the
// work issued after it sees what it did.
struct HostLog {
  // Managed memory, because kernels and host functions both work on it through the same pointer.
  int* data = nullptr;
  long long seen = 0;  // the sum of data when the host function ran
  // Counted rather than flagged, so a function that ran twice, or one that ran although its call
  // was refused, can be told from a correct run.
  int calls = 0;
  cudaStream_t stream = nullptr;
  cudaError_t status = cudaErrorInvalidValue;  // until a callback is told otherwise
};

// 1048576 ints. It is a multiple of 256, so kHostLogSize / 256 = 4096 blocks of 256 threads cover
// the array with none left over.
constexpr int kHostLogSize = 1 << 20;

// Reads first and writes after: the sum tells what the work before it left behind, and the fill
// with 10 gives the work after it a value that no earlier kernel could have produced.
void SumOnHost(void* user) {
  auto* log = static_cast<HostLog*>(user);
  long long sum = 0;
  for (int i = 0; i < kHostLogSize; ++i) sum += log->data[i];
  // Summed in a local and stored once, so seen holds the total of this run alone and not of the
  // runs before it.
  log->seen = sum;
  ++log->calls;
  for (int i = 0; i < kHostLogSize; ++i) log->data[i] = 10;  // what the next kernel must see
}

// Keeps what the callback was told and then does the same work as the plain host function, so both
// forms can be checked by the same sums.
void SumOnHostCallback(cudaStream_t stream, cudaError_t status, void* user) {
  auto* log = static_cast<HostLog*>(user);
  log->stream = stream;
  log->status = status;
  SumOnHost(user);
}

TEST(Streams, HostFunctionsRunInTheStreamsOrder) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  // The stream's functions hold its address while they are pending, so it must outlive them; the
  // test waits for the stream before it reads the fields.
  HostLog log;
  ASSERT_EQ(cudaMallocManaged(&log.data, kHostLogSize * sizeof(int)), cudaSuccess);
  // Zeros written by the host directly, which gives the first kernel a known start: every element
  // is 1 once it has run.
  std::memset(log.data, 0, kHostLogSize * sizeof(int));
  int count = kHostLogSize;
  void* args[] = {&log.data, &count};
  const long long all_ones = kHostLogSize;
  // From 0 the first kernel makes 1, the host function sums 1048576 and writes 10, and the second
  // kernel makes 11. A host function that ran early would see a smaller sum, and a kernel that ran
  // early would leave 10 at the end.
  ASSERT_EQ(cudaLaunchKernel(add_one, dim3(kHostLogSize / 256), dim3(256), args, 0, s), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(s, SumOnHost, &log), cudaSuccess);
  ASSERT_EQ(cudaLaunchKernel(add_one, dim3(kHostLogSize / 256), dim3(256), args, 0, s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.seen, all_ones) << "the host function ran before the kernel issued before it was done";
  EXPECT_EQ(log.data[kHostLogSize - 1], 11) << "the kernel after it did not see what it wrote";

  // Starts from the 11 left above, so the callback sees 12 in each element: 12 * 1048576. It then
  // writes 10 again.
  ASSERT_EQ(cudaLaunchKernel(add_one, dim3(kHostLogSize / 256), dim3(256), args, 0, s), cudaSuccess);
  ASSERT_EQ(cudaStreamAddCallback(s, SumOnHostCallback, &log, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.seen, 12 * all_ones);
  EXPECT_EQ(log.stream, s) << "the callback is told its stream";
  EXPECT_EQ(log.status, cudaSuccess);
  // The third run, now on the default stream, whose handle is null. The next line reads log.stream
  // with no synchronize between them, so the callback must have run by the time this call returns.
  ASSERT_EQ(cudaStreamAddCallback(nullptr, SumOnHostCallback, &log, 0), cudaSuccess);
  EXPECT_EQ(log.stream, nullptr);

  cudaStream_t destroyed = nullptr;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  // Each call must be refused without queuing its function. The last entry fails with
  // cudaErrorInvalidResourceHandle, the value then expected as the last error.
  const Case cases[] = {
      {"no function", cudaLaunchHostFunc(s, nullptr, &log), cudaErrorInvalidValue},
      {"no callback", cudaStreamAddCallback(s, nullptr, &log, 0), cudaErrorInvalidValue},
      {"a callback with flags", cudaStreamAddCallback(s, SumOnHostCallback, &log, 1), cudaErrorInvalidValue},
      {"a function on a destroyed stream", cudaLaunchHostFunc(destroyed, SumOnHost, &log),
       cudaErrorInvalidResourceHandle},
      {"a callback on a destroyed stream", cudaStreamAddCallback(destroyed, SumOnHostCallback, &log, 0),
       cudaErrorInvalidResourceHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle) << "a refusal is kept as the last error";
  // One run from cudaLaunchHostFunc and two from cudaStreamAddCallback make three; the five
  // refused calls may add none.
  EXPECT_EQ(log.calls, 3) << "a refused function ran";
  EXPECT_EQ(cudaFree(log.data), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// Each limit: what a thread has (its stack), what is kept as set (printf's
// and malloc's sizes, the L2 hint, clamped), and what the backend cannot do.
TEST(Devices, LimitsAreWhatTheBackendGives) {
  size_t value = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&value, cudaLimitStackSize), cudaSuccess);
  // The size is remembered because a request for a smaller stack is accepted without changing it,
  // and the cases compare with this first answer.
  const size_t stack = value;
  EXPECT_GE(stack, size_t{512} << 10) << "a thread's stack";
  EXPECT_LE(stack, cudacpu::kFiberStackBytes) << "no more than a fiber's";
  // Folds the two outcomes into one number: the limit's value, or the largest size_t less the
  // error code. Errors land at the very top of the range, far from the sizes used here, so one
  // column of the table can hold either and a changed error code shows too.
  const auto get = [](cudaLimit limit) {
    size_t v = 0;
    const cudaError_t status = cudaDeviceGetLimit(&v, limit);
    return status == cudaSuccess ? v : ~size_t{0} - status;
  };
  const auto unsupported = ~size_t{0} - cudaErrorUnsupportedLimit;
  struct Case {
    const char* what;
    cudaLimit limit;
    size_t set;
    cudaError_t status;
    // For a refused limit this is not a size but the marker that get makes from the error.
    size_t got;  // afterwards
  };
  // Three kinds of answer: the stack stays at what it was, whether 1024 is accepted or stack + 1
  // is refused; the printf, malloc and L2 values read back as set, except that 4096 is clamped to
  // 128; and the unsupported ones fail both when set and when read.
  const Case cases[] = {
      {"a small stack", cudaLimitStackSize, 1024, cudaSuccess, stack},
      {"the stack there is", cudaLimitStackSize, stack, cudaSuccess, stack},
      {"a stack larger than a thread's", cudaLimitStackSize, stack + 1, cudaErrorMemoryAllocation, stack},
      {"printf's buffer", cudaLimitPrintfFifoSize, 3 << 20, cudaSuccess, 3 << 20},
      {"malloc's heap", cudaLimitMallocHeapSize, size_t{256} << 20, cudaSuccess, size_t{256} << 20},
      {"the L2 fetch granularity", cudaLimitMaxL2FetchGranularity, 32, cudaSuccess, 32},
      {"the L2 fetch granularity, clamped", cudaLimitMaxL2FetchGranularity, 4096, cudaSuccess, 128},
      {"dynamic parallelism's depth", cudaLimitDevRuntimeSyncDepth, 4, cudaErrorUnsupportedLimit, unsupported},
      {"dynamic parallelism's launches", cudaLimitDevRuntimePendingLaunchCount, 4096, cudaErrorUnsupportedLimit,
       unsupported},
      {"persisting L2 lines", cudaLimitPersistingL2CacheSize, 0, cudaErrorUnsupportedLimit, unsupported},
      {"no such limit", static_cast<cudaLimit>(7), 1, cudaErrorUnsupportedLimit, unsupported},
  };
  // Set and read are done together for each case, since the L2 granularity appears twice and its
  // second setting replaces the first. The last case fails in both calls with the error that is
  // checked after the loop.
  for (const Case& c : cases) {
    EXPECT_EQ(cudaDeviceSetLimit(c.limit, c.set), c.status) << c.what;
    EXPECT_EQ(get(c.limit), c.got) << c.what;
  }
  EXPECT_EQ(cudaGetLastError(), cudaErrorUnsupportedLimit) << "a refusal is kept as the last error";
  EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
  ClearErrors();
  // A reset gives the device's defaults again.
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  // The cases above left 3 << 20 for printf and 256 << 20 for malloc, so the defaults can come
  // back only from the reset. It also discards allocations, streams and events, which is why no
  // test may keep one for a later test.
  EXPECT_EQ(get(cudaLimitPrintfFifoSize), cudacpu::kPrintfFifoBytes);
  EXPECT_EQ(get(cudaLimitMallocHeapSize), cudacpu::kMallocHeapBytes);
  EXPECT_EQ(get(cudaLimitMaxL2FetchGranularity), cudacpu::kL2FetchGranularity);
}

TEST(Symbols, CopiesToAndFromVariablesWithOffsetsAndKinds) {
  size_t size = 0;
  EXPECT_EQ(cudaGetSymbolSize(&size, c_table), cudaSuccess);
  EXPECT_EQ(size, sizeof c_table);
  EXPECT_EQ(cudaGetSymbolSize(&size, c_coefficients), cudaSuccess);
  EXPECT_EQ(size, sizeof(Coefficients));
  void* address = nullptr;
  EXPECT_EQ(cudaGetSymbolAddress(&address, d_hits), cudaSuccess);
  // A variable's device address is the address host code sees for it.
  EXPECT_EQ(address, static_cast<void*>(d_hits));
  // The C forms find an exported variable by its address alone.
  EXPECT_EQ(cudaGetSymbolSize(&size, static_cast<const void*>(&d_total)), cudaSuccess);
  EXPECT_EQ(size, sizeof d_total);
  EXPECT_EQ(SizeOfTableWithoutBound(&size), cudaSuccess);
  // Asked through the function that sees no bound: 256 bytes, the same as sizeof gave above.
  EXPECT_EQ(size, 64 * sizeof(int));

  int values[64];
  // 100 to 163, so a value read back tells which element it came from: 104 was written from index
  // 4.
  for (int i = 0; i < 64; ++i) values[i] = 100 + i;
  ASSERT_EQ(cudaMemcpyToSymbol(c_table, values, sizeof values), cudaSuccess);
  // The first four values go to byte offset 240, elements 60 to 63, which then hold 100 to 103 in
  // place of 160 to 163. If the offset were ignored, they would keep the old values.
  ASSERT_EQ(cudaMemcpyToSymbol(c_table, values, 4 * sizeof(int), 60 * sizeof(int)), cudaSuccess);
  int* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, sizeof values), cudaSuccess);
  // Takes elements 4 to 11 into a heap buffer, 32 bytes from offset 16, and so expects 104 to 111.
  // The result passes through device memory and needs the further copy to be read in back.
  ASSERT_EQ(cudaMemcpyFromSymbol(device, c_table, 8 * sizeof(int), 4 * sizeof(int), cudaMemcpyDeviceToDevice),
            cudaSuccess);
  int back[8] = {};
  ASSERT_EQ(cudaMemcpy(back, device, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], 104 + i);
  ASSERT_EQ(cudaMemcpyFromSymbol(back, c_table, 4 * sizeof(int), 60 * sizeof(int)), cudaSuccess);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], 100 + i) << "the second copy's offset";
  const Coefficients k{3, {7, 8, 9}};
  // Writes a single int into the middle of the struct, 8 at byte 8. The next check reads it from
  // the variable by name, with no copy back.
  ASSERT_EQ(cudaMemcpyToSymbol(c_coefficients, &k.bias[1], sizeof(int), offsetof(Coefficients, bias) + sizeof(int)),
            cudaSuccess);
  EXPECT_EQ(c_coefficients.bias[1], 8);

  // An ordinary local, which is no symbol even though its address is valid.
  int local = 0;
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  // The template form takes the variable itself, so &d_total names a temporary pointer and is
  // refused, while the C form takes an address and accepts only that of a variable's start, not of
  // d_hits[1] or a heap block. Bounds count from the offset: 256 bytes at offset 1 end at 257. An
  // offset beyond the end is refused even for a copy of no bytes.
  const Case cases[] = {
      {"one byte past the end", cudaMemcpyToSymbol(c_table, values, sizeof values, 1), cudaErrorInvalidValue},
      {"an offset past the end", cudaMemcpyFromSymbol(back, c_table, 0, sizeof c_table + 1), cudaErrorInvalidValue},
      {"to a symbol, device to host", cudaMemcpyToSymbol(c_table, values, 4, 0, cudaMemcpyDeviceToHost),
       cudaErrorInvalidMemcpyDirection},
      {"from a symbol, host to device", cudaMemcpyFromSymbol(back, c_table, 4, 0, cudaMemcpyHostToDevice),
       cudaErrorInvalidMemcpyDirection},
      {"device to device from host memory", cudaMemcpyToSymbol(c_table, values, 4, 0, cudaMemcpyDeviceToDevice),
       cudaErrorInvalidValue},
      {"a local variable", cudaMemcpyToSymbol(local, values, 4), cudaErrorInvalidSymbol},
      {"the address of a variable, as a temporary", cudaMemcpyToSymbol(&d_total, values, 4), cudaErrorInvalidSymbol},
      {"a constant of the program", cudaMemcpyToSymbol(k_read_only, values, 4), cudaErrorInvalidSymbol},
      {"read from a constant of the program", cudaMemcpyFromSymbol(back, k_read_only, 4), cudaSuccess},
      {"a heap block by the C form", cudaGetSymbolAddress(&address, static_cast<const void*>(device)),
       cudaErrorInvalidSymbol},
      {"inside a variable by the C form", cudaGetSymbolSize(&size, static_cast<const void*>(&d_hits[1])),
       cudaErrorInvalidSymbol},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  ClearErrors();
  EXPECT_EQ(cudaFree(device), cudaSuccess);
}

// Kernels read __constant__ memory written at run time, and write __device__
// memory that the host then reads, in lanes as on the scalar path.
TEST(Symbols, KernelsReadAndWriteThemOnEitherPath) {
  const int n = 1000;
  int *in = nullptr, *out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, n * sizeof(int)), cudaSuccess);
  std::vector<int> host(n);
  for (int i = 0; i < n; ++i) host[i] = i * 3 - 500;
  ASSERT_EQ(cudaMemcpy(in, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<int> reference(n);
  // Two rounds with different constants. A path that kept the values of the first round, or had
  // them built in, would match its reference in round 0 and fail in round 1.
  for (int round = 0; round < 2; ++round) {
    int table[64];
    // Values from -5 to 5, so products take both signs and some are zero; element 1 in round 0 is
    // 37 % 11 - 5 = -1.
    for (int i = 0; i < 64; ++i) table[i] = (i * 37 + round) % 11 - 5;
    const Coefficients k{round + 2, {round, -1, 4}};
    ASSERT_EQ(cudaMemcpyToSymbol(c_table, table, sizeof table), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(c_coefficients, &k, sizeof k), cudaSuccess);
    // The kernel's formula, computed by the host from its own copies of the constants. In round 0,
    // i = 1 gives -1 * -497 * 2 + -1 = 993. Both paths are compared with this and not merely with
    // each other.
    for (int i = 0; i < n; ++i) reference[i] = table[i % 64] * host[i] * k.scale + k.bias[i % 3];
    for (bool lanes : {false, true}) {
      // A setting of the one device, not of a launch: it stays in force for the launches that
      // follow until it is changed again.
      cudacpu::Device::get().use_lanes(lanes);
      int count = n;
      void* args[] = {&in, &out, &count};
      ASSERT_EQ(cudaLaunchKernel(apply_constants, dim3(4), dim3(256), args, 0, nullptr), cudaSuccess);
      std::vector<int> got(n);
      // The copy is also the wait for the kernel just launched on the default stream, so there is
      // no separate synchronize.
      ASSERT_EQ(cudaMemcpy(got.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
      EXPECT_EQ(got, reference) << (lanes ? "lanes" : "scalar") << ", round " << round;
      void* hit_args[] = {&in, &count};
      int hits_n = 256;
      // Replaces the count of 1000 by 256, the number of threads launched and of elements in
      // d_hits.
      hit_args[1] = &hits_n;
      ASSERT_EQ(cudaLaunchKernel(count_hits, dim3(1), dim3(256), hit_args, 0, nullptr), cudaSuccess);
      int hits[256];
      ASSERT_EQ(cudaMemcpyFromSymbol(hits, d_hits, sizeof hits), cudaSuccess);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(hits[i], host[i] + 1) << (lanes ? "lanes" : "scalar") << " " << i;
      int steps[16];
      // The steps differ between rounds and between paths: 100, 103, 106 in round 1 with lanes,
      // and 100, 105, 110 without. Results left over from the pass before would therefore not fit
      // the new table.
      for (int i = 0; i < 16; ++i) steps[i] = round * 100 + i * (lanes ? 3 : 5);
      ASSERT_EQ(cudaMemcpyToSymbol(c_unit_steps, steps, sizeof steps), cudaSuccess);
      void* step_args[] = {&out, &hits_n};
      ASSERT_EQ(cudaLaunchKernel(step_through_unit_table, dim3(1), dim3(256), step_args, 0, nullptr), cudaSuccess);
      // Overwrites the first 256 elements of got. The earlier results have been compared by now,
      // and the next pass writes out again from its start.
      ASSERT_EQ(cudaMemcpy(got.data(), out, 256 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
      int sums[256];
      ASSERT_EQ(cudaMemcpyFromSymbol(sums, d_unit_sums, sizeof sums), cudaSuccess);
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(got[i], steps[i % 16] * i) << (lanes ? "lanes" : "scalar") << ", the unit's own table, " << i;
        // The neighbour's step, wrapping at 16: sums[15] must be steps[0] and sums[17] steps[2].
        ASSERT_EQ(sums[i], steps[(i + 1) % 16]) << (lanes ? "lanes" : "scalar") << ", the unit's own variable, " << i;
      }
    }
  }
  // Where this build has lanes, the kernels took them: the comparison is
  // not the scalar path's against itself.
  for (const cudacpu::LaunchRecord& r : cudacpu::recent_launches()) {
    // Matched as a part of the recorded name, which may hold more than the bare function name.
    const bool ours = r.kernel.find("apply_constants") != std::string::npos ||
                      r.kernel.find("step_through_unit_table") != std::string::npos;
    // The scalar passes of the loop above are in the log too, marked by this path, and are left
    // out. In a build with a lane width of 0 there is nothing to check.
    if (CUDACPU_LANE_WIDTH > 0 && ours && r.path != "scalar (lanes off)") {
      // rfind with position 0 can match only at the start, so this tests for the prefix and
      // ignores the rest of the path's text.
      EXPECT_EQ(r.path.rfind("lanes ", 0), 0u) << r.kernel << ": " << r.path;
    }
  }
  // Leaves the lanes on for the tests that run after this one.
  cudacpu::Device::get().use_lanes(true);
  EXPECT_EQ(cudaFree(in), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// A launch from device code would wait for the queue it runs in.
TEST(OutOfScope, ALaunchFromAKernelIsRefusedAndSaysWhy) {
  // Managed, so the kernel can store the inner launch's result and the host can read it directly.
  // The -1 it starts with is replaced only if the kernel ran as far as that store.
  int* status = nullptr;
  ASSERT_EQ(cudaMallocManaged(&status, sizeof(int)), cudaSuccess);
  *status = -1;
  void* args[] = {&status};
  // Capturing starts before the launch and ends after the synchronize, because the explanation is
  // written while the kernel runs. Ending it sooner could miss the text.
  testing::internal::CaptureStderr();
  ASSERT_EQ(cudaLaunchKernel(launches_from_a_kernel, dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(*status, cudaErrorNotSupported);
  EXPECT_NE(said.find("dynamic parallelism"), std::string::npos) << said;
  ClearErrors();
  EXPECT_EQ(cudaFree(status), cudaSuccess);
}

// The driver API's calls that programs make through cuda.h, on the same
// device. The first test of the program to run, it sees the driver before
// any runtime call or cuInit.
TEST(Driver, TheCommonCallsAndTheirErrors) {
  // Read before any call is made, since the calls below bring the device into being. If something
  // else has already created it, the check for an uninitialized driver is passed over and the rest
  // of the test still holds.
  const bool first = !cudacpu::Device::created();
  CUdevice device = -1;
  if (first) EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_ERROR_NOT_INITIALIZED) << "before cuInit";
  // The flags must be 0. The refused call comes first, and the correct one after it must still
  // succeed.
  EXPECT_EQ(cuInit(1), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  int count = 0, version = 0;
  EXPECT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
  EXPECT_EQ(version, CUDA_VERSION);
  EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_SUCCESS);
  EXPECT_EQ(device, 0);
  cudaDeviceProp p;
  // The runtime's description serves as the reference for the name, processor count and memory
  // below, which holds the two APIs to the same device.
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  char name[256] = {}, short_name[8];
  // Filled with non-zero bytes, so the string ends inside the buffer only if the call writes the
  // terminator. Of the 8 bytes, 7 are left for the name.
  std::memset(short_name, 'x', sizeof short_name);
  EXPECT_EQ(cuDeviceGetName(name, sizeof name, device), CUDA_SUCCESS);
  EXPECT_STREQ(name, p.name);
  EXPECT_EQ(cuDeviceGetName(short_name, sizeof short_name, device), CUDA_SUCCESS);
  EXPECT_EQ(std::string(short_name), std::string(p.name).substr(0, 7)) << "cut to its length, with its NUL";
  int major = 0, processors = 0;
  EXPECT_EQ(cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device), CUDA_SUCCESS);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(cuDeviceGetAttribute(&processors, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, device), CUDA_SUCCESS);
  EXPECT_EQ(processors, p.multiProcessorCount);
  size_t bytes = 0;
  EXPECT_EQ(cuDeviceTotalMem(&bytes, device), CUDA_SUCCESS);
  EXPECT_EQ(bytes, p.totalGlobalMem);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  struct Case {
    const char* what;
    CUresult got, expected;
  };
  int value = 0;
  // Evaluated in order, with the device given as a literal 0 or 1 after the first entry, so these
  // cases do not depend on what a refused cuDeviceGet leaves in device.
  const Case cases[] = {
      {"device 1", cuDeviceGet(&device, 1), CUDA_ERROR_INVALID_DEVICE},
      {"name of device 1", cuDeviceGetName(name, sizeof name, 1), CUDA_ERROR_INVALID_DEVICE},
      {"name into no room", cuDeviceGetName(name, 0, 0), CUDA_ERROR_INVALID_VALUE},
      {"attribute of device 1", cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 1),
       CUDA_ERROR_INVALID_DEVICE},
      {"unknown attribute", cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(9999), 0),
       CUDA_ERROR_INVALID_VALUE},
      {"memory of device 1", cuDeviceTotalMem(&bytes, 1), CUDA_ERROR_INVALID_DEVICE},
      {"count into null", cuDeviceGetCount(nullptr), CUDA_ERROR_INVALID_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  const char* text = nullptr;
  EXPECT_EQ(cuGetErrorName(CUDA_ERROR_INVALID_DEVICE, &text), CUDA_SUCCESS);
  EXPECT_STREQ(text, "CUDA_ERROR_INVALID_DEVICE");
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_OUT_OF_MEMORY, &text), CUDA_SUCCESS);
  EXPECT_STREQ(text, "out of memory");
  // text still points to the previous message here, so the null expected next proves that the
  // failing call clears its output rather than leaving an old string in it.
  EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(12345), &text), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(text, nullptr);
}

// Reset frees what the program allocated, forgets what it registered and
// ends its streams and events; the device works on afterwards.
TEST(Reset, FreesEverythingAndTheDeviceGoesOn) {
  void* p = nullptr;
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  std::vector<char> own(64);
  // The memory belongs to the vector. A reset may forget the registration but must not free the
  // bytes, which the vector releases itself at the end of the test.
  ASSERT_EQ(cudaHostRegister(own.data(), own.size(), 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  // The variables still hold their old values, and these calls must recognise them as no longer
  // valid: the pointer and the registration each with its own error, the stream and the event both
  // as invalid handles.
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaHostUnregister(own.data()), cudaErrorHostMemoryNotRegistered);
  EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventDestroy(e), cudaErrorInvalidResourceHandle);
  ClearErrors();
  // A fresh allocation of the same size with no setup call in between shows that the device is
  // usable right after the reset.
  ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

}  // namespace
