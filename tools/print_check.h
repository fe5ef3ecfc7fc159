// A check's result as the checker prints it.
#pragma once

#include <cstdio>
#include <vector>

#include "check_result.h"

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
