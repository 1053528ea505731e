#include "providers/opencode/store.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sqlite.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// OpenCode hides child (sub-agent) sessions from its list, and still lists archived ones.
constexpr std::string_view k_list_sql =
  "SELECT id, project_id, directory, title, time_created, time_updated FROM session "
  "WHERE parent_id IS NULL ORDER BY time_updated DESC";

// One row, or nothing when any of the six reads fails. Title and directory are only
// shown, so bad bytes in them show as U+FFFD instead of hiding the session.
std::optional<SessionSummary> summary_from_row(const SqliteStatement& stmt)
{
  auto id = stmt.column_text(0);
  auto project_id = stmt.column_text(1);
  auto directory = stmt.column_text_lossy(2);
  auto title = stmt.column_text_lossy(3);
  auto created = stmt.column_int(4);
  auto updated = stmt.column_int(5);
  if (!id || !project_id || !directory || !title || !created || !updated) {
    return std::nullopt;
  }
  return SessionSummary{
    .last_active_ms = *updated,
    .id = *id,
    .title = std::move(*title),
    .project_dir = std::move(*directory),
    .source_path = *id,
  };
}

std::optional<std::string> optional_string(const json::Value& v, std::string_view key)
{
  if (const std::string* s = v.string_at(key)) {
    return *s;
  }
  return std::nullopt;
}

} // namespace

std::vector<SessionSummary> opencode_list_db_sessions(const ProviderEnv& env,
                                                      const std::filesystem::path& db_path)
{
  std::vector<SessionSummary> out;
  auto warn = [&](const Error& e) {
    env.warn(fmt::format("failed to read {}: {}", path_to_text(db_path), e.display()));
  };
  auto db = SqliteDb::open(db_path);
  auto stmt = db ? SqliteStatement::prepare(*db, k_list_sql) : fail(db.error());
  if (!stmt) {
    warn(stmt.error());
    return out;
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      // The rows before a damaged page stay listed.
      warn(row.error());
      break;
    }
    if (!*row) {
      break;
    }
    if (auto summary = summary_from_row(*stmt)) {
      out.push_back(std::move(*summary));
    }
  }
  return out;
}

std::vector<SessionSummary> opencode_list_storage_sessions(const std::filesystem::path& data_dir)
{
  std::vector<SessionSummary> out;
  const std::filesystem::path root = opencode_storage_dir(data_dir) / "session";
  if (!path_exists(root)) {
    return out;
  }
  walk_dir(root, k_opencode_session_walk_depth, [&](const WalkEntry& entry) {
    if (entry.is_dir || !opencode_has_json_extension(entry.path)) {
      return WalkControl::next;
    }
    auto bytes = read_file_bytes(entry.path);
    if (!bytes) {
      return WalkControl::next;
    }
    // Bad bytes in a title must not hide the session; they show as U+FFFD.
    auto value = json::parse(is_valid_utf8(*bytes) ? *bytes : utf8_lossy(*bytes));
    if (!value) {
      return WalkControl::next;
    }
    const std::string* id = value->string_at("id");
    if (id == nullptr || value->string_at("parentID") != nullptr) {
      return WalkControl::next;
    }
    std::optional<std::int64_t> updated;
    if (const json::Value* v = value->find_path({"time", "updated"})) {
      updated = v->if_int64();
    }
    out.push_back(SessionSummary{
      .last_active_ms = updated,
      .id = *id,
      .title = optional_string(*value, "title"),
      .project_dir = optional_string(*value, "directory"),
      .source_path = *id,
    });
    return WalkControl::next;
  });
  return out;
}

std::vector<SessionSummary> opencode_list_sessions(const ProviderEnv& env)
{
  // OpenCode reads its storage files once, into a new database, and never again: with a
  // database, files left beside it are stale.
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (path_exists(db_path)) {
    return opencode_list_db_sessions(env, db_path);
  }
  return opencode_list_storage_sessions(data_dir);
}

} // namespace quinvel
