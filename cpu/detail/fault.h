// Out-of-bounds accesses by kernels: a kernel that touches a guard page (or
// any unmapped address) is reported the way a device memory checker would,
// in one line naming the kernel, the thread, the address and the allocation
// it missed, and the process exits with status 1. Faults outside kernels
// keep their usual outcome.
#pragma once

#include "private.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace cudacpu {

// The live buffers as the fault handler sees them: a fixed table read
// without locks or allocation, as a signal handler must. Buffers beyond its
// capacity still work; a fault past one of them is reported without it.
class GuardRegistry {
 public:
  static constexpr std::size_t kCapacity = 4096;

  void add(const char* data, std::size_t size, const char* guard_end);
  void remove(const char* data);

  // Writes "is N bytes past the end of a S-byte allocation at P" or the like
  // into out (size bytes, NUL-terminated).
  void describe(const void* address, char* out, std::size_t size) const;

 private:
  struct Slot {
    std::atomic<const char*> data{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<const char*> guard_end{nullptr};  // end of the guard page, or of the buffer without one
  };
  std::array<Slot, kCapacity> slots_;
};

// Installs the SIGSEGV handler once per process, with what it reports from:
// the live buffers and the name of the kernel running now, both of which
// must outlive the process's kernels.
void install_fault_handler(const GuardRegistry* guards, const std::atomic<const char*>* running_kernel);

}  // namespace cudacpu
