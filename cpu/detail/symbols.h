// Names of kernels for the launch record and fault reports.
#pragma once

#include "private.h"

#include <string>

namespace cudacpu {

// The demangled name of the function at address, e.g. "set(int*, int*, int)",
// when the executable exports it; otherwise "kernel at 0x...".
std::string function_name(const void* address);

// A symbol as function_name() spells it.
std::string demangle(const char* symbol);

}  // namespace cudacpu
