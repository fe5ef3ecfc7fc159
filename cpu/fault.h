// Out-of-bounds accesses by kernels: a kernel that touches a guard page (or
// any unmapped address) is reported the way a device memory checker would,
// in one line naming the kernel, the thread, the address and the allocation
// it missed, and the process exits with status 1. Faults outside kernels
// keep their usual outcome.
#pragma once

namespace cudacpu {

// Installs the SIGSEGV handler once per process.
void install_fault_handler();

}  // namespace cudacpu
