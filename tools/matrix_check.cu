// matrix_check: runs the benchmark's kernels with its launch configurations,
// copies the matrices back and verifies them on the host: the fill against
// the device math's formula, the product against a and b. Like the
// benchmark, it reports the product's window to the microsecond with
// MATRIX_BENCHMARK_PRECISE=1.
//
//   build/matrix_check N [--save DIR] [--exact | --seed S]   (options may also come first)
//
// On a GPU this shows that the device and the CPU backend agree bit for bit.
// c is checked in O(N^2) (product_check.h) unless --exact asks for the whole
// product. --save writes a.npy, b.npy (int32) and c.npy (int64) into DIR.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "check_result.h"
#include "command_line.h"
#include "cuda_check.h"
#include "dimension.h"
#include "exact_product.h"
#include "fill_reference.h"
#include "kernels.cuh"
#include "matrices.h"
#include "npy.h"
#include "output.h"
#include "precise.h"
#include "print_check.h"
#include "product_check.h"
#include "run.h"
#include "timing.h"

namespace {

struct Options {
  const char* dimension = nullptr;
  std::string save_dir;  // empty: do not save
  bool help = false;
  bool exact = false;  // c against the whole product, N^3, instead of the fast check
  bool seeded = false;
  std::uint64_t seed = 0;  // of the fast check's draws; drawn afresh unless seeded
};

constexpr char kUsage[] = "N [--save DIR] [--exact | --seed S]";

void PrintHelp(const char* program) {
  std::printf("usage: %s %s\n", program, kUsage);
  std::printf(
      "\nRuns the benchmark's kernels on N x N matrices with its launch configurations, copies the\n"
      "matrices back and checks them on the host: every element of a and b against the fill's formula,\n"
      "and c against the product of the a and b that the device filled. Prints PASS or FAIL, with the\n"
      "first mismatches of each matrix, and how long the device's part and the check took.\n\n"
      "c is checked in O(N^2) by default: c r against a (b r), and r c against (r a) b, for 2 random\n"
      "vectors r a side with elements below 2^32, in exact 128-bit integers. A right c always passes;\n"
      "a wrong one passes with a probability below 2^-64 (so below 2^-60), whatever its values. The\n"
      "rows and columns that fail are then recomputed, so that the count and the first mismatches are\n"
      "exact; where that would cost more than 64 rows' worth of the product, the line says how many\n"
      "rows and columns failed and lists the first mismatches found. A FAIL prints the seed.\n\n"
      "  N           matrix dimension, 1 to %d\n"
      "  --save DIR  also write a.npy, b.npy (int32) and c.npy (int64) into the existing DIR\n"
      "  --exact     check c against the whole 64-bit product instead: N^3 multiply-adds\n"
      "  --seed S    draw the fast check's vectors from seed S (0 to 2^64 - 1), as a FAIL printed it\n"
      "  -h, --help  print this and exit\n\n"
      "With MATRIX_BENCHMARK_PRECISE=1, one more line on standard error gives the product's window in\n"
      "microseconds and its device-side duration from CUDA events, as the benchmark's does.\n\n"
      "Exit status: 0 on PASS, 1 on FAIL, on a bad argument and on a runtime error.\n",
      kMaxDimension);
}

// Options may come before or after N. Returns 0 with the options filled in,
// or the exit status of a usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  const auto save = [options](const std::string& dir) -> std::string {
    if (dir.empty()) return "--save needs a directory";
    options->save_dir = dir;
    return "";
  };
  const auto seed = [options](const std::string& text) -> std::string {
    if (!ParseNumber(text, UINT64_MAX, &options->seed)) return "--seed " + text + ": not a number from 0 to 2^64 - 1";
    options->seeded = true;
    return "";
  };
  const auto help = [options](const std::string&) -> std::string {
    options->help = true;
    return "";
  };
  const std::vector<Option> table = {
      {"--save", "a directory", save},
      {"--seed", "a number", seed},
      {"--exact", nullptr, [options](const std::string&) { options->exact = true; return std::string(); }},
      {"--help", nullptr, help, true},
      {"-h", nullptr, help, true},
  };
  const std::string problem = ParseCommandLine(argc, argv, table, [options](const char* arg) -> std::string {
    if (options->dimension != nullptr) return std::string("unexpected argument ") + arg;
    options->dimension = arg;
    return "";
  });
  if (!problem.empty()) return UsageError(argv[0], problem, kUsage);
  if (options->help) return 0;
  if (options->dimension == nullptr) return UsageError(argv[0], "missing the matrix dimension N", kUsage);
  if (options->exact && options->seeded) return UsageError(argv[0], "--seed is for the fast check, not --exact", kUsage);
  return 0;
}

// The device's three matrices, and beside them the host copies that the check
// reads.
struct RunMatrices {
  Matrices device{Memory::kDevice};
  Matrices host{Memory::kPinnedHost};
};

bool CopyBack(const Matrices& device, std::int64_t count, Matrices* host) {
  const size_t elements = static_cast<size_t>(count);
  if (!CUDA_OK(cudaMemcpy(host->a, device.a, elements * sizeof(int), cudaMemcpyDeviceToHost))) return false;
  if (!CUDA_OK(cudaMemcpy(host->b, device.b, elements * sizeof(int), cudaMemcpyDeviceToHost))) return false;
  return CUDA_OK(cudaMemcpy(host->c, device.c, elements * sizeof(long long), cudaMemcpyDeviceToHost));
}

// The benchmark's run, then the matrices copied back. The host copies come
// first, so that a size that cannot be held is refused before any kernel
// runs. The caller releases.
bool RunKernels(int n, RunMatrices* m, ProductEvents* events, ProductTime* time) {
  if (!m->host.Allocate(n * n)) return false;
  if (!PrepareRun(&m->device, n)) return false;
  TTiming timing;
  if (!TimeProduct(m->device, n, events, &timing, time)) return false;
  return CopyBack(m->device, std::int64_t{n} * n, &m->host);
}

// The run on the device, which is released at once: the check needs only
// the host copies.
bool RunOnDevice(int n, bool precise, RunMatrices* m, ProductTime* time) {
  ProductEvents events;
  const bool ran = RunKernels(n, m, precise ? &events : nullptr, time);
  const bool events_destroyed = events.Destroy();
  const bool released = m->device.Release();
  return ran && events_destroyed && released;
}

std::vector<std::string> SavePaths(const std::string& dir) {
  return {dir + "/a.npy", dir + "/b.npy", dir + "/c.npy"};
}

bool Save(const char* program, const std::string& dir, const Matrices& m, int n) {
  const std::vector<std::string> paths = SavePaths(dir);
  const std::string error = SaveNpyFiles({{paths[0], "<i4", m.a, sizeof(int), n, n},
                                          {paths[1], "<i4", m.b, sizeof(int), n, n},
                                          {paths[2], "<i8", m.c, sizeof(long long), n, n}});
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s; none of a.npy, b.npy and c.npy was saved\n", program, error.c_str());
    return false;
  }
  std::printf("saved a.npy, b.npy and c.npy in %s\n", dir.c_str());
  return true;
}

using Clock = std::chrono::steady_clock;

long long Milliseconds(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A fresh seed for each run that is not given one.
std::uint64_t DrawSeed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device() ^
         static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
}

// The dimension and the save folder, checked before anything runs. Returns
// 0, or the exit status after a message.
int CheckArguments(const char* program, const Options& options, int* n) {
  const DimensionStatus status = ParseDimension(options.dimension, n);
  if (status != DimensionStatus::kOk) {
    ReportBadDimension(status, *n);
    return 1;
  }
  struct stat st;
  if (!options.save_dir.empty() && (stat(options.save_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "%s: --save %s: not an existing directory\n", program, options.save_dir.c_str());
    return 1;
  }
  // A folder the save cannot use is refused now, not after the whole run.
  const std::string unwritable = options.save_dir.empty() ? "" : CheckNpyPaths(SavePaths(options.save_dir));
  if (!unwritable.empty()) {
    std::fprintf(stderr, "%s: --save %s: %s\n", program, options.save_dir.c_str(), unwritable.c_str());
    return 1;
  }
  return 0;
}

struct Verdict {
  CheckResult<int> a, b;
  product_check::Result c;
  bool pass() const { return a.mismatches == 0 && b.mismatches == 0 && c.elements.mismatches == 0; }
};

// The fill against its formula, and c against the product of what the
// device filled, so that a wrong fill and a wrong product are told apart.
Verdict CheckMatrices(const Matrices& m, int n, const Options& options, std::uint64_t seed) {
  const std::int64_t count = std::int64_t{n} * n;
  Verdict v;
  v.a = CheckElements<int>(m.a, count, [](std::int64_t i) { return ReferenceFill(i, true, kSetBlocks, kSetThreads); });
  v.b = CheckElements<int>(m.b, count, [](std::int64_t i) { return ReferenceFill(i, false, kSetBlocks, kSetThreads); });
  v.c = options.exact ? product_check::Result{CheckProduct(m.a, m.b, m.c, n)}
                      : product_check::Check(m.a, m.b, m.c, n, seed);
  return v;
}

// False, said on standard error, where standard output did not take it.
bool PrintVerdict(const char* program, const Verdict& v, int n, const Options& options, std::uint64_t seed,
                  Clock::duration device, Clock::duration check) {
  PrintCheck(stdout, "a", v.a, n);
  PrintCheck(stdout, "b", v.b, n);
  product_check::Print(stdout, v.c, n);
  if (!v.pass() && !options.exact) {
    std::printf("seed : %llu (matrix_check %d --seed %llu checks the same way)\n",
                static_cast<unsigned long long>(seed), n, static_cast<unsigned long long>(seed));
  }
  std::printf("time : device %lld ms, check %lld ms\n", Milliseconds(device), Milliseconds(check));
  std::printf("%s\n", v.pass() ? "PASS" : "FAIL");
  return StandardOutputWritten(program);
}

// After the options: the run, the check, its report and the save. The host
// copies are released before the precise report, which comes last.
int CheckDevice(const char* program, int n, const Options& options, bool precise) {
  const std::uint64_t seed = options.seeded ? options.seed : DrawSeed();
  RunMatrices m;
  ProductTime time;
  const auto device_start = Clock::now();
  if (!RunOnDevice(n, precise, &m, &time)) {
    m.host.Release();
    return 1;
  }
  const auto check_start = Clock::now();
  const Verdict verdict = CheckMatrices(m.host, n, options, seed);
  const bool verdict_shown =
      PrintVerdict(program, verdict, n, options, seed, check_start - device_start, Clock::now() - check_start);
  const bool saved = options.save_dir.empty() || Save(program, options.save_dir, m.host, n);
  const bool released = m.host.Release();
  const bool shown = verdict_shown && StandardOutputWritten(program);
  const bool precise_shown = !precise || PrintPrecise(time.window_us, time.event_ms);
  return verdict.pass() && saved && released && shown && precise_shown ? 0 : 1;
}

int RunCheck(int argc, char** argv) {
  bool precise = false;
  if (!ReadPreciseReport(argv[0], &precise)) return 1;
  Options options;
  if (const int status = ParseOptions(argc, argv, &options)) return status;
  if (options.help) {
    PrintHelp(argv[0]);
    return StandardOutputWritten(argv[0]) ? 0 : 1;
  }
  int n = 0;
  if (const int status = CheckArguments(argv[0], options, &n)) return status;
  return CheckDevice(argv[0], n, options, precise);
}

}  // namespace

int main(int argc, char** argv) {
  // A save beyond the file size limit (ulimit -f) would otherwise kill the
  // tool mid-write: ignored, the write fails with EFBIG, which the save
  // reports, and cleans up after, as any other failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return RunCheck(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of host memory for the copies of the matrices\n", argv[0]);
    return 1;
  }
}
