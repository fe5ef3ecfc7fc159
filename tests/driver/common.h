/*
 * One header serves C, C++ and CUDA sources, guarding declarations a plain C compiler would
 * reject.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int tally(const int* values, int n);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
long long host_checksum(const int* values, int n);
#endif
#ifdef __CUDACC__
__global__ void add(int* values, int n, int amount);
#endif
