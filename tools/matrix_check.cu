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

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include <cuda_runtime.h>

#include "cuda_check.h"
#include "device_matrices.h"
#include "dimension.h"
#include "kernels.cuh"
#include "npy.h"
#include "precise.h"
#include "product_check.h"
#include "reference.h"
#include "timed_product.h"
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

constexpr char kUsage[] = "usage: %s N [--save DIR] [--exact | --seed S]\n";

void PrintHelp(const char* program) {
  std::printf(kUsage, program);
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

int Usage(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fprintf(stderr, kUsage, program);
  return 1;
}

// Digits only, as strtoull would take them without a sign or blanks.
bool ParseSeed(const std::string& text, std::uint64_t* seed) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  *seed = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Options may come before or after N. Anything that does not start with
// "--" (nor is -h) is N, so that "-3" gets the dimension's own message.
// Returns 0 with the options filled in, or the exit status of a usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  bool saving = false, positional_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool option = !positional_only && (arg.rfind("--", 0) == 0 || arg == "-h");
    if (!option) {
      if (options->dimension != nullptr) return Usage(argv[0], "unexpected argument " + arg);
      options->dimension = argv[i];
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return 0;
    }
    if (arg == "--") {
      positional_only = true;
      continue;
    }
    if (arg == "--exact") {
      options->exact = true;
      continue;
    }
    if (arg == "--seed" || arg.rfind("--seed=", 0) == 0) {
      std::string text;
      if (arg == "--seed") {
        if (i + 1 >= argc) return Usage(argv[0], "--seed needs a number");
        text = argv[++i];
      } else {
        text = arg.substr(7);
      }
      if (options->seeded) return Usage(argv[0], "--seed given twice");
      if (!ParseSeed(text, &options->seed)) return Usage(argv[0], "--seed " + text + ": not a number from 0 to 2^64 - 1");
      options->seeded = true;
      continue;
    }
    std::string dir;
    if (arg == "--save") {
      if (i + 1 >= argc) return Usage(argv[0], "--save needs a directory");
      dir = argv[++i];
    } else if (arg.rfind("--save=", 0) == 0) {
      dir = arg.substr(7);
    } else {
      return Usage(argv[0], "unknown option " + arg);
    }
    if (saving) return Usage(argv[0], "--save given twice");
    if (dir.empty()) return Usage(argv[0], "--save needs a directory");
    saving = true;
    options->save_dir = dir;
  }
  if (options->dimension == nullptr) return Usage(argv[0], "missing the matrix dimension N");
  if (options->exact && options->seeded) return Usage(argv[0], "--seed is for the fast check, not --exact");
  return 0;
}

// Host copies of the three matrices, pinned: on a GPU the copies are faster,
// and on the CPU backend they are counted with the device buffers, so a size
// that cannot be held is refused before any kernel runs.
struct HostMatrices {
  int* a = nullptr;
  int* b = nullptr;
  long long* c = nullptr;

  bool Allocate(size_t elements) {
    if (!CUDA_OK(cudaMallocHost(&a, elements * sizeof(int)))) return false;
    if (!CUDA_OK(cudaMallocHost(&b, elements * sizeof(int)))) return false;
    return CUDA_OK(cudaMallocHost(&c, elements * sizeof(long long)));
  }

  bool Release() {
    bool ok = true;
    if (c != nullptr) ok = CUDA_OK(cudaFreeHost(c)) && ok;
    if (b != nullptr) ok = CUDA_OK(cudaFreeHost(b)) && ok;
    if (a != nullptr) ok = CUDA_OK(cudaFreeHost(a)) && ok;
    a = b = nullptr;
    c = nullptr;
    return ok;
  }
};

// The product's timed window, as the benchmark reports it on request.
struct PreciseReport {
  bool wanted = false;
  std::int64_t window_us = 0;
  float event_ms = 0;
};

// The benchmark's run, with the results copied back into host.
bool RunKernels(DeviceMatrices* d, ProductEvents* events, int n, HostMatrices* host, PreciseReport* precise) {
  const int count = n * n;
  const size_t elements = static_cast<size_t>(static_cast<std::int64_t>(count));
  if (!d->Allocate(count)) return false;
  if (!host->Allocate(elements)) return false;
  if (!CUDA_OK(LaunchSet(d->a, d->b, count))) return false;
  if (!CUDA_OK(cudaGetLastError())) return false;
  if (!CUDA_OK(cudaDeviceSynchronize())) return false;
  if (precise->wanted && !events->Create()) return false;
  TTiming timing;
  std::int64_t ms = 0;
  if (!TimeProduct(*d, n, precise->wanted ? events : nullptr, &timing, &ms)) return false;
  if (precise->wanted && !events->Elapsed(&precise->event_ms)) return false;
  precise->window_us = timing.ElapsedMicroseconds();
  if (!CUDA_OK(cudaMemcpy(host->a, d->a, elements * sizeof(int), cudaMemcpyDeviceToHost))) return false;
  if (!CUDA_OK(cudaMemcpy(host->b, d->b, elements * sizeof(int), cudaMemcpyDeviceToHost))) return false;
  return CUDA_OK(cudaMemcpy(host->c, d->c, elements * sizeof(long long), cudaMemcpyDeviceToHost));
}

bool RunOnDevice(int n, HostMatrices* host, PreciseReport* precise) {
  DeviceMatrices d;
  ProductEvents events;
  const bool ok = RunKernels(&d, &events, n, host, precise);
  const bool events_released = events.Destroy();
  return d.Release() && events_released && ok;
}

bool Save(const char* program, const std::string& dir, const HostMatrices& m, int n) {
  const std::string error = SaveNpyFiles({{dir + "/a.npy", "<i4", m.a, sizeof(int), n, n},
                                          {dir + "/b.npy", "<i4", m.b, sizeof(int), n, n},
                                          {dir + "/c.npy", "<i8", m.c, sizeof(long long), n, n}});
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

int RunCheck(int argc, char** argv) {
  PreciseReport precise;
  const char* precise_text = std::getenv(kPreciseSetting);
  switch (ReadPreciseSetting(precise_text)) {
    case PreciseSetting::kRefused:
      ReportRefusedPrecise(argv[0], precise_text);
      return 1;
    case PreciseSetting::kOn:
      precise.wanted = true;
      break;
    case PreciseSetting::kOff:
      break;
  }
  Options options;
  if (const int status = ParseOptions(argc, argv, &options)) return status;
  if (options.help) {
    PrintHelp(argv[0]);
    return 0;
  }
  int n = 0;
  const DimensionStatus status = ParseDimension(options.dimension, &n);
  if (status != DimensionStatus::kOk) {
    ReportBadDimension(status, n);
    return 1;
  }
  struct stat st;
  if (!options.save_dir.empty() && (stat(options.save_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "%s: --save %s: not an existing directory\n", argv[0], options.save_dir.c_str());
    return 1;
  }

  const std::uint64_t seed = options.seeded ? options.seed : DrawSeed();
  HostMatrices m;
  const auto device_start = Clock::now();
  if (!RunOnDevice(n, &m, &precise)) {
    m.Release();
    return 1;
  }
  const auto check_start = Clock::now();

  const std::int64_t count = std::int64_t{n} * n;
  const auto a = CheckElements<int>(m.a, count, [](std::int64_t i) {
    return ReferenceFill(i, true, kSetBlocks, kSetThreads);
  });
  const auto b = CheckElements<int>(m.b, count, [](std::int64_t i) {
    return ReferenceFill(i, false, kSetBlocks, kSetThreads);
  });
  // The product of what the device filled, so that a wrong fill and a wrong
  // product are told apart.
  const product_check::Result c = options.exact ? product_check::Result{CheckProduct(m.a, m.b, m.c, n)}
                                                : product_check::Check(m.a, m.b, m.c, n, seed);
  const auto check_end = Clock::now();
  PrintCheck(stdout, "a", a, n);
  PrintCheck(stdout, "b", b, n);
  product_check::Print(stdout, c, n);
  const bool pass = a.mismatches == 0 && b.mismatches == 0 && c.elements.mismatches == 0;
  if (!pass && !options.exact) {
    std::printf("seed : %llu (matrix_check %d --seed %llu checks the same way)\n",
                static_cast<unsigned long long>(seed), n, static_cast<unsigned long long>(seed));
  }
  std::printf("time : device %lld ms, check %lld ms\n", Milliseconds(check_start - device_start),
              Milliseconds(check_end - check_start));
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);

  const bool saved = options.save_dir.empty() || Save(argv[0], options.save_dir, m, n);
  const bool released = m.Release();
  if (precise.wanted) PrintPrecise(precise.window_us, precise.event_ms);
  return pass && saved && released ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunCheck(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of host memory for the copies of the matrices\n", argv[0]);
    return 1;
  }
}
