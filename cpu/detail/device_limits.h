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

}  // namespace cudacpu
