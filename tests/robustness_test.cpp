// Whatever the tools are given, they end with status 0 or 1 and a message:
// memory they cannot have, text that is not valid for the locale, arguments
// as long as the system allows, and an empty environment.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "dimension.h"
#include "host_memory.h"
#include "files.h"
#include "needs_device.h"
#include "memory_cgroup.h"
#include "process.h"
#include "tool_cases.h"

namespace {

// A dimension whose three buffers (16 N^2 bytes) exceed the available memory
// by a quarter, so that a little memory freed meanwhile cannot make it fit;
// 0 when even the largest allowed dimension fits this machine.
int ExhaustingDimension() {
  const double bytes = 1.25 * static_cast<double>(cudacpu::budget(cudacpu::read_headroom()).usable);
  const int n = static_cast<int>(std::ceil(std::sqrt(bytes / 16)));
  return n <= kMaxDimension ? n : 0;
}

TEST(Exhaustion, BuffersBeyondAvailableMemoryEndWithOutOfMemory) {
  SKIP_UNLESS_CPU_BACKEND();
  const int n = ExhaustingDimension();
  if (n == 0) GTEST_SKIP() << "this machine holds even N = " << kMaxDimension;
  const TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {BENCHMARK_BIN, std::to_string(n)},
      {CHECK_BIN, std::to_string(n)},
      {CHECK_BIN, std::to_string(n), "--save", dir.path()},
  };
  for (const auto& argv : runs) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const ProcessResult r = RunProcess(argv, options);
    const std::string label = argv[0] + " " + argv[1] + (argv.size() > 2 ? " --save" : "");
    EXPECT_FALSE(r.timed_out) << label;
    EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << label << "\n" << r.err;
    // The backend's own line first: what was asked for against what is left.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^cudacpu: cudaMalloc(Host)? of [0-9.]+ [kMGT]?B refused: the "
                                                    "(machine|memory cgroup) leaves [0-9.]+ [kMGT]?B \\((of|limit) "
                                                    "[0-9.]+ [kMGT]?B, margin [0-9.]+ [kMGT]?B\\)")))
        << label << "\n" << r.err;
  }
  EXPECT_TRUE(dir.Entries().empty()) << "the checker left files in " << dir.path();
}

// Under a real memory limit, at sizes from well below to above it, each run
// ends in a result or in "out of memory" with status 1: never in the kernel's
// OOM killer; and sizes well below it still run.
TEST(Exhaustion, UnderAMemoryCgroupLimitEverySizeEndsInAResultOrOutOfMemory) {
#if MATRIX_BENCHMARK_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory counts against the limit";
#endif
  SKIP_UNLESS_CPU_BACKEND();
  const std::uint64_t limit = std::uint64_t{24} << 20;
  std::string why;
  const std::unique_ptr<MemoryCgroup> cgroup = MemoryCgroup::Create(limit, &why);
  if (!cgroup) GTEST_SKIP() << why;
  const TempDir save_dir;
  struct Tool {
    std::string binary;
    std::vector<std::string> options;
    double bytes_per_element;  // the benchmark's three buffers; the checker's host copies as well
  };
  const Tool tools[] = {{BENCHMARK_BIN, {}, 16}, {CHECK_BIN, {}, 32}, {CHECK_BIN, {"--save", save_dir.path()}, 32}};
  for (const Tool& tool : tools) {
    int results = 0, refusals = 0;
    // The margin and the process's own memory take about a quarter of so
    // small a limit: the first three sizes must run, the last three cannot.
    for (double share : {0.2, 0.35, 0.5, 0.65, 0.75, 0.85, 0.95, 1.05, 1.2, 1.5}) {
      const int n = static_cast<int>(std::sqrt(share * static_cast<double>(limit) / tool.bytes_per_element));
      ProcessOptions options;
      options.cgroup_procs = cgroup->procs();
      options.extra_environment = {"CUDACPU_THREADS=2"};
      std::vector<std::string> argv{tool.binary, std::to_string(n)};
      argv.insert(argv.end(), tool.options.begin(), tool.options.end());
      const ProcessResult r = RunProcess(argv, options);
      const std::string label = tool.binary + " " + std::to_string(n) + (tool.options.empty() ? "" : " --save") +
                                " (" + std::to_string(share) + " of a cgroup " + cgroup->version() + " limit)";
      ASSERT_LT(r.status, 128) << label << ": killed by signal " << r.status - 128 << "\n" << r.err;
      if (r.status == 0) {
        ++results;
        EXPECT_TRUE(PrintedSuccess(tool.binary, r.out.substr(0, r.out.find("saved ")))) << label << ": " << r.out;
      } else {
        ++refusals;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << label << ": " << r.err;
        EXPECT_NE(r.err.find(" refused: the memory cgroup leaves "), std::string::npos) << label << ": " << r.err;
        EXPECT_EQ(r.out, "") << label;
      }
    }
    EXPECT_GE(results, 3) << tool.binary << ": the margin refuses sizes well below the limit";
    EXPECT_GE(refusals, 2) << tool.binary;
  }
}

std::vector<Case> HostileArguments() {
  return {
      {{"\xff\xfe"}, 1, kBadFormat},
      {{"12\xff"}, 1, kBadFormat},
      {{"\xc3\x28"}, 1, kBadFormat},
      {{"\xd9\xa3"}, 1, kBadFormat},               // ARABIC-INDIC DIGIT THREE is not a digit here
      {{"\xe2\x80\x83" "5"}, 1, kBadFormat},       // EM SPACE is not white space here
      {{"\xef\xbc\x95"}, 1, kBadFormat},           // FULLWIDTH DIGIT FIVE
      // The longest single argument Linux passes is 128 KiB including the NUL.
      {{std::string(131071, '1')}, 1, kNotPositive + "Numerical result out of range"},
      {{std::string(131070, '0') + "7"}, 0, ""},
      {{std::string(131070, ' ') + "5"}, 0, ""},
      {{"7" + std::string(131070, ' ')}, 1, kBadFormat},
  };
}

TEST(HostileInput, SameOutcomeWhateverTheTextLocaleOrEnvironment) {
  ProcessOptions inherited;
  ProcessOptions empty;
  empty.environment = std::vector<std::string>{};
  ProcessOptions utf8;
  utf8.environment = std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  for (const std::string& binary : {std::string(BENCHMARK_BIN), std::string(CHECK_BIN)}) {
    for (const Case& c : HostileArguments()) {
      if (c.status == 0 && !NoDeviceReason().empty()) continue;
      ExpectOutcome(binary, c, inherited, "inherited environment");
      ExpectOutcome(binary, c, empty, "empty environment");
      ExpectOutcome(binary, c, utf8, "UTF-8 locale");
    }
  }
  if (!NoDeviceReason().empty()) GTEST_SKIP() << "ran only the arguments that are refused; the rest " << NoDeviceReason();
}

TEST(HostileInput, MegabyteArgumentsParseAsTheRulesSay) {
  // Too long for execve, so given to the parser directly.
  const std::string zeros(1 << 20, '0');
  int n = -1;
  EXPECT_EQ(ParseDimension((zeros + "12").c_str(), &n), DimensionStatus::kOk);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(ParseDimension(std::string(1 << 20, '9').c_str(), &n), DimensionStatus::kNotPositive);
  EXPECT_EQ(n, -1);  // LONG_MAX narrows to -1
  EXPECT_EQ(ParseDimension(("-" + std::string(1 << 20, '9')).c_str(), &n), DimensionStatus::kNotPositive);
  EXPECT_EQ(n, 0);  // LONG_MIN narrows to 0
  EXPECT_EQ(ParseDimension((std::string(1 << 20, ' ') + "+46340").c_str(), &n), DimensionStatus::kOk);
  EXPECT_EQ(ParseDimension((zeros + "x").c_str(), &n), DimensionStatus::kBadFormat);
}

}  // namespace
