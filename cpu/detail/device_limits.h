// The limits of the emulated device, those of compute capability 7.5: what
// a launch is checked against, and what the device's properties say.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>

namespace cudacpu {

// The runtime API this backend follows, CUDA 13.0, as the runtime encodes
// it (1000 * major + 10 * minor).
constexpr int kApiVersion = 13000;

constexpr int kComputeMajor = 7;
constexpr int kComputeMinor = 5;
constexpr int kWarpSize = 32;
constexpr std::uint64_t kMaxThreadsPerBlock = 1024;
constexpr std::uint64_t kMaxBlockXY = 1024;
constexpr std::uint64_t kMaxBlockZ = 64;
constexpr std::uint64_t kMaxGridYZ = 65535;
constexpr std::uint64_t kMaxGridX = 2147483647;
constexpr size_t kMaxSharedPerBlock = 48 * 1024;
constexpr size_t kMaxSharedPerBlockOptin = 64 * 1024;
constexpr size_t kSharedPerMultiprocessor = 64 * 1024;
constexpr size_t kConstantMemory = 64 * 1024;
constexpr int kRegisters = 64 * 1024;  // per block and per multiprocessor
constexpr int kMaxThreadsPerMultiprocessor = 1024;
constexpr int kMaxBlocksPerMultiprocessor = 16;
// cudaMallocPitch's rows start this far apart at least; the widest pitch a
// 2-D copy takes.
constexpr size_t kPitchAlignment = 512;
constexpr size_t kMaxPitch = 2147483647;
// The stack of a fiber, on which each thread (or lane group) of a block
// that cooperates runs: room for what a kernel's thread keeps on it, and
// for a lane variant's copies of its private memory (1 MiB at most, W times
// one thread's), with its frames.
constexpr size_t kFiberStackBytes = size_t{2} << 20;
// What the limits a program may set start at, the device's defaults.
constexpr size_t kPrintfFifoBytes = size_t{1} << 20;
constexpr size_t kMallocHeapBytes = size_t{8} << 20;
// The CPU's cache line, which an L2 fetch-granularity hint at most is.
constexpr size_t kL2FetchGranularity = 64;
constexpr size_t kMaxL2FetchGranularity = 128;

}  // namespace cudacpu
