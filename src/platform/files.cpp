/*
 * Reads, lists, creates and removes files and folders through direct system calls, with failures
 * returned as Error values built from errno. Reading goes through open_for_reading(), which turns
 * away special files before a byte is read; read_text_file() then checks the whole content as
 * UTF-8. Tree removal works on directory descriptors and empties each folder before removing it. A
 * later call such as close() can overwrite errno, so the code saves it first wherever cleanup
 * comes before the report.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

std::unexpected<Error> os_error()
{
  return fail(Error::from_errno(errno));
}

// mkdir that counts a directory already there (or a link to one) as done.
Result<void> make_dir(const fs::path& p, int err)
{
  // `err` is the caller's errno from mkdir, handed in by value because the stat in is_dir() may
  // change errno.
  if (is_dir(p)) {
    return {};
  }
  return fail(Error::from_errno(err));
}

bool is_dot_name(const char* name)
{
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Empties the directory open as `dir_fd`, never following a link: subfolders are
// opened relative to their parent with O_NOFOLLOW, so a swapped-in link cannot lead
// the removal outside the tree.
Result<void> remove_contents(int dir_fd)
{
  // closedir() also closes the descriptor given to fdopendir(), and `dir_fd` is still needed below
  // for the *at calls, so the listing gets a duplicate.
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) {
    return os_error();
  }
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(list_fd);
    return fail(Error::from_errno(err));
  }
  // All names are gathered before anything is deleted, so removals cannot disturb the listing, and
  // the stream is closed before the recursion goes deeper.
  std::vector<std::string> names;
  // readdir() returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_dot_name(e->d_name)) {
      names.emplace_back(e->d_name);
    }
  }
  const int read_err = errno;
  ::closedir(d);
  if (read_err != 0) {
    return fail(Error::from_errno(read_err));
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already gone, which is the result wanted.
      if (errno == ENOENT) {
        continue;
      }
      return os_error();
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        return os_error();
      }
      // The result is kept until `child` is closed; QV_TRY around the call itself would return
      // early and leak the descriptor.
      auto emptied = remove_contents(child);
      ::close(child);
      QV_TRY(emptied);
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        return os_error();
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return os_error();
    }
  }
  return {};
}

} // namespace

Result<void> write_all_fd(int fd, std::string_view bytes)
{
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error();
    }
    // A write that takes nothing would repeat forever, so it is reported as an I/O error.
    if (n == 0) {
      return fail(Error::from_errno(EIO));
    }
    // After a short write only the rest is sent: of 10 bytes with 4 written, the next call gets
    // the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> close_fd(int fd)
{
  // Linux releases the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) {
    return os_error();
  }
  return {};
}

Result<int> open_for_reading(const char* path)
{
  // Non-blocking, so a FIFO without a writer cannot hold the open itself.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return os_error();
  }
  // Only regular files are sessions: a FIFO could wait forever and a device (/dev/zero)
  // never ends. A directory opens and fails at its first read with EISDIR.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno(err));
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(Error(k_not_regular_message));
  }
  // Non-blocking mode was wanted for the open alone; it is cleared while the other status flags
  // are kept, so callers read in the usual blocking way.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno(err));
  }
  return fd;
}

bool path_exists(const fs::path& p)
{
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Result<std::string> read_file_bytes(const fs::path& p)
{
  QV_TRY_ASSIGN(const int fd, open_for_reading(p.c_str()));
  std::string out;
  struct stat st {};
  // The size only reserves memory. The loop below reads until read() returns 0, so a file that
  // grows or shrinks meanwhile still comes back as far as it goes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(err));
    }
    if (n == 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const fs::path& p)
{
  QV_TRY_ASSIGN(std::string bytes, read_file_bytes(p));
  if (!is_valid_utf8(bytes)) {
    return fail(Error(k_invalid_utf8_message));
  }
  return bytes;
}

Result<void> create_dirs(const fs::path& p)
{
  if (p.empty()) {
    return {};
  }
  if (::mkdir(p.c_str(), 0777) == 0) {
    return {};
  }
  // ENOENT means a parent is missing; any other failure, such as EEXIST, is settled by whether a
  // directory stands there.
  if (errno != ENOENT) {
    return make_dir(p, errno);
  }
  // With only "a" present, "a/b/c" fails first, the recursion makes "a/b", and the second mkdir
  // makes "a/b/c". A path without a further parent ends the recursion.
  const fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) {
    return fail(Error::from_errno(ENOENT));
  }
  QV_TRY(create_dirs(parent));
  if (::mkdir(p.c_str(), 0777) == 0) {
    return {};
  }
  // Another process may have made the directory in between; that counts as success too.
  return make_dir(p, errno);
}

Result<fs::path> canonical_path(const fs::path& p)
{
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) {
    return os_error();
  }
  fs::path out(resolved);
  // realpath() with a null buffer allocates its result with malloc, so it is freed here once
  // copied.
  std::free(resolved);
  return out;
}

Result<void> remove_file(const fs::path& p)
{
  // unlink refuses a directory (EISDIR), which is what we want.
  if (::unlink(p.c_str()) != 0) {
    return os_error();
  }
  return {};
}

Result<void> remove_dir_tree(const fs::path& p)
{
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    return os_error();
  }
  if (S_ISLNK(st.st_mode)) {
    return remove_file(p);
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(Error::from_errno(ENOTDIR));
  }
  // O_NOFOLLOW and O_DIRECTORY repeat the lstat() checks at the moment of opening, in case the
  // path was replaced since.
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return os_error();
  }
  auto emptied = remove_contents(fd);
  ::close(fd);
  QV_TRY(emptied);
  return remove_empty_dir(p);
}

Result<void> remove_empty_dir(const fs::path& p)
{
  if (::rmdir(p.c_str()) != 0) {
    return os_error();
  }
  return {};
}

Result<std::vector<fs::path>> list_dir(const fs::path& p)
{
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) {
    return os_error();
  }
  std::vector<fs::path> out;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_dot_name(e->d_name)) {
      // Entries are joined to `p`, so a relative `p` gives relative paths.
      out.push_back(p / e->d_name);
    }
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    return fail(Error::from_errno(err));
  }
  return out;
}

bool is_dir(const fs::path& p)
{
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_real_dir(const fs::path& p)
{
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_component(std::string_view name)
{
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  // A NUL would cut the name short in every system call.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
  // A drive prefix such as "C:" names a root on Windows.
  const auto first = static_cast<unsigned char>(name[0]);
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  // "C:" and "c:x" are refused, while "1:" and "ab:c" pass: only an ASCII letter directly followed
  // by a colon counts.
  return !(name.size() >= 2 && letter && name[1] == ':');
}

} // namespace quinvel
