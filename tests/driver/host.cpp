/*
 * Sums ints in a long long, so totals can exceed int's range.
 */
#include "common.h"

long long host_checksum(const int* values, int n) {
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += values[i];
  return sum;
}
