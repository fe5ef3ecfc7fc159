// cudacpu-frontend: one CUDA source rewritten for the CPU backend.
//
//   cudacpu-frontend [-I<folder>]... <source> <output>
//
// The output defines nvcc's macros (cudacpu/nvcc.h) and includes
// cuda_runtime.h first, as nvcc does for a .cu file, and names the source's
// own lines (#line) for the compiler's messages. Each header of the user's
// that the source includes, from beside it ("name") or from an -I folder
// ("name" or <name>), and each that those include so, is rewritten too, into
// <output>.headers/, since its kernels and launches are the unit's as much
// as the source's (an -I folder of the backend's own headers is not the
// user's); <output>.d lists them all, for the
// build to run the front end again when one changes. Errors in the sources
// are reported as a compiler reports them, with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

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
  Frontend(const std::string& output, std::vector<fs::path> folders)
      : headers_(output + ".headers"), folders_(std::move(folders)) {}

  // The file's rewrite, or false after its errors are reported.
  bool Rewrite(const fs::path& file, std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << file.string() << ": error: cannot read it\n";
      return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    sources_.push_back(file.string());
    const fs::path folder = file.parent_path();
    bool ok = true;
    const auto resolve = [&](const std::string& name, bool angled) -> std::string {
      std::error_code error;
      fs::path header;
      if (!angled && fs::is_regular_file(folder / name, error)) header = (folder / name).lexically_normal();
      for (std::size_t i = 0; header.empty() && i < folders_.size(); ++i) {
        if (fs::is_regular_file(folders_[i] / name, error)) header = (folders_[i] / name).lexically_normal();
      }
      if (header.empty()) return "";
      const auto known = shadows_.find(header.string());
      if (known != shadows_.end()) return known->second;
      std::error_code made;
      fs::create_directories(headers_, made);
      const std::string shadow =
          (headers_ / (std::to_string(shadows_.size()) + "_" + header.filename().string())).string();
      shadows_[header.string()] = shadow;  // before its own includes, which may come back to it
      std::string rewritten;
      if (!Rewrite(header, &rewritten) ||
          !Write(shadow, "#line 1 \"" + Quoted(header.string()) + "\"\n" + rewritten)) {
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
  std::vector<fs::path> folders_;  // the user's -I folders, in order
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

// A folder that holds the backend's own headers (cuda_runtime.h's, the
// vocabulary's, the math's) is none of the user's.
bool Backends(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder / "cudacpu", error) || fs::is_directory(folder / "cudacpu_math", error);
}

int main(int argc, char** argv) {
  std::vector<fs::path> folders;
  int at = 1;
  for (; at < argc && std::string(argv[at]).rfind("-I", 0) == 0; ++at) {
    const fs::path folder = fs::absolute(std::string(argv[at]).substr(2)).lexically_normal();
    if (!Backends(folder)) folders.push_back(folder);
  }
  if (argc - at != 2) {
    std::cerr << "usage: cudacpu-frontend [-I<folder>]... <source> <output>\n";
    return 1;
  }
  const char* given = argv[at];
  const fs::path source = fs::absolute(given).lexically_normal();
  const std::string output = argv[at + 1];
  Frontend frontend(output, folders);
  std::string text;
  if (!frontend.Rewrite(source, &text)) return 1;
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
