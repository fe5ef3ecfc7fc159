// What nvcc 13.0 (V13.0.88) defines on the command line of every source it
// compiles, as `nvcc -E -Xcompiler -dM` shows; the source front end includes
// this first, and defines __CUDACC__ before it for a CUDA source, as nvcc
// does. __CUDA_ARCH__ is no macro here: device code is host code on the CPU
// backend (docs/cpu-backend.md says what each path gets).
#pragma once

#define __NVCC__ 1
#define __CUDACC_VER_MAJOR__ 13
#define __CUDACC_VER_MINOR__ 0
#define __CUDACC_VER_BUILD__ 88
// The architecture that a kernel's or device function's own #if reads
// (the front end writes it for __CUDA_ARCH__ there): the device that
// cudaGetDeviceProperties describes, compute capability 7.5.
#define CUDACPU_CUDA_ARCH 750
