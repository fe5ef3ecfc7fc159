// Directory listing for tests that check what a tool left behind.
#pragma once

#include <dirent.h>

#include <algorithm>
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
