// What the threads of a block share, in lanes against the scalar path:
// atomics, one lane at a time in a group. Each kernel's result is free of
// the order in which threads ran, so the lanes, the scalar path and a host
// reference must agree exactly.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "device.h"

namespace {

constexpr unsigned kWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes

cudacpu::LaunchRecord LastRecord() {
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  return log.empty() ? cudacpu::LaunchRecord{} : log.back();
}

template <typename T>
struct Buffer {
  T* data = nullptr;
  size_t count;
  explicit Buffer(size_t n, const std::vector<T>& init = {}) : count(n) {
    EXPECT_EQ(cudaMalloc(&data, n * sizeof(T)), cudaSuccess);
    if (init.empty()) {
      EXPECT_EQ(cudaMemset(data, 0, n * sizeof(T)), cudaSuccess);
    } else {
      EXPECT_EQ(cudaMemcpy(data, init.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
  }
  ~Buffer() { cudaFree(data); }
  std::vector<T> Read() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), data, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

// Several lanes of a group at one address: a bin per input's low four bits.
__global__ void counts_into_bins(const int* in, unsigned* bins, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) __atomic_fetch_add(&bins[in[i] & 15], 1u, __ATOMIC_RELAXED);
}

// Each thread its own old value: the tickets are 0..n-1, once each.
__global__ void takes_tickets(const int*, unsigned* tickets, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) tickets[1 + i] = __atomic_fetch_add(&tickets[0], 1u, __ATOMIC_RELAXED);
}

// A compare-and-swap loop whose lanes leave it at iterations of their own:
// the maximum of the inputs, and a 64-bit sum and OR beside it.
__global__ void keeps_the_maximum(const int* in, unsigned* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const auto v = static_cast<unsigned>(in[i]);
  unsigned old = __atomic_load_n(&out[0], __ATOMIC_RELAXED);
  while (old < v && !__atomic_compare_exchange_n(&out[0], &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  auto* wide = reinterpret_cast<unsigned long long*>(out + 2);
  __atomic_fetch_add(&wide[0], static_cast<unsigned long long>(v) << 20, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  __atomic_fetch_or(&wide[1], 1ull << (v % 64), __ATOMIC_RELAXED);
}

struct Case {
  const char* name;
  void (*kernel)(const int*, unsigned*, int);
  size_t words;
  // The result as a host reference has it, from the inputs.
  std::vector<unsigned> (*expected)(const std::vector<int>& in);
  // The result as compared: tickets in order.
  std::vector<unsigned> (*seen)(std::vector<unsigned> out);
};

std::vector<unsigned> AsIs(std::vector<unsigned> out) { return out; }

const Case kCases[] = {
    {"counts_into_bins", counts_into_bins, 16,
     [](const std::vector<int>& in) {
       std::vector<unsigned> bins(16);
       for (int v : in) ++bins[v & 15];
       return bins;
     },
     AsIs},
    {"takes_tickets", takes_tickets, 0,
     [](const std::vector<int>& in) {
       std::vector<unsigned> t(in.size() + 1);
       t[0] = static_cast<unsigned>(in.size());
       std::iota(t.begin() + 1, t.end(), 0u);
       return t;
     },
     [](std::vector<unsigned> out) {
       std::sort(out.begin() + 1, out.end());
       return out;
     }},
    {"keeps_the_maximum", keeps_the_maximum, 6,
     [](const std::vector<int>& in) {
       unsigned top = 0;
       unsigned long long sum = 0, bits = 0;
       for (int v : in) {
         const auto u = static_cast<unsigned>(v);
         top = std::max(top, u);
         sum += static_cast<unsigned long long>(u) << 20;
         bits |= 1ull << (u % 64);
       }
       std::vector<unsigned> out(6);
       out[0] = top;
       std::memcpy(&out[2], &sum, 8);
       std::memcpy(&out[4], &bits, 8);
       return out;
     },
     AsIs},
};

TEST(BlockLanes, AtomicsGiveTheScalarPathsOrderFreeResults) {
  for (const int n : {1000, 64 * 5}) {
    std::vector<int> inputs(n);
    std::uint32_t s = 7;
    for (int& x : inputs) {
      s = s * 1103515245u + 12345u;
      x = static_cast<int>(s >> 9) % 5000 - 1000;
    }
    const Buffer<int> in(n, inputs);
    for (const Case& c : kCases) {
      const size_t words = c.words != 0 ? c.words : static_cast<size_t>(n) + 1;
      const std::vector<unsigned> expected = c.expected(inputs);
      for (bool lanes : {false, true}) {
        cudacpu::Device::get().use_lanes(lanes);
        Buffer<unsigned> out(words);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        void* args[] = {const_cast<int**>(&in.data), &out.data, const_cast<int*>(&n)};
        ASSERT_EQ(cudaLaunchKernel(c.kernel, dim3((n + 63) / 64), dim3(64), args, 0, nullptr), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const cudacpu::LaunchRecord r = LastRecord();
        const std::string what = std::string(c.name) + " at n = " + std::to_string(n) + (lanes ? ", lanes" : ", scalar");
        if (lanes && kWidth != 0) EXPECT_EQ(r.lanes, kWidth) << what << ": took " << r.path;
        EXPECT_EQ(c.seen(out.Read()), expected) << what;
      }
    }
  }
}

}  // namespace
