// Whether what a program printed on standard output reached it: a result
// lost to a full disk or a closed descriptor is a failure, not a success.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

// Flushes standard output; false, after saying why on standard error, where
// it or an earlier write to it failed.
inline bool StandardOutputWritten(const char* program) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
               error != 0 ? std::strerror(error) : "an earlier write failed");
  return false;
}
