// Host-side references for the kernels' results, and their comparison with
// what the device produced.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "cudacpu_math/device_math.h"

// Runs body(begin, end) over [0, count) split evenly across the host's cores,
// at most one range per core. So few that starting threads would cost more
// than the work, it runs on the calling thread as one range.
inline void ParallelFor(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (count <= 64) {
    if (count > 0) body(0, count);
    return;
  }
  const std::int64_t workers = std::max(1u, std::thread::hardware_concurrency());
  const std::int64_t step = (count + workers - 1) / workers;
  std::vector<std::thread> threads;
  for (std::int64_t begin = 0; begin < count; begin += step) {
    threads.emplace_back(body, begin, std::min(count, begin + step));
  }
  for (auto& t : threads) t.join();
}

// The fill's value for element i of a (sine) or b (cosine), given the launch
// geometry that decides which thread, and so which threadIdx.x, visits i.
// The twin of the kernel set in src/kernels.cuh: change the two together.
inline int ReferenceFill(std::int64_t i, bool sine, unsigned blocks, unsigned threads) {
  const float x = static_cast<float>(i);
  const float t = static_cast<float>(static_cast<unsigned>(i % (std::int64_t{blocks} * threads)) % threads);
  const float f = sine ? cudacpu::device_sinf(x) : cudacpu::device_cosf(x);
  return cudacpu::device_float2int_rz(t * (x * f)) % 20 + 1;
}

template <typename T>
struct Mismatch {
  std::int64_t index;
  T expected;
  T actual;
};

template <typename T>
struct CheckResult {
  std::int64_t checked = 0;
  std::int64_t mismatches = 0;
  std::vector<Mismatch<T>> first;  // the lowest indices, at most `keep`
};

// Joins per-worker results, keeping the `keep` lowest-index mismatches.
template <typename T>
CheckResult<T> Merge(const std::vector<CheckResult<T>>& parts, std::int64_t checked, std::size_t keep) {
  CheckResult<T> result;
  result.checked = checked;
  for (const CheckResult<T>& part : parts) {
    result.mismatches += part.mismatches;
    result.first.insert(result.first.end(), part.first.begin(), part.first.end());
  }
  std::sort(result.first.begin(), result.first.end(),
            [](const Mismatch<T>& x, const Mismatch<T>& y) { return x.index < y.index; });
  if (result.first.size() > keep) result.first.resize(keep);
  return result;
}

// Compares actual[i] with expected(i) for every i below count, on all cores.
// ParallelFor makes at most one range per core, so one result slot per core
// gives each range a slot of its own, taken in turn, and no two ranges share
// one without a lock.
template <typename T>
CheckResult<T> CheckElements(const T* actual, std::int64_t count, const std::function<T(std::int64_t)>& expected,
                     std::size_t keep = 5) {
  std::vector<CheckResult<T>> parts(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> slot{0};
  ParallelFor(count, [&](std::int64_t begin, std::int64_t end) {
    CheckResult<T>& part = parts[slot++];
    for (std::int64_t i = begin; i < end; ++i) {
      const T want = static_cast<T>(expected(i));
      if (actual[i] == want) continue;
      ++part.mismatches;
      if (part.first.size() < keep) part.first.push_back({i, want, actual[i]});
    }
  });
  return Merge(parts, count, keep);
}

// Row r of the product a * b, with 64-bit sums, into row (n elements).
inline void ReferenceProductRow(const int* a, const int* b, int n, int r, long long* row) {
  std::fill(row, row + n, 0LL);
  for (int k = 0; k < n; ++k) {
    const long long ark = a[std::int64_t{r} * n + k];
    const int* bk = b + std::int64_t{k} * n;
    for (int j = 0; j < n; ++j) row[j] += ark * bk[j];
  }
}

// Checks c against the product of a and b, one reference row at a time so
// that no second n x n matrix is needed: N^3 multiply-adds, for --exact.
inline CheckResult<long long> CheckProduct(const int* a, const int* b, const long long* c, int n,
                                           std::size_t keep = 5) {
  std::vector<CheckResult<long long>> parts(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> slot{0};
  ParallelFor(n, [&](std::int64_t begin, std::int64_t end) {
    CheckResult<long long>& part = parts[slot++];
    std::vector<long long> row(n);
    for (std::int64_t r = begin; r < end; ++r) {
      ReferenceProductRow(a, b, n, static_cast<int>(r), row.data());
      const long long* got = c + r * n;
      for (int j = 0; j < n; ++j) {
        if (got[j] == row[j]) continue;
        ++part.mismatches;
        if (part.first.size() < keep) part.first.push_back({r * n + j, row[j], got[j]});
      }
    }
  });
  return Merge(parts, std::int64_t{n} * n, keep);
}

// "  c[row 2][column 7]: expected 5, got 6", one line each.
template <typename T>
void PrintMismatches(std::FILE* out, const char* name, const std::vector<Mismatch<T>>& first, int n) {
  for (const Mismatch<T>& m : first) {
    std::fprintf(out, "  %s[row %lld][column %lld]: expected %lld, got %lld\n", name,
                 static_cast<long long>(m.index / n), static_cast<long long>(m.index % n),
                 static_cast<long long>(m.expected), static_cast<long long>(m.actual));
  }
}

// "c: 9 elements checked, 1 mismatch" and then the first mismatches by row
// and column.
template <typename T>
void PrintCheck(std::FILE* out, const char* name, const CheckResult<T>& r, int n) {
  std::fprintf(out, "%s: %lld elements checked, %lld mismatch%s\n", name, static_cast<long long>(r.checked),
               static_cast<long long>(r.mismatches), r.mismatches == 1 ? "" : "es");
  PrintMismatches(out, name, r.first, n);
}
