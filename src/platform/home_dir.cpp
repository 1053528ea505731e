/*
 * Finds the user's home folder and the current directory, growing the buffers that the system
 * calls fill up to a limit of 1 MiB.
 */
#include "platform/home_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quinvel {

std::optional<std::filesystem::path> user_home_dir()
{
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() may return -1 when it has no figure; 1024 bytes is then the start, doubled on each
  // ERANGE.
  std::vector<char> buf(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1U << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A missing entry shows as rc 0 with `found` null, so both are checked.
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || *pw.pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(pw.pw_dir);
  }
}

Result<std::filesystem::path> current_dir()
{
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      return std::filesystem::path(buf.data());
    }
    // From 4096 bytes, eight doublings reach 1 MiB; ERANGE at that size is returned as the error.
    if (errno != ERANGE || buf.size() >= (1U << 20)) {
      return fail(Error::from_errno(errno));
    }
    buf.resize(buf.size() * 2);
  }
}

} // namespace quinvel
