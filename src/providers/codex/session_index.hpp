#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/time.hpp"

namespace quinvel {

// Appends one record as a compact line to a JSON-lines file that others append to too
// (the index, a rollout): one write, so lines written at the same time never
// interleave; an unterminated last line is ended in the same write. Creates a missing
// file.
Result<void> codex_append_line(const std::filesystem::path& file, const json::Value& record);

// Appends {"id", "thread_name", "updated_at"} to the session index.
Result<void> codex_append_index_line(const std::filesystem::path& home, std::string_view thread_id,
                                     std::string_view thread_name, UtcTime at);

// The session index without one thread's lines, written next to it and put in place by
// commit(). Other lines stay byte for byte (blank lines go, "\r\n" becomes "\n").
class CodexIndexRewrite {
public:
  // None when there is no index or it holds no line of the thread: then the file is
  // left as it is. A failure to read or write the new index is returned.
  static Result<std::optional<CodexIndexRewrite>> prepare(const std::filesystem::path& home,
                                                          std::string_view thread_id);

  // Reads the index again just before replacing it, so lines appended since prepare()
  // are kept.
  Result<void> commit();

private:
  CodexIndexRewrite(std::filesystem::path path, std::string thread_id, std::string read, AtomicFile file)
    : m_path(std::move(path)), m_thread_id(std::move(thread_id)), m_read(std::move(read)),
      m_file(std::move(file))
  {
  }

  std::filesystem::path m_path;
  std::string m_thread_id;
  std::string m_read; // the index as prepare() found it
  AtomicFile m_file;
};

} // namespace quinvel
