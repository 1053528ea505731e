#include "providers/opencode/store.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sqlite.hpp"
#include "platform/time.hpp"

namespace quinvel {

namespace {

Result<void> run_with_id(SqliteDb& db, std::string_view sql, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  QV_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

Result<void> delete_rows(const std::filesystem::path& db_path, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  for (std::string_view sql :
       {"DELETE FROM part WHERE session_id = ?1", "DELETE FROM message WHERE session_id = ?1",
        "DELETE FROM session WHERE id = ?1"}) {
    QV_TRY(run_with_id(db, sql, id));
  }
  return {};
}

Result<void> update_row(const std::filesystem::path& db_path, std::string_view id,
                        std::string_view new_title, std::int64_t now_ms)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  QV_TRY_ASSIGN(SqliteStatement stmt,
                SqliteStatement::prepare(db, "UPDATE session SET title = ?1, time_updated = ?2 "
                                             "WHERE id = ?3"));
  QV_TRY(stmt.bind_text(1, new_title));
  QV_TRY(stmt.bind_text(2, fmt::format("{}", now_ms)));
  QV_TRY(stmt.bind_text(3, id));
  return stmt.run();
}

// The first entry of the session-file walk whose stem is the id, file or folder.
std::optional<WalkEntry> find_session_entry(const std::filesystem::path& data_dir,
                                            std::string_view id)
{
  std::optional<WalkEntry> found;
  walk_dir(opencode_storage_dir(data_dir) / "session", k_opencode_session_walk_depth,
           [&](const WalkEntry& entry) {
             if (opencode_file_stem(entry.path) == id) {
               found = entry;
               return WalkControl::stop;
             }
             return WalkControl::next;
           });
  return found;
}

// True when one of the folder's ".json" files belongs to the session.
Result<bool> part_folder_holds_session(const std::filesystem::path& folder, std::string_view id)
{
  QV_TRY_ASSIGN(std::vector<std::filesystem::path> entries, list_dir(folder));
  for (const std::filesystem::path& entry : entries) {
    if (!opencode_has_json_extension(entry)) {
      continue;
    }
    auto text = read_text_file(entry);
    if (!text) {
      continue;
    }
    auto value = json::parse(*text);
    if (!value) {
      continue;
    }
    const std::string* session_id = value->string_at("sessionID");
    if (session_id != nullptr && *session_id == id) {
      return true;
    }
  }
  return false;
}

} // namespace

Result<void> opencode_remove_session(const ProviderEnv& env, std::string_view id)
{
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (path_exists(db_path)) {
    QV_TRY(delete_rows(db_path, id));
  }

  // The walk yields folders too: only a file is unlinked, never a folder tree.
  if (auto entry = find_session_entry(data_dir, id); entry && !entry->is_dir) {
    if (remove_file(entry->path)) {
      (void)remove_empty_dir(entry->path.parent_path());
    }
  }

  const std::filesystem::path storage = opencode_storage_dir(data_dir);
  if (is_plain_component(id)) {
    const std::filesystem::path message_dir = storage / "message" / std::string(id);
    if (is_real_dir(message_dir)) {
      (void)remove_dir_tree(message_dir);
    }
  }

  const std::filesystem::path part_root = storage / "part";
  if (!path_exists(part_root)) {
    return {};
  }
  QV_TRY_ASSIGN(std::vector<std::filesystem::path> folders, list_dir(part_root));
  for (const std::filesystem::path& folder : folders) {
    if (!is_real_dir(folder)) {
      continue;
    }
    QV_TRY_ASSIGN(bool holds, part_folder_holds_session(folder, id));
    if (holds) {
      (void)remove_dir_tree(folder);
    }
  }
  return {};
}

Result<void> opencode_rename_session(const ProviderEnv& env, std::string_view id,
                                     std::string_view new_title)
{
  const std::int64_t now_ms = unix_millis(utc_now());
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (path_exists(db_path)) {
    QV_TRY(update_row(db_path, id, new_title, now_ms));
  }

  const std::optional<WalkEntry> entry = find_session_entry(data_dir, id);
  if (!entry) {
    return {};
  }
  auto text = read_text_file(entry->path);
  if (!text) {
    return {};
  }
  auto value = json::parse(*text);
  if (!value || !value->is_object()) {
    return {};
  }
  value->set("title", new_title);
  if (json::Value* time = value->find("time"); time != nullptr && time->is_object()) {
    time->set("updated", now_ms);
  }
  // Through a temporary file, so a failed write leaves the old file whole; the
  // failure itself is passed over like every file failure of rename.
  (void)replace_file_atomically(entry->path, opencode_storage_text(*value));
  return {};
}

} // namespace quinvel
