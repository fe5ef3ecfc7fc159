// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // peak resident memory
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// argv[0] is the program path. Output goes through temporary files, so a
// chatty child cannot block on a full pipe. A non-zero address_space_limit
// caps the child's virtual memory, to make allocations fail on purpose.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, rlim_t address_space_limit = 0) {
  char out_path[] = "/tmp/mb_test_out_XXXXXX";
  char err_path[] = "/tmp/mb_test_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  ProcessResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (address_space_limit != 0) {
      const rlimit limit{address_space_limit, address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  result.max_rss_kib = usage.ru_maxrss;
  close(out_fd);
  close(err_fd);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = ReadWhole(out_path);
  result.err = ReadWhole(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}
