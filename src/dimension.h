// The matrix dimension as given on the command line.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// N*N is formed in 32-bit signed arithmetic, host and device alike.
constexpr int kMaxDimension = 46340;

enum class DimensionStatus { kOk, kBadFormat, kNotPositive, kTooLarge };

// Base-10 strtol, so leading white space and a sign are accepted; the low 32
// bits of the result are the dimension. Anything after the digits is a format
// error. errno is left as strtol set it, for perror.
inline DimensionStatus ParseDimension(const char* text, int* n) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  *n = static_cast<int>(static_cast<std::uint32_t>(value));
  if (*end != '\0') return DimensionStatus::kBadFormat;
  if (*n <= 0) return DimensionStatus::kNotPositive;
  if (*n > kMaxDimension) return DimensionStatus::kTooLarge;
  return DimensionStatus::kOk;
}

// The message for a rejected dimension, on standard error. The two perror
// texts are kept byte for byte, the leading blank and the trailing \n
// included (so that errno's text stands on a line of its own): scripts
// compare them with other builds of this benchmark.
inline void ReportBadDimension(DimensionStatus status, int n) {
  switch (status) {
    case DimensionStatus::kOk:
      break;
    case DimensionStatus::kBadFormat:
      std::perror(" Invalid array size format\n");
      break;
    case DimensionStatus::kNotPositive:
      std::perror("The number of matrix dimension must be positive\n");
      break;
    case DimensionStatus::kTooLarge:
      std::fprintf(stderr, "The matrix dimension %d is too large: N*N must fit in 32 bits, so N is at most %d\n", n,
                   kMaxDimension);
      break;
  }
}
