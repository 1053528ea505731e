/*
 * Reads one OpenCode session, from the database when there is one and from the storage folders
 * otherwise, and turns it into a quinvel session. Both sources fill the same raw form: the
 * session's JSON, messages with their creation time, and parts grouped by message id. The parts
 * are then attached to their messages, the messages sorted by time, and each one converted.
 * Messages must be gathered before the parts in the storage case, because their ids name the
 * folders to read.
 */
#include "providers/opencode/store.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sqlite.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// opencode_session_row_to_json reads these columns by position, 0 to 18, so a column added,
// removed or moved here means changing the indexes there too.
constexpr std::string_view k_session_sql =
  "SELECT id, project_id, parent_id, slug, directory, title, version, share_url, "
  "summary_additions, summary_deletions, summary_files, summary_diffs, revert, permission, "
  "time_created, time_updated, time_compacting, time_archived, workspace_id "
  "FROM session WHERE id = ?1";
constexpr std::string_view k_messages_sql =
  "SELECT id, session_id, time_created, time_updated, data FROM message "
  "WHERE session_id = ?1 ORDER BY time_created";
// No order is asked for, since gather_parts groups the rows by message and sorts each group
// itself.
constexpr std::string_view k_parts_sql =
  "SELECT id, message_id, session_id, time_created, time_updated, data FROM part "
  "WHERE session_id = ?1";

// Ties a column's position in k_session_sql to the JSON key its value is stored under.
struct ColumnKey {
  int index;
  std::string_view key;
};

// Unreadable data still keeps its row, as null.
json::Value parse_or_null(std::string_view text)
{
  auto v = json::parse(text);
  return v ? std::move(*v) : json::Value();
}

Result<json::Value> read_json_file(const std::filesystem::path& p)
{
  QV_TRY_ASSIGN(std::string text, read_text_file(p));
  return json::parse(text);
}

Result<SqliteStatement> prepare_bound(SqliteDb& db, std::string_view sql, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  QV_TRY(stmt.bind_text(1, id));
  return stmt;
}

// A row stepping fails on (a damaged page) fails the read: the database is the only copy,
// so a session cut short there would be exported as if it were whole.
template <class OnRow>
Result<void> each_row(SqliteStatement& stmt, OnRow on_row)
{
  for (;;) {
    QV_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      return {};
    }
    on_row();
  }
}

Result<void> gather_messages(SqliteStatement& stmt, OpenCodeRawSession& out)
{
  return each_row(stmt, [&] {
    auto id = stmt.column_text(0);
    auto session_id = stmt.column_text(1);
    auto created = stmt.column_int(2);
    auto updated = stmt.column_int(3);
    auto data = stmt.column_text(4);
    // Returning here skips this row only and each_row goes on to the next; an error from stepping
    // is what ends the read.
    if (!id || !session_id || !created || !updated || !data) {
      return;
    }
    json::Value message = parse_or_null(*data);
    // The row's own columns override what the data says about these ids, so a message matches its
    // parts by the ids the database uses. Data that is not an object has no place for them and is
    // stored unchanged.
    if (message.is_object()) {
      message.set("id", *id);
      message.set("sessionID", *session_id);
    }
    out.messages.emplace_back(std::move(message), *created);
  });
}

Result<void> gather_parts(SqliteStatement& stmt, OpenCodeRawSession& out)
{
  // Row order is whatever SQLite gives; OpenCode orders a message's parts by id, and
  // so do we, or the blocks of a message could come back scrambled.
  std::map<std::string, std::vector<std::pair<std::string, json::Value>>> by_message;
  QV_TRY(each_row(stmt, [&] {
    auto id = stmt.column_text(0);
    auto message_id = stmt.column_text(1);
    auto session_id = stmt.column_text(2);
    auto created = stmt.column_int(3);
    auto updated = stmt.column_int(4);
    auto data = stmt.column_text(5);
    if (!id || !message_id || !session_id || !created || !updated || !data) {
      return;
    }
    json::Value part = parse_or_null(*data);
    if (part.is_object()) {
      part.set("id", *id);
      part.set("messageID", *message_id);
      part.set("sessionID", *session_id);
    }
    // The id is copied into the part above before it is moved here, where it serves as the sort
    // key.
    by_message[*message_id].emplace_back(std::move(*id), std::move(part));
  }));
  for (auto& [message_id, parts] : by_message) {
    // Ids compare as plain text, byte by byte, so "prt_10" comes before "prt_9".
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json::Value>& target = out.parts_by_message[message_id];
    for (auto& [id, part] : parts) {
      target.push_back(std::move(part));
    }
  }
  return {};
}

// A folder's entries by name: the file system's own order is arbitrary, and names are
// ids, which OpenCode draws in ascending order.
Result<std::vector<std::filesystem::path>> list_dir_by_name(const std::filesystem::path& dir)
{
  QV_TRY_ASSIGN(std::vector<std::filesystem::path> entries, list_dir(dir));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Unlike a damaged row's data in the database, a message file that cannot be read or parsed fails
// the whole load.
Result<void> load_storage_messages(const std::filesystem::path& folder, OpenCodeRawSession& out)
{
  QV_TRY_ASSIGN(std::vector<std::filesystem::path> entries, list_dir_by_name(folder));
  for (const std::filesystem::path& entry : entries) {
    if (!opencode_has_json_extension(entry)) {
      continue;
    }
    QV_TRY_ASSIGN(json::Value message, read_json_file(entry));
    // A message without an integer time.created keeps 0 and so sorts ahead of those with a
    // positive time.
    std::int64_t key = 0;
    if (const json::Value* created = message.find_path({"time", "created"})) {
      key = created->if_int64().value_or(0);
    }
    out.messages.emplace_back(std::move(message), key);
  }
  return {};
}

// The part folders of this session's own messages only: an unreadable file of another
// session must not make this one unreadable.
Result<void> load_storage_parts(const std::filesystem::path& part_root, OpenCodeRawSession& out)
{
  for (const auto& [message, time_created] : out.messages) {
    const std::string* id = message.string_at("id");
    // The id becomes a folder name below, so it has to be a single plain component. The last test
    // keeps two messages with the same id from reading the folder twice and doubling the parts.
    if (id == nullptr || !is_plain_component(*id) || out.parts_by_message.contains(*id)) {
      continue;
    }
    const std::filesystem::path folder = part_root / *id;
    // A message without a part folder is normal: it gets no entry in the map and ends up with no
    // parts.
    if (!is_real_dir(folder)) {
      continue;
    }
    std::vector<json::Value>& parts = out.parts_by_message[*id];
    QV_TRY_ASSIGN(std::vector<std::filesystem::path> entries, list_dir_by_name(folder));
    for (const std::filesystem::path& entry : entries) {
      if (!opencode_has_json_extension(entry)) {
        continue;
      }
      QV_TRY_ASSIGN(json::Value part, read_json_file(entry));
      parts.push_back(std::move(part));
    }
  }
  return {};
}

} // namespace

// Builds the JSON in the shape the storage files use for the fields read later, so both sources
// share one conversion. The row must come from k_session_sql and stand on a result. The columns
// read first are required, and one that fails makes the session unreadable; the others are left
// out when they cannot be read.
Result<json::Value> opencode_session_row_to_json(const SqliteStatement& row)
{
  json::Value session = json::Value::object();
  for (ColumnKey c : {ColumnKey{0, "id"}, ColumnKey{1, "projectID"}, ColumnKey{3, "slug"},
                      ColumnKey{4, "directory"}, ColumnKey{5, "title"}, ColumnKey{6, "version"}}) {
    QV_TRY_ASSIGN(std::string text, row.column_text(c.index));
    session.set(c.key, std::move(text));
  }
  QV_TRY_ASSIGN(std::int64_t created, row.column_int(14));
  QV_TRY_ASSIGN(std::int64_t updated, row.column_int(15));
  // These go in as the text the column holds, without being parsed.
  for (ColumnKey c :
       {ColumnKey{2, "parentID"}, ColumnKey{7, "shareURL"}, ColumnKey{11, "summaryDiffs"},
        ColumnKey{12, "revert"}, ColumnKey{13, "permission"}, ColumnKey{18, "workspaceID"}}) {
    if (auto text = row.column_text(c.index)) {
      session.set(c.key, std::move(*text));
    }
  }
  for (ColumnKey c : {ColumnKey{8, "summaryAdditions"}, ColumnKey{9, "summaryDeletions"},
                      ColumnKey{10, "summaryFiles"}}) {
    if (auto n = row.column_int(c.index)) {
      session.set(c.key, *n);
    }
  }
  // The times are nested under "time" because opencode_session_info_from_json looks for
  // time.created and time.updated.
  json::Value time = json::Value::object();
  time.set("created", created);
  time.set("updated", updated);
  if (auto n = row.column_int(16)) {
    time.set("compacting", *n);
  }
  if (auto n = row.column_int(17)) {
    time.set("archived", *n);
  }
  session.set("time", std::move(time));
  return session;
}

// An empty optional means the database has no session with this id; an error means the database or
// the session's row could not be read. The caller gives the two different messages.
Result<std::optional<OpenCodeRawSession>> opencode_load_from_db(
  const std::filesystem::path& db_path, std::string_view id)
{
  // Declared before the statements, so it is destroyed after them; a statement must not outlive
  // its connection.
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  OpenCodeRawSession out;
  {
    QV_TRY_ASSIGN(SqliteStatement stmt, prepare_bound(db, k_session_sql, id));
    QV_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      return std::nullopt;
    }
    // Has to run while the statement still stands on the row, since the columns are read from it.
    auto session = opencode_session_row_to_json(stmt);
    if (!session) {
      return fail(Error::with_cause(std::move(session).error(),
                                    "Unreadable OpenCode session row: {}", id));
    }
    out.session = std::move(*session);
  }
  QV_TRY_ASSIGN(SqliteStatement messages, prepare_bound(db, k_messages_sql, id));
  QV_TRY(gather_messages(messages, out));
  QV_TRY_ASSIGN(SqliteStatement parts, prepare_bound(db, k_parts_sql, id));
  QV_TRY(gather_parts(parts, out));
  return out;
}

Result<OpenCodeRawSession> opencode_load_from_storage(const std::filesystem::path& data_dir,
                                                      std::string_view id)
{
  const std::optional<std::filesystem::path> entry = opencode_find_session_file(data_dir, id);
  if (!entry) {
    return fail("Session not found in filesystem");
  }
  // A session file that is found but cannot be read is an error, whereas a missing message folder
  // leaves a session without messages.
  OpenCodeRawSession out;
  QV_TRY_ASSIGN(out.session, read_json_file(*entry));

  const std::filesystem::path storage = opencode_storage_dir(data_dir);
  // An id that is not one plain component ("..", "a/b") must never name a folder.
  if (is_plain_component(id)) {
    const std::filesystem::path message_dir = storage / "message" / std::string(id);
    if (path_exists(message_dir)) {
      QV_TRY(load_storage_messages(message_dir, out));
    }
  }
  // Walks the messages loaded above, so with none of them no part folder is opened.
  QV_TRY(load_storage_parts(storage / "part", out));
  return out;
}

// Pairs each message with its parts and returns them by creation time. Parts whose message is not
// in the list are left out.
std::vector<OpenCodeMessageEntry> opencode_attach_parts_to_messages(
  std::vector<std::pair<json::Value, std::int64_t>> messages,
  const std::map<std::string, std::vector<json::Value>, std::less<>>& parts_by_message)
{
  std::vector<OpenCodeMessageEntry> entries;
  entries.reserve(messages.size());
  for (auto& [message, time_created] : messages) {
    const std::string* id = message.string_at("id");
    // The lookup must come before the message is moved, because id points into it.
    auto it = parts_by_message.find(id != nullptr ? std::string_view(*id) : std::string_view());
    // The parts are copied, not moved, so two messages with the same id both get them.
    entries.push_back(OpenCodeMessageEntry{
      .message = std::move(message),
      .time_created = time_created,
      .parts = it != parts_by_message.end() ? it->second : std::vector<json::Value>{},
    });
  }
  // Stable, so messages created in the same millisecond keep the order they were read in, which is
  // by file name for the storage folders.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const OpenCodeMessageEntry& a, const OpenCodeMessageEntry& b) {
                     return a.time_created < b.time_created;
                   });
  return entries;
}

// Once a database exists it alone decides: a session it lacks is reported as not found, even if a
// storage file has that id. The listing picks its source by the same test, so what it shows is
// looked up in the same place.
Result<QuinvelSession> opencode_read_session(const ProviderEnv& env, std::string_view id)
{
  const std::filesystem::path data_dir = opencode_data_dir(env);
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  std::optional<OpenCodeRawSession> raw;
  if (path_exists(db_path)) {
    QV_TRY_ASSIGN(raw, opencode_load_from_db(db_path, id));
    if (!raw) {
      return fail("OpenCode session not found: {}", id);
    }
  } else {
    QV_TRY_ASSIGN(raw, opencode_load_from_storage(data_dir, id));
  }
  std::vector<OpenCodeMessageEntry> entries =
    opencode_attach_parts_to_messages(std::move(raw->messages), raw->parts_by_message);
  QuinvelSession out;
  for (const OpenCodeMessageEntry& entry : entries) {
    // One entry can give several messages or none; adding them in order keeps a tool's results
    // right behind the message that made the call.
    for (QuinvelMessage& message : opencode_messages_from_json(entry)) {
      out.messages.push_back(std::move(message));
    }
  }
  auto [info, meta] = opencode_session_info_from_json(raw->session, id);
  out.session = std::move(info);
  out.meta = std::move(meta);
  return out;
}

} // namespace quinvel
