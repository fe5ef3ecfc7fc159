// How the registration include names a kernel: C++ has to find exactly the
// function the variant was made from, from the end of the kernel's unit,
// with nothing but its mangled name to go on.
#include <llvm/Demangle/Demangle.h>

#include <cctype>
#include <string>
#include <vector>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

const std::string kAnonymous = "(anonymous namespace)";

void drop_all(std::string& text, const std::string& what) {
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

// An ABI tag ([abi:v2]) is part of the symbol but not of the name that C++
// looks up.
void drop_abi_tags(std::string& text) {
  for (std::size_t at; (at = text.find("[abi:")) != std::string::npos;) {
    const std::size_t end = text.find(']', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
}

// The parts of a qualified name between the "::" outside <> and ().
std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char ch = name[k];
    if (ch == '<' || ch == '(') ++depth;
    if (ch == '>' || ch == ')') --depth;
    if (depth == 0 && name.compare(k, 2, "::") == 0) {
      parts.emplace_back();
      ++k;
      continue;
    }
    parts.back() += ch;
  }
  return parts;
}

bool is_identifier(const std::string& text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  }
  return true;
}

}  // namespace

std::optional<Spelling> spell(StringRef mangled) {
  const std::string symbol = mangled.str();
  const std::string demangled = demangle(symbol);
  if (demangled == symbol) {
    // C linkage: the symbol is the name, and a C function is not overloaded.
    if (!is_identifier(symbol)) return std::nullopt;
    return Spelling{"", "", "::", "::" + symbol, "", true};
  }
  if (demangled.empty() || demangled.back() != ')') return std::nullopt;
  // The parameter list is the last parenthesised group.
  int depth = 0;
  std::size_t open = std::string::npos;
  for (std::size_t k = demangled.size(); k-- > 0;) {
    const char ch = demangled[k];
    if (ch == ')') ++depth;
    if (ch == '(' && --depth == 0) {
      open = k;
      break;
    }
  }
  if (open == std::string::npos) return std::nullopt;
  std::string name = demangled.substr(0, open);
  std::string parameters = demangled.substr(open + 1, demangled.size() - open - 2);
  // A template's name follows its return type: the last space outside <>.
  depth = 0;
  for (std::size_t k = name.size(); k-- > 0;) {
    const char ch = name[k];
    if (ch == '>' || ch == ')') ++depth;
    if (ch == '<' || ch == '(') --depth;
    if (ch == ' ' && depth == 0) {
      name = name.substr(k + 1);
      break;
    }
  }
  drop_abi_tags(name);
  drop_abi_tags(parameters);

  // Within the kernel's innermost unnamed namespace, the kernel's own name
  // is found before one spelt alike outside it.
  const std::vector<std::string> parts = components(name);
  std::size_t inner = parts.size();
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k] == kAnonymous) inner = k;
  }
  Spelling spelt;
  spelt.reach = "::";
  std::size_t rest = 0;
  if (inner != parts.size()) {
    for (std::size_t k = 0; k <= inner; ++k) {
      spelt.opening += parts[k] == kAnonymous ? "namespace { " : "namespace " + parts[k] + " { ";
      spelt.closing += "} ";
      if (parts[k] != kAnonymous) spelt.reach += parts[k] + "::";
    }
    rest = inner + 1;
  } else {
    spelt.name = "::";
  }
  for (std::size_t k = rest; k < parts.size(); ++k) spelt.name += (k > rest ? "::" : "") + parts[k];
  // Types of an unnamed namespace, in the parameters or template arguments,
  // are found from the kernel's scope as they are from the unit's.
  drop_all(spelt.name, kAnonymous + "::");
  drop_all(parameters, kAnonymous + "::");
  for (const std::string* part : {&spelt.name, &parameters}) {
    // Lambdas ({lambda, 'lambda'), unnamed types ({unnamed type, $_0), and
    // what is local to a function (f()::Local) have no name outside it.
    if (part->find_first_of("{}'$") != std::string::npos || part->find("(anonymous") != std::string::npos ||
        part->find(")::") != std::string::npos) {
      return std::nullopt;
    }
  }
  spelt.parameters = parameters;
  return spelt;
}

}  // namespace cudacpu_lanes
