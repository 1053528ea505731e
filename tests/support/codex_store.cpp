/*
 * Builds a Codex home on disk and reads its state back for tests. Plain files are written below
 * m_home, and the line builders at the end supply JSON lines for rollouts. Database methods each
 * open their own connection through Db and close it on return, so they share state through the
 * files alone. A database has to exist, from one of the create methods or a fixture, before rows
 * can be inserted, counted or queried.
 */
#include "support/codex_store.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "support/temp_home.hpp"

namespace quinvel::test {

namespace {

// The table as the tool creates it: the 21 columns written on import plus columns of
// its own that an import must leave alone.
constexpr const char* k_threads_schema = R"(CREATE TABLE threads (
  id TEXT PRIMARY KEY,
  rollout_path TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  source TEXT NOT NULL,
  model_provider TEXT NOT NULL,
  cwd TEXT,
  title TEXT NOT NULL,
  sandbox_policy TEXT NOT NULL,
  approval_mode TEXT NOT NULL,
  tokens_used INTEGER NOT NULL DEFAULT 0,
  has_user_event INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  archived_at INTEGER,
  git_sha TEXT,
  git_branch TEXT,
  git_origin_url TEXT,
  cli_version TEXT NOT NULL DEFAULT '',
  first_user_message TEXT NOT NULL DEFAULT '',
  agent_nickname TEXT,
  memory_mode TEXT NOT NULL DEFAULT 'enabled',
  model TEXT,
  reasoning_effort TEXT,
  created_at_ms INTEGER,
  updated_at_ms INTEGER
))";

// Owns one connection for the length of a scope. Copying is disabled because two owners would
// close the same handle twice.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& p, int flags)
  {
    if (sqlite3_open_v2(p.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. The message is copied first
      // because closing frees it, and the close is done here because the destructor does not run
      // when a constructor throws.
      const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw std::runtime_error("cannot open test database: " + msg);
    }
  }
  ~Db() { sqlite3_close(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(std::string_view sql) const
  {
    char* err = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // Copied before sqlite3_free releases the buffer it comes from.
      const std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("test SQL failed: " + msg);
    }
  }
};

// Without the create flag, opening a missing database fails instead of leaving a new empty file
// behind.
constexpr int k_rw = SQLITE_OPEN_READWRITE;
constexpr int k_create = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Doubles each single quote, as SQL literals require: it's becomes 'it''s'.
std::string sql_quote(std::string_view s)
{
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

} // namespace

CodexStore::CodexStore(const fs::path& user_home) : m_home(user_home / ".codex")
{
  fs::create_directories(m_home);
}

fs::path CodexStore::add_rollout(std::string_view id, const std::vector<std::string>& lines,
                                 std::string_view folder) const
{
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  const fs::path p =
    m_home / folder / ("rollout-2025-01-31T09-05-07-" + std::string(id) + ".jsonl");
  write_text(p, text);
  return p;
}

fs::path CodexStore::add_file(std::string_view relative, std::string_view text) const
{
  const fs::path p = m_home / relative;
  write_text(p, text);
  return p;
}

void CodexStore::load_fixture(std::string_view version) const
{
  const fs::path source = fs::path(QUINVEL_FIXTURES) / "codex" / version;
  // The constructor has already made m_home, so the contents of the fixture are merged into it,
  // replacing files of the same name.
  fs::copy(source, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto& e : fs::recursive_directory_iterator(m_home)) {
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

void CodexStore::write_index(std::string_view text) const { write_text(index_path(), text); }

std::string CodexStore::index_text() const { return read_text(index_path()); }

void CodexStore::create_threads_db() const
{
  // An existing file is opened, not replaced, so a second call throws because the table is already
  // there.
  Db db(db_path(), k_create);
  db.exec(k_threads_schema);
}

void CodexStore::create_empty_db() const
{
  Db db(db_path(), k_create);
  // SQLite delays writing a new database until something changes it. Setting user_version forces
  // out a valid header, where merely opening would leave a file of zero bytes.
  db.exec("PRAGMA user_version = 1");
}

void CodexStore::insert_thread(std::string_view id, std::optional<std::string_view> cwd) const
{
  // Columns that are NOT NULL and have no default need a value here, so they get placeholders;
  // those left out take their default or NULL.
  exec_sql("INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
           "model_provider, cwd, title, sandbox_policy, approval_mode) VALUES (" +
           sql_quote(id) + ", '', 0, 0, 'cli', 'openai', " + (cwd ? sql_quote(*cwd) : "NULL") +
           ", '', '', 'on-request')");
}

void CodexStore::exec_sql(std::string_view sql) const
{
  Db db(db_path(), k_rw);
  db.exec(sql);
}

const std::vector<std::string>& codex_thread_columns()
{
  // The order fixes the positions in each row from thread_rows: index 6 is cwd, for example. The
  // schema's archived_at, git_sha, git_origin_url and agent_nickname are absent, so thread_rows
  // does not show them.
  static const std::vector<std::string> columns = {
    "id", "rollout_path", "created_at", "updated_at", "source", "model_provider", "cwd",
    "title", "sandbox_policy", "approval_mode", "tokens_used", "has_user_event", "archived",
    "cli_version", "first_user_message", "memory_mode", "git_branch", "model",
    "reasoning_effort", "created_at_ms", "updated_at_ms"};
  return columns;
}

std::vector<std::vector<std::string>> CodexStore::thread_rows(std::string_view id) const
{
  std::string sql = "SELECT ";
  const auto& columns = codex_thread_columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Builds "quote(id), quote(rollout_path), ...". quote() turns NULL into the text NULL and a
    // string into a literal with its quotes, so the two stay distinct and the reading loop gets
    // text even for a NULL column.
    sql += (i > 0 ? ", quote(" : "quote(") + columns[i] + ")";
  }
  sql += " FROM threads WHERE id = ?1 ORDER BY rowid";
  Db db(db_path(), k_rw);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("test query failed: ") + sqlite3_errmsg(db.db));
  }
  const std::string key(id);
  // Parameters count from 1, while the result columns below count from 0.
  sqlite3_bind_text(st, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
      row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    }
    rows.push_back(std::move(row));
  }
  // The statement must be finalized before db leaves scope, because sqlite3_close refuses to close
  // a connection that still has one open.
  sqlite3_finalize(st);
  return rows;
}

std::int64_t CodexStore::thread_count() const
{
  Db db(db_path(), k_rw);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT count(*) FROM threads", -1, &st, nullptr);
  // Stays -1 when no count could be read, such as when the threads table is missing: the prepare
  // then leaves st null. A missing database file throws from Db instead.
  std::int64_t n = -1;
  if (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return n;
}

std::vector<std::string> CodexStore::query(std::string_view db_file, std::string_view sql) const
{
  Db db(m_home / db_file, k_rw);
  sqlite3_stmt* st = nullptr;
  const std::string text(sql);
  // Compiles just the first statement of the text; anything after its semicolon is ignored. A
  // statement that yields no rows still runs and gives an empty vector.
  if (sqlite3_prepare_v2(db.db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("test query failed: ") + sqlite3_errmsg(db.db));
  }
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* v = sqlite3_column_text(st, i);
      // sqlite3_column_text returns a null pointer for SQL NULL, which must not reach std::string.
      // Values 1, NULL and a give "1|NULL|a"; a stored string NULL looks the same as a real one.
      row += (i > 0 ? "|" : "") + (v != nullptr ? std::string(reinterpret_cast<const char*>(v)) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

std::string codex_meta_line(std::string_view payload_json, std::string_view timestamp)
{
  // The payload is inserted as it stands and must already be valid JSON; the timestamp gets quotes
  // but no escaping.
  return R"({"payload":)" + std::string(payload_json) + R"(,"timestamp":")" +
         std::string(timestamp) + R"(","type":"session_meta"})";
}

std::string codex_message_line(std::string_view role, std::string_view content_json,
                               std::string_view timestamp, std::optional<std::string_view> phase)
{
  // The content is raw JSON, while role and phase are quoted without escaping, so they must be
  // plain words. With content [], role user and no phase, the payload is
  // {"content":[],"role":"user","type":"message"}.
  std::string payload = R"({"content":)" + std::string(content_json);
  if (phase) {
    payload += R"(,"phase":")" + std::string(*phase) + "\"";
  }
  payload += R"(,"role":")" + std::string(role) + R"(","type":"message"})";
  return R"({"payload":)" + payload + R"(,"timestamp":")" + std::string(timestamp) +
         R"(","type":"response_item"})";
}

} // namespace quinvel::test
