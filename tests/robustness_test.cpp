// Whatever the tools are given, they end with status 0 or 1 and a message:
// memory they cannot have, text that is not valid for the locale, arguments
// as long as the system allows, and an empty environment.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dimension.h"
#include "host_memory.h"
#include "files.h"
#include "process.h"

namespace {

// A dimension whose three buffers (16 N^2 bytes) exceed the available memory
// by a quarter, so that a little memory freed meanwhile cannot make it fit;
// 0 when even the largest allowed dimension fits this machine.
int ExhaustingDimension() {
  const double bytes = 1.25 * static_cast<double>(cudacpu::available_memory());
  const int n = static_cast<int>(std::ceil(std::sqrt(bytes / 16)));
  return n <= kMaxDimension ? n : 0;
}

TEST(Exhaustion, BuffersBeyondAvailableMemoryEndWithOutOfMemory) {
  const int n = ExhaustingDimension();
  if (n == 0) GTEST_SKIP() << "this machine holds even N = " << kMaxDimension;
  char dir_template[] = "/tmp/exhaustion_test_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::vector<std::vector<std::string>> runs = {
      {BENCHMARK_BIN, std::to_string(n)},
      {CHECK_BIN, std::to_string(n)},
      {CHECK_BIN, std::to_string(n), "--save", dir},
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
  }
  EXPECT_TRUE(ListDirectory(dir).empty()) << "the checker left files in " << dir;
  rmdir(dir.c_str());
}

struct Case {
  std::string arg;
  int status;
  std::string err_prefix;  // empty: a successful run
};

const std::string kBadFormat = " Invalid array size format\n: ";
const std::string kNotPositive = "The number of matrix dimension must be positive\n: ";

std::vector<Case> HostileArguments() {
  return {
      {"\xff\xfe", 1, kBadFormat},
      {"12\xff", 1, kBadFormat},
      {"\xc3\x28", 1, kBadFormat},
      {"\xd9\xa3", 1, kBadFormat},               // ARABIC-INDIC DIGIT THREE is not a digit here
      {"\xe2\x80\x83" "5", 1, kBadFormat},       // EM SPACE is not white space here
      {"\xef\xbc\x95", 1, kBadFormat},           // FULLWIDTH DIGIT FIVE
      // The longest single argument Linux passes is 128 KiB including the NUL.
      {std::string(131071, '1'), 1, kNotPositive + "Numerical result out of range"},
      {std::string(131070, '0') + "7", 0, ""},
      {std::string(131070, ' ') + "5", 0, ""},
      {"7" + std::string(131070, ' '), 1, kBadFormat},
  };
}

// What each tool prints on success.
std::string SuccessMarker(const std::string& binary) {
  return binary == BENCHMARK_BIN ? "czas : " : "PASS\n";
}

void ExpectOutcome(const std::string& binary, const Case& c, const ProcessOptions& options,
                   const std::string& setting) {
  const ProcessResult r = RunProcess({binary, c.arg}, options);
  const std::string label = setting + ", argument of " + std::to_string(c.arg.size()) + " bytes starting " +
                            c.arg.substr(0, 8);
  EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
  if (c.status == 0) {
    EXPECT_NE(r.out.find(SuccessMarker(binary)), std::string::npos) << label << " printed: " << r.out;
    EXPECT_EQ(r.err, "") << label;
  } else {
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << label << " wrote: " << r.err.substr(0, 200);
  }
}

TEST(HostileInput, SameOutcomeWhateverTheTextLocaleOrEnvironment) {
  ProcessOptions inherited;
  ProcessOptions empty;
  empty.environment = std::vector<std::string>{};
  ProcessOptions utf8;
  utf8.environment = std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  for (const std::string& binary : {std::string(BENCHMARK_BIN), std::string(CHECK_BIN)}) {
    for (const Case& c : HostileArguments()) {
      ExpectOutcome(binary, c, inherited, binary + ", inherited environment");
      ExpectOutcome(binary, c, empty, binary + ", empty environment");
      ExpectOutcome(binary, c, utf8, binary + ", UTF-8 locale");
    }
  }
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
