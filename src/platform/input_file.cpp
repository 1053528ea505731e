/*
 * Implements a move-only owner of a read descriptor, with sequential reads and reads at a given
 * offset. An `m_fd` of -1 marks an object that owns nothing, and the destructor and move
 * assignment close only descriptors that are not negative.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"

namespace quinvel {

Result<InputFile> InputFile::open_regular(const fs::path& p)
{
  QV_TRY_ASSIGN(const int fd, open_for_reading(p.c_str()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno(err));
  }
  // open_for_reading() lets directories through, so they are turned away here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error(k_not_regular_message));
  }
  return InputFile(fd);
}

// The source is left with -1, so its destructor cannot close the descriptor now owned here.
InputFile::InputFile(InputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

InputFile::~InputFile()
{
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

Result<std::uint64_t> InputFile::size() const
{
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) {
    return fail(Error::from_errno(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> InputFile::read(char* out, std::size_t n)
{
  for (;;) {
    const ssize_t got = ::read(m_fd, out, n);
    // A short count is returned as it is; only an interrupted call is repeated.
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(Error::from_errno(errno));
    }
  }
}

Result<void> InputFile::read_exact_at(std::uint64_t offset, char* out, std::size_t n) const
{
  std::size_t done = 0;
  while (done < n) {
    // pread() leaves the file position alone, so read() is not disturbed. For 10 bytes at offset
    // 100, a first result of 4 makes the next call ask for 6 bytes at 104.
    const ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::from_errno(errno));
    }
    if (got == 0) {
      return fail("Unexpected end of file");
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

} // namespace quinvel
