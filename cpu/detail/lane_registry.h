// The registry of lane variants, keyed by kernel address. Units register
// their kernels during static initialisation, in any order and before main
// or at a library's load; launches look them up.
#pragma once

#include "private.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace cudacpu {

struct LaneEntry {
  void (*variant)();  // null: the kernel runs scalar, for reason
  unsigned width;
  const char* text;  // the variant's note ("" for none), or the reason it has none
};

class LaneRegistry {
 public:
  static LaneRegistry& get();

  // False, and nothing kept, if the kernel is registered already or the
  // entry is malformed (a variant without a width).
  bool add(const void* kernel, LaneEntry entry);
  // Null when the kernel was never registered. Entries stay put.
  const LaneEntry* find(const void* kernel);

  // Why a kernel that its unit cannot take the address of runs scalar, by
  // its symbol; the first reason for a name holds.
  void add_named(const char* symbol, const char* reason);
  // The reason for the kernel of that demangled name, or null.
  const char* find_named(const std::string& name);

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, LaneEntry> entries_;
  std::unordered_map<std::string, const char*> named_;
};

}  // namespace cudacpu
