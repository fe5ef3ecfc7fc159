#include "headers.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace cudacpu::frontend {
namespace {

// A folder that holds the backend's own headers (cuda_runtime.h's, the
// vocabulary's, the math's).
bool Backends(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder / "cudacpu", error) || fs::is_directory(folder / "cudacpu_math", error);
}

// Of the compiler's search list, the C++ library's folders (.../c++/12,
// .../c++/12/backward) and the compiler's built-ins (.../gcc/.../include,
// .../clang/14/include); the others are where libraries are installed.
bool Toolchains(const fs::path& folder) {
  for (const fs::path& part : folder) {
    if (part == "c++" || part == "gcc" || part == "clang") return true;
  }
  return false;
}

// A header of the CUDA toolkit's, wherever a link puts it: one of its
// folders up from the file's own holds crt/host_config.h. Never the
// program's, and never built against the backend.
bool Toolkits(const fs::path& header) {
  std::error_code error;
  const fs::path real = fs::canonical(header, error);
  if (error) return false;
  for (fs::path folder = real.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::is_regular_file(folder / "crt" / "host_config.h", error)) return true;
    if (folder == folder.root_path()) break;
  }
  return false;
}

bool HoldsCuda(const fs::path& header) {
  std::ifstream in(header, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* marker : {"<<<", "__global__", "__shared__", "__CUDA_ARCH__"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Folder FolderOf(const std::string& path, Origin named) {
  const fs::path folder = fs::absolute(path).lexically_normal();
  Origin origin = named;
  if (Backends(folder)) {
    origin = Origin::kBackend;
  } else if (named == Origin::kToolchain && !Toolchains(folder)) {
    origin = Origin::kLibrary;
  }
  return {folder.string(), origin};
}

Found Locate(const std::string& name, bool angled, const Folder& beside, const std::vector<Folder>& folders) {
  std::error_code error;
  const Folder* in = nullptr;
  fs::path header;
  if (!angled && fs::is_regular_file(fs::path(beside.path) / name, error)) {
    in = &beside;
    header = fs::path(beside.path) / name;
  }
  for (std::size_t i = 0; in == nullptr && i < folders.size(); ++i) {
    if (fs::is_regular_file(fs::path(folders[i].path) / name, error)) {
      in = &folders[i];
      header = fs::path(folders[i].path) / name;
    }
  }
  if (in == nullptr) return {"", Origin::kToolchain, false, false};
  header = header.lexically_normal();
  bool rewrite = in->origin == Origin::kProgram;
  if (in->origin == Origin::kLibrary) rewrite = HoldsCuda(header) && !Toolkits(header);
  return {header.string(), in->origin, rewrite, in == &beside};
}

}  // namespace cudacpu::frontend
