#include "providers/opencode/store.hpp"

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sqlite.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace quinvel {

namespace {

constexpr std::string_view k_list_sql =
  "SELECT id, project_id, directory, title, time_created, time_updated FROM session "
  "WHERE time_archived IS NULL ORDER BY time_updated DESC";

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
                                                      const std::filesystem::path& data_dir,
                                                      std::set<std::string>& seen)
{
  std::vector<SessionSummary> out;
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (!path_exists(db_path)) {
    return out;
  }
  auto db = SqliteDb::open(db_path);
  auto stmt = db ? SqliteStatement::prepare(*db, k_list_sql) : fail(db.error());
  if (!stmt) {
    env.warn(fmt::format("failed to read {}: {}", path_to_text(db_path), stmt.error().display()));
    return out;
  }
  // A stepping error ends the loop; the rows before it stay.
  for (auto row = stmt->step(); row && *row; row = stmt->step()) {
    if (auto summary = summary_from_row(*stmt)) {
      out.push_back(std::move(*summary));
    }
  }
  for (const SessionSummary& s : out) {
    seen.insert(s.id);
  }
  return out;
}

std::vector<SessionSummary> opencode_list_storage_sessions(const std::filesystem::path& data_dir,
                                                           const std::set<std::string>& seen)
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
    if (id == nullptr || seen.contains(*id)) {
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
  const std::filesystem::path data_dir = opencode_data_dir(env);
  std::set<std::string> seen;
  std::vector<SessionSummary> out = opencode_list_db_sessions(env, data_dir, seen);
  std::vector<SessionSummary> files = opencode_list_storage_sessions(data_dir, seen);
  out.insert(out.end(), std::make_move_iterator(files.begin()),
             std::make_move_iterator(files.end()));
  return out;
}

} // namespace quinvel
