/*
 * Deletes a session together with its descendants, or changes a session's title, in whichever
 * store the data directory holds. If the database file exists it alone is changed; otherwise the
 * JSON files under the storage folder are. Both deletions first make sure the session exists, then
 * collect the whole family of child sessions, and only then start deleting, because the parent
 * links are lost with the rows or files that hold them. An id that is not found is reported as an
 * error in both stores.
 */
#include "providers/opencode/store.hpp"

#include <set>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sqlite.hpp"
#include "platform/time.hpp"

namespace quinvel {

namespace {

// Rows OpenCode keys by a session beside its messages and parts, in the tables each
// version has; a table the store lacks is passed over.
struct KeyedTable {
  std::string_view table;
  // A whole statement per table, since SQL parameters can stand for values but not for table
  // names.
  std::string_view sql;
};
constexpr KeyedTable k_keyed_tables[] = {
  {"todo", "DELETE FROM todo WHERE session_id = ?1"},
  {"session_share", "DELETE FROM session_share WHERE session_id = ?1"},
  {"session_message", "DELETE FROM session_message WHERE session_id = ?1"},
  {"session_input", "DELETE FROM session_input WHERE session_id = ?1"},
  {"session_context_epoch", "DELETE FROM session_context_epoch WHERE session_id = ?1"},
  {"event", "DELETE FROM event WHERE aggregate_id = ?1"},
  {"event_sequence", "DELETE FROM event_sequence WHERE aggregate_id = ?1"},
};

Error not_found(std::string_view id)
{
  return Error::format("OpenCode session not found: {}", id);
}

// The statement must take the id as its parameter ?1. It is prepared anew on each call, so no
// binding carries over from one session to the next.
Result<void> run_with_id(SqliteDb& db, std::string_view sql, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  QV_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// The text column 0 of every row of a query with one text parameter.
Result<std::vector<std::string>> texts_of(SqliteDb& db, std::string_view sql, std::string_view arg)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  QV_TRY(stmt.bind_text(1, arg));
  std::vector<std::string> out;
  for (;;) {
    QV_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      return out;
    }
    // A row without text in the column is left out, so the result can be shorter than the row
    // count.
    if (auto text = stmt.column_text(0)) {
      out.push_back(std::move(*text));
    }
  }
}

Result<bool> session_row_exists(SqliteDb& db, std::string_view id)
{
  QV_TRY_ASSIGN(std::vector<std::string> found,
                texts_of(db, "SELECT id FROM session WHERE id = ?1", id));
  return !found.empty();
}

// The session and its child sessions, theirs included, each once.
Result<std::vector<std::string>> session_family(SqliteDb& db, std::string_view id)
{
  // The list is also the work queue: the loop reads its size again on each turn and so reaches
  // children added on the way. If A has child B and B has child C, the turn for A adds B, the turn
  // for B adds C, and the turn for C adds nothing.
  std::vector<std::string> family{std::string(id)};
  std::set<std::string, std::less<>> seen{std::string(id)};
  for (std::size_t i = 0; i < family.size(); ++i) {
    QV_TRY_ASSIGN(std::vector<std::string> children,
                  texts_of(db, "SELECT id FROM session WHERE parent_id = ?1", family[i]));
    for (std::string& child : children) {
      // Without this check, parent links that form a circle would keep the loop going forever.
      if (seen.insert(child).second) {
        family.push_back(std::move(child));
      }
    }
  }
  return family;
}

Result<void> delete_rows(const std::filesystem::path& db_path, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  // A DELETE that matches no row still succeeds in SQLite, so an unknown id has to be caught here.
  QV_TRY_ASSIGN(const bool exists, session_row_exists(db, id));
  if (!exists) {
    return fail(not_found(id));
  }
  QV_TRY_ASSIGN(const std::vector<std::string> family, session_family(db, id));
  std::vector<std::string_view> keyed;
  // Preparing a statement on a missing table is an error in SQLite, which would end the whole
  // deletion. The schema is therefore asked first, once for the family rather than once per
  // member.
  for (const KeyedTable& t : k_keyed_tables) {
    QV_TRY_ASSIGN(std::vector<std::string> found,
                  texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1",
                           t.table));
    if (!found.empty()) {
      keyed.push_back(t.sql);
    }
  }
  // One transaction covers the whole family. A failing statement returns before the commit, so the
  // deletions are not committed in part.
  QV_TRY_ASSIGN(SqliteTransaction tx, SqliteTransaction::begin(db));
  for (const std::string& member : family) {
    QV_TRY(run_with_id(db, "DELETE FROM part WHERE session_id = ?1", member));
    QV_TRY(run_with_id(db, "DELETE FROM message WHERE session_id = ?1", member));
    for (std::string_view sql : keyed) {
      QV_TRY(run_with_id(db, sql, member));
    }
    // The session row goes last, after the rows that refer to it by id.
    QV_TRY(run_with_id(db, "DELETE FROM session WHERE id = ?1", member));
  }
  return tx.commit();
}

Result<void> update_row(const std::filesystem::path& db_path, std::string_view id,
                        std::string_view new_title, std::int64_t now_ms)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  // An UPDATE that matches no row succeeds as well, so this check is what turns an unknown id into
  // an error.
  QV_TRY_ASSIGN(const bool exists, session_row_exists(db, id));
  if (!exists) {
    return fail(not_found(id));
  }
  QV_TRY_ASSIGN(SqliteStatement stmt,
                SqliteStatement::prepare(db, "UPDATE session SET title = ?1, time_updated = ?2 "
                                             "WHERE id = ?3"));
  QV_TRY(stmt.bind_text(1, new_title));
  QV_TRY(stmt.bind_text(2, fmt::format("{}", now_ms)));
  QV_TRY(stmt.bind_text(3, id));
  return stmt.run();
}

// A session file of the storage walk: its stem, and the parent it names.
struct SessionFile {
  std::filesystem::path path;
  std::string stem;
  // Empty when the file could not be read or parsed, or names no parent as a string.
  std::optional<std::string> parent_id;
};

std::vector<SessionFile> session_files(const std::filesystem::path& data_dir)
{
  std::vector<SessionFile> out;
  walk_dir(opencode_storage_dir(data_dir) / "session", k_opencode_session_walk_depth,
           [&](const WalkEntry& entry) {
             if (entry.is_dir) {
               return WalkControl::next;
             }
             // A file is listed even when its content is of no use, so a damaged session file can
             // still be found by its stem and removed. It just has no known parent.
             SessionFile file{.path = entry.path, .stem = opencode_file_stem(entry.path), .parent_id = {}};
             // The error text made here is never reported; it only sends other files past the
             // parsing step.
             auto text = opencode_has_json_extension(entry.path) ? read_text_file(entry.path)
                                                                 : fail("not a session file");
             auto value = text ? json::parse(*text) : fail(text.error());
             if (value && value->string_at("parentID") != nullptr) {
               file.parent_id = *value->string_at("parentID");
             }
             out.push_back(std::move(file));
             return WalkControl::next;
           });
  return out;
}

// The first file of the walk named by the id.
const SessionFile* file_of(const std::vector<SessionFile>& files, std::string_view id)
{
  // The result points into the vector, so it is valid only while the vector is unchanged. The
  // family search also compares it by address to tell apart files that share a stem.
  for (const SessionFile& f : files) {
    if (f.stem == id) {
      return &f;
    }
  }
  return nullptr;
}

// True when one of the folder's ".json" files belongs to one of the sessions.
Result<bool> part_folder_holds_session(const std::filesystem::path& folder,
                                       const std::set<std::string, std::less<>>& ids)
{
  // A folder that cannot be listed is an error, but a single unreadable or malformed file is
  // passed over. One matching file is enough to settle the answer for the folder.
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
    if (session_id != nullptr && ids.contains(*session_id)) {
      return true;
    }
  }
  return false;
}

Result<void> remove_storage_session(const std::filesystem::path& data_dir, std::string_view id)
{
  const std::vector<SessionFile> files = session_files(data_dir);
  if (file_of(files, id) == nullptr) {
    return fail(not_found(id));
  }
  // OpenCode's own delete takes the child sessions along.
  std::set<std::string, std::less<>> family{std::string(id)};
  // Files come in no useful order, so passes repeat until one adds nothing. With C (child of B)
  // listed before B (child of A), removing A adds B in the first pass and C in the second; the
  // third ends the loop.
  for (bool grown = true; grown;) {
    grown = false;
    for (const SessionFile& f : files) {
      // Only the first file of a stem counts, the same one the deletion below picks, so a later
      // duplicate cannot pull its id into the family.
      if (f.parent_id && family.contains(*f.parent_id) && file_of(files, f.stem) == &f) {
        // The insert stands before "|| grown" so that it runs even when this pass has already
        // grown the family.
        grown = family.insert(f.stem).second || grown;
      }
    }
  }

  const std::filesystem::path storage = opencode_storage_dir(data_dir);
  for (const std::string& member : family) {
    if (const SessionFile* f = file_of(files, member); f != nullptr && remove_file(f->path)) {
      (void)remove_empty_dir(f->path.parent_path());
    }
    // An id that is not one plain component ("..", "a/b") must never name a folder.
    if (is_plain_component(member)) {
      const std::filesystem::path message_dir = storage / "message" / member;
      if (is_real_dir(message_dir)) {
        (void)remove_dir_tree(message_dir);
      }
    }
  }

  // Part folders are matched by the sessionID inside their files, not by folder name, so each
  // folder has to be looked into. With no part folder at all, the removal is already complete.
  const std::filesystem::path part_root = storage / "part";
  if (!path_exists(part_root)) {
    return {};
  }
  QV_TRY_ASSIGN(std::vector<std::filesystem::path> folders, list_dir(part_root));
  for (const std::filesystem::path& folder : folders) {
    if (!is_real_dir(folder)) {
      continue;
    }
    QV_TRY_ASSIGN(bool holds, part_folder_holds_session(folder, family));
    if (holds) {
      (void)remove_dir_tree(folder);
    }
  }
  return {};
}

Result<void> rename_storage_session(const std::filesystem::path& data_dir, std::string_view id,
                                    std::string_view new_title, std::int64_t now_ms)
{
  const std::optional<std::filesystem::path> file = opencode_find_session_file(data_dir, id);
  if (!file) {
    return fail(not_found(id));
  }
  QV_TRY_ASSIGN(std::string text, read_text_file(*file));
  QV_TRY_ASSIGN(json::Value value, json::parse(text));
  // Valid JSON that is no object, such as an array, cannot hold a title and is reported as not
  // found.
  if (!value.is_object()) {
    return fail(not_found(id));
  }
  value.set("title", new_title);
  // The update time is set only inside an existing "time" object; none is created for a file
  // without one. The other keys are written back with the rest of the object.
  if (json::Value* time = value.find("time"); time != nullptr && time->is_object()) {
    time->set("updated", now_ms);
  }
  // Through a temporary file, so a failed write leaves the old file whole.
  return replace_file_atomically(*file, opencode_storage_text(value));
}

} // namespace

Result<void> opencode_remove_session(const ProviderEnv& env, std::string_view id)
{
  // With a database, OpenCode's delete changes rows only; files beside it are stale.
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (path_exists(db_path)) {
    return delete_rows(db_path, id);
  }
  return remove_storage_session(data_dir, id);
}

Result<void> opencode_rename_session(const ProviderEnv& env, std::string_view id,
                                     std::string_view new_title)
{
  const std::int64_t now_ms = unix_millis(utc_now());
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (path_exists(db_path)) {
    return update_row(db_path, id, new_title, now_ms);
  }
  return rename_storage_session(data_dir, id, new_title, now_ms);
}

} // namespace quinvel
