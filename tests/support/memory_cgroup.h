// A memory cgroup of the test's own, with a hard limit, on cgroup v1 or v2;
// removed when the test is done with it. Creating one needs root and a
// writable cgroup file system; where that is missing, Create says why.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class MemoryCgroup {
 public:
  ~MemoryCgroup() { rmdir(dir_.c_str()); }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  // nullptr with *why set when this machine does not allow it.
  static std::unique_ptr<MemoryCgroup> Create(std::uint64_t limit, std::string* why) {
    std::string v1, v2;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream f(line);
      std::string id, parent, dev, root, point, word, type, source, options;
      f >> id >> parent >> dev >> root >> point;
      while (f >> word && word != "-") {
      }
      f >> type >> source >> options;
      if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) v1 = point;
      if (type == "cgroup2") v2 = point;
    }
    const std::string name = "/matrix_benchmark_test_" + std::to_string(getpid());
    if (!v1.empty() && mkdir((v1 + name).c_str(), 0755) == 0) {
      std::unique_ptr<MemoryCgroup> cg(new MemoryCgroup(v1 + name, "v1"));
      if (!cg->Write("memory.limit_in_bytes", limit)) {
        *why = "cannot set memory.limit_in_bytes in " + v1 + name;
        return nullptr;
      }
      // Swap, where there is any, is limited alike, so that the limit is real.
      cg->Write("memory.memsw.limit_in_bytes", limit);
      return cg;
    }
    if (!v2.empty()) {
      // The memory controller must be enabled below the root already; the
      // test does not change the machine's cgroup settings.
      if (mkdir((v2 + name).c_str(), 0755) == 0) {
        std::unique_ptr<MemoryCgroup> cg(new MemoryCgroup(v2 + name, "v2"));
        cg->Write("memory.swap.max", 0);
        if (cg->Write("memory.max", limit)) return cg;
        *why = "the memory controller is not enabled in " + v2 + "/cgroup.subtree_control";
        return nullptr;
      }
    }
    *why = v1.empty() && v2.empty() ? "no memory cgroup is mounted"
                                    : "cannot create a cgroup (needs root and a writable cgroup file system)";
    return nullptr;
  }

  std::string procs() const { return dir_ + "/cgroup.procs"; }
  const std::string& version() const { return version_; }

 private:
  MemoryCgroup(std::string dir, std::string version) : dir_(std::move(dir)), version_(std::move(version)) {}

  bool Write(const std::string& file, std::uint64_t value) {
    std::ofstream out(dir_ + "/" + file);
    out << value << std::flush;
    return static_cast<bool>(out);
  }

  std::string dir_;
  std::string version_;
};
