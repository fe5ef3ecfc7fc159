#include "common.h"

/* How many values are odd. */
int tally(const int* values, int n) {
  int odd = 0;
  for (int i = 0; i < n; ++i) odd += values[i] % 2 != 0;
  return odd;
}
