/*
 * Writes files through two owners of a descriptor: OutputFile writes straight to its path, while
 * AtomicFile fills a temporary file beside the target and renames it over the target. An
 * AtomicFile is created, written any number of times and then committed. If it is destroyed
 * without a successful commit, the temporary file is removed and the target is left alone. A
 * descriptor of -1 means none is held, and moves leave -1 behind so that one object closes it.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

constexpr int k_temp_name_attempts = 16;
constexpr std::size_t k_buffer_size = 64 * 1024;

// The temporary file shares the target's folder because rename cannot cross file systems. Eight
// random bytes give sixteen hex digits, so a.json may become .a.json.00ff10ab23cd45ef.tmp.
fs::path temp_name_for(const fs::path& target)
{
  std::uint8_t r[8];
  fill_random(r, sizeof r);
  std::string suffix;
  for (const std::uint8_t b : r) {
    suffix += fmt::format("{:02x}", b);
  }
  // A dot in front keeps the temporary file out of listings that glob the folder.
  return target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().native(), suffix);
}

// Makes the new contents durable before and after the rename becomes visible.
void sync_parent_dir(const fs::path& target)
{
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent path, which open would reject; "." names the same folder.
  if (dir.empty()) {
    dir = ".";
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd); // best effort: some file systems refuse fsync on a folder
    ::close(fd);
  }
}

} // namespace

Result<OutputFile> OutputFile::open(const fs::path& p, Mode mode)
{
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::append ? O_APPEND : O_TRUNC);
  const int fd = ::open(p.c_str(), flags, 0666);
  if (fd < 0) {
    return fail(Error::from_errno(errno));
  }
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

OutputFile::~OutputFile()
{
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

Result<void> OutputFile::write(std::string_view bytes)
{
  if (m_fd < 0) {
    return fail(Error::from_errno(EBADF));
  }
  return write_all_fd(m_fd, bytes);
}

AtomicFile::AtomicFile(fs::path target, fs::path temp, int fd)
  : m_target(std::move(target)),
    m_temp(std::move(temp)),
    m_fd(fd)
{
  m_buffer.reserve(k_buffer_size);
}

Result<AtomicFile> AtomicFile::create(const fs::path& requested)
{
  // A linked store file is rewritten where the link points, so the link stays a link.
  std::error_code ec;
  fs::path target = requested;
  if (fs::is_symlink(requested, ec)) {
    const fs::path resolved = fs::weakly_canonical(requested, ec);
    if (!ec) {
      target = resolved;
    }
  }
  // What opening the target for writing would refuse is refused before anything is
  // written, not at the rename; and a device or FIFO is never replaced by a plain file.
  struct stat st {};
  // When stat fails, as it does for a target that does not exist yet, these checks are skipped and
  // creation goes ahead.
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return fail(Error::from_errno(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
      return fail(Error(k_not_regular_message));
    }
    // Rename needs write permission on the folder, not on the file, so without this test a
    // read-only target would be replaced.
    if (::access(target.c_str(), W_OK) != 0) {
      return fail(Error::from_errno(errno));
    }
  }
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temp_name_for(target);
    // O_EXCL makes open fail with EEXIST rather than reuse an existing file. Only that error is
    // retried under a new name, and the sixteenth attempt returns it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return AtomicFile(target, std::move(temp), fd);
    }
    if (errno != EEXIST || attempt + 1 == k_temp_name_attempts) {
      return fail(Error::from_errno(errno));
    }
  }
}

// The source is left with no descriptor and marked committed, so its destructor neither closes nor
// unlinks what now belongs to this object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
  : m_target(std::move(other.m_target)),
    m_temp(std::move(other.m_temp)),
    m_fd(std::exchange(other.m_fd, -1)),
    m_committed(std::exchange(other.m_committed, true)),
    m_buffer(std::move(other.m_buffer))
{
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
  if (this != &other) {
    discard();
    m_target = std::move(other.m_target);
    m_temp = std::move(other.m_temp);
    m_fd = std::exchange(other.m_fd, -1);
    m_committed = std::exchange(other.m_committed, true);
    m_buffer = std::move(other.m_buffer);
  }
  return *this;
}

AtomicFile::~AtomicFile()
{
  discard();
}

// Setting m_committed at the end makes a second call do nothing. After a successful commit there
// is nothing left to close or unlink.
void AtomicFile::discard() noexcept
{
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_committed && !m_temp.empty()) {
    ::unlink(m_temp.c_str());
  }
  m_committed = true;
}

Result<void> AtomicFile::write(std::string_view bytes)
{
  if (m_fd < 0) {
    return fail(Error::from_errno(EBADF));
  }
  // With 60000 bytes held, 10000 more would exceed 65536, so the buffer is flushed and the new
  // bytes start it afresh. Flushing first also keeps the order right when a large chunk bypasses
  // the buffer.
  if (m_buffer.size() + bytes.size() > k_buffer_size) {
    QV_TRY(flush());
    if (bytes.size() >= k_buffer_size) {
      return write_all_fd(m_fd, bytes);
    }
  }
  m_buffer.append(bytes);
  return {};
}

Result<void> AtomicFile::flush()
{
  if (m_buffer.empty()) {
    return {};
  }
  auto written = write_all_fd(m_fd, m_buffer);
  m_buffer.clear();
  return written;
}

// The data must reach the disk before the rename, or a crash could leave the target's name on
// incomplete contents. A failure up to and including the rename leaves m_committed false, so
// discard still removes the temporary file.
Result<void> AtomicFile::commit()
{
  if (m_fd < 0) {
    return fail(Error::from_errno(EBADF));
  }
  QV_TRY(flush());
  // The replacement keeps the permissions of the file it replaces.
  struct stat st {};
  // The mask drops the file type bits. A new target has no permissions to copy and keeps those
  // given at creation.
  if (::stat(m_target.c_str(), &st) == 0 && ::fchmod(m_fd, st.st_mode & 07777) != 0) {
    return fail(Error::from_errno(errno));
  }
  if (::fsync(m_fd) != 0) {
    return fail(Error::from_errno(errno));
  }
  // The member is cleared before closing so that discard cannot close the same descriptor again if
  // close_fd fails.
  const int fd = std::exchange(m_fd, -1);
  QV_TRY(close_fd(fd));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    return fail(Error::from_errno(errno));
  }
  m_committed = true;
  sync_parent_dir(m_target);
  return {};
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes)
{
  QV_TRY_ASSIGN(AtomicFile f, AtomicFile::create(target));
  QV_TRY(f.write(bytes));
  return f.commit();
}

} // namespace quinvel
