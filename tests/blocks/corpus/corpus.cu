// Classic kernels whose threads work together, each checked against its host
// reference at sizes that are and are not multiples of its block.
//
//   corpus [KERNEL...]             checks the kernels named (all by default),
//                                  then prints PASS or FAIL
//   corpus --time KERNEL [REPEATS] times KERNEL at a larger size, REPEATS runs
//                                  (default 5) after one untimed, one line each
//
// KERNEL: stencil transpose reduce_tree reduce_shuffle scan histogram bitonic
// bfs nbody (reduce_tree and reduce_shuffle are checked together as reduce).
#include <cstring>

#include "bfs.cuh"
#include "bitonic.cuh"
#include "corpus.cuh"
#include "histogram.cuh"
#include "nbody.cuh"
#include "reduce.cuh"
#include "scan.cuh"
#include "stencil.cuh"
#include "transpose.cuh"

struct Kernel {
  const char* name;
  bool (*check)();
  void (*time)(int repeats);
};

static const Kernel kKernels[] = {
    {"stencil", check_stencil, time_stencil},
    {"transpose", check_transpose, time_transpose},
    {"reduce", check_reduce, nullptr},
    {"reduce_tree", nullptr, [](int repeats) { time_reduce(repeats, false); }},
    {"reduce_shuffle", nullptr, [](int repeats) { time_reduce(repeats, true); }},
    {"scan", check_scan, time_scan},
    {"histogram", check_histogram, time_histogram},
    {"bitonic", check_sort, time_sort},
    {"bfs", check_bfs, time_bfs},
    {"nbody", check_nbody, time_nbody},
};

static const Kernel* find(const char* name) {
  for (const Kernel& k : kKernels)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

static int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [KERNEL...] | --time KERNEL [REPEATS]\nkernels:", program);
  for (const Kernel& k : kKernels) std::fprintf(stderr, " %s", k.name);
  std::fprintf(stderr, "\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
    const Kernel* k = argc > 2 ? find(argv[2]) : nullptr;
    char* end = nullptr;
    const long repeats = argc > 3 ? std::strtol(argv[3], &end, 10) : 5;
    if (k == nullptr || k->time == nullptr || argc > 4 || (argc > 3 && (*end != '\0' || repeats < 1 || repeats > 1000)))
      return usage(argv[0]);
    k->time(static_cast<int>(repeats));
    return 0;
  }
  bool pass = true;
  for (int i = 1; i < argc; ++i) {
    const Kernel* k = find(argv[i]);
    if (k == nullptr || k->check == nullptr) return usage(argv[0]);
  }
  for (const Kernel& k : kKernels) {
    if (k.check == nullptr) continue;
    bool named = argc == 1;
    for (int i = 1; i < argc; ++i) named = named || std::strcmp(argv[i], k.name) == 0;
    if (named) pass = k.check() && pass;
  }
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
