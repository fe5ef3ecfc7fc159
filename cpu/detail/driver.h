// The driver API's entry points over the emulated device: the device is the
// runtime's one device, its context the primary one, which the runtime's
// first call or cuInit makes.
#pragma once

#include "private.h"

#include "cudacpu/driver.h"

namespace cudacpu {

CUresult driver_init(unsigned flags);
CUresult driver_device_count(int* count);
CUresult driver_device(CUdevice* device, int ordinal);
CUresult driver_device_name(char* name, int length, CUdevice device);
CUresult driver_attribute(int* value, CUdevice_attribute attribute, CUdevice device);
CUresult driver_total_memory(size_t* bytes, CUdevice device);
CUresult driver_synchronize();
CUresult driver_version(int* version);
CUresult driver_error_name(CUresult error, const char** name);
CUresult driver_error_string(CUresult error, const char** text);

}  // namespace cudacpu
