#include "platform/line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::size_t k_first_read = 8 * 1024;
// A long transcript is read in larger blocks, for fewer system calls; the first read
// stays small because listing reads only the first lines of many files.
constexpr std::size_t k_largest_read = 64 * 1024;

} // namespace

LineReader::LineReader(std::FILE* f) : m_file(f)
{
  // Our own buffer is the only one; stdio's would copy every byte twice.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  m_buffer.reserve(k_first_read);
  m_read_size = k_first_read;
}

Result<LineReader> LineReader::open(const std::filesystem::path& path)
{
  QV_TRY_ASSIGN(const int fd, open_for_reading(path.c_str()));
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno(err));
  }
  return LineReader(f);
}

LineReader::LineReader(LineReader&& other) noexcept
  : m_file(std::exchange(other.m_file, nullptr)),
    m_buffer(std::move(other.m_buffer)),
    m_pos(other.m_pos),
    m_read_size(other.m_read_size),
    m_eof(other.m_eof),
    m_io_failed(other.m_io_failed)
{
}

LineReader& LineReader::operator=(LineReader&& other) noexcept
{
  if (this != &other) {
    if (m_file != nullptr) {
      std::fclose(m_file);
    }
    m_file = std::exchange(other.m_file, nullptr);
    m_buffer = std::move(other.m_buffer);
    m_pos = other.m_pos;
    m_read_size = other.m_read_size;
    m_eof = other.m_eof;
    m_io_failed = other.m_io_failed;
  }
  return *this;
}

LineReader::~LineReader()
{
  if (m_file != nullptr) {
    std::fclose(m_file);
  }
}

Result<void> LineReader::fill()
{
  if (m_pos > 0) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  const std::size_t old_size = m_buffer.size();
  const std::size_t want = m_read_size;
  m_read_size = std::min(m_read_size * 2, k_largest_read);
  m_buffer.resize(old_size + want);
  errno = 0;
  const std::size_t got = std::fread(m_buffer.data() + old_size, 1, want, m_file);
  m_buffer.resize(old_size + got);
  if (got == 0) {
    if (std::ferror(m_file) != 0) {
      const int err = errno != 0 ? errno : EIO;
      return fail(Error::from_errno(err));
    }
    m_eof = true;
  }
  return {};
}

Result<std::optional<std::string>> LineReader::next()
{
  QV_TRY_ASSIGN(const std::optional<std::string_view> line, next_raw());
  if (!line) {
    return std::nullopt;
  }
  if (!is_valid_utf8(*line)) {
    return fail(Error(k_invalid_utf8_message));
  }
  return std::string(*line);
}

Result<std::optional<std::string>> LineReader::next_lossy()
{
  QV_TRY_ASSIGN(const std::optional<std::string_view> line, next_raw());
  if (!line) {
    return std::nullopt;
  }
  return is_valid_utf8(*line) ? std::string(*line) : utf8_lossy(*line);
}

Result<std::optional<std::string_view>> LineReader::next_raw()
{
  if (m_io_failed || m_file == nullptr) {
    return std::nullopt;
  }
  std::size_t search_from = m_pos;
  for (;;) {
    const std::size_t nl = m_buffer.find('\n', search_from);
    std::string_view line;
    if (nl != std::string::npos) {
      line = std::string_view(m_buffer).substr(m_pos, nl - m_pos);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      m_pos = nl + 1;
    } else if (m_eof) {
      if (m_pos == m_buffer.size()) {
        return std::nullopt;
      }
      // A last line without "\n" keeps a "\r" at its end.
      line = std::string_view(m_buffer).substr(m_pos);
      m_pos = m_buffer.size();
    } else {
      search_from = m_buffer.size() - m_pos;
      if (auto filled = fill(); !filled) {
        // A read error is final: reporting it again on every call would let a
        // caller that skips bad lines loop forever.
        m_io_failed = true;
        m_buffer.clear();
        m_pos = 0;
        return std::unexpected(std::move(filled).error());
      }
      // fill() moved the unread bytes to the front of the buffer.
      continue;
    }
    return line;
  }
}

} // namespace quinvel
