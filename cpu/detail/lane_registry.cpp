#include "lane_registry.h"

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
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace cudacpu
