// Directory listing for tests that check what a tool left behind.
#pragma once

#include <dirent.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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
