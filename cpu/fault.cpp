#include "fault.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "device.h"
#include "symbols.h"

namespace cudacpu {

namespace {

// The handler that was there before ours, for faults outside kernels. Signal
// dispositions are process-wide, so this is too.
struct sigaction previous_handler;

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
  // The process ends here, so what the handler calls need not be
  // async-signal-safe; the faulting thread holds none of the locks involved.
  Device& device = Device::get();
  const ThreadState& t = this_thread;
  const std::string kernel = function_name(device.running_kernel());
  const std::string where = device.describe_address(info->si_addr);
  char line[1024];
  const int n = std::snprintf(line, sizeof line,
                              "cudacpu: invalid %s of global memory by kernel %s, thread (%u,%u,%u) of block "
                              "(%u,%u,%u): address %p %s\n",
                              access_kind(context), kernel.c_str(), t.thread_idx.x, t.thread_idx.y, t.thread_idx.z,
                              t.block_idx.x, t.block_idx.y, t.block_idx.z, info->si_addr, where.c_str());
  if (n > 0) {
    const ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    (void)ignored;
  }
  // What the program printed before the fault is kept.
  std::fflush(stdout);
  _exit(1);
}

}  // namespace

void install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_handler);
  });
}

}  // namespace cudacpu
