// Out-of-bounds accesses by kernels: a kernel that touches a guard page (or
// any unmapped address) is reported the way a device memory checker would,
// in one line naming the kernel, the thread, the address and the allocation
// it missed, and the process exits with status 1. So is a kernel thread
// that overflows its worker's stack: the handler runs on a stack of its own.
// Faults outside kernels keep their usual outcome.
#pragma once

#include "private.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "cudacpu/lane_group.h"

namespace cudacpu {

// The live buffers as the fault handler sees them: a fixed table read
// without locks or allocation, as a signal handler must. Buffers beyond its
// capacity still work; a fault past one of them is reported without it.
class GuardRegistry {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // guard_begin and guard_end bound the buffer's guard pages, or are its
  // start and end without them.
  void add(const char* data, std::size_t size, const char* guard_begin, const char* guard_end);
  void remove(const char* data);

  // Writes "is N bytes past the end of a S-byte allocation at P" or the like
  // into out (size bytes, NUL-terminated).
  void describe(const void* address, char* out, std::size_t size) const;

 private:
  struct Slot {
    std::atomic<const char*> data{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<const char*> guard_begin{nullptr};
    std::atomic<const char*> guard_end{nullptr};
  };
  std::array<Slot, kCapacity> slots_;
};

// Where a thread's stack lies, so that the handler can tell an overflow
// into its guard from other faults.
struct ThreadStack {
  const char* guard = nullptr;  // the start of the guard below it
  const char* low = nullptr;
  std::size_t size = 0;
};

// Asked from another thread than the one it describes: the answer costs an
// allocation, and a thread's first allocation reserves a malloc arena of its
// own (64 MiB or more of address space) that workers otherwise never need.
ThreadStack stack_of(pthread_t thread);

// An alternate signal stack for the calling thread while this lives, so that
// a fault that overflowed the thread's stack can still be reported. Each
// worker holds one, given its own stack for the report.
class FaultStack {
 public:
  explicit FaultStack(const ThreadStack& own);
  ~FaultStack();
  FaultStack(const FaultStack&) = delete;
  FaultStack& operator=(const FaultStack&) = delete;

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  stack_t previous_{};  // a sanitizer's own, put back on the way out
};

// Installs the SIGSEGV handler once per process, with what it reports from:
// the live buffers and the name of the kernel running now, both of which
// must outlive the process's kernels.
void install_fault_handler(const GuardRegistry* guards, const std::atomic<const char*>* running_kernel);

// What a block that cooperates runs on (cpu/blocks/), for the calling
// worker's reports. The stack of the fiber running now (null guard: the
// worker's own), so that its overflow is told from other faults.
void set_fiber_stack(const char* guard, const char* low, std::size_t size);
// The lane group running now in a fiber (null: a thread alone): a fault is
// reported as its threads', since no escape runs them again alone.
void set_running_group(const cudacpu_lane_group* group, unsigned width);
// The running block's shared memory, [begin, begin + bytes), within an
// arena from guard_begin to guard_end whose first and last pages are guards.
void set_shared_memory(const char* begin, std::size_t bytes, const char* guard_begin, const char* guard_end);

// A kernel's misuse found outside the handler (a meeting that cannot
// complete): writes the one line, once per process, and exits with status 1.
[[noreturn]] void report_and_exit(const char* line);

// A lane group's way out of a fault. While a worker has one armed, a fault
// in a kernel on it jumps back to `jump` with what faulted, instead of being
// reported: the launcher then runs the group's threads one by one, so that
// the report names the thread whose access it was, not the group's first.
struct LaneEscape {
  sigjmp_buf jump;
  cudacpu_lane_group group;  // the group running; its variant reads it from here
  unsigned width = 0;
  const void* address = nullptr;  // set by the handler
  const char* access = "";
};

// Arms escape on the calling worker; null disarms. The handler disarms it
// before it jumps.
void arm_lane_escape(LaneEscape* escape);

// After the jump: SIGSEGV is still blocked, as it is in its own handler, so
// unblock it before running the group's threads.
void resume_after_lane_fault();

// The group's threads ran alone without a fault: the fault was the
// variant's own. Reports it, as the handler does a thread's, and exits 1.
[[noreturn]] void report_lane_fault(const LaneEscape& escape);

}  // namespace cudacpu
