// The CPU backend's runtime: errors, memory, settings and the math kernels
// see. CTest runs this program at 2 and 8 workers as well (CUDACPU_THREADS).
#include <cuda_runtime.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_memory.h"
#include "settings.h"
#include "worker_pool.h"

namespace {

// The request is what the budget calls usable plus 1 GiB, so a little memory freed between the
// reading and the call cannot make it fit. p starts as the non-null value 1, so the null check
// passes only if the refused call wrote to p itself. cudaGetLastError then both confirms that the
// failure was recorded and clears it for the tests that follow.
TEST(Memory, AllocationBeyondAvailableMemoryIsRefused) {
  void* p = reinterpret_cast<void*>(1);
  const size_t too_much = cudacpu::budget(cudacpu::read_headroom()).usable + (size_t{1} << 30);
  EXPECT_EQ(cudaMalloc(&p, too_much), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
}

// Three kinds of pointer go to cudaFree: null, which is a success that does nothing; the address
// of a stack variable, which cudaMalloc never returned; and a buffer freed twice, where only the
// second call fails.
TEST(Memory, FreeAcceptsNullAndRejectsForeignPointers) {
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer) << "double free";
  // Two refusals are expected above, and the runtime would keep one of them. Reading it here drops
  // it, because a later test in the same process begins by asserting that no failure is pending.
  cudaGetLastError();
}

// A copy or fill whose device side is not inside a live buffer is refused
// with the runtime's error, and touches nothing: before, a copy from a freed
// buffer read its unmapped pages and killed the process.
TEST(Memory, CopiesAndFillsOfWhatIsNotALiveBufferAreRefused) {
  char* live = nullptr;
  char* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&live, 256), cudaSuccess);
  // The freed buffer is released before the table runs and nothing is allocated in between, so its
  // address stays one that no live buffer of this test covers.
  ASSERT_EQ(cudaMalloc(&freed, 1 << 20), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  char host[512] = {};
  // Each call is a plain function pointer, which a lambda converts to only when it captures
  // nothing. That is why the three buffers are passed in as arguments.
  struct Case {
    const char* what;
    cudaError_t (*call)(char* live, char* freed, char* host);
    cudaError_t expected;
  };
  // The sizes sit on the edges of the 256-byte live buffer: l + 16 with 240 bytes ends exactly at
  // 256 and is accepted, while l + 1 with 256 bytes ends at 257 and is refused, as is a fill of
  // 257. The accepted copy inside one buffer moves bytes 128 to 255 onto 0 to 127, so its ranges
  // do not overlap.
  const Case cases[] = {
      {"within a buffer", [](char* l, char*, char* h) { return cudaMemcpy(h, l + 16, 240, cudaMemcpyDeviceToHost); },
       cudaSuccess},
      {"device to device within one buffer",
       [](char* l, char*, char*) { return cudaMemcpy(l, l + 128, 128, cudaMemcpyDeviceToDevice); }, cudaSuccess},
      {"fill of a whole buffer", [](char* l, char*, char*) { return cudaMemset(l, 7, 256); }, cudaSuccess},
      {"from a freed buffer", [](char*, char* f, char* h) { return cudaMemcpy(h, f, 64, cudaMemcpyDeviceToHost); },
       cudaErrorInvalidValue},
      {"into a freed buffer", [](char*, char* f, char* h) { return cudaMemcpy(f, h, 64, cudaMemcpyHostToDevice); },
       cudaErrorInvalidValue},
      {"device to device into a freed buffer",
       [](char* l, char* f, char*) { return cudaMemcpy(f, l, 64, cudaMemcpyDeviceToDevice); }, cudaErrorInvalidValue},
      {"one byte past the end",
       [](char* l, char*, char* h) { return cudaMemcpy(h, l + 1, 256, cudaMemcpyDeviceToHost); },
       cudaErrorInvalidValue},
      {"from host memory named device memory",
       [](char*, char*, char* h) { return cudaMemcpy(h + 256, h, 64, cudaMemcpyDeviceToHost); }, cudaErrorInvalidValue},
      {"fill of a freed buffer", [](char*, char* f, char*) { return cudaMemset(f, 0, 64); }, cudaErrorInvalidValue},
      {"fill past the end", [](char* l, char*, char*) { return cudaMemset(l, 0, 257); }, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(live, freed, host), c.expected) << c.what;
    // Clears the failure a refused case leaves, so that none is carried into the next case or the
    // next test.
    cudaGetLastError();
  }
  // The live buffer must still be known to the runtime after all the refused calls that named it.
  EXPECT_EQ(cudaFree(live), cudaSuccess);
}

// No page of a freed buffer, its guard pages included, is still mapped:
// mincore fails with ENOMEM for each.
TEST(Memory, FreeUnmapsTheBufferAndItsGuardPages) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // With 4 KiB pages these are a buffer smaller than a page, one of exactly a page and one of 768
  // pages.
  for (size_t size : {size_t{100}, size_t{4096}, size_t{3} << 20}) {
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess) << size;
    // The buffer ends flush against its guard page, at a page boundary.
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + (size + 255) / 256 * 256;
    // Rounds p down to its page. For 100 bytes the rounded size is 256, so p lies 256 bytes before
    // end, and with 4 KiB pages first is end - 4096. For 4096 bytes p is already at a page
    // boundary and first equals p.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) / page * page;
    ASSERT_EQ(end % page, 0u) << size;
    unsigned char resident = 0;
    // The control for the loop below: mincore succeeds on the buffer's last page while it is live,
    // so a later failure there comes from the free and not from a wrongly computed address.
    ASSERT_EQ(mincore(reinterpret_cast<void*>(end - page), page, &resident), 0) << size << ": not mapped at all";
    ASSERT_EQ(cudaFree(p), cudaSuccess) << size;
    // Runs from the page before the buffer to the page at end, both included. For 100 bytes and 4
    // KiB pages that is three pages: guard, buffer, guard.
    for (std::uintptr_t at = first - page; at <= end; at += page) {
      // Reset on each turn, so that an ENOMEM left by the previous page cannot satisfy the check
      // for this one.
      errno = 0;
      EXPECT_EQ(mincore(reinterpret_cast<void*>(at), page, &resident), -1)
          << size << " bytes: "
          << (at == end ? "the guard page after" : at < first ? "the guard page before" : "a page of the buffer")
          << " is still mapped";
      EXPECT_EQ(errno, ENOMEM) << size;
    }
  }
}

// The runtime keeps a failure until it is read, whatever succeeds after it.
TEST(Errors, AFailureIsKeptUntilItIsRead) {
  // The rest of the test needs a clean start: a failure left by an earlier test would be mistaken
  // for the one provoked here.
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // The order of the three reads matters: peeking returns the failure and leaves it, the first get
  // returns it and clears it, and the second get finds success.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer) << "a success cleared the failure";
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer) << "peeking cleared the failure";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the failure did not clear it";
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// Users read these texts in the tools' messages: every name and text the
// backend gives is the runtime's own, as the toolkit's runtime library says
// (which answers these two calls without a GPU).
TEST(Errors, NamesAndTextsAreTheToolkitRuntimes) {
  const std::string library = CUDART_LIBRARY;
  if (library.empty()) GTEST_SKIP() << "the CUDA toolkit's runtime library was not found at configure time";
  // RTLD_NOW resolves the library's symbols at load, so an unusable library leads to the skip
  // below and not to a crash at the first call. RTLD_LOCAL keeps its symbols, which have the same
  // names as the backend's, out of the lookup of other libraries.
  void* cudart = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (cudart == nullptr) GTEST_SKIP() << "cannot load " << library << ": " << dlerror();
  using Text = const char* (*)(cudaError_t);
  // From here on name and text ask the toolkit's library, while cudaGetErrorName and
  // cudaGetErrorString called directly ask the backend.
  const auto name = reinterpret_cast<Text>(dlsym(cudart, "cudaGetErrorName"));
  const auto text = reinterpret_cast<Text>(dlsym(cudart, "cudaGetErrorString"));
  ASSERT_TRUE(name != nullptr && text != nullptr) << library;
  int known = 0;
  for (int code = 0; code < 1100; ++code) {
    const auto e = static_cast<cudaError_t>(code);
    // The comparison goes one way: a code that only the toolkit knows is passed over, but any code
    // the backend names must match.
    if (std::string(cudaGetErrorName(e)) == "unrecognized error code") continue;
    ++known;
    EXPECT_STREQ(cudaGetErrorName(e), name(e)) << "code " << code;
    EXPECT_STREQ(cudaGetErrorString(e), text(e)) << "code " << code;
  }
  // Every enumerator of the backend's types, by the name the runtime gives it.
#define CODE(c) {c, #c}
  const std::map<cudaError_t, std::string> enumerators = {
      CODE(cudaSuccess), CODE(cudaErrorInvalidValue), CODE(cudaErrorMemoryAllocation),
      CODE(cudaErrorInitializationError), CODE(cudaErrorInvalidConfiguration), CODE(cudaErrorInvalidDevicePointer),
      CODE(cudaErrorInvalidMemcpyDirection), CODE(cudaErrorInsufficientDriver), CODE(cudaErrorInvalidDeviceFunction),
      CODE(cudaErrorNoDevice), CODE(cudaErrorNoKernelImageForDevice), CODE(cudaErrorInvalidResourceHandle),
      CODE(cudaErrorLaunchFailure), CODE(cudaErrorSystemNotReady), CODE(cudaErrorSystemDriverMismatch),
      CODE(cudaErrorCompatNotSupportedOnDevice), CODE(cudaErrorUnsupportedLimit),
      CODE(cudaErrorHostMemoryAlreadyRegistered), CODE(cudaErrorHostMemoryNotRegistered),
  };
#undef CODE
  for (const auto& [code, expected] : enumerators) {
    // Compares the enumerator's spelling with the toolkit's name for its number, which catches a
    // right name given to a wrong value. The scan above cannot see that, since it never uses the
    // enumerators.
    EXPECT_EQ(name(code), expected) << "the backend's value " << static_cast<int>(code) << " is not " << expected;
    EXPECT_STREQ(cudaGetErrorName(code), name(code));
  }
  // Guards against a scan that passes because it skipped nearly everything.
  EXPECT_GE(known, static_cast<int>(enumerators.size()));
  // A number that is no listed enumerator and lies beyond the scan: the fallback name and text
  // must agree as well.
  const auto unknown = static_cast<cudaError_t>(12345);
  EXPECT_STREQ(cudaGetErrorName(unknown), name(unknown));
  EXPECT_STREQ(cudaGetErrorString(unknown), text(unknown));
  // Closed last, since name, text and the strings they return belong to the library.
  dlclose(cudart);
}

// Each setting's forms: empty is unset, anything but the plain digits asked
// for is refused with a message that names the setting.
TEST(Settings, EachFormOfEachSetting) {
  // Refused rows stop after accepted; their other fields are never read. The last three fields
  // have defaults, so rows about other settings can leave them out.
  struct Form {
    const char* name;
    const char* value;
    bool accepted;
    unsigned workers;  // when accepted; 0: one per usable core
    bool trace, guard_pages;
    bool lanes = true;
    bool pairs = true, trace_workers = false;
  };
  // As an example, the row for CUDACPU_PAIRS with "0" reads: accepted, default workers, trace off,
  // guard pages on, lanes on, pairs off. For CUDACPU_THREADS the accepted ends 1 and 4096 stand
  // beside the refused 0 and 4097.
  const Form forms[] = {
      {"CUDACPU_THREADS", "", true, 0, false, true},
      {"CUDACPU_THREADS", "1", true, 1, false, true},
      {"CUDACPU_THREADS", "4096", true, 4096, false, true},
      {"CUDACPU_THREADS", " ", false},
      {"CUDACPU_THREADS", " 2", false},
      {"CUDACPU_THREADS", "+2", false},
      {"CUDACPU_THREADS", "-2", false},
      {"CUDACPU_THREADS", "2x", false},
      {"CUDACPU_THREADS", "2 ", false},
      {"CUDACPU_THREADS", "0", false},
      {"CUDACPU_THREADS", "4097", false},
      {"CUDACPU_THREADS", "99999999999", false},
      {"CUDACPU_TRACE", "", true, 0, false, true},
      {"CUDACPU_TRACE", "0", true, 0, false, true},
      {"CUDACPU_TRACE", "1", true, 0, true, true},
      {"CUDACPU_TRACE", " ", false},
      {"CUDACPU_TRACE", "+1", false},
      {"CUDACPU_TRACE", "-1", false},
      {"CUDACPU_TRACE", "1x", false},
      {"CUDACPU_TRACE", "1 ", false},
      {"CUDACPU_TRACE", "2", false},
      {"CUDACPU_TRACE", "yes", false},
      {"CUDACPU_GUARD_PAGES", "", true, 0, false, true},
      {"CUDACPU_GUARD_PAGES", "0", true, 0, false, false},
      {"CUDACPU_GUARD_PAGES", "1", true, 0, false, true},
      {"CUDACPU_GUARD_PAGES", " ", false},
      {"CUDACPU_GUARD_PAGES", "+0", false},
      {"CUDACPU_GUARD_PAGES", "-1", false},
      {"CUDACPU_GUARD_PAGES", "0x", false},
      {"CUDACPU_GUARD_PAGES", "0 ", false},
      {"CUDACPU_GUARD_PAGES", "2", false},
      {"CUDACPU_GUARD_PAGES", "off", false},
      {"CUDACPU_LANES", "", true, 0, false, true, true},
      {"CUDACPU_LANES", "0", true, 0, false, true, false},
      {"CUDACPU_LANES", "1", true, 0, false, true, true},
      {"CUDACPU_LANES", " ", false},
      {"CUDACPU_LANES", "00", false},
      {"CUDACPU_LANES", "0 ", false},
      {"CUDACPU_LANES", "off", false},
      {"CUDACPU_PAIRS", "0", true, 0, false, true, true, false},
      {"CUDACPU_PAIRS", "1", true, 0, false, true, true, true},
      {"CUDACPU_PAIRS", "2", false},
      {"CUDACPU_PAIRS", "no", false},
      {"CUDACPU_TRACE_WORKERS", "1", true, 0, false, true, true, true, true},
      {"CUDACPU_TRACE_WORKERS", "0", true, 0, false, true, true, true, false},
      {"CUDACPU_TRACE_WORKERS", "2", false},
  };
  // Static, so that the lambda below can use it without a capture.
  static const Form* current = nullptr;
  for (const Form& f : forms) {
    current = &f;
    // The lookup answers for the row's own setting and returns null, meaning unset, for every
    // other name. A CUDACPU_THREADS that CTest put in the real environment therefore does not come
    // through it.
    const cudacpu::Settings s = cudacpu::read_settings(
        [](const char* name) -> const char* { return std::string(name) == current->name ? current->value : nullptr; });
    const std::string label = std::string(f.name) + "='" + f.value + "'";
    if (!f.accepted) {
      // rfind from position 0 is a prefix test: for "2x" the message must begin with
      // CUDACPU_THREADS='2x': expected, and what follows is left open.
      EXPECT_EQ(s.error.rfind(label + ": expected ", 0), 0u) << label << " gave: '" << s.error << "'";
      continue;
    }
    EXPECT_EQ(s.error, "") << label;
    EXPECT_EQ(s.workers, f.workers != 0 ? f.workers : cudacpu::usable_cores()) << label;
    EXPECT_EQ(s.trace, f.trace) << label;
    EXPECT_EQ(s.guard_pages, f.guard_pages) << label;
    EXPECT_EQ(s.lanes, f.lanes) << label;
    EXPECT_EQ(s.pairs, f.pairs) << label;
    EXPECT_EQ(s.trace_workers, f.trace_workers) << label;
  }
}

// A kernel returns nothing, so the sine goes out through device memory.
__global__ void sine_in_kernel(float* out, float x) { out[0] = sinf(x); }

TEST(KernelMath, KernelsGetTheDeviceSineAndHostCodeTheHosts) {
  float* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
  float x = 183.0f;
  // The launch takes the address of each argument in parameter order, so the first entry is the
  // address of the pointer out, not out itself.
  void* args[] = {&out, &x};
  // One block of one thread, so the kernel body runs once and writes one float.
  ASSERT_EQ(cudaLaunchKernel(sine_in_kernel, dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  float in_kernel = 0;
  ASSERT_EQ(cudaMemcpy(&in_kernel, out, sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(in_kernel, cudacpu::device_sinf(x));
  // x is a float, so std::sin picks its float overload and both sides are compared in single
  // precision.
  EXPECT_EQ(sinf(x), std::sin(x)) << "host code keeps the host library";
  // At 183 the two libraries differ by an ulp, which is why the split matters.
  EXPECT_NE(in_kernel, std::sin(x));
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

}  // namespace
