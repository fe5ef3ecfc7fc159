// Writing a matrix in NumPy's .npy format (version 1.0), replacing the file
// only once it is complete.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The header that numpy.load expects: magic, version, little-endian header
// length, then a dict padded with spaces to a 64-byte boundary and ended by
// a newline. descr is e.g. "<i4".
inline std::string NpyHeader(const char* descr, std::int64_t rows, std::int64_t cols) {
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", " + std::to_string(cols) + "), }";
  const std::size_t preamble = 10;  // magic (6), version (2), length (2)
  std::size_t total = preamble + dict.size() + 1;
  total = (total + 63) / 64 * 64;
  dict.append(total - preamble - dict.size() - 1, ' ');
  dict += '\n';
  std::string header("\x93NUMPY\x01\x00", 8);
  header += static_cast<char>(dict.size() & 0xff);
  header += static_cast<char>(dict.size() >> 8);
  return header + dict;
}

struct NpyFile {
  std::string path;
  const char* descr;  // e.g. "<i4"
  const void* data;
  std::size_t element_size;
  std::int64_t rows, cols;
};

namespace npy_detail {

inline bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new temporary file beside path, open; -1 with errno set on failure.
inline int CreateTemporary(const std::string& path, std::string* temp) {
  *temp = path + ".tmp.XXXXXX";
  return ::mkstemp(&(*temp)[0]);
}

// Writes f to a new temporary file beside f.path; returns its name, or sets
// error to the reason.
inline std::string WriteTemporary(const NpyFile& f, std::string* error) {
  std::string temp;
  const int fd = CreateTemporary(f.path, &temp);
  if (fd < 0) {
    *error = "cannot write " + f.path + ": " + std::strerror(errno);
    return "";
  }
  const std::string header = NpyHeader(f.descr, f.rows, f.cols);
  const std::size_t bytes = static_cast<std::size_t>(f.rows) * static_cast<std::size_t>(f.cols) * f.element_size;
  int failure = 0;  // the first failure's errno
  auto step = [&failure](bool ok) {
    if (!ok && failure == 0) failure = errno != 0 ? errno : EIO;
  };
  step(WriteAll(fd, header.data(), header.size()));
  if (failure == 0) step(WriteAll(fd, f.data, bytes));
  if (failure == 0) step(::fsync(fd) == 0);
  step(::close(fd) == 0);
  // mkstemp creates the file 0600; give it the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (failure == 0) step(::chmod(temp.c_str(), 0666 & ~mask) == 0);
  if (failure != 0) {
    ::unlink(temp.c_str());
    *error = "cannot write " + f.path + ": " + std::strerror(failure);
    return "";
  }
  return temp;
}

// A hard link to the file at path under a new name beside it, so that the
// file can be put back after path has been replaced. Empty when there is
// nothing there to keep (or only a folder, which no rename replaces); sets
// error when there is a file and it cannot be kept.
inline std::string KeepEarlier(const std::string& path, std::string* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return "";
  for (int k = 0; k < 100; ++k) {
    const std::string kept = path + ".old." + std::to_string(::getpid()) + "." + std::to_string(k);
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno != EEXIST) break;
  }
  *error = "cannot keep the earlier " + path + " while saving: " + std::strerror(errno);
  return "";
}

}  // namespace npy_detail

// Whether files could be saved at paths, asked before there is anything to
// save: each one's temporary file is made and removed as the save makes it,
// and a folder in a file's place, which no rename replaces, is refused. What
// only the write itself can find (a full disk, the file size limit) is not.
// Returns an empty string or the reason, as SaveNpyFiles does.
inline std::string CheckNpyPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return "cannot write " + path + ": " + std::strerror(EISDIR);
    }
    std::string temp;
    const int fd = npy_detail::CreateTemporary(path, &temp);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
  }
  return "";
}

// Writes every file or none, and a failure leaves the folder as it was. Each
// file is written in full to a temporary file in its folder first; only when
// all are complete are they renamed over their final names, so a failure
// never leaves a partial file, nor a mix of this run's files and an earlier
// run's. An earlier file is kept under a second name until every rename has
// succeeded, so that a rename failing midway can put it back. Returns an
// empty string or the reason for the failure.
inline std::string SaveNpyFiles(const std::vector<NpyFile>& files) {
  static_assert(sizeof(int) == 4, "descr assumes 4-byte int");
  const std::uint16_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) != 1) return "big-endian hosts are not supported";

  std::vector<std::string> temps, kept;
  std::string error;
  for (const NpyFile& f : files) {
    temps.push_back(npy_detail::WriteTemporary(f, &error));
    if (!error.empty()) break;
  }
  for (std::size_t i = 0; error.empty() && i < files.size(); ++i) {
    kept.push_back(npy_detail::KeepEarlier(files[i].path, &error));
  }
  std::size_t renamed = 0;
  for (; error.empty() && renamed < files.size(); ++renamed) {
    if (::rename(temps[renamed].c_str(), files[renamed].path.c_str()) != 0) {
      error = "cannot write " + files[renamed].path + ": " + std::strerror(errno);
      break;
    }
  }
  // Undo: what was renamed goes back to the earlier file, or away where there
  // was none; then the temporaries and the kept names go.
  for (std::size_t i = 0; !error.empty() && i < renamed; ++i) {
    if (kept[i].empty()) {
      ::unlink(files[i].path.c_str());
    } else if (::rename(kept[i].c_str(), files[i].path.c_str()) == 0) {
      kept[i].clear();
    } else {
      error += "; the earlier " + files[i].path + " is kept as " + kept[i];
      kept[i].clear();
    }
  }
  for (std::size_t i = renamed; i < temps.size(); ++i) {
    if (!temps[i].empty()) ::unlink(temps[i].c_str());
  }
  for (const std::string& k : kept) {
    if (!k.empty()) ::unlink(k.c_str());
  }
  return error;
}
