// The exact product a * b with 64-bit sums, a row at a time, and c checked
// against it: N^3 multiply-adds, for --exact and for the rows that the fast
// check finds wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check_result.h"
#include "parallel_for.h"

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
// that no second n x n matrix is needed.
inline CheckResult<long long> CheckProduct(const int* a, const int* b, const long long* c, int n,
                                           std::size_t keep = 5) {
  std::vector<CheckResult<long long>> parts(RangeCount(n));
  ParallelFor(n, [&](std::size_t range, std::int64_t begin, std::int64_t end) {
    std::vector<long long> row(n);
    for (std::int64_t r = begin; r < end; ++r) {
      ReferenceProductRow(a, b, n, static_cast<int>(r), row.data());
      const long long* got = c + r * n;
      for (int j = 0; j < n; ++j) {
        if (got[j] != row[j]) parts[range].Add(r * n + j, row[j], got[j], keep);
      }
    }
  });
  return Merge(parts, std::int64_t{n} * n, keep);
}
