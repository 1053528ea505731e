/*
 * Runs the built binary as a child process and captures its output, exit status and ending signal.
 * Arguments and environment are prepared first, then the child redirects its streams and executes
 * the binary while the parent drains both pipes and finally reaps it.
 */
#include "support/run_binary.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUINVEL_BIN
#error "QUINVEL_BIN must name the built binary"
#endif

namespace quinvel::test {

RunResult run_quinvel(const std::vector<std::string>& args, const RunOptions& options)
{
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_store;
  argv_store.push_back(QUINVEL_BIN);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store;
  if (const char* path = std::getenv("PATH")) {
    env_store.push_back(std::string("PATH=") + path);
  }
  if (options.home) {
    env_store.push_back("HOME=" + options.home->string());
  }
  for (const auto& [name, value] : options.env) {
    env_store.push_back(name + "=" + value);
  }
  // The pointers refer into the string vectors, which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : argv_store) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_store) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // Standard input is /dev/null, so a read sees end of file instead of waiting on the terminal.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      // Setup failures use _exit to skip the parent's exit handlers and buffered output. The codes
      // 125, 126 and 127 reach the caller through status.
      _exit(126);
    }
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(125);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end open, read would not report end of file and the loop below
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Both pipes are watched together, so a child that fills one cannot block while the parent waits
  // on the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        } else {
          close(fds[i].fd);
          // poll ignores negative descriptors.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by signal 9 gives status -1 and signal 9; a normal exit gives signal 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

} // namespace quinvel::test
