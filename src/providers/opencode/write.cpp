/*
 * Stores a session in OpenCode's data directory, as database rows when the database file exists
 * and otherwise as storage files with a warning. One target carries the session id, directory and
 * time through the whole write. The row path first reads the known projects and the last used
 * model, then opens a transaction and inserts parents before children: project, session, message,
 * parts. Messages arrive one at a time through a callback that reuses two prepared statements.
 */
#include "providers/opencode/store.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/sqlite.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// OpenCode reads `vcs` as "git" or nothing and `sandboxes` as a JSON array. A single
// statement, so the write lock is taken before anything is read.
constexpr std::string_view k_insert_global_project_sql =
  "INSERT INTO project (id, worktree, vcs, name, time_created, time_updated, sandboxes) "
  "SELECT ?1, ?2, NULL, NULL, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM project WHERE id = ?1)";
// Both time columns get the time of the write, so the session counts as just updated.
constexpr std::string_view k_insert_session_sql =
  "INSERT INTO session (id, project_id, slug, directory, title, version, time_created, "
  "time_updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view k_insert_message_sql =
  "INSERT INTO message (id, session_id, time_created, time_updated, data) "
  "VALUES (?1, ?2, ?3, ?4, ?5)";
// The ids have their own columns here, so the JSON bound as ?6 goes in without them.
constexpr std::string_view k_insert_part_sql =
  "INSERT INTO part (id, message_id, session_id, time_created, time_updated, data) "
  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Where to look for the model OpenCode last ran: its newest sessions, their newest
// messages, through the indexes OpenCode keeps.
constexpr std::string_view k_recent_sessions_sql =
  "SELECT id FROM session ORDER BY time_updated DESC LIMIT 20";
// With the 20 sessions above, the search parses at most 20 * 50 = 1000 messages.
constexpr std::string_view k_recent_messages_sql =
  "SELECT data FROM message WHERE session_id = ?1 ORDER BY time_created DESC LIMIT 50";

// Runs the statement once with every value bound as text, and makes it ready again.
Result<void> run_with(SqliteStatement& stmt, std::initializer_list<std::string_view> args)
{
  // SQLite numbers parameters from 1, so the order of the arguments must be that of ?1, ?2 and so
  // on in the SQL.
  int index = 1;
  Result<void> ran;
  for (std::string_view arg : args) {
    ran = stmt.bind_text(index++, arg);
    if (!ran) {
      break;
    }
  }
  if (ran) {
    ran = stmt.run();
  }
  // The reset follows a failed bind or run too; the outcome is already held in `ran`, which is
  // what the caller gets.
  stmt.reset();
  return ran;
}

Result<void> run_once(SqliteDb& db, std::string_view sql,
                      std::initializer_list<std::string_view> args)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  return run_with(stmt, args);
}

// Times become decimal text because run_with binds nothing else; SQLite turns such text back into
// a number in a column of integer affinity.
std::string millis_text(std::int64_t ms)
{
  return fmt::format("{}", ms);
}

// The "model" of a user message OpenCode wrote, when it names a real one.
std::optional<OpenCodeModel> user_model_of(std::string_view data)
{
  auto message = json::parse(data);
  // A row that does not parse is passed over like one of another role, so one damaged message does
  // not end the search.
  if (!message || message->string_at("role") == nullptr || *message->string_at("role") != "user") {
    return std::nullopt;
  }
  const std::string* provider = message->string_at_path({"model", "providerID"});
  const std::string* model = message->string_at_path({"model", "modelID"});
  if (provider == nullptr || model == nullptr || *model == "unknown") {
    return std::nullopt;
  }
  return OpenCodeModel{.provider_id = *provider, .model_id = *model};
}

} // namespace

std::optional<OpenCodeModel> opencode_last_used_model(SqliteDb& db)
{
  auto sessions = SqliteStatement::prepare(db, k_recent_sessions_sql);
  auto messages = SqliteStatement::prepare(db, k_recent_messages_sql);
  // A failure to prepare reads as "no model known" and does not fail the write.
  if (!sessions || !messages) {
    return std::nullopt;
  }
  // A step that fails counts as the end of the rows, here and in the inner loop.
  while (sessions->step().value_or(false)) {
    auto id = sessions->column_text(0);
    if (!id || !messages->bind_text(1, *id)) {
      continue;
    }
    while (messages->step().value_or(false)) {
      auto data = messages->column_text(0);
      if (auto model = data ? user_model_of(*data) : std::nullopt) {
        return model;
      }
    }
    // SQLite refuses to bind a statement that has been stepped and not reset, so the next
    // session's id needs this.
    messages->reset();
  }
  return std::nullopt;
}

Result<void> opencode_insert_session(const std::filesystem::path& db_path,
                                     const QuinvelSession& session,
                                     OpenCodeWriteTarget target, std::string_view title)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  // First what fails the write when the database cannot be read, so a database held
  // by another is waited for once.
  QV_TRY_ASSIGN(const std::vector<OpenCodeProject> projects, opencode_db_projects(db));
  // `target` is this function's own copy, so filling in the model leaves the caller's target as it
  // was.
  target.runnable_model = opencode_last_used_model(db);
  const std::optional<std::string> project = opencode_match_project(
    projects, target.directory, [&] { return opencode_git_toplevel(target.directory); });
  const std::string project_id = project.value_or(std::string(k_opencode_global_project));
  const std::string now = millis_text(target.now_ms);

  // The reads and a possible git call are done by now, so the transaction spans just the inserts.
  QV_TRY_ASSIGN(SqliteTransaction tx, SqliteTransaction::begin(db));
  if (!project) {
    // No match does not mean the global row is absent; when it exists, the statement inserts
    // nothing.
    QV_TRY(run_once(db, k_insert_global_project_sql, {project_id, "/", now, now, "[]"}));
  }
  QV_TRY(run_once(db, k_insert_session_sql,
                  {target.session_id, project_id, opencode_new_slug(), target.directory, title,
                   k_opencode_version, now, now}));
  QV_TRY_ASSIGN(SqliteStatement insert_message, SqliteStatement::prepare(db, k_insert_message_sql));
  QV_TRY_ASSIGN(SqliteStatement insert_part, SqliteStatement::prepare(db, k_insert_part_sql));
  const auto store_message = [&](const OpenCodeMessageRecords& records) -> Result<void> {
    const OpenCodeRecord& m = records.message;
    const std::string time = millis_text(m.time_ms);
    // The message row goes in before its parts, which refer to it by m.id.
    QV_TRY(run_with(insert_message, {m.id, target.session_id, time, time,
                                     opencode_data_text(m.object, {"id", "sessionID"})}));
    for (const OpenCodeRecord& p : records.parts) {
      const std::string part_time = millis_text(p.time_ms);
      QV_TRY(run_with(insert_part,
                      {p.id, m.id, target.session_id, part_time, part_time,
                       opencode_data_text(p.object, {"id", "messageID", "sessionID"})}));
    }
    return {};
  };
  // An error from store_message ends the loop and returns before the commit.
  QV_TRY(opencode_for_each_message(session, target, store_message));
  return tx.commit();
}

Result<std::string> opencode_write_session(const ProviderEnv& env, const QuinvelSession& session,
                                           const std::filesystem::path& target_dir)
{
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const OpenCodeWriteTarget target{
    .session_id = opencode_new_id("ses"),
    .directory = path_to_text(target_dir),
    .now_ms = unix_millis(utc_now()),
    .runnable_model = std::nullopt,
  };
  // Only a missing title is replaced; an empty one is kept.
  const std::string title = session.session.title.value_or("Imported session");
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  // OpenCode reads only its database once it has one, so rows are the whole write.
  if (path_exists(db_path)) {
    // A failed insert is returned as it is, with no fallback to storage files.
    QV_TRY(opencode_insert_session(db_path, session, target, title));
    return target.session_id;
  }
  QV_TRY(opencode_write_storage_session(data_dir, session, target, title));
  // The warning comes after the write has succeeded, so a failed write reports its error alone.
  env.warn(fmt::format("there is no OpenCode database in {}; the session is written as storage "
                       "files, which only an OpenCode that imports storage on its first start "
                       "will show",
                       path_to_text(data_dir)));
  return target.session_id;
}

} // namespace quinvel
