/*
 * Estimates the memory still available as the smaller of a system-wide figure and the cgroup's
 * headroom. A source that gives no figure reports the largest 64-bit value, so it drops out of the
 * minimum.
 */
#include "host_memory.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace cudacpu {

namespace {

std::uint64_t meminfo_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib;
  std::string unit;
  while (in >> key >> kib) {
    // Drops the rest of the line, the unit, so that the next read starts at a key.
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  struct sysinfo info;
  if (sysinfo(&info) == 0) return std::uint64_t{info.freeram} * info.mem_unit;
  return std::numeric_limits<std::uint64_t>::max();
}

// Headroom left under a cgroup v2 memory limit, or "unlimited".
std::uint64_t cgroup_available() {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  std::ifstream self("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(self, line)) {
    // The cgroup v2 entry has the form "0::/user.slice"; cutting three characters leaves
    // "/user.slice", which is appended to the mount point.
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty()) return kUnlimited;
  const std::string dir = "/sys/fs/cgroup" + path;
  std::ifstream max_in(dir + "/memory.max"), current_in(dir + "/memory.current");
  std::string max_text;
  std::uint64_t current = 0;
  if (!(max_in >> max_text) || max_text == "max" || !(current_in >> current)) return kUnlimited;
  const std::uint64_t limit = std::stoull(max_text);
  // Usage can be at or above the limit, and the unsigned difference would then wrap to a huge
  // headroom instead of 0.
  return limit > current ? limit - current : 0;
}

}  // namespace

size_t available_memory() {
  const std::uint64_t bytes = std::min(meminfo_available(), cgroup_available());
  return static_cast<size_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<size_t>::max()));
}

}  // namespace cudacpu
