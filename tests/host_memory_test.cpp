// What the CPU backend takes to be the memory it may still use: the machine's
// and that of every memory cgroup above the process, read from a tree of
// /proc and /sys files laid out as each kind of host has them.
#include "host_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "files.h"

namespace {

// Builds small trees of /proc and /sys files and checks the memory figures derived from them. Each
// fixture maps absolute paths to contents; a TempDir holds them, and its path goes to
// read_headroom as the root to read from. The resulting MemoryHeadroom is either checked field by
// field or passed to budget, which takes a safety margin off. One test fills in a MemoryHeadroom
// by hand to try budget without any files.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
using cudacpu::kUnlimited;
// This is 2^63 - 4096, the number cgroup v1 shows where no limit is set; v2 writes the word max
// instead.
const std::string kV1Unlimited = "9223372036854771712";

// The kB here are units of 1024 bytes. MemFree is far below MemAvailable, so a reader that took
// the wrong line would fail the machine check.
const std::string kMeminfo = "MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:    8192000 kB\n";
// In a mountinfo line the fourth field is the part of the hierarchy that is mounted and the fifth
// is where. The file system type follows the lone dash, and for v1 the last field names the
// controllers.
const std::string kV1Mount = "30 25 0:26 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n";
const std::string kV2Mount = "40 30 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

// Takes MiB and returns the count in bytes as text, with the newline that the kernel's files end
// in.
std::string Bytes(std::uint64_t mib) { return std::to_string(mib * MiB) + "\n"; }

struct Case {
  const char* host;
  std::map<std::string, std::string> files;
  // Headroom is limit - usage + inactive file cache, which the kernel can reclaim, and the limit
  // is that of the same cgroup. In the first case the parent gives 100 - 30 + 10 = 80 MiB.
  std::uint64_t headroom, limit;  // in bytes; kUnlimited for none
};

TEST(HostMemory, HeadroomIsTheTightestLimitAboveTheProcess) {
  // Cases without a memory.stat expect no cache to be added back. In the container case the
  // mount's root equals the process's cgroup path, so the files lie at the mount point itself.
  // Usage of 12 MiB against a limit of 10 must come out as 0, not as a wrapped unsigned number.
  const Case cases[] = {
      {"cgroup v1, a limit on the parent",
       {{"/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/vda rw\n" + kV1Mount},
        {"/proc/self/cgroup", "5:cpu:/\n4:memory:/jobs/42\n0::/\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(5000)},
        {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", Bytes(100)},
        {"/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", Bytes(30)},
        {"/sys/fs/cgroup/memory/jobs/memory.stat", "cache 100\ntotal_inactive_file " + Bytes(10)},
        {"/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", Bytes(20)}},
       80 * MiB, 100 * MiB},
      {"cgroup v1, the process's own limit tighter than its parent's",
       {{"/proc/self/mountinfo", kV1Mount},
        {"/proc/self/cgroup", "4:memory:/jobs/42\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", Bytes(100)},
        {"/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", Bytes(30)},
        {"/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", Bytes(50)},
        {"/sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", Bytes(20)}},
       30 * MiB, 50 * MiB},
      {"cgroup v1 in a container, which sees its own cgroup at the top of the mount",
       {{"/proc/self/mountinfo", "30 25 0:26 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", Bytes(64)},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(16)}},
       48 * MiB, 64 * MiB},
      {"cgroup v1, memory mounted together with cpu",
       {{"/proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n"},
        {"/proc/self/cgroup", "3:cpu,memory:/x\n"},
        {"/sys/fs/cgroup/cpu,memory/x/memory.limit_in_bytes", Bytes(10)},
        {"/sys/fs/cgroup/cpu,memory/x/memory.usage_in_bytes", Bytes(4)}},
       6 * MiB, 10 * MiB},
      {"cgroup v2, a limit on the process's cgroup",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/user/app\n"},
        {"/sys/fs/cgroup/user/memory.max", "max\n"},
        {"/sys/fs/cgroup/user/memory.current", Bytes(900)},
        {"/sys/fs/cgroup/user/app/memory.max", Bytes(50)},
        {"/sys/fs/cgroup/user/app/memory.current", Bytes(20)},
        {"/sys/fs/cgroup/user/app/memory.stat", "anon 100\ninactive_file " + Bytes(5)}},
       35 * MiB, 50 * MiB},
      {"cgroup v2 without a limit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/user/app\n"},
        {"/sys/fs/cgroup/user/app/memory.max", "max\n"},
        {"/sys/fs/cgroup/user/app/memory.current", Bytes(20)}},
       kUnlimited, kUnlimited},
      {"both hierarchies, the v1 limit tighter",
       {{"/proc/self/mountinfo", kV1Mount + kV2Mount.substr(0, 3) + "1" + kV2Mount.substr(3)},
        {"/proc/self/cgroup", "4:memory:/a\n0::/b\n"},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", Bytes(40)},
        {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", Bytes(10)},
        {"/sys/fs/cgroup/b/memory.max", Bytes(90)},
        {"/sys/fs/cgroup/b/memory.current", Bytes(10)}},
       30 * MiB, 40 * MiB},
      {"usage beyond the limit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/full\n"},
        {"/sys/fs/cgroup/full/memory.max", Bytes(10)},
        {"/sys/fs/cgroup/full/memory.current", Bytes(12)}},
       0, 10 * MiB},
      {"no memory cgroup mounted",
       {{"/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/vda rw\n"}, {"/proc/self/cgroup", "0::/\n"}},
       kUnlimited, kUnlimited},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = c.files;
    // The same meminfo goes into every case, so the machine's figures must stay put whatever the
    // cgroups say.
    files["/proc/meminfo"] = kMeminfo;
    const TempDir tree(files);
    const cudacpu::MemoryHeadroom h = cudacpu::read_headroom(tree.path());
    EXPECT_EQ(h.cgroup, c.headroom) << c.host;
    EXPECT_EQ(h.cgroup_limit, c.limit) << c.host;
    EXPECT_EQ(h.machine, std::uint64_t{8192000} * 1024) << c.host;
    EXPECT_EQ(h.total, std::uint64_t{16384000} * 1024) << c.host;
  }
}

TEST(HostMemory, UsableMemoryKeepsAMarginBelowEachHeadroom) {
  cudacpu::MemoryHeadroom h;
  h.machine = 8000 * MiB;
  h.total = 16000 * MiB;
  EXPECT_LT(cudacpu::budget(h).usable, h.machine);
  // The check above would also pass with a usable size of 0, so this bounds the margin from the
  // other side, at 1600 MiB here.
  EXPECT_GE(cudacpu::budget(h).usable, h.machine - h.total / 10) << "a margin far beyond any measured need";
  // The machine's 8000 MiB stay set, so from here on the cgroup is the tighter of the two and has
  // to decide the result.
  h.cgroup = 30 * MiB;
  h.cgroup_limit = 50 * MiB;
  EXPECT_LT(cudacpu::budget(h).usable, h.cgroup);
  EXPECT_GT(cudacpu::budget(h).usable, 0u);
  // The margin is 1% of the 50 MiB limit plus 4 MiB, so 4.5 MiB; taking that from 1 MiB must stop
  // at 0 instead of wrapping.
  h.cgroup = MiB;  // less than the margin itself
  EXPECT_EQ(cudacpu::budget(h).usable, 0u);
}

// The margins' bases, pinned with numbers worked out by hand from a
// fixture's files: 3% of MemTotal (not of MemAvailable) and 64 MiB below
// MemAvailable; 1% of the cgroup's limit (not of its headroom) and 4 MiB
// below that headroom.
TEST(HostMemory, UsableMemoryIsExactlyTheHeadroomLessItsMargin) {
  struct Exact {
    const char* what;
    std::map<std::string, std::string> files;
    std::uint64_t usable;
  };
  // The totals and limits divide by 100 without remainder, so rounding cannot blur the expected
  // values. The bases can be told apart: 1% of the v2 case's 80 MiB headroom, instead of its 100
  // MiB limit, would leave about 0.2 MiB more.
  const Exact cases[] = {
      // 8,388,608,000 - (16,777,216,000 / 100 * 3 + 67,108,864)
      {"the machine alone", {{"/proc/self/mountinfo", kV2Mount}, {"/proc/self/cgroup", "0::/\n"}}, 7818182656},
      // 100 MiB limit, 20 MiB used: 83,886,080 - (104,857,600 / 100 + 4,194,304)
      {"a cgroup v2 limit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/app\n"},
        {"/sys/fs/cgroup/app/memory.max", Bytes(100)},
        {"/sys/fs/cgroup/app/memory.current", Bytes(20)}},
       78643200},
      // 250 MiB limit, 50 MiB used: 209,715,200 - (262,144,000 / 100 + 4,194,304)
      {"a cgroup v1 limit",
       {{"/proc/self/mountinfo", kV1Mount},
        {"/proc/self/cgroup", "4:memory:/job\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", Bytes(250)},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", Bytes(50)}},
       202899456},
  };
  for (const Exact& c : cases) {
    std::map<std::string, std::string> files = c.files;
    // With this meminfo the machine alone would allow 7,818,182,656 bytes, far above both cgroup
    // results, so in those two cases the cgroup's margin is the one measured.
    files["/proc/meminfo"] = kMeminfo;
    const TempDir tree(files);
    EXPECT_EQ(cudacpu::budget(cudacpu::read_headroom(tree.path())).usable, c.usable) << c.what;
  }
}

}  // namespace
