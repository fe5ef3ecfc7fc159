// The command line of the C++ tools and bench programs: options from a
// table, and the numbers they take through one checked parser.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dimension.h"

// Digits only, as strtoull would take them without a sign or blanks, and at
// most max.
inline bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

struct Option {
  const char* name;   // "--save"; or "-h", the one short name
  const char* value;  // what it takes, for "--save needs a directory"; nullptr: a flag
  // Takes the value (empty for a flag); returns the problem with it, or "".
  std::function<std::string(const std::string&)> take;
  bool ends = false;  // the rest of the line is not read (--help)
};

// Options may come before, between or after the positional arguments, as
// --name VALUE or --name=VALUE; "--" ends them. An argument that does not
// start with "--" and is no short name in the table is positional, so that
// "-3" reaches the positional parser. An option that takes a value may be
// given once. Returns "" or the problem, for the usage message.
inline std::string ParseCommandLine(int argc, char** argv, const std::vector<Option>& table,
                                    const std::function<std::string(const char*)>& positional) {
  bool options_ended = false;
  std::set<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string name = arg.substr(0, arg.find('='));
    const Option* option = nullptr;
    for (const Option& o : table) option = o.name == name ? &o : option;
    if (options_ended || (arg.rfind("--", 0) != 0 && option == nullptr)) {
      const std::string problem = positional(argv[i]);
      if (!problem.empty()) return problem;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (option == nullptr || (option->value == nullptr && name != arg)) return "unknown option " + arg;
    std::string value;
    if (option->value != nullptr) {
      if (name == arg && i + 1 >= argc) return name + " needs " + option->value;
      value = name == arg ? argv[++i] : arg.substr(name.size() + 1);
      if (!given.insert(name).second) return name + " given twice";
    }
    const std::string problem = option->take(value);
    if (!problem.empty()) return problem;
    if (option->ends) return "";
  }
  return "";
}

// The positional parser of a list of matrix dimensions.
inline std::function<std::string(const char*)> DimensionList(std::vector<int>* sizes) {
  return [sizes](const char* arg) -> std::string {
    int n = 0;
    if (ParseDimension(arg, &n) != DimensionStatus::kOk) return std::string(arg) + " is not a matrix dimension";
    sizes->push_back(n);
    return "";
  };
}

// A usage error: the problem, then the usage line; returns the exit status.
inline int UsageError(const char* program, const std::string& problem, const char* usage) {
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fprintf(stderr, "usage: %s %s\n", program, usage);
  return 1;
}
