#include "rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>

namespace cudacpu::frontend {
namespace {

enum class Kind { kIdent, kNumber, kString, kPunct };

struct Token {
  Kind kind;
  std::size_t begin, end;
  int line;
  int directive;  // the preprocessor directive it is within (a macro's body, say), from 1; 0 if none
  std::string_view text;
};

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The tokens of a source as C++ lexes them, to the precision the rewrite
// needs: comments and literals are skipped whole, and each punctuator but
// :: -> and ... is one character (so that >> closes two template argument
// lists, and <<< is three adjacent <).
class Lexer {
 public:
  Lexer(const std::string& text, std::vector<Diagnostic>* errors) : s_(text), errors_(errors) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    bool line_start = true;
    int directive = 0, directives = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        line_start = true;
        directive = 0;
        continue;
      }
      if (c == '\\' && i_ + 1 < s_.size() && (s_[i_ + 1] == '\n' || (s_[i_ + 1] == '\r' && i_ + 2 < s_.size() && s_[i_ + 2] == '\n'))) {
        i_ += s_[i_ + 1] == '\n' ? 2 : 3;
        ++line_;  // a spliced line: the directive goes on
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i_;
        continue;
      }
      if (c == '/' && Peek(1) == '/') {
        SkipLineComment();
        continue;
      }
      if (c == '/' && Peek(1) == '*') {
        SkipBlockComment();
        continue;
      }
      if (line_start && c == '#') directive = ++directives;
      line_start = false;
      const std::size_t begin = i_;
      const int line = line_;
      Kind kind = Kind::kPunct;
      if (IdentStart(c)) {
        while (i_ < s_.size() && IdentChar(s_[i_])) ++i_;
        const std::string_view word(s_.data() + begin, i_ - begin);
        const char next = i_ < s_.size() ? s_[i_] : '\0';
        if ((next == '"' || next == '\'') && IsLiteralPrefix(word)) {
          if (word.back() == 'R' && next == '"') {
            SkipRawString(line);
          } else {
            SkipQuoted(next, line);
          }
          kind = Kind::kString;
        } else {
          kind = Kind::kIdent;
        }
      } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        SkipNumber();
        kind = Kind::kNumber;
      } else if (c == '"' || c == '\'') {
        SkipQuoted(c, line);
        kind = Kind::kString;
      } else if ((c == ':' && Peek(1) == ':') || (c == '-' && Peek(1) == '>')) {
        i_ += 2;
      } else if (c == '.' && Peek(1) == '.' && Peek(2) == '.') {
        i_ += 3;
      } else {
        ++i_;
      }
      out.push_back(Token{kind, begin, i_, line, directive, std::string_view(s_.data() + begin, i_ - begin)});
    }
    return out;
  }

 private:
  char Peek(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  static bool IsLiteralPrefix(std::string_view w) {
    return w == "L" || w == "u" || w == "U" || w == "u8" || w == "R" || w == "LR" || w == "uR" || w == "UR" ||
           w == "u8R";
  }

  void SkipLineComment() {
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (s_[i_] == '\\' && Peek(1) == '\n') {
        ++line_;
        i_ += 2;
        continue;
      }
      ++i_;
    }
  }

  void SkipBlockComment() {
    const int line = line_;
    i_ += 2;
    while (i_ < s_.size() && !(s_[i_] == '*' && Peek(1) == '/')) {
      if (s_[i_] == '\n') ++line_;
      ++i_;
    }
    if (i_ >= s_.size()) {
      errors_->push_back({line, "unterminated comment"});
      return;
    }
    i_ += 2;
  }

  void SkipQuoted(char quote, int line) {
    ++i_;
    while (i_ < s_.size() && s_[i_] != quote) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        if (s_[i_ + 1] == '\n') ++line_;
        i_ += 2;
        continue;
      }
      if (s_[i_] == '\n') {
        // As a compiler lexes it: an unterminated literal ends at the line.
        errors_->push_back({line, std::string("missing terminating ") + quote + " character"});
        return;
      }
      ++i_;
    }
    if (i_ < s_.size()) ++i_;
  }

  void SkipRawString(int line) {
    const std::size_t open = s_.find('(', i_);
    if (open == std::string::npos) {
      errors_->push_back({line, "raw string without its opening parenthesis"});
      i_ = s_.size();
      return;
    }
    const std::string close = ")" + s_.substr(i_ + 1, open - i_ - 1) + "\"";
    const std::size_t end = s_.find(close, open);
    if (end == std::string::npos) {
      errors_->push_back({line, "unterminated raw string"});
      i_ = s_.size();
      return;
    }
    line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                         s_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    i_ = end + close.size();
  }

  void SkipNumber() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && (Peek(1) == '+' || Peek(1) == '-')) {
        i_ += 2;
      } else if (c == '\'' && IdentChar(Peek(1))) {
        i_ += 2;  // a digit separator
      } else if (IdentChar(c) || c == '.') {
        ++i_;
      } else {
        break;
      }
    }
  }

  const std::string& s_;
  std::vector<Diagnostic>* errors_;
  std::size_t i_ = 0;
  int line_ = 1;
};

bool IsKeyword(std::string_view w) {
  static const std::set<std::string_view> kWords = {
      "auto",     "bool",    "char",     "char16_t", "char32_t", "class",    "const",    "double",   "float",
      "int",      "long",    "short",    "signed",   "struct",   "template", "typename", "unsigned", "void",
      "volatile", "wchar_t", "decltype", "sizeof",   "operator", "return",   "new",      "delete",   "throw"};
  return kWords.count(w) > 0;
}

struct Edit {
  std::size_t begin, end;
  std::string text;
};

std::string Join(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if (!out.empty()) out += ' ';
    out += t[k].text;
  }
  return out;
}

int Newlines(const std::string& s, std::size_t begin, std::size_t end) {
  return static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(begin),
                                     s.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// Ranges [from, to) of tokens split at the commas outside any brackets.
std::vector<std::pair<std::size_t, std::size_t>> SplitTopLevel(const std::vector<Token>& t, std::size_t from,
                                                               std::size_t to, bool angles) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  int depth = 0;
  std::size_t start = from;
  for (std::size_t k = from; k < to; ++k) {
    const std::string_view x = t[k].text;
    if (t[k].kind != Kind::kPunct) continue;
    if (x == "(" || x == "[" || x == "{" || (angles && x == "<")) ++depth;
    if (x == ")" || x == "]" || x == "}" || (angles && x == ">")) --depth;
    if (x == "," && depth == 0) {
      parts.emplace_back(start, k);
      start = k + 1;
    }
  }
  if (start < to) parts.emplace_back(start, to);
  return parts;
}

// The first top-level = of a parameter, where its default starts.
std::size_t DefaultAt(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  int depth = 0;
  for (std::size_t k = from; k < to; ++k) {
    const std::string_view x = t[k].text;
    if (x == "(" || x == "[" || x == "{" || x == "<") ++depth;
    if (x == ")" || x == "]" || x == "}" || x == ">") --depth;
    if (x == "=" && depth == 0) return k;
  }
  return to;
}

// A literal that is a null pointer constant: 0 in any base with any
// integer suffix, NULL, __null. A launch's arguments are forwarded, and a
// forwarded 0 is an int that no pointer parameter takes.
bool IsNullLiteral(const Token& t) {
  if (t.kind == Kind::kIdent) return t.text == "NULL" || t.text == "__null";
  if (t.kind != Kind::kNumber) return false;
  std::string digits;
  for (char c : t.text) {
    if (c != '\'') digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'l' || digits.back() == 'z')) digits.pop_back();
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'b')) digits.erase(0, 2);
  return !digits.empty() && digits.find_first_not_of('0') == std::string::npos;
}

// The name that device code gives a macro defined with the device's view
// in mind (Rewriter::ArchMacros).
const std::string kDeviceTwin = "__cudacpu_device_";

class Rewriter {
 public:
  Rewriter(const std::string& text, UnitState* unit, const IncludeResolver& resolve)
      : s_(text), resolve_(resolve), unit_(unit != nullptr ? unit : &own_) {}

  Result Run() {
    Result result;
    t_ = Lexer(s_, &result.errors).Run();
    if (!result.errors.empty()) return result;
    errors_ = &result.errors;
    // Kernels first, so that a launch before its kernel's definition in the
    // file (after a declaration) is known.
    Scopes(/*kernels=*/true);
    ArchMacros();
    Scopes(/*kernels=*/false);
    if (!result.errors.empty()) return result;
    std::sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::size_t at = 0;
    for (const Edit& e : edits_) {
      result.text.append(s_, at, e.begin - at);
      result.text += e.text;
      at = e.end;
    }
    result.text.append(s_, at, std::string::npos);
    result.kernels.assign(companions_.begin(), companions_.end());
    return result;
  }

 private:
  bool Is(std::size_t k, std::string_view x) const { return k < t_.size() && t_[k].text == x; }
  bool Adjacent(std::size_t k, std::string_view x) const {
    return Is(k, x) && Is(k + 1, x) && Is(k + 2, x) && t_[k].end == t_[k + 1].begin &&
           t_[k + 1].end == t_[k + 2].begin;
  }

  void Error(std::size_t k, std::string message) { errors_->push_back({t_[k].line, std::move(message)}); }

  // The token that closes the bracket opened at k, or npos.
  std::size_t Close(std::size_t k) const {
    const std::string_view open = t_[k].text;
    const std::string_view close = open == "(" ? ")" : open == "[" ? "]" : open == "{" ? "}" : ">";
    int depth = 0;
    for (std::size_t j = k; j < t_.size(); ++j) {
      if (t_[j].kind != Kind::kPunct) continue;
      if (t_[j].text == open) ++depth;
      if (t_[j].text == close && --depth == 0) return j;
      if (open == "<" && (t_[j].text == ";" || t_[j].text == "{")) return std::string::npos;
    }
    return std::string::npos;
  }

  // The token that opens the bracket closed at k, or npos. Within angle
  // brackets, round ones nest too.
  std::size_t Open(std::size_t k) const {
    const std::string_view close = t_[k].text;
    const std::string_view open = close == ")" ? "(" : close == "]" ? "[" : close == "}" ? "{" : "<";
    int depth = 0, round = 0;
    for (std::size_t j = k + 1; j-- > 0;) {
      if (t_[j].kind != Kind::kPunct) continue;
      const std::string_view x = t_[j].text;
      if (open == "<" && (x == ")" || x == "]")) ++round;
      if (open == "<" && (x == "(" || x == "[")) --round;
      if (round > 0) continue;
      if (x == close) ++depth;
      if (x == open && --depth == 0) return j;
      if (open == "<" && (x == ";" || x == "{" || x == "}")) return std::string::npos;
    }
    return std::string::npos;
  }

  // Where a brace opens: a namespace or linkage block, where kernels are
  // declared; a class, whose member functions may be device code; or
  // anything else (a body, an initialiser), where launches and shared
  // declarations are.
  enum class Scope { kNamespace, kClass, kBlock };
  using Stack = std::vector<std::pair<Scope, std::string>>;

  // One pass over the text with its scopes.
  void Scopes(bool kernels) {
    Stack stack;  // each open brace's scope, and a namespace's name
    for (std::size_t k = 0; k < t_.size(); ++k) {
      const Token& tok = t_[k];
      const bool in_block =
          std::any_of(stack.begin(), stack.end(), [](const auto& s) { return s.first == Scope::kBlock; });
      const bool in_class = !in_block && !stack.empty() && stack.back().first == Scope::kClass;
      if (tok.text == "{") {
        stack.push_back(ScopeOf(k));
        continue;
      }
      if (tok.text == "}") {
        if (!stack.empty()) stack.pop_back();
        continue;
      }
      if (kernels && tok.text == "#" && tok.directive && Is(k + 1, "include") && k + 2 < t_.size() && resolve_) {
        Include(k + 2);
        continue;
      }
      if (kernels) {
        // A macro that stands for the keywords (#define GLOBAL __global__)
        // is them where it is used.
        const std::string space = Space(k);
        const bool global = space.find('g') != std::string::npos;
        // In a macro's body wherever the macro is defined: where it expands
        // is what counts. A member function may be __device__, never a kernel.
        if ((global || space.find('d') != std::string::npos) &&
            (tok.directive ? DefinedName(k) != std::string::npos : !in_block && !(in_class && global))) {
          Kernel(k, stack, global);
        } else if (tok.kind == Kind::kIdent) {
          QualifierMacro(k);
          MacroInvocation(k);
        }
        continue;
      }
      // nvcc's __noinline__ as a keyword of the user's code; within GCC's
      // own __attribute__((__noinline__)) it is the attribute's name.
      if (tok.text == "__noinline__" && !(k > 1 && Is(k - 1, "(") && Is(k - 2, "(")) && !Is(k - 1, ",")) {
        edits_.push_back({tok.begin, tok.end, "__attribute__((noinline))"});
        continue;
      }
      if (tok.text == "__CUDA_ARCH__" && InDeviceBody(k)) {
        edits_.push_back({tok.begin, tok.end, "CUDACPU_CUDA_ARCH"});
        continue;
      }
      if (tok.kind == Kind::kIdent && unit_->arch_macros.count(std::string(tok.text)) && InDeviceBody(k)) {
        edits_.push_back({tok.begin, tok.end, kDeviceTwin + std::string(tok.text)});
        continue;
      }
      if (Adjacent(k, "<") && !(k > 0 && Is(k - 1, "operator"))) {
        k = Launch(k);
        continue;
      }
      if (tok.text == "extern" && Is(k + 1, "__shared__") && !tok.directive) SharedDeclaration(k, in_block);
    }
  }

  std::pair<Scope, std::string> ScopeOf(std::size_t brace) const {
    std::size_t j = brace;
    std::string name;
    while (j > 0 && (t_[j - 1].kind == Kind::kIdent || Is(j - 1, "::"))) {
      --j;
      if (t_[j].text == "namespace") return {Scope::kNamespace, name.empty() ? "(anonymous)" : name};
      if (t_[j].text != "inline") name = std::string(t_[j].text) + name;
    }
    if (brace > 1 && t_[brace - 1].kind == Kind::kString && Is(brace - 2, "extern")) return {Scope::kNamespace, ""};
    // A class's head: a class key outside any brackets since the statement
    // began, not an enum's, and no parameter list after it (a function that
    // returns a struct). Attributes' parentheses are no parameter list.
    bool key = false;
    for (std::size_t q = brace; q-- > 0;) {
      const std::string_view x = t_[q].text;
      if (t_[q].directive != t_[brace].directive || x == ";" || x == "{" || x == "}") break;
      if (x == ")" || x == ">" || x == "]") {
        const std::size_t open = Open(q);
        if (open == std::string::npos) break;
        const bool attribute = open > 0 && (Is(open - 1, "alignas") || Is(open - 1, "__align__") ||
                                            Is(open - 1, "__attribute__") || Is(open - 1, "__declspec") ||
                                            Is(open - 1, "("));
        if (x == ")" && !attribute && !key) return {Scope::kBlock, ""};
        q = open;
        continue;
      }
      if ((x == "class" || x == "struct" || x == "union") && !(q > 0 && Is(q - 1, "enum"))) key = true;
    }
    return {key ? Scope::kClass : Scope::kBlock, ""};
  }

  // The execution spaces that the token at k names: g(lobal), d(evice),
  // h(ost), as a keyword or as a macro that stands for keywords.
  std::string Space(std::size_t k) const {
    if (k >= t_.size() || t_[k].kind != Kind::kIdent) return "";
    const std::string_view x = t_[k].text;
    if (x == "__global__") return "g";
    if (x == "__device__") return "d";
    if (x == "__host__") return "h";
    const auto found = unit_->qualifier_macros.find(std::string(x));
    return found == unit_->qualifier_macros.end() || t_[k].directive ? "" : found->second;
  }

  // #define NAME with a body of specifiers alone, one of them an execution
  // space's (#define DEVICE_INLINE __device__ __forceinline__).
  void QualifierMacro(std::size_t k) {
    if (!t_[k].directive || DefinedName(k) != k || MacroParameters(k).size() > 0 || Is(k + 1, "(")) return;
    std::string space;
    for (std::size_t q = k + 1; q < t_.size() && t_[q].directive == t_[k].directive; ++q) {
      const std::string_view x = t_[q].text;
      if (x == "__global__" || x == "__device__" || x == "__host__") {
        space += x == "__global__" ? 'g' : x == "__device__" ? 'd' : 'h';
      } else if (!(x == "__forceinline__" || x == "__noinline__" || x == "inline" || x == "static" ||
                   x == "__inline__")) {
        return;
      }
    }
    if (!space.empty()) unit_->qualifier_macros[std::string(t_[k].text)] = space;
  }

  // The name of the macro whose #define holds the token at k, or npos.
  std::size_t DefinedName(std::size_t k) const {
    std::size_t start = k;
    while (start > 0 && t_[start - 1].directive == t_[k].directive) --start;
    if (t_[k].directive == 0 || !Is(start, "#") || !Is(start + 1, "define") || start + 2 >= t_.size() ||
        t_[start + 2].directive != t_[k].directive || t_[start + 2].kind != Kind::kIdent) {
      return std::string::npos;
    }
    return start + 2;
  }

  // The parameters of the function-like macro named at `name`.
  std::vector<std::string> MacroParameters(std::size_t name) const {
    std::vector<std::string> parameters;
    if (!Is(name + 1, "(") || t_[name].end != t_[name + 1].begin) return parameters;
    for (std::size_t q = name + 2; q < t_.size() && t_[q].directive == t_[name].directive && !Is(q, ")"); ++q) {
      if (t_[q].kind == Kind::kIdent) parameters.emplace_back(t_[q].text);
      if (Is(q, "...")) parameters.emplace_back("__VA_ARGS__");
    }
    return parameters;
  }

  // A kernel's name in a macro's body, from `first` to `last` pasted by ##:
  // where every piece is the macro's own text, it is a kernel of the unit;
  // else the macro is one that makes kernels, named by its invocations.
  void MacroKernel(std::size_t first, std::size_t last) {
    const std::size_t macro = DefinedName(first);
    const std::vector<std::string> parameters = MacroParameters(macro);
    std::vector<NamePiece> pieces;
    for (std::size_t q = first; q <= last; q += 3) {
      const auto at = std::find(parameters.begin(), parameters.end(), t_[q].text);
      pieces.push_back({at == parameters.end() ? -1 : static_cast<int>(at - parameters.begin()), std::string(t_[q].text)});
    }
    Name(std::string(t_[macro].text), pieces);
  }

  void Name(const std::string& macro, const std::vector<NamePiece>& pieces) {
    std::string whole;
    for (const NamePiece& piece : pieces) {
      if (piece.parameter >= 0) {
        unit_->kernel_macros[macro].push_back(pieces);
        return;
      }
      whole += piece.text;
    }
    unit_->kernels.insert(whole);
  }

  // An invocation at k of a macro that makes kernels names them; within
  // another macro's body, whose parameters it passes on, it makes that one
  // such a macro too.
  void MacroInvocation(std::size_t k) {
    const auto found = unit_->kernel_macros.find(std::string(t_[k].text));
    if (found == unit_->kernel_macros.end() || !Is(k + 1, "(") || (k > 0 && Is(k - 1, "define"))) return;
    const std::size_t close = Close(k + 1);
    if (close == std::string::npos) return;
    const auto arguments = SplitTopLevel(t_, k + 2, close, false);
    const std::size_t outer = t_[k].directive ? DefinedName(k) : std::string::npos;
    const std::vector<std::string> parameters =
        outer == std::string::npos ? std::vector<std::string>() : MacroParameters(outer);
    const std::vector<std::vector<NamePiece>> names = found->second;  // Name may add to the map
    for (const auto& pieces : names) {
      std::vector<NamePiece> named;
      bool ok = true;
      for (const NamePiece& piece : pieces) {
        if (piece.parameter < 0) {
          named.push_back(piece);
          continue;
        }
        if (static_cast<std::size_t>(piece.parameter) >= arguments.size()) {
          ok = false;
          break;
        }
        for (std::size_t q = arguments[piece.parameter].first; q < arguments[piece.parameter].second; ++q) {
          if (Is(q, "#")) continue;  // pasted within the argument
          if (t_[q].kind != Kind::kIdent && t_[q].kind != Kind::kNumber) ok = false;
          const auto at = std::find(parameters.begin(), parameters.end(), t_[q].text);
          named.push_back({at == parameters.end() ? -1 : static_cast<int>(at - parameters.begin()), std::string(t_[q].text)});
        }
      }
      if (ok && !named.empty()) Name(outer == std::string::npos ? "" : std::string(t_[outer].text), named);
    }
  }

  // A macro that file-scope code defines with the device's view in mind:
  // its body reads __CUDA_ARCH__, or a directive that reads it decides
  // whether or how it is defined (#ifdef __CUDA_ARCH__ #define SYNC()
  // __syncwarp() #else ...), or its body names such a macro. Device code
  // must expand it as the device compile would; file-scope code keeps the
  // host's view. So each gets a twin defined with the device's view
  // (__cudacpu_device_NAME), which device bodies name instead: after each of
  // its definitions outside such a directive's group, and after each such
  // group, the group's conditions and the twins' definitions again with
  // __CUDA_ARCH__ as 750. A #line after them keeps the lines that follow.
  struct Directive {
    std::size_t first, last;  // its # and its last token
    std::string_view word;
  };
  struct Group {
    std::vector<std::size_t> branches;  // the directives of #if, #elif, #else, #endif
  };

  void ArchMacros() {
    std::vector<Directive> directives;
    for (std::size_t k = 0; k < t_.size(); ++k) {
      if (!t_[k].directive || !Is(k, "#") || (k > 0 && t_[k - 1].directive == t_[k].directive)) continue;
      std::size_t last = k;
      while (last + 1 < t_.size() && t_[last + 1].directive == t_[k].directive) ++last;
      directives.push_back({k, last, last > k ? t_[k + 1].text : std::string_view()});
    }
    std::vector<Group> groups;
    std::vector<std::vector<std::size_t>> enclosing(directives.size());  // the groups each lies in
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < directives.size(); ++i) {
      const std::string_view w = directives[i].word;
      if (w == "if" || w == "ifdef" || w == "ifndef") {
        enclosing[i] = open;
        groups.push_back({{i}});
        open.push_back(groups.size() - 1);
      } else if ((w == "elif" || w == "else") && !open.empty()) {
        groups[open.back()].branches.push_back(i);
        enclosing[i] = open;
      } else if (w == "endif" && !open.empty()) {
        groups[open.back()].branches.push_back(i);
        open.pop_back();
        enclosing[i] = open;
      } else {
        enclosing[i] = open;
      }
    }
    std::set<std::string>& arch = unit_->arch_macros;
    const auto reads = [&](std::size_t from, std::size_t to) {
      for (std::size_t q = from; q <= to && q < t_.size(); ++q) {
        if (t_[q].kind == Kind::kIdent && (t_[q].text == "__CUDA_ARCH__" || arch.count(std::string(t_[q].text)))) {
          return true;
        }
      }
      return false;
    };
    const auto defines = [&](const Directive& d) {
      return (d.word == "define" || d.word == "undef") && d.first + 2 <= d.last && t_[d.first + 2].kind == Kind::kIdent;
    };
    std::vector<bool> arch_group(groups.size(), false);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t b : groups[g].branches) {
          const Directive& d = directives[b];
          if (!arch_group[g] && (d.word == "if" || d.word == "ifdef" || d.word == "ifndef" || d.word == "elif") &&
              reads(d.first + 2, d.last)) {
            arch_group[g] = changed = true;
          }
        }
      }
      for (std::size_t i = 0; i < directives.size(); ++i) {
        const Directive& d = directives[i];
        if (!defines(d)) continue;
        const std::string name(t_[d.first + 2].text);
        if (arch.count(name)) continue;
        const bool grouped = std::any_of(enclosing[i].begin(), enclosing[i].end(), [&](std::size_t g) { return arch_group[g]; });
        if (grouped || (d.word == "define" && reads(d.first + 3, d.last))) changed = arch.insert(name).second || changed;
      }
    }
    if (arch.empty()) return;
    const auto twin = [&](std::size_t i) {
      const Directive& d = directives[i];
      std::string text;
      for (std::size_t q = d.first; q <= d.last; ++q) {
        if (q > d.first) text.append(s_, t_[q - 1].end, t_[q].begin - t_[q - 1].end);
        const std::string word(t_[q].text);
        text += word == "__CUDA_ARCH__" ? "CUDACPU_CUDA_ARCH"
                : t_[q].kind == Kind::kIdent && arch.count(word) ? kDeviceTwin + word
                                                                  : word;
      }
      return text;
    };
    // After the line that ends directive i: the lines, then the numbering of
    // the line after it.
    const auto after = [&](std::size_t i, const std::string& lines) {
      std::size_t end = t_[directives[i].last].end;
      while (end < s_.size() && (s_[end] != '\n' || (end > 0 && s_[end - 1] == '\\'))) ++end;
      const int next = t_[directives[i].last].line + Newlines(s_, t_[directives[i].last].begin, end) + 1;
      edits_.push_back({end, end, "\n" + lines + "#line " + std::to_string(next)});
    };
    for (std::size_t i = 0; i < directives.size(); ++i) {
      const bool grouped = std::any_of(enclosing[i].begin(), enclosing[i].end(), [&](std::size_t g) { return arch_group[g]; });
      if (grouped) continue;
      const Directive& d = directives[i];
      if (defines(d) && arch.count(std::string(t_[d.first + 2].text))) after(i, twin(i) + "\n");
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Group& group = groups[g];
      const std::size_t start = group.branches.front(), end = group.branches.back();
      const bool top = std::none_of(enclosing[start].begin(), enclosing[start].end(), [&](std::size_t o) { return arch_group[o]; });
      if (!arch_group[g] || !top || directives[end].word != "endif") continue;
      std::string lines;
      bool any = false;
      for (std::size_t i = start; i <= end; ++i) {
        const std::string_view w = directives[i].word;
        const bool condition = w == "if" || w == "ifdef" || w == "ifndef" || w == "elif" || w == "else" || w == "endif";
        const bool twinned = defines(directives[i]) && arch.count(std::string(t_[directives[i].first + 2].text));
        if (condition || twinned) lines += twin(i) + "\n";
        any = any || twinned;
      }
      if (any) after(end, lines);
    }
  }

  // Within the body of a kernel or of a function that is only __device__,
  // where __CUDA_ARCH__ is the device's (cudacpu/nvcc.h).
  bool InDeviceBody(std::size_t k) const {
    return std::any_of(device_bodies_.begin(), device_bodies_.end(),
                       [k](const auto& b) { return k > b.first && k < b.second; });
  }

  // A kernel's declaration or definition at k (its __global__), or a
  // __device__ function's: the kernel's companion goes right after it, on
  // the same line, and the body of either is device code.
  void Kernel(std::size_t k, const Stack& stack, bool global) {
    // In a macro's body, all of it lies in the #define.
    const int directive = t_[k].directive;
    const auto inside = [&](std::size_t q) {
      return q < t_.size() && (directive == 0 || t_[q].directive == directive);
    };
    // Back over the specifiers to a template header, within the line of
    // directives or code that k is on.
    const auto same = [&](std::size_t q) { return q < t_.size() && t_[q].directive == directive; };
    std::size_t j = k;
    while (j > 0 && same(j - 1) &&
           (Is(j - 1, "static") || Is(j - 1, "inline") || Is(j - 1, "extern") || Is(j - 1, "constexpr") ||
            Is(j - 1, "__forceinline__") || Is(j - 1, "__noinline__") || Is(j - 1, "__host__") ||
            Is(j - 1, "__device__") || !Space(j - 1).empty() || t_[j - 1].kind == Kind::kString)) {
      --j;
    }
    std::size_t header_open = std::string::npos, header_close = std::string::npos;
    if (j > 0 && same(j - 1) && Is(j - 1, ">")) {
      const std::size_t open = Open(j - 1);
      if (open != std::string::npos && open > 0 && same(open - 1) && Is(open - 1, "template")) {
        header_open = open;
        header_close = j - 1;
      }
    }
    // Forward to the declarator: the name is the identifier before the
    // first top-level ( that is no attribute's, or an operator's.
    std::size_t name = std::string::npos;
    std::size_t p = k + 1;
    for (; inside(p); ++p) {
      const std::string_view x = t_[p].text;
      if (x == ";" || x == "{" || x == "}" || x == "=") return;  // a variable
      if ((x == "__launch_bounds__" || x == "__attribute__" || x == "alignas" || x == "__declspec") && Is(p + 1, "(")) {
        p = Close(p + 1);
        if (p == std::string::npos) return;
        continue;
      }
      if (x == "[" && Is(p + 1, "[")) {
        p = Close(p);
        if (p == std::string::npos) return;
        continue;
      }
      if (x == "operator") {
        name = p;
        p += Is(p + 1, "(") && Is(p + 2, ")") ? 3 : 1;
        while (inside(p) && !Is(p, "(")) ++p;
        break;
      }
      if (x == "(") {
        if (p > k + 1 && t_[p - 1].kind == Kind::kIdent && !IsKeyword(t_[p - 1].text)) name = p - 1;
        break;
      }
    }
    if (name == std::string::npos || !inside(p)) return;
    const std::size_t params_close = Close(p);
    if (!inside(params_close)) return;
    // To the end of the declaration, over a constructor's initialisers.
    std::size_t end = params_close + 1;
    while (inside(end) && !Is(end, "{") && !Is(end, ";")) {
      if (Is(end, ":")) {
        for (++end; inside(end) && !Is(end, "{");) {
          while (inside(end) && !Is(end, "(") && !Is(end, "{")) ++end;  // the member's name
          if (!inside(end)) return;
          end = Close(end);
          if (!inside(end)) return;
          ++end;
          if (Is(end, "...")) ++end;
          if (!Is(end, ",")) break;
          ++end;
        }
        continue;
      }
      ++end;
    }
    if (!inside(end)) return;
    if (Is(end, "{")) {
      const std::size_t open = end;
      end = Close(end);
      if (!inside(end)) return;
      // A __host__ __device__ function is host code as well: it keeps the
      // host's view, __CUDA_ARCH__ undefined.
      bool host = false;
      for (std::size_t q = j; q < name; ++q) host = host || Space(q).find('h') != std::string::npos;
      if (global || !host) device_bodies_.emplace_back(open, end);
    }
    // A name pasted in a macro's body: name ## _kernel.
    std::size_t first = name;
    while (directive && first >= 3 && Is(first - 1, "#") && Is(first - 2, "#") && t_[first - 3].kind == Kind::kIdent &&
           inside(first - 3)) {
      first -= 3;
    }
    if (!global || Is(first - 1, "::")) return;  // qualified: its declaration had one
    std::string kernel;
    for (std::size_t q = first; q <= name; q += 3) kernel += (kernel.empty() ? "" : " ## ") + std::string(t_[q].text);

    // The template parameters' names, to name the specialisation.
    std::string header, arguments;
    if (header_open != std::string::npos) {
      header = "template " + Join(t_, header_open, header_close + 1);
      for (const auto& [from, to] : SplitTopLevel(t_, header_open + 1, header_close, true)) {
        const std::size_t stop = DefaultAt(t_, from, to);
        std::size_t id = std::string::npos;
        bool pack = false;
        for (std::size_t q = from; q < stop; ++q) {
          if (Is(q, "...")) pack = true;
          if (t_[q].kind == Kind::kIdent) id = q;
        }
        if (id == std::string::npos || IsKeyword(t_[id].text) || id == from) return;  // unnamed: no companion
        if (!arguments.empty()) arguments += ", ";
        arguments += std::string(t_[id].text) + (pack ? "..." : "");
      }
      arguments = "<" + arguments + ">";
    }
    // A defined companion names each parameter to return it: an unnamed
    // one is given a name where a declarator without ( or [ ends.
    std::string params, named_params, types, key, names;
    bool defaults = false, all_named = true;
    int index = 0;
    for (const auto& [from, to] : SplitTopLevel(t_, p + 1, params_close, false)) {
      const std::size_t stop = DefaultAt(t_, from, to);
      if (!params.empty()) {
        params += ", ";
        named_params += ", ";
        types += ", ";
      }
      params += Join(t_, from, to);
      types += Join(t_, from, stop);
      // The key leaves out a parameter's name, which declarations may spell
      // differently.
      const bool named = stop - from >= 2 && t_[stop - 1].kind == Kind::kIdent && !IsKeyword(t_[stop - 1].text) &&
                         !Is(stop - 2, "::");
      key += Join(t_, from, named ? stop - 1 : stop) + ",";
      defaults = defaults || stop < to;
      std::string name_of = named ? std::string(t_[stop - 1].text) : "cudacpu_p" + std::to_string(index);
      if (named) {
        named_params += Join(t_, from, to);
      } else {
        all_named = all_named && std::none_of(t_.begin() + static_cast<std::ptrdiff_t>(from),
                                              t_.begin() + static_cast<std::ptrdiff_t>(stop),
                                              [](const Token& x) { return x.text == "(" || x.text == "["; });
        named_params += Join(t_, from, stop) + " " + name_of + (stop < to ? " " + Join(t_, stop, to) : "");
      }
      names += (names.empty() ? "" : ", ") + name_of + (Is(stop - (named ? 2 : 1), "...") ? "..." : "");
      ++index;
    }
    std::string scope;
    for (const auto& s : stack) scope += s.second + "::";
    companions_.insert(kernel);
    // A macro's kernel is named where the macro is invoked; its companion is
    // in the macro's body, once for each expansion.
    if (directive) {
      MacroKernel(first, name);
    } else {
      unit_->kernels.insert(kernel);
      if (!unit_->declared.insert(scope + kernel + "|" + header + "|" + key).second) return;
    }
    const std::string tag = params.empty() ? "::cudacpu::kernel_tag" : "::cudacpu::kernel_tag, ";
    // Declared only, for decltype: where the kernel has internal linkage,
    // so has its companion, which no compiler must warn is never defined.
    // A kernel with default arguments has its companion defined, to give
    // the launch's arguments with the defaults a call fills in.
    const bool call = defaults && all_named;
    const std::string pointer = "static_cast<void (*)(" + types + ")>(&" + kernel + arguments + ")";
    edits_.push_back({t_[end].end, t_[end].end,
                      " _Pragma(\"GCC diagnostic push\") _Pragma(\"GCC diagnostic ignored \\\"-Wunused-function\\\"\")"
                      " extern \"C++\" { " + header + (call ? " inline" : "") + " auto __cudacpu_kernel_" +
                          (directive ? "## " : "") + kernel + "(" + tag + (call ? named_params : params) + ") -> ::cudacpu::kernel_ref<" +
                          pointer + (call ? ", true> { return {{" + names + "}}; }" : ">;") +
                          " } _Pragma(\"GCC diagnostic pop\")"});
  }

  // The callee of the launch whose <<< is at k: the postfix expression that
  // ends right before it. Returns its first token, or npos.
  std::size_t Callee(std::size_t k) const {
    if (k == 0) return std::string::npos;
    std::size_t j = k - 1;
    for (;;) {
      std::size_t start;
      if (Is(j, ")") || Is(j, "]")) {
        const std::size_t open = Open(j);
        if (open == std::string::npos) return open;
        if (open > 0 && (Is(open, "[") || t_[open - 1].kind == Kind::kIdent || Is(open - 1, ")") ||
                         Is(open - 1, "]") || Is(open - 1, ">"))) {
          j = open - 1;  // a call or subscript: its own callee goes on
          continue;
        }
        start = open;  // a parenthesised expression
      } else {
        if (Is(j, ">")) {
          const std::size_t open = Open(j);
          if (open == std::string::npos || open == 0) return std::string::npos;
          j = open - 1;
        }
        if (t_[j].kind != Kind::kIdent) return std::string::npos;
        start = j;
      }
      if (start > 0 && Is(start - 1, "template")) --start;
      if (start > 0 && (Is(start - 1, "::") || Is(start - 1, ".") || Is(start - 1, "->"))) {
        if (start - 1 == 0 || !(t_[start - 2].kind == Kind::kIdent || Is(start - 2, ">") || Is(start - 2, ")") ||
                                Is(start - 2, "]"))) {
          return Is(start - 1, "::") ? start - 1 : std::string::npos;  // a leading ::
        }
        j = start - 2;
        continue;
      }
      return start;
    }
  }

  // Rewrites the launch whose <<< is at k; returns the last token it used.
  std::size_t Launch(std::size_t k) {
    const std::size_t callee = Callee(k);
    if (callee == std::string::npos) {
      Error(k, "a kernel launch (<<<) that follows no kernel");
      return k + 2;
    }
    int depth = 0;
    std::size_t close = std::string::npos;
    for (std::size_t j = k + 3; j < t_.size(); ++j) {
      const std::string_view x = t_[j].text;
      if (x == "(" || x == "[" || x == "{") ++depth;
      if (x == ")" || x == "]" || x == "}") --depth;
      if (depth < 0 || x == ";") break;
      if (depth == 0 && Adjacent(j, ">")) {
        close = j;
        break;
      }
    }
    if (close == std::string::npos) {
      Error(k, "a kernel launch's <<< without its >>>");
      return k + 2;
    }
    const std::size_t paren = close + 3;
    if (!Is(paren, "(")) {
      Error(close, "a kernel launch's >>> must be followed by the kernel's arguments in parentheses");
      return close + 2;
    }
    const std::size_t paren_close = Close(paren);
    if (paren_close == std::string::npos) {
      Error(paren, "a kernel launch's arguments without their closing )");
      return paren;
    }
    const std::size_t config_begin = t_[k + 2].end, config_end = t_[close].begin;
    if (SplitTopLevel(t_, k + 3, close, false).empty()) {
      Error(k, "a kernel launch needs a grid and a block between <<< and >>>");
      return paren_close;
    }

    // A callee that is a name (qualified, with template arguments or not)
    // of a kernel with a companion resolves through it; anything else
    // (a pointer to a kernel) is taken as the pointer it is.
    std::size_t last = std::string::npos;
    bool name_like = true;
    int angle = 0;
    for (std::size_t j = callee; j < k; ++j) {
      const std::string_view x = t_[j].text;
      if (x == "<") ++angle;
      if (x == ">") --angle;
      if (angle == 0 && (x == "(" || x == "[" || x == "." || x == "->")) name_like = false;
      if (angle == 0 && t_[j].kind == Kind::kIdent && x != "template") last = j;
    }
    // Each argument that is a null pointer constant, within parentheses or
    // not, is passed on as ::cudacpu::null_literal, which converts to the
    // kernel's parameter as the literal would; the kernel is resolved with
    // the literal as it is written.
    const auto launch_arguments = SplitTopLevel(t_, paren + 1, paren_close, false);
    std::vector<bool> null(launch_arguments.size(), false);
    for (std::size_t i = 0; i < launch_arguments.size(); ++i) {
      auto [from, to] = launch_arguments[i];
      while (to - from > 2 && Is(from, "(") && Close(from) == to - 1) ++from, --to;
      if (to - from != 1 || !IsNullLiteral(t_[from])) continue;
      null[i] = true;
      const std::size_t begin = t_[launch_arguments[i].first].begin, end = t_[launch_arguments[i].second - 1].end;
      std::string text = "::cudacpu::null_literal{}";
      for (int n = Newlines(s_, begin, end); n > 0; --n) text += t_[k].directive ? "\\\n" : "\n";
      edits_.push_back({begin, end, text});
    }
    const bool any_null = std::find(null.begin(), null.end(), true) != null.end();
    std::string target;
    const int callee_lines = Newlines(s_, t_[callee].begin, t_[k].begin);
    // Within a macro, an unqualified name may be one of its parameters: the
    // companion's name is pasted to whatever it stands for.
    const bool pasted = t_[k].directive && name_like && last == callee;
    if (name_like && last != std::string::npos &&
        (pasted || unit_->kernels.count(std::string(t_[last].text)))) {
      // Resolved in the lambda's body, at the launch's own line: a call
      // that matches no kernel is reported there.
      // Where a null pointer constant is among them, the arguments one by
      // one, the literal given as it is written.
      std::string parameters = "auto&&... cudacpu_a", forwarded = ", static_cast<decltype(cudacpu_a)&&>(cudacpu_a)...";
      if (any_null) {
        parameters.clear();
        forwarded.clear();
        for (std::size_t i = 0; i < null.size(); ++i) {
          const std::string a = "cudacpu_a" + std::to_string(i);
          parameters += (i ? ", auto&&" : "auto&&") + (null[i] ? "" : " " + a);
          forwarded += ", " + (null[i] ? Join(t_, launch_arguments[i].first, launch_arguments[i].second)
                                       : "static_cast<decltype(" + a + ")&&>(" + a + ")");
        }
      }
      const std::string resolve = Join(t_, callee, last) + (pasted ? " __cudacpu_kernel_ ## " : " __cudacpu_kernel_") +
                                  std::string(t_[last].text) + " " + Join(t_, last + 1, k) +
                                  "(::cudacpu::kernel_tag{}" + forwarded + ")";
      // The call itself in a generic lambda that only a companion's result
      // with the arguments runs: a companion only declared is never used.
      target = "[](" + parameters + ") { return decltype(" + resolve + ")::from([&](auto) { return " + resolve +
               "; }); }";
    } else {
      target = Join(t_, callee, k);
    }
    // The line breaks of what is replaced, after it: a macro's are spliced.
    const std::string line_break = t_[k].directive ? "\\\n" : "\n";
    std::string breaks;
    for (int n = callee_lines + Newlines(s_, config_end, t_[paren].end); n > 0; --n) breaks += line_break;
    const bool no_arguments = paren + 1 == paren_close;
    edits_.push_back({t_[callee].begin, config_begin, "::cudacpu::chevron("});
    edits_.push_back({config_end, t_[paren].end, ")(" + target + (no_arguments ? "" : ", ") + breaks});
    // Launches within the arguments are rewritten as well.
    for (std::size_t j = k + 3; j < paren_close; ++j) {
      if (Adjacent(j, "<") && !Is(j - 1, "operator")) j = Launch(j);
    }
    return paren_close;
  }

  // The header name of an #include at k: "name" or <name>, the latter as
  // the text between its brackets on the directive's line.
  void Include(std::size_t k) {
    std::string name;
    std::size_t end = k;
    bool angled = false;
    if (t_[k].kind == Kind::kString && t_[k].text.front() == '"') {
      name = std::string(t_[k].text.substr(1, t_[k].text.size() - 2));
    } else if (Is(k, "<")) {
      while (end + 1 < t_.size() && t_[end + 1].line == t_[k].line && !Is(end, ">")) ++end;
      if (!Is(end, ">")) return;
      name = s_.substr(t_[k].end, t_[end].begin - t_[k].end);
      angled = true;
    } else {
      return;  // a macro's name
    }
    const std::string path = resolve_(name, angled);
    if (path.empty()) return;
    std::string quoted = "\"";
    for (char c : path) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    edits_.push_back({t_[k].begin, t_[end].end, quoted + "\""});
  }

  // extern __shared__ T name[]; in a function: a pointer to the block's
  // dynamic shared memory, which every such declaration of the launch shares.
  // At namespace scope, where no initialiser runs per block, an object that
  // gives that pointer wherever it is used.
  void SharedDeclaration(std::size_t k, bool in_block) {
    std::size_t semi = k;
    while (semi < t_.size() && !Is(semi, ";")) ++semi;
    if (semi >= t_.size() || semi < k + 5 || !Is(semi - 1, "]") || !Is(semi - 2, "[") ||
        t_[semi - 3].kind != Kind::kIdent) {
      Error(k, "extern __shared__ declares an array of unknown size here: extern __shared__ T name[];");
      return;
    }
    std::string type;
    for (std::size_t j = k + 2; j < semi - 3; ++j) {
      const std::string_view x = t_[j].text;
      if ((x == "__align__" || x == "alignas" || x == "__attribute__") && Is(j + 1, "(")) {
        j = Close(j + 1);
        if (j == std::string::npos) return;
        continue;
      }
      if (!type.empty()) type += ' ';
      type += x;
    }
    if (type.empty()) {
      Error(k, "extern __shared__ without a type");
      return;
    }
    const std::string name(t_[semi - 3].text);
    const std::string declaration =
        in_block ? type + "* const " + name + " = static_cast<" + type + "*>(cudacpu_dynamic_shared());"
                 : "[[maybe_unused]] static constexpr ::cudacpu::dynamic_shared_array<" + type + "> " + name + "{};";
    edits_.push_back({t_[k].begin, t_[semi].end,
                      declaration +
                          std::string(static_cast<std::size_t>(Newlines(s_, t_[k].begin, t_[semi].end)), '\n')});
  }

  const std::string& s_;
  IncludeResolver resolve_;
  UnitState own_;
  UnitState* unit_;
  std::vector<Token> t_;
  std::vector<Edit> edits_;
  std::vector<Diagnostic>* errors_ = nullptr;
  std::set<std::string> companions_;
  std::vector<std::pair<std::size_t, std::size_t>> device_bodies_;  // { and } of each
};

}  // namespace

Result Rewrite(const std::string& text, UnitState* unit, const IncludeResolver& resolve) {
  return Rewriter(text, unit, resolve).Run();
}

}  // namespace cudacpu::frontend
