// How much memory this process can still make resident without being killed
// for it.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cudacpu {

constexpr std::uint64_t kUnlimited = UINT64_MAX;

// What the machine and the process's memory cgroups leave, before any
// margin. Paths are read below root ("" for this machine; tests give a tree
// of their own).
struct MemoryHeadroom {
  std::uint64_t machine = kUnlimited;  // /proc/meminfo's MemAvailable
  std::uint64_t total = kUnlimited;    // MemTotal
  // The tightest limit above the process, over cgroup v1 and v2 alike:
  // limit - usage + inactive file pages (which reclaim frees first), and
  // that limit.
  std::uint64_t cgroup = kUnlimited;
  std::uint64_t cgroup_limit = kUnlimited;
};
MemoryHeadroom read_headroom(const std::string& root = "");

// The margin kept back from each: the rest of the machine needs memory too,
// and a process near its cgroup limit needs some for page tables and itself.
std::uint64_t machine_margin(std::uint64_t total);
std::uint64_t cgroup_margin(std::uint64_t limit);

// What an allocation may still take: the tighter of the two headrooms less
// its margin, and which one that was, for the message of a refusal.
struct MemoryBudget {
  std::uint64_t usable = kUnlimited;
  bool by_cgroup = false;
  std::uint64_t headroom = kUnlimited;  // before the margin
  std::uint64_t of = kUnlimited;        // the cgroup's limit, or the machine's memory
  std::uint64_t margin = 0;
};
MemoryBudget budget(const MemoryHeadroom& h);

}  // namespace cudacpu
