// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // peak resident memory
  bool timed_out = false;
};

struct ProcessOptions {
  // Caps the child's virtual memory, to make allocations fail on purpose.
  rlim_t address_space_limit = 0;
  // Caps the size of any file the child writes. SIGXFSZ is at its default
  // disposition, as in a user's shell: a write beyond the cap kills a child
  // that does not ignore the signal itself.
  rlim_t file_size_limit = 0;
  // The child's whole environment; unset: the test's own.
  std::optional<std::vector<std::string>> environment;
  // A cgroup.procs file: the child is moved into that cgroup before it
  // starts the program.
  std::string cgroup_procs;
  // NAME=VALUE settings added to the environment the child gets, inherited
  // or given.
  std::vector<std::string> extra_environment;
  // Standard error into the same file as standard output, as 2>&1 does, so
  // that out holds both in the order they were written and err is empty.
  bool error_into_output = false;
  // The child is killed after this long, so a hang fails the test instead of
  // stalling the suite.
  std::chrono::seconds timeout{120};
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// argv[0] is the program path. Output goes through temporary files, so a
// chatty child cannot block on a full pipe.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
  char out_path[] = "/tmp/mb_test_out_XXXXXX";
  char err_path[] = "/tmp/mb_test_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Built before the fork: the child of a threaded parent may only make
  // async-signal-safe calls.
  std::vector<char*> env;
  if (options.environment) {
    for (const std::string& e : *options.environment) env.push_back(const_cast<char*>(e.c_str()));
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : options.extra_environment) {
        replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      }
      if (!replaced) env.push_back(*e);
    }
  }
  for (const std::string& e : options.extra_environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  ProcessResult result;
  int gate[2] = {-1, -1};  // the child waits on it until it is in its cgroup
  if (!options.cgroup_procs.empty() && pipe(gate) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    if (gate[0] >= 0) {
      char go = 0;
      close(gate[1]);
      if (read(gate[0], &go, 1) != 1 || go != 'y') _exit(126);
    }
    dup2(out_fd, 1);
    dup2(options.error_into_output ? out_fd : err_fd, 2);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit != 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  if (gate[1] >= 0) {
    std::ofstream procs(options.cgroup_procs);
    procs << pid << std::flush;
    const char go = procs ? 'y' : 'n';
    close(gate[0]);
    if (write(gate[1], &go, 1) != 1) kill(pid, SIGKILL);
    close(gate[1]);
  }
  int wstatus = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &wstatus, 0, &usage);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(out_fd);
  close(err_fd);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.max_rss_kib = usage.ru_maxrss;
  result.out = ReadWhole(out_path);
  result.err = ReadWhole(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}
