// Scratch folders for tests, and what a folder holds, for tests that check
// what a tool left behind.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a directory holds: each name with its bytes, or "(a folder)".
inline std::map<std::string, std::string> DirectoryContents(const std::string& path) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : ListDirectory(path)) {
    struct stat st;
    const std::string full = path + "/" + name;
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      contents[name] = "(a folder)";
      continue;
    }
    std::ifstream in(full, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    contents[name] = bytes.str();
  }
  return contents;
}

// A new folder under /tmp, removed with all it holds when the test is done
// with it, whichever assertion ended the test. files, by paths relative to
// the folder (a leading / is allowed), are written in it first, with the
// folders they need.
class TempDir {
 public:
  explicit TempDir(const std::map<std::string, std::string>& files = {}) {
    std::string name = "/tmp/matrix_benchmark_test_XXXXXX";
    if (mkdtemp(&name[0]) == nullptr) {
      throw std::runtime_error("cannot make a scratch folder under /tmp: " + std::string(std::strerror(errno)));
    }
    path_ = name;
    for (const auto& [relative, text] : files) {
      const std::filesystem::path file = path_ + "/" + relative.substr(relative.rfind('/', 0) == 0 ? 1 : 0);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> Entries() const { return ListDirectory(path_); }

 private:
  std::string path_;
};
