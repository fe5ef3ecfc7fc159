/* What both OpenCL peers of the benches start with: the CPU device of the
 * first platform whose name holds `wanted` ("" for the first), the
 * platform's name printed first as "platform : <name>". Null, after a line on
 * standard error, where there is none. And the clock both time their
 * kernels by. */
#pragma once

#include <CL/cl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static cl_device_id opencl_cpu_device(const char* wanted) {
  cl_platform_id platforms[16];
  cl_uint found = 0;
  cl_int status = clGetPlatformIDs(16, platforms, &found);
  if (status != CL_SUCCESS) {
    fprintf(stderr, "clGetPlatformIDs failed: %d\n", status);
    return NULL;
  }
  cl_platform_id platform = NULL;
  char name[256] = "";
  for (cl_uint i = 0; i < found && i < 16 && platform == NULL; ++i) {
    status = clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof name, name, NULL);
    if (status != CL_SUCCESS) {
      fprintf(stderr, "clGetPlatformInfo failed: %d\n", status);
      return NULL;
    }
    if (strstr(name, wanted) != NULL) platform = platforms[i];
  }
  if (platform == NULL) {
    fprintf(stderr, "no OpenCL platform named '%s' among the %u found\n", wanted, (unsigned)found);
    return NULL;
  }
  printf("platform : %s\n", name);
  cl_device_id device;
  status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, NULL);
  if (status != CL_SUCCESS) {
    fprintf(stderr, "clGetDeviceIDs of %s's CPU failed: %d\n", name, status);
    return NULL;
  }
  return device;
}

/* Monotonic milliseconds. */
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
