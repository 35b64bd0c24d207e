// Runs one of the project's programs as a child process and captures its standard output and
// exit status, so that tests check exactly what a user sees.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zelk::test {

// The folder under which tests make their own, taken once: tests point TEMP at their folders,
// which the standard library would otherwise take as the temporary directory.
inline const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    return std::filesystem::path(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  }();
  return root;
}

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
};

// Reads the child's standard output from `fd` to its end, then waits for the child.
inline ProgramResult collect(pid_t pid, int fd) {
  ProgramResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) result.out.append(buffer, std::size_t(n));
  close(fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// Runs the program at `path` with `args`, in the current environment; standard error goes into
// `out` too when `with_stderr`.
inline ProgramResult run_program_at(std::string path, const std::vector<std::string>& args,
                                    bool with_stderr) {
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  ProgramResult result;
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (with_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  return collect(pid, fds[0]);
}

// Runs ZELK_BINARY_DIR/program with `args`, in the current environment.
inline ProgramResult run_program(const std::string& program, const std::vector<std::string>& args) {
  return run_program_at(std::string(ZELK_BINARY_DIR) + "/" + program, args, false);
}

// Runs `body` in a child process with its standard output captured (for code that ends the
// process, as every run of the main loop does).
template <typename Body>
ProgramResult run_in_child(const Body& body) {
  ProgramResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    body();
    std::fflush(stdout);
    _exit(99);
  }
  close(fds[1]);
  return collect(pid, fds[0]);
}

}  // namespace zelk::test
