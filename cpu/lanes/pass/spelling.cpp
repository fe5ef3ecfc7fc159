// How the registration include names a kernel: C++ has to find exactly the
// function the variant was made from, from the end of the kernel's unit,
// with nothing but its mangled name to go on.
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

const std::string kAnonymous = "(anonymous namespace)";

// Where the demangler wrote "(anonymous namespace)::", before the rest of
// the spelling: a name within the kernel's unnamed namespace, which the
// include finds from there as it stands.
constexpr char kWithin = '@';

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

// A name within a function: its parameter list, perhaps qualified, then ::.
bool is_local(const std::string& text) {
  for (std::size_t at = text.find(')'); at != std::string::npos; at = text.find(')', at + 1)) {
    std::size_t k = at + 1;
    for (bool more = true; more;) {
      more = false;
      for (const char* q : {" const", " volatile", " &&", " &"}) {
        if (text.compare(k, std::strlen(q), q) == 0) {
          k += std::strlen(q);
          more = true;
        }
      }
    }
    if (text.compare(k, 2, "::") == 0) return true;
  }
  return false;
}

bool in_word(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

void replace_words(std::string& text, const std::string& word, const std::string& by) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
    const std::size_t end = at + word.size();
    if ((at > 0 && in_word(text[at - 1])) || (end < text.size() && in_word(text[end]))) {
      at = end;
      continue;
    }
    text.replace(at, word.size(), by);
    at += by.size();
  }
}

// The demangler's text where it is not C++: restrict is C's keyword, an
// array's first element is the array, a function's address is written
// &(f(int)), and the least long long is no literal (its magnitude, too large for the
// type, would be taken as unsigned).
void respell(std::string& text) {
  replace_words(text, "restrict", "__restrict");
  // An array as a pointer template argument, &(kBias.<int const at offset
  // 0>) as clang mangles it: the array's name, which decays to it.
  for (std::size_t at = text.find("&("); at != std::string::npos; at = text.find("&(", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && (in_word(text[end]) || text[end] == ':' || text[end] == kWithin)) ++end;
    if (end == at + 2) continue;
    const std::string name = text.substr(at + 2, end - at - 2);
    const std::size_t close = text.find(" at offset 0>)", end);
    if (text.compare(end, 2, ".<") == 0 && close != std::string::npos) {
      text.replace(at, close + 14 - at, name);
      continue;
    }
    // A function as a pointer template argument, &(Inc(int)): &Inc, which
    // the parameter's type resolves as it would an overload.
    if (end < text.size() && text[end] == '(') {
      std::size_t shut = end;
      for (int depth = 0; shut < text.size(); ++shut) {
        if (text[shut] == '(') ++depth;
        if (text[shut] == ')' && --depth == 0) break;
      }
      if (shut + 1 < text.size() && text[shut + 1] == ')') text.replace(at, shut + 2 - at, "&" + name);
    }
  }
  const std::string least = "-9223372036854775808";
  for (std::size_t at = text.find(least); at != std::string::npos; at = text.find(least, at)) {
    std::size_t end = at + least.size();
    while (end < text.size() && (text[end] == 'l' || text[end] == 'u')) ++end;
    const std::string suffix = text.substr(at + least.size(), end - at - least.size());
    const std::string spelt = "(-9223372036854775807" + suffix + " - 1)";
    text.replace(at, end - at, spelt);
    at += spelt.size();
  }
}

bool is_keyword(const std::string& word) {
  static const char* const kKeywords[] = {
      "void",     "bool",  "char",      "wchar_t",    "char8_t",    "char16_t", "char32_t", "short",   "int",
      "long",     "signed", "unsigned", "float",      "double",     "const",    "volatile", "__restrict",
      "decltype", "sizeof", "alignof",  "true",       "false",      "nullptr",  "__int128", "__float128",
      "_Float16", "__bf16", "auto",     "operator"};
  for (const char* k : kKeywords) {
    if (word == k) return true;
  }
  return false;
}

// Every name the demangler wrote from the global namespace, qualified from
// there: from within the kernel's namespaces an unqualified one could find
// another declaration first (a namespace of the same name inside, a
// using-declaration, an inline namespace's member).
void qualify_from_global(std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const bool starts = in_word(text[k]) && !std::isdigit(static_cast<unsigned char>(text[k])) &&
                        (k == 0 || (!in_word(text[k - 1]) && text[k - 1] != ':' && text[k - 1] != kWithin));
    std::size_t end = k;
    while (end < text.size() && in_word(text[end])) ++end;
    if (starts && !is_keyword(text.substr(k, end - k))) out += "::";
    if (end == k) end = k + 1;
    out.append(text, k, end - k);
    k = end;
  }
  text = out;
}

// What the include may write: names, qualifiers, template arguments that are
// types or integers, and declarators. Anything else (an address of a
// function or of an object's part, &(f(int)) or &(a.<int at offset 0>), a
// string, an expression) may not parse, and a unit that does not parse is
// a broken build.
bool spellable(const std::string& text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char ch = text[k];
    if (!std::isalnum(static_cast<unsigned char>(ch)) && std::strchr("_:<>,*& ()[]-", ch) == nullptr) return false;
    if (ch == '&' && k + 1 < text.size() && text[k + 1] == '(') return false;
    if (ch == '[') {  // an array's bound, or none, after its declarator: int (*) [4], not float vector[4]
      std::size_t before = k;
      while (before > 0 && text[before - 1] == ' ') --before;
      if (before == 0 || (text[before - 1] != ')' && text[before - 1] != ']')) return false;
      std::size_t end = k + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end == text.size() || text[end] != ']') return false;
    }
  }
  return true;
}

// A namespace-scope name's qualifier as the demangler writes it, or nothing
// if it is not in namespaces alone.
std::optional<std::string> qualifier(const DIScope* scope) {
  std::string text;
  for (; scope != nullptr && !isa<DICompileUnit>(scope) && !isa<DIFile>(scope); scope = scope->getScope()) {
    const auto* ns = dyn_cast<DINamespace>(scope);
    if (ns == nullptr) return std::nullopt;
    text = (ns->getName().empty() ? kAnonymous : ns->getName().str()) + "::" + text;
  }
  return text;
}

bool at_boundary(const std::string& text, std::size_t at, std::size_t end) {
  return (at == 0 || (!in_word(text[at - 1]) && text[at - 1] != ':' && text[at - 1] != '$')) &&
         (end == text.size() || !in_word(text[end]));
}

// Each closure of a variable at namespace scope as decltype(variable): the
// closure's own name has no spelling, the variable's does.
void name_closures(std::string& text, const Closures& closures) {
  for (const auto& [closure, variable] : closures) {
    const std::string by = "decltype(" + variable + ")";
    for (std::size_t at = text.find(closure); at != std::string::npos; at = text.find(closure, at + 1)) {
      if (!at_boundary(text, at, at + closure.size())) continue;
      text.replace(at, closure.size(), by);
      at += by.size() - 1;
    }
  }
}

}  // namespace

Closures closure_variables(const Module& module) {
  DebugInfoFinder finder;
  finder.processModule(module);
  // A lambda's closure is a class type without a name.
  DenseMap<const DIType*, std::string> variables;
  for (const DIGlobalVariableExpression* e : finder.global_variables()) {
    const DIGlobalVariable* v = e->getVariable();
    const auto* type = dyn_cast_or_null<DICompositeType>(v->getType());
    if (type == nullptr || type->getTag() != dwarf::DW_TAG_class_type || !type->getName().empty()) continue;
    if (const std::optional<std::string> q = qualifier(v->getScope())) variables[type] = *q + v->getName().str();
  }
  Closures closures;
  for (const DISubprogram* sp : finder.subprograms()) {
    const auto it = variables.find(dyn_cast_or_null<DIType>(sp->getScope()));
    if (it == variables.end()) continue;
    const std::string method = demangle(sp->getLinkageName().str());
    const std::size_t at = method.find("::operator()");
    if (at != std::string::npos && method.find("$_") != std::string::npos) closures.emplace(method.substr(0, at), it->second);
  }
  return closures;
}

bool names_a_namespace_closure(StringRef mangled) {
  const std::string text = demangle(mangled.str());
  for (std::size_t at = text.find("$_"); at != std::string::npos; at = text.find("$_", at + 2)) {
    // Within a function: f()::$_1, main::$_3.
    const bool in_function = (at >= 3 && text.compare(at - 3, 3, ")::") == 0 &&
                              !(at >= kAnonymous.size() + 2 && text.compare(at - kAnonymous.size() - 2, kAnonymous.size(), kAnonymous) == 0)) ||
                             (at >= 6 && text.compare(at - 6, 6, "main::") == 0);
    if (!in_function) return true;
  }
  return false;
}

std::optional<Spelling> spell(StringRef mangled, std::string* why, const Closures& closures) {
  if (why != nullptr) *why = kUnspellable;
  const std::string symbol = mangled.str();
  const std::string demangled = demangle(symbol);
  if (demangled == symbol) {
    // C linkage: the symbol is the name, and a C function is not overloaded.
    if (!is_identifier(symbol)) return std::nullopt;
    return Spelling{"", "", "::" + symbol, "", true};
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
  // A local entity's name holds its function's encoding.
  if (symbol.find("Z4mainE") != std::string::npos) {
    if (why != nullptr) *why = kUnnamed;
    return std::nullopt;
  }
  std::string name = demangled.substr(0, open);
  std::string parameters = demangled.substr(open + 1, demangled.size() - open - 2);
  name_closures(name, closures);
  name_closures(parameters, closures);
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
  std::size_t rest = 0;
  if (inner != parts.size()) {
    for (std::size_t k = 0; k <= inner; ++k) {
      spelt.opening += parts[k] == kAnonymous ? "namespace { " : "namespace " + parts[k] + " { ";
      spelt.closing += "} ";
    }
    rest = inner + 1;
  } else {
    spelt.name = "::";
  }
  for (std::size_t k = rest; k < parts.size(); ++k) spelt.name += (k > rest ? "::" : "") + parts[k];
  // Names of the kernel's own unnamed namespace, in the parameters or
  // template arguments, are found from within it as they stand. Those of
  // another one (an outer one, of which an inner one may hide a name) are
  // found from the global namespace, as its using-directive does.
  std::string own;
  for (std::size_t k = 0; k < rest; ++k) own += parts[k] == kAnonymous ? kAnonymous + "::" : std::string(1, '\0');
  const std::string unnamed = kAnonymous + "::";
  for (std::string* part : {&spelt.name, &parameters}) {
    std::string text;
    for (std::size_t k = 0; k < part->size();) {
      if (part->compare(k, unnamed.size(), unnamed) != 0) {
        text += (*part)[k++];
        continue;
      }
      const bool starts = k == 0 || ((*part)[k - 1] != ':' && !in_word((*part)[k - 1]));
      std::size_t end = k;
      while (part->compare(end, unnamed.size(), unnamed) == 0) end += unnamed.size();
      if (starts && part->compare(k, end - k, own) == 0 && end - k == own.size()) text += kWithin;
      k = end;
    }
    *part = text;
  }
  for (std::string* part : {&spelt.name, &parameters}) {
    // Lambdas ({lambda, 'lambda'), unnamed types ({unnamed type, $_0), and
    // what is local to a function (f()::Local, f() const::Local, and
    // main::Local: main's name is not mangled) have no name outside it.
    if (part->find_first_of("{}'$") != std::string::npos || part->find("(anonymous") != std::string::npos ||
        is_local(*part)) {
      if (why != nullptr) *why = kUnnamed;
      return std::nullopt;
    }
    respell(*part);
    // The kernel's own name stays as it is: the include opens its namespaces.
    const std::size_t from = part == &spelt.name ? std::min(part->find('<'), part->size()) : 0;
    std::string rest = part->substr(from);
    qualify_from_global(rest);
    *part = part->substr(0, from) + rest;
    part->erase(std::remove(part->begin(), part->end(), kWithin), part->end());
    if (!spellable(*part)) {
      if (why != nullptr) *why = kUnspellable;
      return std::nullopt;
    }
  }
  spelt.parameters = parameters;
  return spelt;
}

}  // namespace cudacpu_lanes
