/*
 * Turns environment variables into a Settings value, checking each text strictly. The worker count
 * is read first, then the switches one by one, and the first text that does not parse ends the
 * reading with its message in error. Callers must therefore look at error before using the other
 * fields: those not yet reached still hold their defaults.
 */
#include "settings.h"

#include <cstdlib>
#include <string>

#include "worker_pool.h"

namespace cudacpu {

namespace {

// Digits only: a sign, blanks or a suffix are more likely a mistake than a
// number of workers.
bool parse_count(const std::string& text, unsigned long* value) {
  // Nine digits at most, so the largest text, 999999999, fits even a 32-bit unsigned long and
  // std::stoul cannot throw.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::stoul(text);
  return true;
}

// An empty text leaves *value alone, so the default given in Settings holds.
bool parse_switch(const char* name, const char* text, bool* value, std::string* error) {
  const std::string s = text;
  if (s == "1") {
    *value = true;
  } else if (s == "0") {
    *value = false;
  } else if (!s.empty()) {  // empty: as if unset

    *error = std::string(name) + "='" + s + "': expected 0 or 1";
    return false;
  }
  return true;
}

}  // namespace

Settings read_settings(const char* (*getenv_fn)(const char*)) {
  Settings s;
  const char* threads = getenv_fn("CUDACPU_THREADS");
  unsigned long count = 0;
  if (threads == nullptr || *threads == '\0') {
    // Unset and empty mean the same: one worker for each core this process may run on.
    s.workers = usable_cores();
  } else if (parse_count(threads, &count) && count >= 1 && count <= kMaxWorkers) {
    s.workers = static_cast<unsigned>(count);
  } else {
    // Reached by "0", "4097", "-1" or "8x" alike.
    s.error = std::string("CUDACPU_THREADS='") + threads + "': expected a number of workers from 1 to " +
              std::to_string(kMaxWorkers);
    return s;
  }
  if (const char* trace = getenv_fn("CUDACPU_TRACE")) {
    if (!parse_switch("CUDACPU_TRACE", trace, &s.trace, &s.error)) return s;
  }
  if (const char* workers = getenv_fn("CUDACPU_TRACE_WORKERS")) {
    if (!parse_switch("CUDACPU_TRACE_WORKERS", workers, &s.trace_workers, &s.error)) return s;
  }
  if (const char* guard = getenv_fn("CUDACPU_GUARD_PAGES")) {
    if (!parse_switch("CUDACPU_GUARD_PAGES", guard, &s.guard_pages, &s.error)) return s;
  }
  if (const char* pairs = getenv_fn("CUDACPU_PAIRS")) {
    if (!parse_switch("CUDACPU_PAIRS", pairs, &s.pairs, &s.error)) return s;
  }
  if (const char* lanes = getenv_fn("CUDACPU_LANES")) {
    if (!parse_switch("CUDACPU_LANES", lanes, &s.lanes, &s.error)) return s;
  }
  return s;
}

}  // namespace cudacpu
