/*
 * Turns a SIGSEGV raised inside a kernel into one line on stderr and exit status 1. Workers keep
 * their stack, fiber, lane group and shared memory bounds in thread-local variables, and the
 * handler compares the faulting address with those before it searches the process-wide buffer
 * table. A fault outside kernels goes to the previous handler, and one with an escape armed jumps
 * back to the launcher. install_fault_handler has to run before any report that uses the table or
 * the kernel name, since both are reached through pointers it sets. One atomic flag, shared by
 * every reporting path, keeps the output to a single line.
 */
#include "fault.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cudacpu/thread_state.h"

namespace cudacpu {

namespace {

// Signal dispositions are process-wide, so what the handler reads is too:
// the handler that was there before ours, for faults outside kernels, and
// what the device gave it when it was installed.
struct sigaction previous_handler;
const GuardRegistry* fault_guards = nullptr;
const std::atomic<const char*>* fault_kernel = nullptr;

// The calling worker's own stack and the guard below it, where a kernel
// that recursed too deep or held too large an array faults.
thread_local const char* stack_guard = nullptr;
thread_local const char* stack_low = nullptr;
thread_local std::size_t stack_size = 0;

// A cooperating block's fiber stack, its lane group and its shared memory,
// while the calling worker runs one.
thread_local const char* fiber_guard = nullptr;
thread_local const char* fiber_low = nullptr;
thread_local std::size_t fiber_size = 0;
thread_local const cudacpu_lane_group* running_group = nullptr;
thread_local unsigned running_width = 0;
thread_local const char* shared_begin = nullptr;
thread_local std::size_t shared_bytes = 0;
thread_local const char* shared_guard_begin = nullptr;
thread_local const char* shared_guard_end = nullptr;

// The calling worker's escape from the lane group it is running, if any.
thread_local LaneEscape* armed_escape = nullptr;

// Set by the first thread to report: two kernel threads faulting at once
// still make one line.
std::atomic<bool> reporting{false};

// Text built without allocating or locking: the handler runs on a thread
// stopped at an arbitrary instruction.
class Line {
 public:
  Line(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
  // Stops one byte short of size_ so the terminator fits: a 160-byte buffer holds at most 159
  // characters, and longer text is cut without notice.
  Line& operator<<(const char* s) {
    while (*s != '\0' && used_ + 1 < size_) out_[used_++] = *s++;
    out_[used_] = '\0';
    return *this;
  }
  // Digits come out lowest first and are then reversed: 305 yields 5, 0, 3. The do loop runs at
  // least once, so zero prints as "0", and 24 bytes hold the 20 digits of the largest value plus
  // the terminator.
  Line& operator<<(std::uint64_t v) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
    char s[24];
    for (int i = 0; i < n; ++i) s[i] = digits[n - 1 - i];
    s[n] = '\0';
    return *this << s;
  }
  // A char pointer would select the text overload and print what it points at, so callers cast
  // addresses to const void* first.
  Line& operator<<(const void* p) {
    char s[24] = "0x";
    auto v = reinterpret_cast<std::uintptr_t>(p);
    int n = 0;
    char digits[20];
    do digits[n++] = "0123456789abcdef"[v % 16]; while ((v /= 16) != 0);
    for (int i = 0; i < n; ++i) s[2 + i] = digits[n - 1 - i];
    s[2 + n] = '\0';
    return *this << s;
  }
  Line& operator<<(const uint3& v) {
    return *this << "(" << std::uint64_t{v.x} << "," << std::uint64_t{v.y} << "," << std::uint64_t{v.z} << ")";
  }
  std::size_t size() const { return used_; }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// A lane group's `count` threads: "(x..x+count-1,y,z)" within one row, the
// first and the last where they span rows.
Line& put_threads(Line& line, const cudacpu_lane_group& g, unsigned count) {
  if (g.thread_x + count <= g.block_dim_x) {
    return line << "threads (" << std::uint64_t{g.thread_x} << ".." << std::uint64_t{g.thread_x + count - 1} << ","
                << std::uint64_t{g.thread_y} << "," << std::uint64_t{g.thread_z} << ")";
  }
  // Flattens the first thread's index, adds count - 1 and splits the result again. In a block 4
  // wide and 2 high, 4 threads from (2,0,0) end at index 5, which is (1,1,0).
  const std::uint64_t last = g.thread_x + std::uint64_t{g.block_dim_x} * (g.thread_y + std::uint64_t{g.block_dim_y} *
                                                                                           g.thread_z) +
                             count - 1;
  const uint3 to{static_cast<unsigned>(last % g.block_dim_x), static_cast<unsigned>(last / g.block_dim_x % g.block_dim_y),
                 static_cast<unsigned>(last / g.block_dim_x / g.block_dim_y)};
  return line << "threads " << uint3{g.thread_x, g.thread_y, g.thread_z} << " to " << to;
}

const char* access_kind(void* context) {
#if defined(__x86_64__)
  // Bit 1 of the page-fault error code is set for a write.
  const auto* uc = static_cast<const ucontext_t*>(context);
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? "write" : "read";
#else
  (void)context;
  return "access";
#endif
}

// Runs on the faulting thread, so the thread-local variables it reads are that worker's own. The
// order of the tests matters: faults outside kernels leave first, then armed escapes, and only
// what remains claims the report.
void on_fault(int signal, siginfo_t* info, void* context) {
  if (!this_thread.in_kernel) {
    // Not a kernel's: hand it on, or let the default action happen when
    // the faulting instruction runs again.
    if (previous_handler.sa_flags & SA_SIGINFO) {
      previous_handler.sa_sigaction(signal, info, context);
      return;
    }
    if (previous_handler.sa_handler != SIG_DFL && previous_handler.sa_handler != SIG_IGN) {
      previous_handler.sa_handler(signal);
      return;
    }
    ::signal(signal, SIG_DFL);
    return;
  }
  if (LaneEscape* escape = armed_escape) {
    // Cleared before the jump, so a second fault on this worker is reported unless an escape has
    // been armed again.
    armed_escape = nullptr;
    escape->address = info->si_addr;
    escape->access = access_kind(context);
    siglongjmp(escape->jump, 1);
  }
  // Only the first caller gets false back. The others must not return, because that would run the
  // faulting instruction again.
  if (reporting.exchange(true)) {
    for (;;) pause();  // until the first reporter's _exit ends the process
  }
  const char* address = static_cast<const char*>(info->si_addr);
  const bool on_fiber = fiber_guard != nullptr;
  const char* guard = on_fiber ? fiber_guard : stack_guard;
  const char* low = on_fiber ? fiber_low : stack_low;
  // The guard range is half open: with guard 0x1000 and low 0x2000, 0x1ff8 is an overflow and
  // 0x2000 is not. A null guard, or one of zero size, never matches.
  const bool overflow = guard != nullptr && address >= guard && address < low;
  const bool shared = !overflow && shared_guard_begin != nullptr && address >= shared_guard_begin &&
                      address < shared_guard_end;
  char where[160];
  if (overflow) {
    Line(where, sizeof where) << "is beyond the worker's " << std::uint64_t{on_fiber ? fiber_size : stack_size}
                              << "-byte stack";
  } else if (shared && address >= shared_begin) {
    // With 256 bytes of shared memory at 0x1000, a fault at 0x1110 is reported as 16 bytes past
    // the end.
    Line(where, sizeof where) << "is " << std::uint64_t(address - (shared_begin + shared_bytes))
                              << " bytes past the end of the block's " << std::uint64_t{shared_bytes}
                              << "-byte shared memory";
  } else if (shared) {
    Line(where, sizeof where) << "is " << std::uint64_t(shared_begin - address)
                              << " bytes before the start of the block's " << std::uint64_t{shared_bytes}
                              << "-byte shared memory";
  } else {
    fault_guards->describe(address, where, sizeof where);
  }
  char text[1024];
  Line line(text, sizeof text);
  if (overflow) {
    line << "cudacpu: stack overflow by kernel ";
  } else {
    line << "cudacpu: invalid " << access_kind(context) << (shared ? " of shared memory" : " of global memory")
         << " by kernel ";
  }
  line << fault_kernel->load(std::memory_order_acquire);
  if (const cudacpu_lane_group* g = running_group) {
    // A zero active count falls back to the width given to set_running_group.
    const unsigned count = g->active != 0 ? g->active : running_width;
    put_threads(line << ", ", *g, count) << " of block " << uint3{g->block_x, g->block_y, g->block_z};
  } else {
    line << ", thread " << threadIdx << " of block " << blockIdx;
  }
  line << ": address " << static_cast<const void*>(address) << " " << where << "\n";
  // write and _exit may be called from a signal handler. stdio could wait on a lock the stopped
  // thread holds, and exit would run atexit handlers.
  const ssize_t ignored = write(STDERR_FILENO, text, line.size());
  (void)ignored;
  _exit(1);
}

}  // namespace

// Takes the first slot whose data is null. Finding the slot and filling it are separate steps, so
// callers must keep two adds from running at once.
void GuardRegistry::add(const char* data, std::size_t size, const char* guard_begin, const char* guard_end) {
  for (Slot& s : slots_) {
    if (s.data.load(std::memory_order_relaxed) != nullptr) continue;
    s.size.store(size, std::memory_order_relaxed);
    s.guard_begin.store(guard_begin, std::memory_order_relaxed);
    s.guard_end.store(guard_end, std::memory_order_relaxed);
    // Stored last, with release: a reader whose acquire load sees this pointer also sees the size
    // and guard bounds written above.
    s.data.store(data, std::memory_order_release);
    return;
  }
}

// Nulling data is enough to free the slot, since readers skip it and add overwrites the other
// fields. A pointer that isn't in the table changes nothing.
void GuardRegistry::remove(const char* data) {
  for (Slot& s : slots_) {
    if (s.data.load(std::memory_order_relaxed) == data) s.data.store(nullptr, std::memory_order_release);
  }
}

void GuardRegistry::describe(const void* address, char* out, std::size_t size) const {
  const char* p = static_cast<const char*>(address);
  Line line(out, size);
  for (const Slot& s : slots_) {
    const char* data = s.data.load(std::memory_order_acquire);
    if (data == nullptr) continue;
    const std::size_t bytes = s.size.load(std::memory_order_relaxed);
    const char* end = data + bytes;
    // Bytes between the end and the guard count as past the end too. For 100 bytes at 0x1000,
    // address 0x106c is 8 past the end. A buffer without guards makes this range empty.
    if (p >= end && p < s.guard_end.load(std::memory_order_relaxed)) {
      line << "is " << std::uint64_t(p - end) << " bytes past the end of a " << std::uint64_t{bytes}
           << "-byte allocation at " << static_cast<const void*>(data);
      return;
    }
    if (p >= s.guard_begin.load(std::memory_order_relaxed) && p < data) {
      line << "is " << std::uint64_t(data - p) << " bytes before the start of a " << std::uint64_t{bytes}
           << "-byte allocation at " << static_cast<const void*>(data);
      return;
    }
    if (p >= data && p < end) {
      line << "is inside a " << std::uint64_t{bytes} << "-byte allocation at " << static_cast<const void*>(data);
      return;
    }
  }
  line << "is outside every allocation";
}

// On failure the result keeps its null pointers, which turns off the handler's overflow test for
// that stack.
ThreadStack stack_of(pthread_t thread) {
  ThreadStack stack;
  pthread_attr_t attributes;
  if (pthread_getattr_np(thread, &attributes) != 0) return stack;
  void* low = nullptr;
  std::size_t size = 0, guard = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0 && pthread_attr_getguardsize(&attributes, &guard) == 0) {
    stack.low = static_cast<const char*>(low);
    stack.size = size;
    stack.guard = stack.low - guard;
  }
  pthread_attr_destroy(&attributes);
  return stack;
}

// Must be constructed on the worker it serves: both the thread-local bounds and sigaltstack apply
// to the calling thread.
FaultStack::FaultStack(const ThreadStack& own) {
  stack_guard = own.guard;
  stack_low = own.low;
  stack_size = own.size;
  // Room for the handler's frame and the kernel's saved registers, with a
  // guard page below it.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // If SIGSTKSZ is 8192, four times that is 32 KiB, so the 64 KiB minimum wins.
  const std::size_t usable = std::max<std::size_t>(64 * 1024, 4 * static_cast<std::size_t>(SIGSTKSZ));
  void* mapping = mmap(nullptr, page + usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;  // without it, an overflow ends as it would have
  mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = usable;
  if (sigaltstack(&stack, &previous_) != 0) {
    munmap(mapping, page + usable);
    return;
  }
  // Recorded only once the stack is in use, so a null mapping_ tells the destructor there is
  // nothing to undo.
  mapping_ = mapping;
  mapping_size_ = page + usable;
}

FaultStack::~FaultStack() {
  if (mapping_ == nullptr) return;
  // Has to come before munmap, or a signal in between would be delivered onto unmapped memory.
  sigaltstack(&previous_, nullptr);
  munmap(mapping_, mapping_size_);
  stack_guard = stack_low = nullptr;
}

void set_fiber_stack(const char* guard, const char* low, std::size_t size) {
  fiber_guard = guard;
  fiber_low = low;
  fiber_size = size;
}

// Keeps the pointer, and the handler reads the group's fields at fault time, so the group must
// stay alive until another call replaces it.
void set_running_group(const cudacpu_lane_group* group, unsigned width) {
  running_group = group;
  running_width = width;
}

void set_shared_memory(const char* begin, std::size_t bytes, const char* guard_begin, const char* guard_end) {
  shared_begin = begin;
  shared_bytes = bytes;
  shared_guard_begin = guard_begin;
  shared_guard_end = guard_end;
}

// Writes the text as given, so the caller supplies the newline.
void report_and_exit(const char* text) {
  if (reporting.exchange(true)) {
    for (;;) pause();  // until the first reporter's _exit ends the process
  }
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  const ssize_t ignored = write(STDERR_FILENO, text, size);
  (void)ignored;
  _exit(1);
}

void arm_lane_escape(LaneEscape* escape) { armed_escape = escape; }

// A SIGSEGV raised by an access while the signal is blocked kills the process without reaching the
// handler, and the threads run alone would then go unreported.
void resume_after_lane_fault() {
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
}

// Relies on the address and access that on_fault stored in the escape before jumping.
void report_lane_fault(const LaneEscape& escape) {
  if (reporting.exchange(true)) {
    for (;;) pause();
  }
  const cudacpu_lane_group& g = escape.group;
  char where[160];
  fault_guards->describe(escape.address, where, sizeof where);
  char text[1024];
  Line line(text, sizeof text);
  line << "cudacpu: invalid " << escape.access << " of global memory by the lane variant of kernel "
       << fault_kernel->load(std::memory_order_acquire) << ", ";
  put_threads(line, g, escape.width) << " of block " << uint3{g.block_x, g.block_y, g.block_z} << ": address "
       << escape.address << " " << where << "; those threads run alone without a fault\n";
  const ssize_t ignored = write(STDERR_FILENO, text, line.size());
  (void)ignored;
  _exit(1);
}

void install_fault_handler(const GuardRegistry* guards, const std::atomic<const char*>* running_kernel) {
  static std::once_flag once;
  // Later calls do nothing, and their arguments are ignored.
  std::call_once(once, [&] {
    // Both pointers are set before sigaction, because the handler dereferences them without a null
    // check.
    fault_guards = guards;
    fault_kernel = running_kernel;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    // SA_ONSTACK moves the handler to the stack FaultStack registered. After an overflow there is
    // no room left on the thread's own.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_handler);
  });
}

}  // namespace cudacpu
