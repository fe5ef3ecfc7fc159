// A tool run with some arguments, and what it must do: the cases of the
// tests that run the benchmark and the checker as processes.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "process.h"

// The dimension's two messages, as both tools print them.
const std::string kBadFormat = " Invalid array size format\n: ";
const std::string kNotPositive = "The number of matrix dimension must be positive\n: ";
// The benchmark's whole output on success.
const std::regex kTimeLine("czas : -?[0-9]+ ms\n");

struct Case {
  std::vector<std::string> args;
  int status;
  std::string err_prefix;  // status 0: empty, as nothing may be written to standard error
};

// The checker by its file name (matrix_check, or a copy named after it); any
// other program is a build of the benchmark.
inline bool IsChecker(const std::string& binary) {
  return binary.compare(binary.rfind('/') + 1, 12, "matrix_check") == 0;
}

// What a tool prints on success: the time line alone, or the checker's
// report ending in PASS.
inline bool PrintedSuccess(const std::string& binary, const std::string& out) {
  if (IsChecker(binary)) return out.size() >= 5 && out.compare(out.size() - 5, 5, "PASS\n") == 0;
  return std::regex_match(out, kTimeLine);
}

// The arguments as a label; long ones by their size and first bytes.
inline std::string Describe(const std::vector<std::string>& args) {
  if (args.empty()) return "(no argument)";
  std::string label;
  for (const std::string& a : args) {
    label += label.empty() ? "" : " ";
    label += a.size() <= 24 ? "'" + a + "'" : "an argument of " + std::to_string(a.size()) + " bytes starting '" +
                                                  a.substr(0, 8) + "'";
  }
  return label;
}

// setting names how options differ from a plain run, for the messages.
inline void ExpectOutcome(const std::string& binary, const Case& c, const ProcessOptions& options = {},
                          const std::string& setting = "") {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ProcessResult r = RunProcess(argv, options);
  const std::string label = binary + " " + Describe(c.args) + (setting.empty() ? "" : ", " + setting);
  EXPECT_EQ(r.status, c.status) << label << "\nstderr: " << r.err.substr(0, 400);
  if (c.status == 0) {
    EXPECT_TRUE(PrintedSuccess(binary, r.out)) << label << " printed: " << r.out;
    EXPECT_EQ(r.err, "") << label;
  } else {
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << label << " wrote: " << r.err.substr(0, 400);
  }
}
