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

}  // namespace npy_detail

// Writes a rows x cols C-order matrix to path. The data go to a temporary
// file in the same directory, which is renamed over path only when complete,
// so a failure never leaves a partial file under the final name. Returns an
// empty string or the reason for the failure.
inline std::string SaveNpy(const std::string& path, const char* descr, const void* data, std::size_t element_size,
                           std::int64_t rows, std::int64_t cols) {
  static_assert(sizeof(int) == 4, "descr assumes 4-byte int");
  const std::uint16_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) != 1) return "big-endian hosts are not supported";

  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  const std::string header = NpyHeader(descr, rows, cols);
  const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * element_size;
  int error = 0;  // the first failure's errno
  auto step = [&error](bool ok) {
    if (!ok && error == 0) error = errno != 0 ? errno : EIO;
  };
  step(npy_detail::WriteAll(fd, header.data(), header.size()));
  if (error == 0) step(npy_detail::WriteAll(fd, data, bytes));
  if (error == 0) step(::fsync(fd) == 0);
  step(::close(fd) == 0);
  // mkstemp creates the file 0600; give it the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (error == 0) step(::chmod(temp.c_str(), 0666 & ~mask) == 0);
  if (error == 0) step(::rename(temp.c_str(), path.c_str()) == 0);
  if (error != 0) {
    ::unlink(temp.c_str());
    return "cannot write " + path + ": " + std::strerror(error);
  }
  return "";
}
