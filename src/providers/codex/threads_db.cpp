/*
 * Reads and edits the `threads` table, and the tables that hang off a thread, in the SQLite
 * databases under a Codex home folder. The writing functions start a transaction, look up which
 * columns or tables the database really has, and pick SQL that fits. They hand the open
 * CodexDbChange back, so their edits last only if the caller commits it. Listing runs without a
 * transaction of its own and turns failures into warnings, while the writing functions return
 * errors. A database file that does not exist is an ordinary case for all of them.
 */
#include "providers/codex/threads_db.hpp"

#include <set>

#include <fmt/format.h>

#include "providers/codex/store.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// The columns every written row gets, in the order of their parameters ?1 to ?21.
constexpr std::string_view k_insert_columns =
  "id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
  "sandbox_policy, approval_mode, tokens_used, has_user_event, archived, cli_version, "
  "first_user_message, memory_mode, git_branch, model, reasoning_effort, created_at_ms, "
  "updated_at_ms";
// Position for position the values of k_insert_columns. insert_row takes ?22 and ?23 for its
// optional columns, so a further fixed column means moving those two numbers and extending
// bind_row.
constexpr std::string_view k_insert_values =
  "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
  "?20, ?21";
// `excluded` is the row the insert tried to write, so ?4 and ?21 supply the new times in both
// cases. SQLite accepts this clause only where `id` is a primary key or has a unique index;
// elsewhere the prepare fails.
constexpr std::string_view k_upsert_clause =
  " ON CONFLICT(id) DO UPDATE SET updated_at = excluded.updated_at, "
  "updated_at_ms = excluded.updated_at_ms";

Result<std::set<std::string, std::less<>>> table_columns(SqliteDb& db, std::string_view table)
{
  QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(db, "SELECT name FROM pragma_table_info(?1)"));
  QV_TRY(st.bind_text(1, table));
  std::set<std::string, std::less<>> columns;
  for (;;) {
    QV_TRY_ASSIGN(const bool row, st.step());
    if (!row) {
      return columns;
    }
    QV_TRY_ASSIGN(std::string name, st.column_text_lossy(0));
    columns.insert(std::move(name));
  }
}

// A column of `threads` that only some versions have, or NULL in its place, so one
// statement reads both.
std::string column_or_null(const std::set<std::string, std::less<>>& columns, std::string_view name)
{
  // The NULL keeps the later columns at their index: in a table without `name`, `updated_at_ms` is
  // still column 4 of the listing. The name goes into the SQL unquoted, so pass only fixed column
  // names.
  return columns.contains(name) ? std::string(name) : std::string("NULL");
}

// A column that cannot be read becomes an absent value, so one bad cell costs the listing that
// field and not the whole row.
std::optional<std::string> optional_text(const SqliteStatement& st, int index)
{
  Result<std::string> v = st.column_text_lossy(index);
  return v ? std::optional<std::string>(std::move(*v)) : std::nullopt;
}

std::optional<std::int64_t> optional_int(const SqliteStatement& st, int index)
{
  Result<std::int64_t> v = st.column_int(index);
  return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

Result<void> bind_optional_text(SqliteStatement& st, int index, const std::optional<std::string>& v)
{
  return v ? st.bind_text(index, *v) : st.bind_null(index);
}

// Binds ?1 to ?21 only; insert_row binds the optional rest. Creation and update times come from
// the one `written_at`, in both units: an instant of 1700000000123 ms is stored as 1700000000 in
// ?3 and ?4 and in full in ?20 and ?21.
Result<void> bind_row(SqliteStatement& st, const CodexThreadRecord& t, bool has_name_column)
{
  const std::int64_t seconds = unix_seconds(t.written_at);
  const std::int64_t millis = unix_millis(t.written_at);
  QV_TRY(st.bind_text(1, t.id));
  QV_TRY(st.bind_text(2, t.rollout_path));
  QV_TRY(st.bind_int(3, seconds));
  QV_TRY(st.bind_int(4, seconds));
  QV_TRY(st.bind_text(5, "cli"));
  QV_TRY(st.bind_text(6, t.model_provider));
  QV_TRY(st.bind_text(7, t.cwd));
  // Where a `name` column holds the name, `title` is the first prompt, as in Codex's rows.
  QV_TRY(st.bind_text(8, has_name_column ? t.first_prompt : t.name));
  QV_TRY(st.bind_text(9, k_codex_sandbox_policy));
  QV_TRY(st.bind_text(10, k_codex_approval_mode));
  // The three zeros are tokens_used, has_user_event and archived.
  QV_TRY(st.bind_int(11, 0));
  QV_TRY(st.bind_int(12, 0));
  QV_TRY(st.bind_int(13, 0));
  QV_TRY(st.bind_text(14, t.cli_version));
  QV_TRY(st.bind_text(15, t.first_prompt));
  QV_TRY(st.bind_text(16, "enabled"));
  QV_TRY(st.bind_text(17, t.git_branch));
  QV_TRY(bind_optional_text(st, 18, t.model));
  QV_TRY(bind_optional_text(st, 19, t.reasoning_effort));
  QV_TRY(st.bind_int(20, millis));
  QV_TRY(st.bind_int(21, millis));
  return {};
}

Result<void> insert_row(SqliteDb& db, const CodexThreadRecord& thread)
{
  QV_TRY_ASSIGN(const auto columns, table_columns(db, "threads"));
  // The 0.177 picker shows only rows with a preview, so an import fills it too.
  std::string names(k_insert_columns);
  std::string values(k_insert_values);
  // Explicit numbers let each optional column keep its parameter whether or not the other exists.
  // With `name` but no `preview` the statement goes from ?21 straight to ?23, a gap SQLite allows.
  const bool has_preview = columns.contains("preview");
  const bool has_name = columns.contains("name");
  if (has_preview) {
    names += ", preview";
    values += ", ?22";
  }
  if (has_name) {
    names += ", name";
    values += ", ?23";
  }
  const std::string sql =
    fmt::format("INSERT INTO threads ({}) VALUES ({}){}", names, values, k_upsert_clause);
  QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(db, sql));
  QV_TRY(bind_row(st, thread, has_name));
  // Bound only under the condition that added the parameter: with neither column the highest
  // parameter is ?21, and binding 22 would be an out-of-range error.
  if (has_preview) {
    QV_TRY(st.bind_text(22, thread.first_prompt));
  }
  if (has_name) {
    QV_TRY(st.bind_text(23, thread.name));
  }
  return st.run();
}

// Whether the query yields a row is the whole answer. A view of that name does not count, because
// only entries of type 'table' match.
Result<bool> has_table(SqliteDb& db, std::string_view table)
{
  QV_TRY_ASSIGN(SqliteStatement st,
                SqliteStatement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  QV_TRY(st.bind_text(1, table));
  return st.step();
}

Result<void> run_with_id(SqliteDb& db, std::string_view sql, std::string_view id)
{
  QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(db, sql));
  QV_TRY(st.bind_text(1, id));
  return st.run();
}

// What `codex delete` removes of a thread, database by database; each statement runs
// only where its tables exist.
struct RowDelete {
  std::string_view db_file;
  std::string_view table;
  std::string_view also_needs; // a second table the statement reads, or empty
  std::string_view sql;
};
// Order matters for the last two: the delete on `facts` finds its rows through `turns`, so it must
// run first. With `turns` emptied before it, the subquery would select nothing and the facts would
// stay behind.
constexpr RowDelete k_row_deletes[] = {
  {k_codex_db_file, "threads", "", "DELETE FROM threads WHERE id = ?1"},
  {k_codex_db_file, "thread_read_receipts", "", "DELETE FROM thread_read_receipts WHERE thread_id = ?1"},
  {k_codex_history_db_file, "thread_items", "", "DELETE FROM thread_items WHERE thread_id = ?1"},
  {k_codex_history_db_file, "thread_turns", "", "DELETE FROM thread_turns WHERE thread_id = ?1"},
  {k_codex_history_db_file, "thread_realtime_items", "", "DELETE FROM thread_realtime_items WHERE thread_id = ?1"},
  {k_codex_history_db_file, "thread_history_projection_state", "",
   "DELETE FROM thread_history_projection_state WHERE thread_id = ?1"},
  // Facts hang off the thread's turns (rows keyed by the thread id as `rollout`).
  {k_codex_turn_metadata_db_file, "facts", "turns",
   "DELETE FROM facts WHERE turn IN (SELECT id FROM turns WHERE rollout = ?1)"},
  {k_codex_turn_metadata_db_file, "turns", "", "DELETE FROM turns WHERE rollout = ?1"},
};

// codex_delete_thread_rows opens only the files listed here, so a k_row_deletes entry for another
// file would never run.
constexpr std::string_view k_thread_dbs[] = {k_codex_db_file, k_codex_history_db_file,
                                             k_codex_turn_metadata_db_file};

// SQLite refuses to prepare a statement that names a missing table, and that error would end the
// whole delete. Hence the check on both tables beforehand.
Result<bool> statement_applies(SqliteDb& db, const RowDelete& d)
{
  QV_TRY_ASSIGN(const bool table, has_table(db, d.table));
  if (!table || d.also_needs.empty()) {
    return table;
  }
  return has_table(db, d.also_needs);
}

} // namespace

// Returns a failed open as it is. codex_insert_thread_row opens the database itself and uses the
// other overload, so that it can word that error differently.
Result<CodexDbChange> CodexDbChange::begin(const std::filesystem::path& db_path)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  return begin(std::move(db));
}

// The connection moves to the heap before the transaction begins on it, so its address stays the
// same when the CodexDbChange is moved. The immediate lock claims SQLite's single writer slot at
// once, which keeps other writers from altering the table between the look at its columns and the
// write.
Result<CodexDbChange> CodexDbChange::begin(SqliteDb db)
{
  CodexDbChange change;
  change.m_db = std::make_unique<SqliteDb>(std::move(db));
  // Each change reads the table's shape before it writes.
  QV_TRY_ASSIGN(SqliteTransaction tx, SqliteTransaction::begin(*change.m_db, SqliteLock::immediate));
  change.m_tx.emplace(std::move(tx));
  return change;
}

std::string codex_open_sqlite_context(const fs::path& db_path)
{
  return fmt::format("Failed to open Codex SQLite: {}", path_to_text(db_path));
}

std::unordered_map<std::string, CodexThreadRow> codex_thread_rows(const fs::path& home,
                                                                  const ProviderEnv& env)
{
  std::unordered_map<std::string, CodexThreadRow> rows;
  const fs::path db_path = home / k_codex_db_file;
  // No warning here: a home without this database simply has no rows to tell of.
  if (!path_exists(db_path)) {
    return rows;
  }
  auto warn = [&](const Error& e) {
    env.warn(fmt::format("failed to read {}: {}", path_to_text(db_path), e.display()));
  };
  Result<SqliteDb> db = SqliteDb::open(db_path);
  if (!db) {
    warn(db.error());
    return rows;
  }
  // A missing `threads` table does not fail here, since the set is merely empty. The SELECT below
  // then fails to prepare, and that gives the warning.
  Result<std::set<std::string, std::less<>>> columns = table_columns(*db, "threads");
  if (!columns) {
    warn(columns.error());
    return rows;
  }
  // id and cwd are read from every version; a table without them is not Codex's.
  const std::string sql = fmt::format("SELECT id, cwd, {}, {}, {}, {} FROM threads",
                                      column_or_null(*columns, "title"), column_or_null(*columns, "name"),
                                      column_or_null(*columns, "updated_at_ms"),
                                      column_or_null(*columns, "updated_at"));
  Result<SqliteStatement> st = SqliteStatement::prepare(*db, sql);
  if (!st) {
    warn(st.error());
    return rows;
  }
  for (;;) {
    Result<bool> row = st->step();
    if (!row) {
      warn(row.error()); // the rows before it stay
      return rows;
    }
    if (!*row) {
      return rows;
    }
    std::optional<std::string> id = optional_text(*st, 0);
    // Without a readable id the row has no key in the map, so it is passed over and the reading
    // goes on.
    if (!id) {
      continue;
    }
    CodexThreadRow r{optional_text(*st, 1), optional_text(*st, 2), optional_text(*st, 3),
                     optional_int(*st, 4)};
    // The fallback is decided row by row. An `updated_at` of 1700000000 becomes 1700000000000, so
    // callers see milliseconds from either column.
    if (!r.updated_ms) {
      if (std::optional<std::int64_t> seconds = optional_int(*st, 5)) {
        r.updated_ms = *seconds * 1000;
      }
    }
    rows.insert_or_assign(std::move(*id), std::move(r));
  }
}

Result<std::optional<CodexDbChange>> codex_insert_thread_row(const fs::path& home,
                                                             const CodexThreadRecord& thread)
{
  const fs::path db_path = home / k_codex_db_file;
  if (!path_exists(db_path)) {
    return std::nullopt;
  }
  Result<SqliteDb> db = SqliteDb::open(db_path);
  if (!db) {
    return fail(Error::with_cause_text(std::move(db).error(), codex_open_sqlite_context(db_path)));
  }
  // Begin and insert share one lambda so that a failure of either gets the same message. When
  // insert_row fails, the local change is destroyed on the way out and its transaction rolled
  // back.
  auto insert = [&]() -> Result<CodexDbChange> {
    QV_TRY_ASSIGN(CodexDbChange change, CodexDbChange::begin(std::move(*db)));
    QV_TRY(insert_row(change.db(), thread));
    return change;
  };
  Result<CodexDbChange> change = insert();
  if (!change) {
    return fail(Error::with_cause(std::move(change).error(), "Failed to insert thread into Codex SQLite"));
  }
  return std::optional<CodexDbChange>(std::move(*change));
}

Result<CodexRowRename> codex_rename_thread_row(const fs::path& home, std::string_view id,
                                               std::string_view name)
{
  CodexRowRename out;
  const fs::path db_path = home / k_codex_db_file;
  if (!path_exists(db_path)) {
    return out;
  }
  QV_TRY_ASSIGN(CodexDbChange change, CodexDbChange::begin(db_path));
  QV_TRY_ASSIGN(const auto columns, table_columns(change.db(), "threads"));
  if (columns.empty()) {
    return out;
  }
  {
    // An UPDATE that matches no row succeeds too and run() returns no count, so a query of its own
    // tells whether the thread is there.
    QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(change.db(), "SELECT 1 FROM threads WHERE id = ?1"));
    QV_TRY(st.bind_text(1, id));
    QV_TRY_ASSIGN(out.found, st.step());
  }
  // 0.177 shows `name` and keeps the first prompt as `title`; 0.124 shows `title`.
  const std::string_view sql = columns.contains("name") ? "UPDATE threads SET name = ?2 WHERE id = ?1"
                                                        : "UPDATE threads SET title = ?2 WHERE id = ?1";
  QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(change.db(), sql));
  QV_TRY(st.bind_text(1, id));
  QV_TRY(st.bind_text(2, name));
  QV_TRY(st.run());
  // Handed over even when `found` is false; the transaction then holds an update that touched no
  // row.
  out.change.emplace(std::move(change));
  return out;
}

// Each database has its own transaction, and the caller commits them one by one. If a later
// database fails, returning the error destroys the changes gathered so far, which rolls the
// earlier databases back too.
Result<std::vector<CodexDbChange>> codex_delete_thread_rows(const fs::path& home, std::string_view id)
{
  std::vector<CodexDbChange> changes;
  for (std::string_view db_file : k_thread_dbs) {
    if (!path_exists(home / db_file)) {
      continue;
    }
    QV_TRY_ASSIGN(CodexDbChange change, CodexDbChange::begin(home / db_file));
    for (const RowDelete& d : k_row_deletes) {
      if (d.db_file != db_file) {
        continue;
      }
      QV_TRY_ASSIGN(const bool applies, statement_applies(change.db(), d));
      if (applies) {
        QV_TRY(run_with_id(change.db(), d.sql, id));
      }
    }
    // Added even when no statement applied, so the length of the result says how many databases
    // exist, not how many held the thread.
    changes.push_back(std::move(change));
  }
  return changes;
}

} // namespace quinvel
