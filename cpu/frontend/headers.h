// Which headers of a unit the front end rewrites: those whose kernels and
// launches are the program's. Each #include is found as the compiler finds
// it, and the folder it is found in says whose it is:
// - the program's own (beside the file that includes it, or in an -I
//   folder): always rewritten;
// - a library's (an -isystem folder, or a folder of the compiler's own
//   search list where libraries are installed, /usr/include say): rewritten
//   only if it holds CUDA (<<<, __global__, __shared__ or __CUDA_ARCH__), as
//   a header-only CUDA library does, and is none of the CUDA toolkit's;
// - the backend's, or the toolchain's (the C++ library's, the compiler's
//   built-ins): left alone, never read.
#pragma once

#include <string>
#include <vector>

namespace cudacpu::frontend {

enum class Origin { kProgram, kLibrary, kBackend, kToolchain };

struct Folder {
  std::string path;
  Origin origin;
};

// A folder as the command line names it: -I (kProgram), -isystem
// (kLibrary), or the compiler's own list (kToolchain, which holds libraries
// too); a folder of the backend's own headers is the backend's whatever
// names it, and of the compiler's list only the C++ library's and the
// compiler's own folders are the toolchain's.
Folder FolderOf(const std::string& path, Origin named);

struct Found {
  std::string path;  // "" where no folder holds it
  Origin origin;
  bool rewrite;
  bool beside;  // found beside the file, which a rewrite elsewhere must name by its path
};

// The header that #include "name" (or <name>, angled) in a file of
// `beside`'s folder and origin names, searched as the compiler searches:
// beside the file (not for <name>), then `folders` in order.
Found Locate(const std::string& name, bool angled, const Folder& beside, const std::vector<Folder>& folders);

}  // namespace cudacpu::frontend
