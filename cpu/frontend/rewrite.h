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
//   a kernel that a macro's body defines has its companion in that body, and
//   is known by the names the macro's invocations give it;
// - extern __shared__ T name[]; in a function becomes a pointer to the
//   launch's dynamic shared memory;
// - a macro that file-scope code defines with __CUDA_ARCH__ in mind gets a
//   twin with the device's view, which device code names instead.
// Comments, strings and character literals are never touched. Each rewrite
// keeps the text's line breaks, so that a compiler's message names the
// user's own line.
#pragma once

#include <functional>
#include <map>
#include <set>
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

// A piece of a kernel's name in a macro's body: a parameter's (its index)
// or text of its own (-1).
struct NamePiece {
  int parameter;
  std::string text;
};

// What the files of one unit share as each is rewritten: the kernels that
// have companions, through which a launch resolves, and the companions
// declared, each once (the first declaration with its defaults); and the
// macros whose bodies define kernels, with each kernel's name as pieces that
// an invocation's arguments complete.
struct UnitState {
  std::set<std::string> kernels;
  std::set<std::string> declared;
  std::map<std::string, std::vector<std::vector<NamePiece>>> kernel_macros;
  // Macros defined with the device's view in mind, which device code names
  // by their twins.
  std::set<std::string> arch_macros;
  // Macros that stand for execution spaces' keywords, and the spaces
  // (g, d, h).
  std::map<std::string, std::string> qualifier_macros;
};

// What an #include "name" (or <name>, angled) of the source is to include
// instead ("" to leave it): the rewrite is compiled from another folder, so
// a header of the user's is named by its path, or by its own rewrite's.
using IncludeResolver = std::function<std::string(const std::string& name, bool angled)>;

// Rewrites one file's text, as part of `unit` (a unit of its own if null).
// The includes are resolved in the text's order, before the launches after
// them, so that a header's kernels are known there.
Result Rewrite(const std::string& text, UnitState* unit = nullptr, const IncludeResolver& resolve = {});

}  // namespace cudacpu::frontend
