// Whether the tools under test can run their kernels. The CPU build always
// can; a CUDA build needs a usable GPU, and without one the tests that need
// it are skipped with the tool's own reason rather than failed. Tests of the
// CPU backend itself are skipped for a CUDA build.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process.h"

inline bool ToolsBuiltForCuda() { return std::string(TOOLS_BACKEND) == "cuda"; }

// Empty when the tools have a device; otherwise why not.
inline const std::string& NoDeviceReason() {
  static const std::string reason = [] {
    if (!ToolsBuiltForCuda()) return std::string();
    const ProcessResult r = RunProcess({BENCHMARK_BIN, "1"});
    if (r.status == 0) return std::string();
    return "needs a GPU, and the CUDA build has none here: " + r.err.substr(0, r.err.find('\n'));
  }();
  return reason;
}

#define SKIP_WITHOUT_DEVICE() \
  if (!NoDeviceReason().empty()) GTEST_SKIP() << NoDeviceReason()

#define SKIP_UNLESS_CPU_BACKEND() \
  if (ToolsBuiltForCuda()) GTEST_SKIP() << "tests the CPU backend, and the tools here are a CUDA build"
