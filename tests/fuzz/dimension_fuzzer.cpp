// libFuzzer target: the conversion and validation of the dimension argument
// against the rules written out independently of strtol.
//
//   clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/dimension_fuzzer.cpp
//   ./a.out -max_total_time=60 WORK_DIR tests/fuzz/corpus
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dimension.h"

namespace {

struct Outcome {
  DimensionStatus status;
  int n;
};

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Base 10 with leading C-locale white space and one optional sign; a value
// beyond the range of long saturates; with no digit at all nothing is
// converted and the whole text is left over. N is the low 32 bits; then the
// leftover check, the positivity check and the limit, in that order.
Outcome Model(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t first_digit = i;
  const unsigned __int128 kCap = (static_cast<unsigned __int128>(1) << 63) + 1;  // past either limit
  unsigned __int128 magnitude = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    magnitude = magnitude * 10 + static_cast<unsigned>(s[i++] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  long value = 0;
  size_t end = 0;
  if (i > first_digit) {
    end = i;
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(LONG_MAX) + 1 : LONG_MAX;
    if (magnitude >= limit) {
      value = negative ? LONG_MIN : LONG_MAX;
    } else {
      value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    }
  }
  const int n = static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long>(value)));
  if (end != s.size()) return {DimensionStatus::kBadFormat, n};
  if (n <= 0) return {DimensionStatus::kNotPositive, n};
  if (n > kMaxDimension) return {DimensionStatus::kTooLarge, n};
  return {DimensionStatus::kOk, n};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // A command-line argument ends at its first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  int n = 0;
  const DimensionStatus status = ParseDimension(text.c_str(), &n);
  const Outcome want = Model(text);
  if (status != want.status || n != want.n) {
    std::fprintf(stderr, "argument of %zu bytes: got status %d, N %d; the rules give status %d, N %d\n",
                 text.size(), static_cast<int>(status), n, static_cast<int>(want.status), want.n);
    std::abort();
  }
  return 0;
}
