/*
 * Runs a child program without a shell and returns its standard output and exit code. run_program
 * makes a pipe for each output stream, describes the child's descriptors as spawn file actions,
 * starts it, closes the parent's write ends, drains both pipes and only then reaps the child.
 * Waiting before draining could hang, since a child blocked on a full pipe does not exit. run_git
 * and git_output_trimmed build on it, the last turning a nonzero exit into nullopt.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/utf8.hpp"

extern char** environ;

namespace quinvel {

namespace {

// Owns one descriptor, with -1 for none, and closes it on destruction or when reset takes another;
// the early returns in run_program rely on this to release the pipes.
class Fd {
public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset(int fd = -1)
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = fd;
  }

private:
  int m_fd = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool make_pipe(Pipe& p)
{
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies adddup2 places on
  // 1 and 2 do not carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

class SpawnActions {
public:
  SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions()
  {
    if (m_ok) {
      ::posix_spawn_file_actions_destroy(&m_actions);
    }
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

// Reads both pipes to their ends; polling both keeps a child that fills one pipe
// while we wait on the other from blocking forever.
void drain(int out_fd, int err_fd, std::string& out)
{
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  char buf[16 * 1024];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (pollfd& p : fds) {
      // POLLHUP and POLLERR count too, because a closed pipe may report no POLLIN, and read then
      // returns the 0 or error that ends this stream.
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        p.fd = -1; // negative fds are ignored by poll
        --open_count;
        continue;
      }
      // Bytes from standard error are read and dropped, just to keep that pipe from filling.
      if (&p == &fds[0]) {
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
}

} // namespace

std::optional<ProcessOutput> run_program(const std::string& program,
                                         const std::vector<std::string>& args)
{
  Pipe out;
  Pipe err;
  if (!make_pipe(out) || !make_pipe(err)) {
    return std::nullopt;
  }
  SpawnActions actions;
  if (!actions.ok() || ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0
      || ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1) != 0
      || ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2) != 0) {
    return std::nullopt;
  }
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once storage is complete: a later reallocation would move the strings and
  // leave argv dangling.
  for (std::string& a : storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // glibc's posix_spawnp reports a failed exec (program not on PATH) through its
  // return value, so a missing program never looks like a child exiting with 127.
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  // While the parent holds a write end, read never reports end of file and drain would not return.
  out.write.reset();
  err.write.reset();

  ProcessOutput result;
  drain(out.read.get(), err.read.get(), result.stdout_bytes);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<ProcessOutput> run_git(const std::vector<std::string>& args)
{
  return run_program("git", args);
}

std::optional<std::string> git_output_trimmed(const std::vector<std::string>& args)
{
  auto out = run_git(args);
  if (!out || !out->success()) {
    return std::nullopt;
  }
  return std::string(trim_unicode(utf8_lossy(out->stdout_bytes)));
}

} // namespace quinvel
