// What a comparison of a matrix with its expected values found: how many
// elements differ, and the first of them by index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "parallel_for.h"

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

  // One more mismatch; the caller goes in increasing index.
  void Add(std::int64_t index, T expected, T actual, std::size_t keep) {
    ++mismatches;
    if (first.size() < keep) first.push_back({index, expected, actual});
  }
};

// Joins the results of parts of one matrix, keeping the `keep` lowest-index
// mismatches.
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
template <typename T>
CheckResult<T> CheckElements(const T* actual, std::int64_t count, const std::function<T(std::int64_t)>& expected,
                             std::size_t keep = 5) {
  std::vector<CheckResult<T>> parts(RangeCount(count));
  ParallelFor(count, [&](std::size_t range, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      const T want = static_cast<T>(expected(i));
      if (actual[i] != want) parts[range].Add(i, want, actual[i], keep);
    }
  });
  return Merge(parts, count, keep);
}
