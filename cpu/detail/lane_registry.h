// The registry of lane variants, keyed by kernel address. Units register
// their kernels during static initialisation, in any order and before main
// or at a library's load; launches look them up.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace cudacpu {

struct LaneEntry {
  void (*variant)();  // null: the kernel runs scalar, for reason
  unsigned width;
  const char* text;  // the variant's note ("" for none), or the reason it has none
  // The lane pass's variants take W consecutive threads in the block's
  // linear order, spanning rows where they are narrower than W; one written
  // by hand takes W adjacent threads of one row.
  bool linear = false;
};

// A kernel's pair variant and the key that pairs its groups (lanes.h).
struct PairEntry {
  void (*pairs)();
  void (*key)();
};

// What the lane pass found of a kernel's block (cudacpu/block.h).
struct BlockEntry {
  bool cooperates;
  std::uint64_t static_shared_bytes;
};

class LaneRegistry {
 public:
  static LaneRegistry& get();

  // False, and nothing kept, if the kernel is registered already or the
  // entry is malformed (a variant without a width).
  bool add(const void* kernel, LaneEntry entry);
  // Null when the kernel was never registered. Entries stay put.
  const LaneEntry* find(const void* kernel);

  // For a kernel with a variant: its first registration of pairs holds.
  bool add_pairs(const void* kernel, PairEntry entry);
  // Null when the kernel has none.
  const PairEntry* find_pairs(const void* kernel);

  // Why a kernel that its unit cannot take the address of runs scalar, by
  // its symbol; the first reason for a name holds.
  void add_named(const char* symbol, const char* reason);
  // The reason for the kernel of that demangled name, or null.
  const char* find_named(const std::string& name);

  // The first registration of a kernel's block holds; false for a later one.
  bool add_block(const void* kernel, BlockEntry entry);
  // A kernel's block by its symbol, for a kernel its unit cannot take the
  // address of. Kernels whose names differ only in closure or unnamed types
  // share a name: where their blocks differ, the name has none.
  void add_named_block(const char* symbol, BlockEntry entry);
  // Null when the pass registered none, by address or by the kernel's name:
  // the kernel is taken to cooperate.
  const BlockEntry* find_block(const void* kernel);

  // cudaFuncAttributeMaxDynamicSharedMemorySize, as last set; 0 when unset.
  void set_max_dynamic_shared(const void* kernel, std::size_t bytes);
  std::size_t max_dynamic_shared(const void* kernel);

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, BlockEntry> blocks_;
  std::unordered_map<const void*, std::size_t> max_dynamic_;
  std::unordered_map<const void*, LaneEntry> entries_;
  std::unordered_map<const void*, PairEntry> pairs_;
  std::unordered_map<std::string, const char*> named_;
  std::unordered_map<std::string, std::optional<BlockEntry>> named_blocks_;  // nullopt: two that differ
  std::unordered_map<std::string, std::optional<BlockEntry>> scoped_blocks_;  // as scoped_
  std::unordered_set<const void*> looked_up_;  // kernels whose names were looked up in named_blocks_
  // The lookup's first try: by the scalar compiler's name with the scopes of
  // its closures (lane_registry.cpp).
  std::unordered_map<std::string, const char*> scoped_;
};

}  // namespace cudacpu
