// cudacpu-frontend: one CUDA source rewritten for the CPU backend.
//
//   cudacpu-frontend [-I<folder>]... [-isystem<folder>]... [--implicit=<folder>]... <source> <output>
//
// The output defines nvcc's macros (cudacpu/nvcc.h) and includes
// cuda_runtime.h first, as nvcc does for a .cu file, and names the source's
// own lines (#line) for the compiler's messages. Each header that the
// source includes and that is the program's (headers.h: from beside it or
// an -I folder; from an -isystem folder or the compiler's own search list,
// --implicit, where it holds CUDA), and each that those include so, is
// rewritten too, into <output>.headers/, since its kernels and launches are
// the unit's as much as the source's; <output>.d lists them all, for the
// build to run the front end again when one changes. Errors in the sources
// are reported as a compiler reports them, with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "headers.h"
#include "rewrite.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Written whole or not at all: a build that stops half-way leaves no output
// that looks complete.
bool Write(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

class Frontend {
 public:
  Frontend(const std::string& output, std::vector<cudacpu::frontend::Folder> folders)
      : headers_(output + ".headers"), folders_(std::move(folders)) {}

  // The file's rewrite, or false after its errors are reported. A header
  // beside it is of its origin.
  bool Rewrite(const fs::path& file, cudacpu::frontend::Origin origin, std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << file.string() << ": error: cannot read it\n";
      return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    sources_.push_back(file.string());
    const cudacpu::frontend::Folder beside{file.parent_path().string(), origin};
    bool ok = true;
    const auto resolve = [&](const std::string& name, bool angled) -> std::string {
      const cudacpu::frontend::Found found = cudacpu::frontend::Locate(name, angled, beside, folders_);
      // A header left as it is, beside a file that is rewritten elsewhere,
      // is named by its path.
      if (!found.rewrite) return found.beside ? found.path : "";
      const auto known = shadows_.find(found.path);
      if (known != shadows_.end()) return known->second;
      std::error_code made;
      fs::create_directories(headers_, made);
      const fs::path header(found.path);
      const std::string shadow =
          (headers_ / (std::to_string(shadows_.size()) + "_" + header.filename().string())).string();
      shadows_[found.path] = shadow;  // before its own includes, which may come back to it
      std::string rewritten;
      if (!Rewrite(header, found.origin, &rewritten) ||
          !Write(shadow, "#line 1 \"" + Quoted(found.path) + "\"\n" + rewritten)) {
        ok = false;
      }
      return shadow;
    };
    const cudacpu::frontend::Result result = cudacpu::frontend::Rewrite(content.str(), &unit_, resolve);
    for (const auto& e : result.errors) std::cerr << file.string() << ":" << e.line << ": error: " << e.message << "\n";
    *text = result.text;
    return ok && result.errors.empty();
  }

  const std::vector<std::string>& sources() const { return sources_; }

 private:
  fs::path headers_;
  std::vector<cudacpu::frontend::Folder> folders_;  // as the compiler searches them
  cudacpu::frontend::UnitState unit_;
  std::map<std::string, std::string> shadows_;  // a header's path, its rewrite's
  std::vector<std::string> sources_;
};

std::string MakeEscaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using cudacpu::frontend::Origin;
  // The compiler's order: -I, -isystem, then its own list.
  std::vector<cudacpu::frontend::Folder> named[3];
  int at = 1;
  for (; at < argc; ++at) {
    const std::string a = argv[at];
    if (a.rfind("-I", 0) == 0) {
      named[0].push_back(cudacpu::frontend::FolderOf(a.substr(2), Origin::kProgram));
    } else if (a.rfind("-isystem", 0) == 0) {
      named[1].push_back(cudacpu::frontend::FolderOf(a.substr(8), Origin::kLibrary));
    } else if (a.rfind("--implicit=", 0) == 0) {
      named[2].push_back(cudacpu::frontend::FolderOf(a.substr(11), Origin::kToolchain));
    } else {
      break;
    }
  }
  if (argc - at != 2) {
    std::cerr << "usage: cudacpu-frontend [-I<folder>]... [-isystem<folder>]... [--implicit=<folder>]... <source> "
                 "<output>\n";
    return 1;
  }
  std::vector<cudacpu::frontend::Folder> folders;
  for (const auto& list : named) folders.insert(folders.end(), list.begin(), list.end());
  const char* given = argv[at];
  const fs::path source = fs::absolute(given).lexically_normal();
  const std::string output = argv[at + 1];
  Frontend frontend(output, folders);
  std::string text;
  if (!frontend.Rewrite(source, Origin::kProgram, &text)) return 1;
  const std::string prologue =
      "#define __CUDACC__ 1\n#include <cudacpu/nvcc.h>\n#include <cuda_runtime.h>\n#include <cudacpu/chevron.h>\n";
  std::string depends = MakeEscaped(output) + ":";
  for (const std::string& s : frontend.sources()) depends += " " + MakeEscaped(s);
  if (!Write(output, prologue + "#line 1 \"" + Quoted(given) + "\"\n" + text) ||
      !Write(output + ".d", depends + "\n")) {
    std::cerr << output << ": error: cannot write it\n";
    return 1;
  }
  return 0;
}
