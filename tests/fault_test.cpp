// Out-of-bounds accesses by kernels on the CPU backend: each buffer lies
// between two guard pages, and a kernel that touches one, or overflows its
// worker's stack, is reported in one line.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

// Whether the process may read the byte at p, found without touching it:
// write(2) from an unreadable address fails with EFAULT.
bool Readable(const void* p) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const bool ok = write(fds[1], p, 1) == 1;
  const int error = errno;
  close(fds[0]);
  close(fds[1]);
  return ok || error != EFAULT;
}

TEST(GuardPages, BuffersAreAlignedAndEndAtTheirGuard) {
  // Sizes that are and are not multiples of 256, of a page and of a huge page.
  for (size_t size : {size_t{1}, size_t{255}, size_t{256}, size_t{1000}, size_t{4096}, size_t{64 * 64 * 4},
                      size_t{7 * 7 * 8}, (size_t{2} << 20) + 4, size_t{4} << 20}) {
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u) << size << " bytes: start not 256-byte aligned";
    const size_t padded = (size + 255) / 256 * 256;
    EXPECT_TRUE(Readable(p)) << size;
    EXPECT_TRUE(Readable(p + size - 1)) << size;
    EXPECT_TRUE(Readable(p + padded - 1)) << size;
    EXPECT_FALSE(Readable(p + padded)) << size << " bytes: no guard right after the padded end";
    // Before the start, the rest of its first page goes unseen, and the page
    // below that is the guard.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t slack = (page - padded % page) % page;
    EXPECT_TRUE(Readable(p - slack)) << size << " bytes: less slack before the start than promised";
    EXPECT_FALSE(Readable(p - slack - 1)) << size << " bytes: no guard right before the slack";
    EXPECT_FALSE(Readable(p - slack - page)) << size << " bytes: the guard before is not a whole page";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  }
}

struct FaultCase {
  std::vector<std::string> args;
  std::string access;  // "write" or "read"
  std::string kernel;
  std::string thread, block;
  long bytes;             // past the end of the allocation, or before its start when negative
  long allocation;        // its size in bytes
};

TEST(GuardPages, KernelFaultIsReportedInOneLineWithStatusOne) {
  // N = 64: 16,384 bytes, a multiple of 256, so one int past the end is on
  // the guard page. The faulting thread is the one with index N*N.
  const FaultCase cases[] = {
      {{"write-past-end"}, "write", "write_past_end(int*, int)", "(0,0,0)", "(16,0,0)", 0, 16384},
      {{"read-past-end"}, "read", "read_past_end(int const*, int, int*)", "(0,0,0)", "(16,0,0)", 0, 16384},
      {{"write-past-end", "8"}, "write", "write_past_end(int*, int)", "(64,0,0)", "(0,0,0)", 0, 256},
      {{"unaligned-end"}, "write", "write_on(int*, int)", "(0,0,0)", "(0,0,0)", 24, 1000},
      // A whole number of pages starts right after the guard before it.
      {{"read-before-start"}, "read", "read_before_start(int const*, int*)", "(0,0,0)", "(0,0,0)", -4, 16384},
      // 1000 bytes: 3072 bytes of slack before the start, then the guard.
      {{"unaligned-start"}, "write", "write_back(int*, int)", "(0,0,0)", "(0,0,0)", -3076, 1000},
      // Thread 4093 faults, in the middle of a group of lanes of any width:
      // the report names it, not its group's first thread.
      {{"offset-past-end"}, "write", "write_past_end(int*, int)", "(253,0,0)", "(15,0,0)", 0, 16384},
      {{"hand-lanes"}, "write", "hand_write_past_end(int*, int)", "(253,0,0)", "(15,0,0)", 0, 16384},
      // Thread 77 faults in the second group of a pair that runs in lock-step.
      {{"paired-past-end"}, "write", "paired_write_past_end(int*, int)", "(77,0,0)", "(0,0,0)", 0, 16384},
  };
  for (const FaultCase& c : cases) {
    std::vector<std::string> argv{OUT_OF_BOUNDS_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv);
    const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
    EXPECT_EQ(r.out.find("no fault"), std::string::npos) << label;
    std::smatch m;
    const std::string where = c.bytes >= 0 ? std::to_string(c.bytes) + " bytes past the end of a "
                                           : std::to_string(-c.bytes) + " bytes before the start of a ";
    const std::regex line("cudacpu: invalid " + c.access + " of global memory by kernel " +
                          std::regex_replace(c.kernel, std::regex(R"([()*])"), R"(\$&)") + ", thread " +
                          std::regex_replace(c.thread, std::regex(R"([()])"), R"(\$&)") + " of block " +
                          std::regex_replace(c.block, std::regex(R"([()])"), R"(\$&)") +
                          ": address (0x[0-9a-f]+) is " + where + std::to_string(c.allocation) +
                          "-byte allocation at (0x[0-9a-f]+)\n");
    ASSERT_TRUE(std::regex_match(r.err, m, line)) << label << " wrote: " << r.err;
    const std::uintptr_t address = std::stoull(m[1], nullptr, 16), start = std::stoull(m[2], nullptr, 16);
    EXPECT_EQ(address, c.bytes >= 0 ? start + c.allocation + c.bytes : start - (-c.bytes)) << label;
    if (c.args[0] != "unaligned-end" && c.args[0] != "unaligned-start") {
      EXPECT_EQ(r.out, "allocated " + m[2].str() + "\n") << label << ": the allocation named is not the buffer";
    }
  }
}

// Sixteen kernel threads, on every worker there is, recurse until their
// stacks overflow: the handler runs on a stack of its own and reports the
// first of them, once. Several runs: the workers overflow at about the same
// moment, so a report not kept to the first shows as more lines in some.
TEST(GuardPages, StackOverflowInAKernelIsReportedInOneLine) {
#if MATRIX_BENCHMARK_SANITIZED
  GTEST_SKIP() << "under a sanitizer, where a kernel's locals live and who handles the overflow is the "
                  "sanitizer's to decide (AddressSanitizer may keep locals on fake stacks of its own and "
                  "report faults itself), so the outcome is not the backend's to promise";
#endif
  const std::regex line("cudacpu: stack overflow by kernel overflow_stack\\(int, int\\*\\), thread \\([0-7],0,0\\) of "
                        "block \\([01],0,0\\): address 0x[0-9a-f]+ is beyond the worker's [0-9]+-byte stack\n");
  for (int run = 0; run < 10; ++run) {
    const ProcessResult r = RunProcess({OUT_OF_BOUNDS_BIN, "overflow-stack"});
    ASSERT_EQ(r.status, 1) << "run " << run << ": " << r.err;
    ASSERT_EQ(r.out.find("no fault"), std::string::npos);
    ASSERT_TRUE(std::regex_match(r.err, line)) << "run " << run << ": " << r.err;
  }
}

// A lane variant that faults where its threads, run alone, do not (one that
// forgot a mask) is reported as the variant's fault, not run on as if the
// group had finished.
TEST(GuardPages, AFaultOfTheLanesAloneIsReportedAsTheirs) {
  const ProcessResult r = RunProcess({OUT_OF_BOUNDS_BIN, "hand-lanes-only"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.find("no fault"), std::string::npos);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("cudacpu: invalid write of global memory by the lane variant of "
                                                 "kernel write_in_bounds\\(int\\*, int\\), threads "
                                                 "\\(0\\.\\.3,0,0\\) of block \\(1024,0,0\\): address "
                                                 "0x[0-9a-f]+ is 0 bytes past the end of a 16384-byte allocation "
                                                 "at 0x[0-9a-f]+; those threads run alone without a fault\n")))
      << r.err;
}

TEST(GuardPages, OtherFaultsKeepTheirOutcome) {
  const ProcessResult wild = RunProcess({OUT_OF_BOUNDS_BIN, "wild"});
  EXPECT_EQ(wild.status, 1) << wild.err;
  EXPECT_TRUE(std::regex_match(wild.err, std::regex("cudacpu: invalid write of global memory by kernel "
                                                     "write_on\\(int\\*, int\\), .*: address 0x40 is outside "
                                                     "every allocation\n")))
      << wild.err;
  // Outside a kernel a fault is the program's own, not the backend's to
  // report: the handler before the backend's (a sanitizer's) or the signal.
  const ProcessResult host = RunProcess({OUT_OF_BOUNDS_BIN, "host"});
#if MATRIX_BENCHMARK_SANITIZED
  EXPECT_NE(host.status, 0) << host.err;
#else
  EXPECT_EQ(host.status, 128 + SIGSEGV) << host.err;
#endif
  EXPECT_EQ(host.err.find("cudacpu:"), std::string::npos) << host.err;
}

}  // namespace
