// The CPU backend's settings, from the environment, read once when the
// emulated device is created.
#pragma once

#include "private.h"

#include <string>

namespace cudacpu {

struct Settings {
  unsigned workers = 1;     // CUDACPU_THREADS; default: one per usable core
  bool trace = false;       // CUDACPU_TRACE=1: one line per launch on stderr
  bool trace_workers = false;  // CUDACPU_TRACE_WORKERS=1: another, where the workers' time went
  bool guard_pages = true;  // CUDACPU_GUARD_PAGES=0 turns them off
  bool lanes = true;        // CUDACPU_LANES=0 runs every kernel scalar
  bool pairs = true;        // CUDACPU_PAIRS=0 runs no two groups at once
  std::string error;        // why a setting was refused; empty when all are valid
};

constexpr unsigned kMaxWorkers = 4096;

// Reads the settings through getenv_fn (getenv, or a test's table).
Settings read_settings(const char* (*getenv_fn)(const char*));

}  // namespace cudacpu
