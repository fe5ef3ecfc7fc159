// The programs' checked call: a failing runtime call prints where and why,
// and ends the program with status 1.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(call)                                                                                   \
  do {                                                                                                \
    cudaError_t check_error_ = (call);                                                                \
    if (check_error_ != cudaSuccess) {                                                                \
      std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(check_error_)); \
      std::exit(1);                                                                                   \
    }                                                                                                 \
  } while (0)
