// Checking c = a * b in O(N^2) by randomised verification (Freivalds): for
// random vectors r, c r must equal a (b r), and r c must equal (r a) b. The
// arithmetic is exact, so a right product always passes; a wrong one fails
// the rows and columns that hold its wrong elements, and those alone are then
// recomputed, so that the count and the listing are exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "check_result.h"
#include "dimension.h"
#include "exact_product.h"
#include "parallel_for.h"
#include "print_check.h"

namespace product_check {

// Random vectors a side. A wrong row (or column) e passes one vector r only if
// e . r = 0; with r uniform below 2^32 and some e_j0 != 0, at most one value
// of r_j0 does that, whatever the rest: a chance of 2^-32 at most. Two vectors
// give 2^-64, below the promised 2^-60.
constexpr int kVectors = 2;
constexpr int kVectorBits = 32;

// The sums, in signed 128 bits. With |a|, |b| <= 2^31, |c| <= 2^63, r < 2^32
// and N <= 46340 (N^2 < 2^31): |(b r)_k| < N 2^63, |(a (b r))_i| < N^2 2^94 <
// 2^125, and |(c r)_i| < N 2^95; the column side is the same by symmetry. No
// sum, nor any partial one, reaches 2^127.
using Wide = __int128;
constexpr unsigned __int128 kLargestSum = static_cast<unsigned __int128>(kMaxDimension) * kMaxDimension *
                                          (static_cast<unsigned __int128>(1) << (31 + 31 + kVectorBits));
static_assert(static_cast<unsigned __int128>(kMaxDimension) * kMaxDimension < (std::uint64_t{1} << 31),
              "N^2 must stay below 2^31");
static_assert(kLargestSum < (static_cast<unsigned __int128>(1) << 127), "the check's sums must fit in 128 bits");

// The recomputation of what failed may cost this many N^2 multiply-adds (64
// rows' worth). A product wrong beyond that is listed only in part.
constexpr std::int64_t kBudgetRows = 64;

// The draws depend on the seed alone: one generator, drawn in a fixed order
// on one thread, whatever splits the work afterwards.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  std::vector<std::uint32_t> Vector(int n) {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t& x : v) x = static_cast<std::uint32_t>(Next() >> (64 - kVectorBits));
    return v;
  }

 private:
  std::uint64_t Next() {  // SplitMix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

struct Result {
  CheckResult<long long> elements;  // exact when complete
  std::int64_t failed_rows = 0, failed_columns = 0;
  bool complete = true;  // false: the recomputation would exceed the budget
};

namespace detail {

// Marks the rows i whose (c r)_i differs from (a (b r))_i.
inline void CheckRows(const int* a, const int* b, const long long* c, int n, const std::vector<std::uint32_t>& r,
                      std::vector<char>* failed) {
  std::vector<Wide> br(n);
  ParallelFor(n, [&](std::size_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      const int* bk = b + k * n;
      Wide sum = 0;
      for (int j = 0; j < n; ++j) sum += static_cast<Wide>(bk[j]) * r[j];
      br[k] = sum;
    }
  });
  ParallelFor(n, [&](std::size_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      const int* ai = a + i * n;
      const long long* ci = c + i * n;
      Wide lhs = 0, rhs = 0;
      for (int j = 0; j < n; ++j) lhs += static_cast<Wide>(ci[j]) * r[j];
      for (int k = 0; k < n; ++k) rhs += static_cast<Wide>(ai[k]) * br[k];
      if (lhs != rhs) (*failed)[i] = 1;
    }
  });
}

// sum over rows i of w_i * m[i][.], for a row-major n x n matrix m, summed in
// a part per range of rows that are then added: exact, so the split does not
// matter.
template <typename T, typename W>
std::vector<Wide> WeightedRows(const T* m, int n, const std::vector<W>& w) {
  std::vector<std::vector<Wide>> parts(RangeCount(n));
  ParallelFor(n, [&](std::size_t range, std::int64_t begin, std::int64_t end) {
    std::vector<Wide>& acc = parts[range];
    acc.assign(n, 0);
    for (std::int64_t i = begin; i < end; ++i) {
      const T* mi = m + i * n;
      const Wide wi = static_cast<Wide>(w[i]);
      for (int j = 0; j < n; ++j) acc[j] += wi * mi[j];
    }
  });
  std::vector<Wide> sum(n, 0);
  for (const std::vector<Wide>& part : parts) {
    for (std::size_t j = 0; j < part.size(); ++j) sum[j] += part[j];
  }
  return sum;
}

// Marks the columns j whose (q c)_j differs from ((q a) b)_j.
inline void CheckColumns(const int* a, const int* b, const long long* c, int n, const std::vector<std::uint32_t>& q,
                         std::vector<char>* failed) {
  const std::vector<Wide> qa = WeightedRows(a, n, q);
  const std::vector<Wide> qc = WeightedRows(c, n, q);
  // |(q a)_k| < N 2^63, and times |b| <= 2^31 below 2^125 still.
  const std::vector<Wide> qab = WeightedRows(b, n, qa);
  for (int j = 0; j < n; ++j) {
    if (qc[j] != qab[j]) (*failed)[j] = 1;
  }
}

inline std::vector<int> Marked(const std::vector<char>& marks) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(marks.size()); ++i) {
    if (marks[i]) out.push_back(i);
  }
  return out;
}

// The rows and the columns of c that fail one of their vectors drawn from
// seed.
inline void FindFailing(const int* a, const int* b, const long long* c, int n, std::uint64_t seed,
                        std::vector<int>* rows, std::vector<int>* columns) {
  Draws draws(seed);
  std::vector<std::vector<std::uint32_t>> rows_r, columns_q;
  for (int t = 0; t < kVectors; ++t) rows_r.push_back(draws.Vector(n));
  for (int t = 0; t < kVectors; ++t) columns_q.push_back(draws.Vector(n));
  std::vector<char> row_marks(n, 0), column_marks(n, 0);
  for (const auto& r : rows_r) CheckRows(a, b, c, n, r, &row_marks);
  for (const auto& q : columns_q) CheckColumns(a, b, c, n, q, &column_marks);
  *rows = Marked(row_marks);
  *columns = Marked(column_marks);
}

// Row i of c at the given columns, against a whole reference row: row-major
// and cheap enough beside the budget.
inline void RecheckRow(const int* a, const int* b, const long long* c, int n, int i, const std::vector<int>& columns,
                       std::size_t keep, CheckResult<long long>* part) {
  std::vector<long long> row(n);
  ReferenceProductRow(a, b, n, i, row.data());
  for (int j : columns) {
    const long long got = c[std::int64_t{i} * n + j];
    if (got != row[j]) part->Add(std::int64_t{i} * n + j, row[j], got, keep);
  }
}

}  // namespace detail

// Checks c against a * b with draws from seed; keep is how many of the first
// mismatches to list.
inline Result Check(const int* a, const int* b, const long long* c, int n, std::uint64_t seed, std::size_t keep = 5) {
  std::vector<int> rows, columns;
  detail::FindFailing(a, b, c, n, seed, &rows, &columns);
  Result result;
  result.elements.checked = std::int64_t{n} * n;
  result.failed_rows = static_cast<std::int64_t>(rows.size());
  result.failed_columns = static_cast<std::int64_t>(columns.size());
  if (rows.empty() && columns.empty()) return result;
  // A wrong element fails both its row and its column; should only one side
  // have caught it, search the whole of the other.
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  if (rows.empty()) rows = all;
  if (columns.empty()) columns = all;

  const double work = static_cast<double>(rows.size()) * static_cast<double>(columns.size()) * n;
  result.complete = work <= static_cast<double>(kBudgetRows) * n * n;
  std::vector<CheckResult<long long>> parts(rows.size());
  const auto recheck = [&](std::size_t k) { detail::RecheckRow(a, b, c, n, rows[k], columns, keep, &parts[k]); };
  if (result.complete) {
    ParallelFor(static_cast<std::int64_t>(rows.size()), [&](std::size_t, std::int64_t begin, std::int64_t end) {
      for (std::int64_t k = begin; k < end; ++k) recheck(static_cast<std::size_t>(k));
    });
  } else {
    // The first failing rows in order, until enough mismatches are found.
    std::size_t found = 0;
    for (std::size_t k = 0; k < rows.size() && found < keep; ++k) {
      recheck(k);
      found += parts[k].first.size();
    }
  }
  result.elements = Merge(parts, std::int64_t{n} * n, keep);
  return result;
}

// As PrintCheck, or, where the recomputation was cut short, how many rows and
// columns failed and the first mismatches found.
inline void Print(std::FILE* out, const Result& r, int n) {
  if (r.complete) {
    PrintCheck(out, "c", r.elements, n);
    return;
  }
  std::fprintf(out,
               "c: %lld of %d rows and %lld of %d columns fail; recomputing them all exceeds the budget of %lld "
               "rows' worth, so these are the first %zu mismatches found\n",
               static_cast<long long>(r.failed_rows), n, static_cast<long long>(r.failed_columns), n,
               static_cast<long long>(kBudgetRows), r.elements.first.size());
  PrintMismatches(out, "c", r.elements.first, n);
}

}  // namespace product_check
