#include "lane_registry.h"

#include "symbols.h"

#include <cctype>

namespace cudacpu {

namespace {

// A closure or unnamed type as g++ names it ({lambda(int)#1}, {unnamed
// type#1}, ._anon_158 for an enum) and as clang does where no other unit
// must agree ($_0), as one, and without the scope just before it, which
// clang leaves out where g++ names the variable a lambda initialises
// (kQuadruple::{lambda(int)#1}, $_7): the lane compile's name for a kernel
// on a lambda is then the scalar compile's. Kernels that differ in such
// types alone share their reason, which is the same for them all.
std::size_t scope_before(const std::string& name, std::size_t at) {
  if (at < 2 || name.compare(at - 2, 2, "::") != 0) return at;
  std::size_t k = at - 2;
  for (int depth = 0; k > 0; --k) {
    const char ch = name[k - 1];
    if (ch == ')' || ch == '>') {
      ++depth;
    } else if (ch == '(' || ch == '<') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (ch == ',' || (ch == ':' && k >= 2 && name[k - 2] == ':'))) {
      break;
    }
  }
  return k;
}

// With keep_scope, the scope stays: the lookup's first try, where clang
// names a closure's own scope the longer (a class template's static lambda:
// g++'s Ops<int>::{lambda(int)#1}, clang's Ops<int>::negate::{lambda(int)#1} less its
// last scope), so that it is not taken for the lambda of another variable.
std::string without_closures(std::string name, bool keep_scope = false) {
  const std::string unnamed = "{unnamed}";
  for (std::size_t at = 0; at < name.size(); ++at) {
    std::size_t end = at;
    if (name.compare(at, 8, "{lambda(") == 0 || name.compare(at, 14, "{unnamed type#") == 0) {
      for (int depth = 0; end < name.size(); ++end) {
        if (name[end] == '{') ++depth;
        if (name[end] == '}' && --depth == 0) break;
      }
      if (end == name.size()) break;
      ++end;
    } else if (const std::size_t mark = name.compare(at, 2, "$_") == 0 ? 2 : name.compare(at, 7, "._anon_") == 0 ? 7 : 0;
               mark != 0 && at + mark < name.size() && std::isdigit(static_cast<unsigned char>(name[at + mark]))) {
      end = at + mark;
      while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    } else {
      continue;
    }
    const std::size_t from = keep_scope ? at : scope_before(name, at);
    name.replace(from, end - from, unnamed);
    at = from + unnamed.size() - 1;
  }
  return name;
}

}  // namespace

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

bool LaneRegistry::add_pairs(const void* kernel, PairEntry entry) {
  if (kernel == nullptr || entry.pairs == nullptr || entry.key == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(kernel);
  if (it == entries_.end() || it->second.variant == nullptr) return false;
  return pairs_.emplace(kernel, entry).second;
}

const PairEntry* LaneRegistry::find_pairs(const void* kernel) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = pairs_.find(kernel);
  return it == pairs_.end() ? nullptr : &it->second;
}

void LaneRegistry::add_named(const char* symbol, const char* reason) {
  if (symbol == nullptr || reason == nullptr || *reason == '\0') return;
  const std::string demangled = demangle(symbol);
  std::string name = without_closures(demangled);
  std::lock_guard<std::mutex> lock(mutex_);
  scoped_.emplace(without_closures(demangled, true), reason);
  scoped_.emplace(name, reason);
  named_.emplace(std::move(name), reason);
}

const char* LaneRegistry::find_named(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = scoped_.find(without_closures(name, true)); it != scoped_.end()) return it->second;
  const auto it = named_.find(without_closures(name));
  return it == named_.end() ? nullptr : it->second;
}

bool LaneRegistry::add_block(const void* kernel, BlockEntry entry) {
  if (kernel == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.emplace(kernel, entry).second;
}

void LaneRegistry::add_named_block(const char* symbol, BlockEntry entry) {
  if (symbol == nullptr) return;
  const std::string demangled = demangle(symbol);
  std::string name = without_closures(demangled);
  std::lock_guard<std::mutex> lock(mutex_);
  // Under the keys add_named uses.
  using Blocks = std::unordered_map<std::string, std::optional<BlockEntry>>;
  const std::pair<Blocks*, std::string> keys[] = {
      {&scoped_blocks_, without_closures(demangled, true)}, {&scoped_blocks_, name}, {&named_blocks_, name}};
  for (const auto& [blocks, key] : keys) {
    const auto [it, added] = blocks->emplace(key, entry);
    if (!added && it->second &&
        (it->second->cooperates != entry.cooperates || it->second->static_shared_bytes != entry.static_shared_bytes)) {
      it->second.reset();
    }
  }
}

const BlockEntry* LaneRegistry::find_block(const void* kernel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(kernel);
  if (it != blocks_.end()) return &it->second;
  // Once per kernel: its name, as the launch record has it.
  if (kernel == nullptr || named_blocks_.empty() || !looked_up_.insert(kernel).second) return nullptr;
  const std::string name = function_name(kernel);
  const std::optional<BlockEntry>* named = nullptr;
  if (const auto scoped = scoped_blocks_.find(without_closures(name, true)); scoped != scoped_blocks_.end()) {
    named = &scoped->second;
  } else if (const auto coarse = named_blocks_.find(without_closures(name)); coarse != named_blocks_.end()) {
    named = &coarse->second;
  }
  if (named == nullptr || !*named) return nullptr;
  return &blocks_.emplace(kernel, **named).first->second;
}

void LaneRegistry::set_max_dynamic_shared(const void* kernel, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_dynamic_[kernel] = bytes;
}

std::size_t LaneRegistry::max_dynamic_shared(const void* kernel) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = max_dynamic_.find(kernel);
  return it == max_dynamic_.end() ? 0 : it->second;
}

}  // namespace cudacpu
