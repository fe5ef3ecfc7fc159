#include "host_memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cudacpu {

namespace {

// v1 reports "no limit" as a page-rounded LONG_MAX; anything this large is
// no limit in practice.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t{1} << 60;

bool read_number(const std::string& path, std::uint64_t* value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    *value = std::stoull(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A "key value" line of memory.stat, 0 when absent.
std::uint64_t stat_value(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string k;
  std::uint64_t v;
  while (in >> k >> v) {
    if (k == key) return v;
  }
  return 0;
}

struct CgroupMount {
  bool v2;
  std::string root;   // the cgroup path that the mount shows at its top
  std::string point;  // where it is mounted
};

// Memory cgroup mounts, from mountinfo: "ID PARENT DEV ROOT POINT OPTS
// [OPTIONAL...] - TYPE SOURCE SUPEROPTS".
std::vector<CgroupMount> memory_mounts(const std::string& root) {
  std::vector<CgroupMount> mounts;
  std::ifstream in(root + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, mount_root, point, word;
    if (!(fields >> id >> parent >> dev >> mount_root >> point)) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    if (!(fields >> type >> source >> options)) continue;
    const bool v1_memory = type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
    if (type == "cgroup2" || v1_memory) mounts.push_back({type == "cgroup2", mount_root, root + point});
  }
  return mounts;
}

// The process's cgroup path in the v1 memory hierarchy or in v2.
std::string cgroup_path(const std::string& root, bool v2) {
  std::ifstream in(root + "/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match = v2 ? line.compare(0, first, "0") == 0 && controllers.empty()
                          : ("," + controllers + ",").find(",memory,") != std::string::npos;
    if (match) return line.substr(second + 1);
  }
  return "";
}

// The tightest headroom from the process's cgroup up to the top of the
// mount, where each level's limit applies to all below it.
void walk_up(const CgroupMount& m, const std::string& path, MemoryHeadroom* h) {
  std::string relative;
  if (m.root == "/") {
    relative = path;
  } else if (path.compare(0, m.root.size(), m.root) == 0) {
    relative = path.substr(m.root.size());
  }  // otherwise the mount shows another part of the tree: its top is ours
  std::string dir = m.point + (relative == "/" ? "" : relative);
  const char* limit_file = m.v2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_file = m.v2 ? "/memory.current" : "/memory.usage_in_bytes";
  const char* inactive_key = m.v2 ? "inactive_file" : "total_inactive_file";
  for (;;) {
    std::uint64_t limit = 0, usage = 0;
    if (read_number(dir + limit_file, &limit) && limit < kNoLimitAbove && read_number(dir + usage_file, &usage)) {
      const std::uint64_t reclaimable = std::min(usage, stat_value(dir + "/memory.stat", inactive_key));
      const std::uint64_t used = usage - reclaimable;
      const std::uint64_t headroom = limit > used ? limit - used : 0;
      if (headroom < h->cgroup) {
        h->cgroup = headroom;
        h->cgroup_limit = limit;
      }
    }
    if (dir.size() <= m.point.size()) break;
    dir.erase(dir.rfind('/'));
  }
}

}  // namespace

MemoryHeadroom read_headroom(const std::string& root) {
  MemoryHeadroom h;
  std::ifstream meminfo(root + "/proc/meminfo");
  std::string key, unit;
  std::uint64_t kib;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") h.machine = kib * 1024;
    if (key == "MemTotal:") h.total = kib * 1024;
  }
  for (const CgroupMount& m : memory_mounts(root)) {
    const std::string path = cgroup_path(root, m.v2);
    if (!path.empty()) walk_up(m, path, &h);
  }
  return h;
}

// Measured with the check off: under cgroup v1 limits of 32 and 128 MiB the
// benchmark survived buffers up to 0.5 and 0.7 MiB short of the limit (its
// page tables, stacks and program); on a 24 GB machine it survived buffers
// of 100% of MemAvailable and was killed at 102%. The margins leave several
// times that: 4 MiB and 1% of a cgroup limit (page tables of unhuge pages
// take 0.2%), and for the machine, whose other processes may grow while a
// run goes on, 64 MiB and 3% of its memory.
std::uint64_t machine_margin(std::uint64_t total) {
  return total == kUnlimited ? 0 : total / 100 * 3 + (std::uint64_t{64} << 20);
}

std::uint64_t cgroup_margin(std::uint64_t limit) {
  return limit == kUnlimited ? 0 : limit / 100 + (std::uint64_t{4} << 20);
}

MemoryBudget budget(const MemoryHeadroom& h) {
  auto less = [](std::uint64_t v, std::uint64_t margin) { return v == kUnlimited ? v : v - std::min(v, margin); };
  MemoryBudget machine{less(h.machine, machine_margin(h.total)), false, h.machine, h.total, machine_margin(h.total)};
  MemoryBudget cgroup{less(h.cgroup, cgroup_margin(h.cgroup_limit)), true, h.cgroup, h.cgroup_limit,
                      cgroup_margin(h.cgroup_limit)};
  return cgroup.usable < machine.usable ? cgroup : machine;
}

}  // namespace cudacpu
