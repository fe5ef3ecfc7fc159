// The emulated device as cudaGetDeviceProperties and cudaDeviceGetAttribute
// describe it: the CPU by its own name, its workers as the multiprocessors,
// the launch limits of device_limits.h and the memory the device would
// allow.
#pragma once

#include "private.h"

#include <cstdint>
#include <string>

#include "cudacpu/device_prop.h"

namespace cudacpu {

struct DeviceFacts {
  std::string cpu;                // the processor's model name
  unsigned workers = 1;           // multiProcessorCount
  std::uint64_t memory = 0;       // totalGlobalMem
  std::uint64_t cache_bytes = 0;  // the last level shared by all cores: l2CacheSize
  int clock_khz = 0;              // cudaDevAttrClockRate
};

// The machine's processor, cache and clock, read below root ("" for this
// machine; tests give a tree of their own).
DeviceFacts read_machine(const std::string& root = "");

void describe(const DeviceFacts& facts, cudaDeviceProp* out);

// The attribute's value from the description, or false for one it does
// not know.
bool attribute(const cudaDeviceProp& p, int clock_khz, cudaDeviceAttr attr, int* value);

}  // namespace cudacpu
