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
  // Copies the Codex home that Codex `version` wrote (tests/fixtures/codex) into this
  // one, writable.
  void load_fixture(std::string_view version) const;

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
  // Each row of `sql` run on a database of the Codex home, its columns as text joined by
  // "|" (NULL as NULL).
  std::vector<std::string> query(std::string_view db_file, std::string_view sql) const;

private:
  fs::path m_home;
};

// Ids of the threads in the fixture homes.
inline constexpr std::string_view k_fixture_124_tool_call = "01a29a2b-8536-79d1-97a2-6c1aa764f89b";
inline constexpr std::string_view k_fixture_124_resumed = "01a29a2b-a37f-7761-bea2-f0d3a4644f09";
inline constexpr std::string_view k_fixture_124_renamed = "01a29a2b-e176-74a1-91c1-80c62c9e8254";
inline constexpr std::string_view k_fixture_177_tool_call = "01a29a2b-85fe-7583-8d4f-8b92a1445689";
inline constexpr std::string_view k_fixture_177_resumed = "01a29a2b-a536-7932-9cce-7e8417ff8142";
inline constexpr std::string_view k_fixture_177_renamed = "01a29a2b-e62e-7451-8161-27a6891e6f69";
inline constexpr std::string_view k_fixture_177_code_mode = "01a29a2c-0f39-7f42-abbf-08c8131caead";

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
