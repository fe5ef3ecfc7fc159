// The source front end: a CUDA source as nvcc takes it, rewritten into C++
// that the CPU backend compiles, line for line.
//
// - k<<<grid, block[, shared[, stream]]>>>(args) becomes a call of
//   ::cudacpu::chevron (cudacpu/chevron.h), in place;
// - every kernel gets a companion declaration right after it, of the same
//   template parameters and parameters, whose return type names the kernel's
//   address: a launch of a kernel template resolves its arguments through the
//   companion exactly as a call of the kernel would (deduction, defaults,
//   overloads), where no pointer to an unresolved template can be formed;
// - extern __shared__ T name[]; in a function becomes a pointer to the
//   launch's dynamic shared memory.
// Comments, strings and character literals are never touched. Each rewrite
// keeps the text's line breaks, so that a compiler's message names the
// user's own line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cudacpu::frontend {

struct Diagnostic {
  int line;
  std::string message;
};

struct Result {
  std::string text;                     // the rewritten source (no prologue)
  std::vector<Diagnostic> errors;       // empty on success
  std::vector<std::string> kernels;     // kernels that got a companion, for tests
};

// The path that #include "name" in the source finds beside it, or "" where
// there is none.
using IncludeResolver = std::function<std::string(const std::string& name)>;

// Rewrites one source's text. Kernels named in `known` (from other files of
// the same unit) have companions too. The rewrite is compiled from another
// folder: an #include "name" that `resolve` finds beside the source names
// it by that path, as the compiler would have found it first.
Result Rewrite(const std::string& text, const std::vector<std::string>& known = {},
               const IncludeResolver& resolve = {});

}  // namespace cudacpu::frontend
