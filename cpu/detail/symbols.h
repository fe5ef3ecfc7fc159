// Names of kernels for the launch record and fault reports.
#pragma once

#include "private.h"

#include <cstddef>
#include <string>

namespace cudacpu {

// The demangled name of the function at address, e.g. "set(int*, int*, int)",
// when the executable exports it; otherwise "kernel at 0x...".
std::string function_name(const void* address);

// A symbol as function_name() spells it.
std::string demangle(const char* symbol);

// Whether [address, address + size) lies in the static storage of a loaded
// object (where __device__ and __constant__ variables live), and whether the
// program may write there (not in .rodata, nor in what relocation made
// read-only). A local, a heap block or a thread's own variable is none.
bool static_storage(const void* address, std::size_t size, bool* writable);

// The size of the exported variable that starts at address, or 0.
std::size_t exported_variable_size(const void* address);

}  // namespace cudacpu
