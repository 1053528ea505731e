#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quinvel {

// Reads a file line by line through its own buffer, 8 KiB at first and up to 64 KiB at
// a time further on. A line ends at "\n", which is removed together with one "\r" right
// before it; a last line without "\n" counts.
class LineReader {
public:
  static Result<LineReader> open(const std::filesystem::path& path);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line, nullopt at the end. A line that is not valid UTF-8 is consumed and
  // reported as the error "stream did not contain valid UTF-8"; reading may go on
  // after it. After a system read error (a directory opened as a file, say) the
  // reader is finished: `io_failed()` is true and later calls return nullopt.
  Result<std::optional<std::string>> next();
  // As next(), but a line that is not valid UTF-8 comes back with U+FFFD in place of
  // its bad bytes: for what is only shown or matched (a listing), never for a session
  // that is carried over.
  Result<std::optional<std::string>> next_lossy();
  bool io_failed() const { return m_io_failed; }

private:
  explicit LineReader(std::FILE* f);
  // The next line's bytes, valid until the next call; nullopt at the end.
  Result<std::optional<std::string_view>> next_raw();
  // Reads up to m_read_size more into the buffer; sets m_eof at the end of the file.
  Result<void> fill();

  std::FILE* m_file = nullptr;
  std::string m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_read_size = 0; // the next read's size
  bool m_eof = false;
  bool m_io_failed = false;
};

// The error text of a line or file that is not valid UTF-8.
inline constexpr const char* k_invalid_utf8_message = "stream did not contain valid UTF-8";

} // namespace quinvel
