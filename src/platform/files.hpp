#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quinvel {

namespace fs = std::filesystem;

// Why a FIFO, a device or a socket named like a store file is not read.
inline constexpr const char* k_not_regular_message = "Not a regular file";

// True when the path's metadata can be read (links followed).
bool path_exists(const fs::path& p);

Result<std::string> read_file_bytes(const fs::path& p);
// As above; content that is not valid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const fs::path& p);

Result<void> create_dirs(const fs::path& p);
Result<fs::path> canonical_path(const fs::path& p);

// Unlinks a file (or a link); never removes a directory.
Result<void> remove_file(const fs::path& p);
// Removes a directory tree after checking, without following links, that `p` is a real
// directory; a link is removed as a link. Fails on a missing path.
Result<void> remove_dir_tree(const fs::path& p);
// Removes an empty directory.
Result<void> remove_empty_dir(const fs::path& p);

// The entries of one directory, in the order the file system lists them.
Result<std::vector<fs::path>> list_dir(const fs::path& p);
// A directory, or a link to one.
bool is_dir(const fs::path& p);
// A real directory, links not followed.
bool is_real_dir(const fs::path& p);

// One plain path component: not empty, not "." or "..", no separator, no root or
// drive prefix.
bool is_plain_component(std::string_view name);

// An open file written without buffering in our process: each `write` is one system
// call, so a line appended to a file that others append to at the same time (Codex's
// index, a transcript) never interleaves with theirs. Whole new files go through
// AtomicFile instead. Closed by the destructor.
class OutputFile {
public:
  enum class Mode { truncate, append };
  static Result<OutputFile> open(const fs::path& p, Mode mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<void> write(std::string_view bytes);

private:
  explicit OutputFile(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// A regular file (a link to one is followed) opened for reading; a directory, a FIFO or
// a device fails to open with "Not a regular file", so no caller can wait on one.
class InputFile {
public:
  static Result<InputFile> open_regular(const fs::path& p);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Result<std::uint64_t> size() const;
  // Up to `n` bytes from the current position; 0 at the end of the file.
  Result<std::size_t> read(char* out, std::size_t n);
  // Exactly `n` bytes at `offset`; a file that ends sooner fails.
  Result<void> read_exact_at(std::uint64_t offset, char* out, std::size_t n) const;

private:
  explicit InputFile(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// A whole new file written next to `target` (same folder) that replaces it with one
// atomic rename on `commit()`, so a full disk, a file-size limit or a crash never leaves
// a torn file and an old file stays whole until the new one is complete. Writes are
// collected in a 64 KiB buffer; every failure surfaces from `write` or `commit`.
// Without a commit the destructor removes the temporary file and the target stays as
// it was. A target that is a directory, or an existing file that may not be written,
// fails `create` as opening it would; one that is not a regular file (a device, a FIFO)
// fails with k_not_regular_message and is left alone.
class AtomicFile {
public:
  static Result<AtomicFile> create(const fs::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Result<void> write(std::string_view bytes);
  // Writes out what the buffer holds, so a full disk shows before the caller takes a
  // step that cannot be undone; commit() does it anyway.
  Result<void> flush();
  // Flushes to disk and renames over the target.
  Result<void> commit();

  const fs::path& target() const { return m_target; }

private:
  AtomicFile(fs::path target, fs::path temp, int fd);
  void discard() noexcept;

  fs::path m_target;
  fs::path m_temp;
  int m_fd = -1;
  bool m_committed = false;
  std::string m_buffer;
};

// Replaces `target` with `bytes` through an AtomicFile.
Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes);

} // namespace quinvel
