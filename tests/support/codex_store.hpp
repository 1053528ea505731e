#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel::test {

namespace fs = std::filesystem;

// A Codex home (".codex" below a temporary HOME) built file by file for tests, with a
// real state_5.sqlite when asked for.
class CodexStore {
public:
  explicit CodexStore(const fs::path& user_home);

  const fs::path& home() const { return m_home; }
  fs::path index_path() const { return m_home / "session_index.jsonl"; }
  fs::path db_path() const { return m_home / "state_5.sqlite"; }

  // Writes a rollout file "rollout-2025-01-31T09-05-07-{id}.jsonl" into `folder`
  // (relative to the Codex home) and returns its path.
  fs::path add_rollout(std::string_view id, const std::vector<std::string>& lines,
                       std::string_view folder = "sessions/2025/01/31") const;
  // Writes an arbitrary file below the Codex home.
  fs::path add_file(std::string_view relative, std::string_view text) const;

  void write_index(std::string_view text) const;
  std::string index_text() const;

  // Creates state_5.sqlite holding a `threads` table with the tool's columns.
  void create_threads_db() const;
  // Creates state_5.sqlite without any table.
  void create_empty_db() const;
  // A row with only id and cwd set (cwd NULL when absent).
  void insert_thread(std::string_view id, std::optional<std::string_view> cwd) const;
  // Runs SQL on the database, throwing on failure.
  void exec_sql(std::string_view sql) const;
  // The 21 written columns of the thread's rows, each as SQLite's quote() literal
  // ('text', 123, NULL), one vector per row.
  std::vector<std::vector<std::string>> thread_rows(std::string_view id) const;
  std::int64_t thread_count() const;

private:
  fs::path m_home;
};

// The column names of the 21 values a new thread row gets, in insert order.
const std::vector<std::string>& codex_thread_columns();

// A "session_meta" line with the given payload JSON text.
std::string codex_meta_line(std::string_view payload_json,
                            std::string_view timestamp = "2025-01-31T09:05:07Z");
// A "response_item" message line; `content_json` is the payload's "content" value.
std::string codex_message_line(std::string_view role, std::string_view content_json,
                               std::string_view timestamp = "2025-01-31T09:06:00Z",
                               std::optional<std::string_view> phase = std::nullopt);

} // namespace quinvel::test
