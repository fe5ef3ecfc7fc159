/* The benchmark's multiply kernel in OpenCL C, timed on an OpenCL CPU device
 * (PoCL, or Intel's CPU runtime) with the same geometry: 10 work-groups of
 * 384 work-items.
 *
 *   cc -O2 bench/pocl_multiply.c -lOpenCL -o pocl_multiply && ./pocl_multiply 1000 [repeats [platform]]
 *
 * platform is part of the name of the OpenCL platform to use (e.g. "Portable"
 * for PoCL, "Intel"); without it, the first. Prints the platform's name,
 * "platform : <name>", then one line per timed run, "opencl : <ms> ms" to the
 * microsecond, after one untimed warm-up run that also compiles the kernel
 * for the device. */
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "opencl_device.h"

static const char* kSource =
    "__kernel void multiply(__global const int* a, __global const int* b, __global long* c, int n) {\n"
    "  const int count = n * n;\n"
    "  const int stride = (int)(get_num_groups(0) * get_local_size(0));\n"
    "  for (int e = (int)(get_local_size(0) * get_group_id(0) + get_local_id(0)); e < count; e += stride) {\n"
    "    const int col = e % n;\n"
    "    const int row_start = e - col;\n"
    "    long sum = 0;\n"
    "    for (int k = 0; k < n; ++k) sum += (long)(a[row_start + k] * b[k * n + col]);\n"
    "    c[e] = sum;\n"
    "  }\n"
    "}\n";

#define CHECK(call)                                                                   \
  do {                                                                                \
    cl_int status_ = (call);                                                          \
    if (status_ != CL_SUCCESS) {                                                      \
      fprintf(stderr, "%s failed at %s:%d: %d\n", #call, __FILE__, __LINE__, status_); \
      return 1;                                                                       \
    }                                                                                 \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s N [repeats [platform]]\n", argv[0]);
    return 1;
  }
  const int n = atoi(argv[1]);
  const int repeats = argc > 2 ? atoi(argv[2]) : 1;
  if (n <= 0 || n > 46340 || repeats <= 0) {
    fprintf(stderr, "N must be 1 to 46340 and repeats positive\n");
    return 1;
  }
  const size_t count = (size_t)n * n;

  /* Inputs with the fill's formula and range; the values do not change the
   * kernel's speed, so the host library's sine is good enough here. */
  int* a = malloc(count * sizeof(int));
  int* b = malloc(count * sizeof(int));
  if (!a || !b) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  for (size_t i = 0; i < count; ++i) {
    const float x = (float)i, t = (float)(i % 192);
    a[i] = (int)(t * (x * sinf(x))) % 20 + 1;
    b[i] = (int)(t * (x * cosf(x))) % 20 + 1;
  }

  cl_device_id device = opencl_cpu_device(argc > 3 ? argv[3] : "");
  if (device == NULL) return 1;
  cl_int err;
  cl_context context = clCreateContext(NULL, 1, &device, NULL, NULL, &err);
  CHECK(err);
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
  CHECK(err);
  cl_mem da = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, count * sizeof(int), a, &err);
  CHECK(err);
  cl_mem db = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, count * sizeof(int), b, &err);
  CHECK(err);
  cl_mem dc = clCreateBuffer(context, CL_MEM_WRITE_ONLY, count * sizeof(cl_long), NULL, &err);
  CHECK(err);
  cl_program program = clCreateProgramWithSource(context, 1, &kSource, NULL, &err);
  CHECK(err);
  if (clBuildProgram(program, 1, &device, "", NULL, NULL) != CL_SUCCESS) {
    char log[8192];
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof log, log, NULL);
    fprintf(stderr, "build failed:\n%s\n", log);
    return 1;
  }
  cl_kernel kernel = clCreateKernel(program, "multiply", &err);
  CHECK(err);
  CHECK(clSetKernelArg(kernel, 0, sizeof da, &da));
  CHECK(clSetKernelArg(kernel, 1, sizeof db, &db));
  CHECK(clSetKernelArg(kernel, 2, sizeof dc, &dc));
  CHECK(clSetKernelArg(kernel, 3, sizeof n, &n));

  const size_t global = 3840, local = 384;
  for (int run = -1; run < repeats; ++run) { /* run -1 is the warm-up */
    const double start = now_ms();
    CHECK(clEnqueueNDRangeKernel(queue, kernel, 1, NULL, &global, &local, 0, NULL, NULL));
    CHECK(clFinish(queue));
    const double elapsed = now_ms() - start;
    if (run >= 0) printf("opencl : %.3f ms\n", elapsed);
  }

  /* Spot check, so that a broken build is not timed as a fast one. */
  long long check = 0;
  CHECK(clEnqueueReadBuffer(queue, dc, CL_TRUE, 0, sizeof check, &check, 0, NULL, NULL));
  long long want = 0;
  for (int k = 0; k < n; ++k) want += (long long)a[k] * b[(size_t)k * n];
  if (check != want) {
    fprintf(stderr, "wrong result: c[0] = %lld, expected %lld\n", check, want);
    return 1;
  }
  return 0;
}
