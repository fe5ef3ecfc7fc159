/*
 * Two tables share one mutex: kernels registered by address, and scalar reasons for kernels known
 * by demangled name. Both only gain entries, so the first registration of a key holds.
 */
#include "lane_registry.h"

#include "symbols.h"

namespace cudacpu {

LaneRegistry& LaneRegistry::get() {
  // Constructed at first use: registrations run from other units' static
  // initialisers, in an order no unit controls.
  static LaneRegistry registry;
  return registry;
}

bool LaneRegistry::add(const void* kernel, LaneEntry entry) {
  if (kernel == nullptr || (entry.variant != nullptr && entry.width == 0)) return false;
  if (entry.text == nullptr || (entry.variant == nullptr && *entry.text == '\0')) {
    entry.text = entry.variant != nullptr ? "" : "no reason given";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.emplace(kernel, entry).second;
}

const LaneEntry* LaneRegistry::find(const void* kernel) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(kernel);
  // The pointer stays usable after the lock is dropped: a rehash does not move an unordered_map's
  // elements, and nothing here erases one.
  return it == entries_.end() ? nullptr : &it->second;
}

void LaneRegistry::add_named(const char* symbol, const char* reason) {
  if (symbol == nullptr || reason == nullptr || *reason == '\0') return;
  // Keyed by the demangled form, which find_named() expects. The reason is kept as a pointer, so
  // its text must outlive the registry.
  std::string name = demangle(symbol);
  std::lock_guard<std::mutex> lock(mutex_);
  named_.emplace(std::move(name), reason);
}

const char* LaneRegistry::find_named(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

}  // namespace cudacpu
