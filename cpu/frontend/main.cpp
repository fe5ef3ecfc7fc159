// cudacpu-frontend: one CUDA source rewritten for the CPU backend.
//
//   cudacpu-frontend <source> <output>
//
// The output defines nvcc's macros (cudacpu/nvcc.h) and includes
// cuda_runtime.h first, as nvcc does for a .cu file, and
// names the source's own lines (#line) for the compiler's messages. Errors
// in the source are reported as a compiler reports them, with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "rewrite.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cudacpu-frontend <source> <output>\n";
    return 1;
  }
  const std::string source = argv[1], output = argv[2];
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << source << ": error: cannot read it\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::filesystem::path folder = std::filesystem::absolute(source).parent_path();
  const auto beside = [&folder](const std::string& name) -> std::string {
    std::error_code error;
    const std::filesystem::path path = folder / name;
    return std::filesystem::is_regular_file(path, error) ? path.lexically_normal().string() : std::string();
  };
  const cudacpu::frontend::Result result = cudacpu::frontend::Rewrite(text.str(), {}, beside);
  for (const auto& e : result.errors) std::cerr << source << ":" << e.line << ": error: " << e.message << "\n";
  if (!result.errors.empty()) return 1;
  std::string quoted;
  for (char c : source) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // Written whole or not at all: a build that stops half-way leaves no
  // output that looks complete.
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << "#define __CUDACC__ 1\n#include <cudacpu/nvcc.h>\n#include <cuda_runtime.h>\n#include <cudacpu/chevron.h>\n"
        << "#line 1 \"" << quoted << "\"\n"
        << result.text;
    if (!out.flush()) {
      std::cerr << output << ": error: cannot write it\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::cerr << output << ": error: cannot write it\n";
    return 1;
  }
  return 0;
}
