#include "fault.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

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

// Text built without allocating or locking: the handler runs on a thread
// stopped at an arbitrary instruction.
class Line {
 public:
  Line(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
  Line& operator<<(const char* s) {
    while (*s != '\0' && used_ + 1 < size_) out_[used_++] = *s++;
    out_[used_] = '\0';
    return *this;
  }
  Line& operator<<(std::uint64_t v) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
    char s[24];
    for (int i = 0; i < n; ++i) s[i] = digits[n - 1 - i];
    s[n] = '\0';
    return *this << s;
  }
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
  char where[160];
  fault_guards->describe(info->si_addr, where, sizeof where);
  char text[1024];
  Line line(text, sizeof text);
  line << "cudacpu: invalid " << access_kind(context) << " of global memory by kernel "
       << fault_kernel->load(std::memory_order_acquire)
       << ", thread " << this_thread.thread_idx << " of block " << this_thread.block_idx << ": address "
       << static_cast<const void*>(info->si_addr) << " " << where << "\n";
  const ssize_t ignored = write(STDERR_FILENO, text, line.size());
  (void)ignored;
  _exit(1);
}

}  // namespace

void GuardRegistry::add(const char* data, std::size_t size, const char* guard_end) {
  for (Slot& s : slots_) {
    if (s.data.load(std::memory_order_relaxed) != nullptr) continue;
    s.size.store(size, std::memory_order_relaxed);
    s.guard_end.store(guard_end, std::memory_order_relaxed);
    s.data.store(data, std::memory_order_release);
    return;
  }
}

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
    if (p >= end && p < s.guard_end.load(std::memory_order_relaxed)) {
      line << "is " << std::uint64_t(p - end) << " bytes past the end of a " << std::uint64_t{bytes}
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

void install_fault_handler(const GuardRegistry* guards, const std::atomic<const char*>* running_kernel) {
  static std::once_flag once;
  std::call_once(once, [&] {
    fault_guards = guards;
    fault_kernel = running_kernel;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_handler);
  });
}

}  // namespace cudacpu
