#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/provider.hpp"
#include "platform/error.hpp"
#include "platform/sqlite.hpp"
#include "platform/time.hpp"

namespace quinvel {

inline constexpr std::string_view k_codex_history_db_file = "thread_history_1.sqlite";
inline constexpr std::string_view k_codex_turn_metadata_db_file = "turn_metadata_1.sqlite";

// Written into every new row as it stands; its member order is the tool's, not sorted.
inline constexpr std::string_view k_codex_sandbox_policy =
  R"({"type":"workspace-write","writable_roots":[],"network_access":false,)"
  R"("exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})";
inline constexpr std::string_view k_codex_approval_mode = "on-request";

// A change to one Codex database inside a transaction that stays open until commit(),
// so the caller can finish its other steps first; dropping it rolls the change back.
class CodexDbChange {
public:
  static Result<CodexDbChange> begin(const std::filesystem::path& db_path);
  static Result<CodexDbChange> begin(SqliteDb db);

  SqliteDb& db() { return *m_db; }
  Result<void> commit() { return m_tx->commit(); }

private:
  std::unique_ptr<SqliteDb> m_db; // declared first: the transaction ends before the close
  std::optional<SqliteTransaction> m_tx;
};

std::string codex_open_sqlite_context(const std::filesystem::path& db_path);

// What one row of `threads` tells a listing; each column only where the table has it.
struct CodexThreadRow {
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  std::optional<std::string> name;        // the name 0.177 shows first
  std::optional<std::int64_t> updated_ms; // updated_at_ms, else updated_at in seconds
};

// The rows of `threads` by id, texts with U+FFFD for bad bytes. A database that is not
// one, has no such table or fails while stepping gives one warning and what was read.
std::unordered_map<std::string, CodexThreadRow>
codex_thread_rows(const std::filesystem::path& home, const ProviderEnv& env);

// Everything a new thread's row holds.
struct CodexThreadRecord {
  std::string id;
  std::string rollout_path;
  std::string cwd;
  std::string name;          // the thread name of the index line
  std::string first_prompt;  // what Codex previews: the first user message, else the name
  UtcTime written_at;
  std::string cli_version;
  std::string model_provider;
  std::optional<std::string> model;            // NULL leaves it to Codex's default
  std::optional<std::string> reasoning_effort; // likewise
  std::string git_branch;
};

// Upserts the row of a thread just written, inside a transaction left open; none when
// there is no database. The display columns 0.177 added (`preview`, `name`) are filled
// where the table has them. An existing row only gets its two update times renewed.
Result<std::optional<CodexDbChange>> codex_insert_thread_row(const std::filesystem::path& home,
                                                             const CodexThreadRecord& thread);

struct CodexRowRename {
  std::optional<CodexDbChange> change; // none without a database or a `threads` table
  bool found = false;                  // the thread has a row
};
// Sets the name Codex shows (`name` where the table has it, else `title`), inside a
// transaction left open.
Result<CodexRowRename> codex_rename_thread_row(const std::filesystem::path& home, std::string_view id,
                                               std::string_view name);

// Deletes the thread's rows from every Codex database and table that holds them
// (`threads` and `thread_read_receipts` of state_5.sqlite, the history and turn
// metadata databases), each database inside a transaction left open. A missing
// database or table is passed over; any other failure is returned as it is.
Result<std::vector<CodexDbChange>> codex_delete_thread_rows(const std::filesystem::path& home,
                                                            std::string_view id);

} // namespace quinvel
