/*
 * Turns a function's address into a readable name, or into text holding the address when no symbol
 * matches.
 */
#include "symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace cudacpu {

std::string function_name(const void* address) {
  Dl_info info{};
  // dladdr accepts addresses inside a function too; the equality keeps only its exact start.
  if (dladdr(address, &info) != 0 && info.dli_sname != nullptr && info.dli_saddr == address) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    // __cxa_demangle allocates with malloc; name already holds a copy, and freeing null is
    // harmless.
    std::free(demangled);
    return name;
  }
  char text[48];
  std::snprintf(text, sizeof text, "kernel at %p", address);
  return text;
}

}  // namespace cudacpu
