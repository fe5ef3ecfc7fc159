// The benchmark run as a process: what it prints, where, and how it exits.
#include <gtest/gtest.h>

#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "files.h"
#include "needs_device.h"
#include "process.h"
#include "tool_cases.h"

namespace {

// Rejected before the device is touched, so both builds answer the same.
const std::vector<Case> kRejected = {
    {{"5 "}, 1, kBadFormat},
    {{"12abc"}, 1, kBadFormat},
    {{"0x10"}, 1, kBadFormat},
    {{"1.5"}, 1, kBadFormat},
    {{"0"}, 1, kNotPositive},
    {{"-3"}, 1, kNotPositive},
    {{""}, 1, kNotPositive},
    {{"4294967296"}, 1, kNotPositive},  // low 32 bits are 0
    {{"2147483648"}, 1, kNotPositive},  // low 32 bits are negative
    {{"99999999999999999999"}, 1, "The number of matrix dimension must be positive\n: Numerical result out of range"},
    {{"46341"}, 1, "The matrix dimension 46341 is too large"},
    {{}, 1, "usage: "},
};

TEST(CommandLine, RejectsEachBadArgument) {
  for (const Case& c : kRejected) ExpectOutcome(BENCHMARK_BIN, c);
}

TEST(CommandLine, RunsEachGoodArgument) {
  SKIP_WITHOUT_DEVICE();
  const Case cases[] = {
      {{"12"}, 0, ""},
      {{"+7"}, 0, ""},
      {{" 5"}, 0, ""},
      {{"\t\n9"}, 0, ""},
      {{"1"}, 0, ""},
      {{"4294967297"}, 0, ""},  // 2^32 + 1 narrows to 1
      {{"100", "extra", "args"}, 0, ""},
  };
  for (const Case& c : cases) ExpectOutcome(BENCHMARK_BIN, c);
}

// The path a traced launch took: lanes of W threads, or scalar and why
// (tests/lanes_test.cpp says which one the kernels must take), and block by
// block where the kernel is taken to cooperate.
const std::string kTracedPath =
    "(?:lanes [0-9]+(?:, [^\\n]+)?|scalar \\((?:[^\\n]+)\\))(?:, block by block)?";

// With CUDACPU_TRACE=1 the CPU backend names each launch on standard error,
// and nothing else changes. The trace also times the product from its launch
// to its last thread, an interval that the printed window must contain: a
// synchronisation that returned early would print less.
TEST(CommandLine, TraceShowsBothLaunchesAndTheWindowCoversTheProduct) {
  SKIP_UNLESS_CPU_BACKEND();
  const std::regex trace(
      "cudacpu: set\\(int\\*, int\\*, int\\) <<<\\(20,1,1\\), \\(192,1,1\\)>>> [0-9.]+ ms, " + kTracedPath + "\n"
      "cudacpu: multiply\\(int const\\*, int const\\*, long long\\*, int\\) <<<\\(10,1,1\\), \\(384,1,1\\)>>> "
      "([0-9.]+) ms, " + kTracedPath + "\n");
  for (const char* workers : {"2", "8", "15"}) {
    ProcessOptions options;
    options.extra_environment = {"CUDACPU_TRACE=1", std::string("CUDACPU_THREADS=") + workers};
    const ProcessResult r = RunProcess({BENCHMARK_BIN, "500"}, options);
    ASSERT_EQ(r.status, 0) << workers << " workers: " << r.err;
    std::smatch time, traced;
    ASSERT_TRUE(std::regex_match(r.out, time, std::regex("czas : ([0-9]+) ms\n"))) << r.out;
    ASSERT_TRUE(std::regex_match(r.err, traced, trace)) << workers << " workers, stderr: " << r.err;
    const double product_ms = std::stod(traced[1]);
    EXPECT_GE(std::stol(time[1]), static_cast<long>(product_ms))
        << workers << " workers: the window ended before the product did";
  }
}

// The window of either tool holds the product's launch, and not the first
// use of its kernel: a runtime that loads kernels lazily would load it there.
// The CPU backend's trace marks a launch that loaded its kernel.
TEST(Window, HoldsNoLaunchThatLoadsItsKernel) {
  SKIP_UNLESS_CPU_BACKEND();
  const std::regex product("cudacpu: multiply\\(int const\\*, int const\\*, long long\\*, int\\) [^\n]*\n");
  for (const std::string& binary : {std::string(BENCHMARK_BIN), std::string(CHECK_BIN)}) {
    for (const char* precise : {"0", "1"}) {
      ProcessOptions options;
      options.extra_environment = {"CUDACPU_TRACE=1", std::string("MATRIX_BENCHMARK_PRECISE=") + precise};
      const ProcessResult r = RunProcess({binary, "64"}, options);
      const std::string label = binary + " with MATRIX_BENCHMARK_PRECISE=" + precise;
      ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
      std::smatch launch;
      ASSERT_TRUE(std::regex_search(r.err, launch, product)) << label << ": no product in the trace\n" << r.err;
      EXPECT_EQ(launch.str().find("loading the kernel first"), std::string::npos) << label << ": " << launch.str();
    }
  }
}

TEST(CommandLine, RefusedSettingOfTheCpuBackendIsReported) {
  SKIP_UNLESS_CPU_BACKEND();
  for (const char* setting : {"CUDACPU_THREADS=0", "CUDACPU_THREADS=two", "CUDACPU_THREADS=-1",
                              "CUDACPU_THREADS=99999", "CUDACPU_TRACE=yes", "CUDACPU_GUARD_PAGES=off",
                              "CUDACPU_LANES=on"}) {
    ProcessOptions options;
    options.extra_environment = {setting};
    const ProcessResult r = RunProcess({BENCHMARK_BIN, "10"}, options);
    const std::string name = std::string(setting).substr(0, std::string(setting).find('='));
    EXPECT_EQ(r.status, 1) << setting;
    EXPECT_EQ(r.out, "") << setting;
    EXPECT_EQ(r.err.rfind("cudacpu: " + name + "=", 0), 0u) << setting << ": " << r.err;
    EXPECT_NE(r.err.find("initialization error"), std::string::npos) << setting << ": " << r.err;
  }
  for (const char* setting : {"CUDACPU_THREADS=1", "CUDACPU_THREADS=", "CUDACPU_TRACE=0", "CUDACPU_GUARD_PAGES=0",
                              "CUDACPU_LANES=0"}) {
    ProcessOptions options;
    options.extra_environment = {setting};
    const ProcessResult r = RunProcess({BENCHMARK_BIN, "10"}, options);
    EXPECT_EQ(r.status, 0) << setting << ": " << r.err;
    EXPECT_EQ(r.err, "") << setting;
  }
}

// The precise report, off (unset, empty or 0), leaves both tools as they
// were: the same lines in the same forms, and not one event call, which
// copies of the tools that name each event call on standard error show.
TEST(PreciseReport, OffMakesNoEventCallAndPrintsNothingMore) {
  SKIP_UNLESS_CPU_BACKEND();
  struct Tool {
    const char* binary;
    std::regex out;
  };
  const Tool tools[] = {{BENCHMARK_LOGGING_EVENTS_BIN, kTimeLine},
                        {CHECK_LOGGING_EVENTS_BIN, std::regex("a: 100 elements checked, 0 mismatches\n"
                                                              "b: 100 elements checked, 0 mismatches\n"
                                                              "c: 100 elements checked, 0 mismatches\n"
                                                              "time : device [0-9]+ ms, check [0-9]+ ms\nPASS\n")}};
  for (const Tool& tool : tools) {
    for (const char* setting : {"", "MATRIX_BENCHMARK_PRECISE=", "MATRIX_BENCHMARK_PRECISE=0"}) {
      ProcessOptions options;
      if (*setting != '\0') options.extra_environment = {setting};
      const ProcessResult r = RunProcess({tool.binary, "10"}, options);
      const std::string label = std::string(tool.binary) + " with " + (*setting ? setting : "the setting unset");
      EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
      EXPECT_TRUE(std::regex_match(r.out, tool.out)) << label << " printed: " << r.out;
      EXPECT_EQ(r.err, "") << label;
    }
    // And the fixture does see them when the report is on.
    ProcessOptions on;
    on.extra_environment = {"MATRIX_BENCHMARK_PRECISE=1"};
    const ProcessResult r = RunProcess({tool.binary, "10"}, on);
    EXPECT_EQ(r.status, 0) << tool.binary << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(r.out, tool.out)) << tool.binary << " printed: " << r.out;
    EXPECT_NE(r.err.find("event call: cudaEventRecord\n"), std::string::npos) << r.err;
  }
}

// On: the window to the microsecond rounds to the printed milliseconds, the
// events fall within the window, and they span at least the product's run.
TEST(PreciseReport, OnTheWindowAndTheEventsAgreeWithTheLine) {
  SKIP_UNLESS_CPU_BACKEND();
  const std::regex trace("cudacpu: set\\(int\\*, int\\*, int\\) <<<\\(20,1,1\\), \\(192,1,1\\)>>> [0-9.]+ ms, " +
                         kTracedPath + "\n"
                         "cudacpu: event 1 recorded\n"
                         "cudacpu: multiply\\(int const\\*, int const\\*, long long\\*, int\\) "
                         "<<<\\(10,1,1\\), \\(384,1,1\\)>>> ([0-9.]+) ms, " + kTracedPath + "\n"
                         "cudacpu: event 2 recorded\n"
                         "precise : window ([0-9]+) us, events ([0-9]+\\.[0-9]{3}) ms\n");
  for (const char* workers : {"2", "8", "15"}) {
    for (int n : {150, 500}) {
      ProcessOptions options;
      options.extra_environment = {"MATRIX_BENCHMARK_PRECISE=1", "CUDACPU_TRACE=1",
                                   std::string("CUDACPU_THREADS=") + workers};
      const ProcessResult r = RunProcess({BENCHMARK_BIN, std::to_string(n)}, options);
      const std::string label = std::string(workers) + " workers, N = " + std::to_string(n);
      ASSERT_EQ(r.status, 0) << label << ": " << r.err;
      std::smatch line, report;
      ASSERT_TRUE(std::regex_match(r.out, line, std::regex("czas : ([0-9]+) ms\n"))) << label << ": " << r.out;
      ASSERT_TRUE(std::regex_match(r.err, report, trace)) << label << ", stderr: " << r.err;
      const long ms = std::stol(line[1]);
      const long long window_us = std::stoll(report[2]);
      const double product_ms = std::stod(report[1]), event_ms = std::stod(report[3]);
      EXPECT_EQ((window_us + 500) / 1000, ms) << label << ": " << window_us << " us is not " << ms << " ms rounded";
      EXPECT_LE(event_ms * 1000, window_us + 1.0 + 0.5) << label << ": the events lie outside the window";
      EXPECT_GE(event_ms, product_ms - 0.001) << label << ": the events are shorter than the product's run";
    }
  }
}

// The window both tools print comes from the meter's own two readings, to
// the microsecond: copies of the tools whose clock the test replays. Each
// window is one that its rounded milliseconds times 1000 would not give.
TEST(PreciseReport, BothToolsPrintTheWindowOfTheMetersReadings) {
  struct Window {
    const char* readings;
    long ms;
    long us;
  };
  const Window windows[] = {{"10.999800 11.000300", 1, 500},         // 500 us across a second
                            {"100.000000 100.001499", 1, 1499},      // just below a half
                            {"7.250000 9.999999", 2750, 2749999}};  // seconds and microseconds both
  for (const Window& w : windows) {
    ProcessOptions options;
    options.extra_environment = {"MATRIX_BENCHMARK_PRECISE=1", std::string("REPLAY_CLOCK=") + w.readings};
    const std::string line = "precise : window " + std::to_string(w.us) + " us, events ";
    const ProcessResult benchmark = RunProcess({BENCHMARK_REPLAYING_CLOCK_BIN, "20"}, options);
    EXPECT_EQ(benchmark.status, 0) << w.readings << ": " << benchmark.err;
    EXPECT_EQ(benchmark.out, "czas : " + std::to_string(w.ms) + " ms\n") << w.readings;
    EXPECT_EQ(benchmark.err.rfind(line, 0), 0u) << w.readings << ", the benchmark wrote: " << benchmark.err;
    const ProcessResult checker = RunProcess({CHECK_REPLAYING_CLOCK_BIN, "20"}, options);
    EXPECT_EQ(checker.status, 0) << w.readings << ": " << checker.err;
    EXPECT_EQ(checker.err.rfind(line, 0), 0u) << w.readings << ", the checker wrote: " << checker.err;
  }
}

// In one stream (2>&1, as a pipe or a log takes both), the precise line
// comes after everything on standard output: the benchmark's line first.
TEST(PreciseReport, ComesLastWhereBothStreamsGoToOnePipe) {
  SKIP_WITHOUT_DEVICE();
  TempDir dir;
  const std::string precise = "precise : window [0-9]+ us, events [0-9]+\\.[0-9]{3} ms\n";
  const struct {
    std::vector<std::string> argv;
    std::regex merged;
  } runs[] = {
      {{BENCHMARK_BIN, "50"}, std::regex("czas : [0-9]+ ms\n" + precise)},
      {{CHECK_BIN, "50", "--save", dir.path()},
       std::regex("(?:[^\n]*\n)*PASS\nsaved a\\.npy, b\\.npy and c\\.npy in [^\n]+\n" + precise)},
  };
  for (const auto& run : runs) {
    ProcessOptions options;
    options.extra_environment = {"MATRIX_BENCHMARK_PRECISE=1"};
    options.error_into_output = true;
    const ProcessResult r = RunProcess(run.argv, options);
    EXPECT_EQ(r.status, 0) << run.argv[0] << "\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.out, run.merged)) << run.argv[0] << " wrote: " << r.out;
  }
}

TEST(PreciseReport, AnyOtherValueIsRefusedAtStart) {
  for (const std::string& binary : {std::string(BENCHMARK_BIN), std::string(CHECK_BIN)}) {
    for (const char* value : {"yes", "2", "01", " 1", "1 ", "-1", "on"}) {
      ProcessOptions options;
      options.extra_environment = {std::string("MATRIX_BENCHMARK_PRECISE=") + value};
      const ProcessResult r = RunProcess({binary, "10"}, options);
      const std::string label = binary + " with '" + value + "'";
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_NE(r.err.find(std::string("MATRIX_BENCHMARK_PRECISE='") + value + "'"), std::string::npos)
          << label << ": " << r.err;
    }
  }
}

// The bench programs' usage errors: a message, the usage line and status 1,
// as the tools give.
TEST(BenchPrograms, RefuseBadArgumentsWithStatusOne) {
  struct Bench {
    std::string binary;
    std::vector<Case> cases;
  };
  const std::string overhead = EVENT_OVERHEAD_BIN, speed = CHECK_SPEED_BIN;
  const Bench benches[] = {
      {overhead,
       {{{}, 1, overhead + ": no matrix dimension given\nusage: "},
        {{"--repeat"}, 1, overhead + ": --repeat needs a number\n"},
        {{"--repeat", "0", "10"}, 1, overhead + ": --repeat 0: not a number from 1 to 1000000\n"},
        {{"--repeat", "2x", "10"}, 1, overhead + ": --repeat 2x: not a number from 1 to 1000000\n"},
        {{"10", "--repeat", "2", "--repeat", "3"}, 1, overhead + ": --repeat given twice\n"},
        {{"10", "abc"}, 1, overhead + ": abc is not a matrix dimension\n"},
        {{"46341"}, 1, overhead + ": 46341 is not a matrix dimension\n"},
        {{"10", "--frobnicate"}, 1, overhead + ": unknown option --frobnicate\n"}}},
      {speed,
       {{{}, 1, speed + ": no matrix dimension given\nusage: "},
        {{"--product-up-to", "-1", "10"}, 1, speed + ": --product-up-to -1: not a number from 0 to 46340\n"},
        {{"--product-up-to=46341", "10"}, 1, speed + ": --product-up-to 46341: not a number from 0 to 46340\n"},
        {{"0"}, 1, speed + ": 0 is not a matrix dimension\n"}}},
  };
  for (const Bench& bench : benches) {
    for (const Case& c : bench.cases) ExpectOutcome(bench.binary, c);
  }
}

// A sanitizer's shadow memory takes address space and resident memory of its
// own, so limits on either say nothing about the program there.
#if MATRIX_BENCHMARK_SANITIZED
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "memory limits do not apply under a sanitizer"
#else
#define SKIP_UNDER_SANITIZER()
#endif

TEST(CommandLine, RefusedAllocationIsReportedAndFails) {
  SKIP_UNDER_SANITIZER();
  SKIP_UNLESS_CPU_BACKEND();
  // 1.5 GiB of address space holds a and b for N = 10000 (400 MB each) but
  // not c (800 MB) as well.
  ProcessOptions limited;
  limited.address_space_limit = rlim_t{1536} << 20;
  const ProcessResult r = RunProcess({BENCHMARK_BIN, "10000"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cudaMalloc(&c"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
}

TEST(CommandLine, PeakMemoryIsTheThreeBuffersPlusAFewMegabytes) {
  SKIP_UNDER_SANITIZER();
  SKIP_UNLESS_CPU_BACKEND();
  const int n = 1500;
  const ProcessResult r = RunProcess({BENCHMARK_BIN, std::to_string(n)});
  ASSERT_EQ(r.status, 0) << r.err;
  const long buffers_kib = 16L * n * n / 1024;
  EXPECT_GE(r.max_rss_kib, buffers_kib) << "buffers not resident";
  EXPECT_LE(r.max_rss_kib, buffers_kib + 8 * 1024) << "more than 16 N^2 bytes plus 8 MiB";
}

TEST(CudaBuild, ValidatesArgumentsAndFailsCleanlyWithoutDevice) {
  const std::string benchmark = BENCHMARK_CUDA_BIN, checker = CHECK_CUDA_BIN;
  if (benchmark.empty()) GTEST_SKIP() << "no CUDA build was made: " << NO_CUDA_BUILD_REASON;
  for (const Case& c : kRejected) ExpectOutcome(benchmark, c);

  // The precise report asked for must not change this.
  const std::pair<std::string, const char*> runs[] = {
      {benchmark, ""}, {checker, ""}, {benchmark, "MATRIX_BENCHMARK_PRECISE=1"}, {checker, "MATRIX_BENCHMARK_PRECISE=1"}};
  for (const auto& [binary, setting] : runs) {
    ProcessOptions options;
    if (*setting != '\0') options.extra_environment = {setting};
    const ProcessResult r = RunProcess({binary, "64"}, options);
    if (r.status == 0) {
      // A usable GPU is present.
      EXPECT_NE(r.out.find(binary == benchmark ? "czas : " : "PASS\n"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << binary << "\n" << r.err;
    EXPECT_EQ(r.out, "") << binary;
    // The runtime's own text, then what it means for a user without a GPU.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("CUDA error: [^\n]+ failed at [^\n]+\n"
                                                   "  hint: no usable NVIDIA GPU and driver here[^\n]+"
                                                   "-DMATRIX_BENCHMARK_BACKEND=cpu\n")))
        << binary << ": " << r.err;
  }
}

}  // namespace
