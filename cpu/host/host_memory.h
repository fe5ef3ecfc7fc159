// How much memory this process can still take without being killed for it.
#pragma once

#include <cstddef>

namespace cudacpu {

// The smaller of the kernel's MemAvailable and the headroom under the
// process's cgroup v2 memory limit, in bytes.
size_t available_memory();

}  // namespace cudacpu
