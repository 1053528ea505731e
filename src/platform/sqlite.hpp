#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quinvel {

// An existing SQLite database opened read-write (never created), with extended result
// codes and a busy timeout of 5000 ms. Errors carry SQLite's extended result code as
// `Error::code()` and its message text as the message.
class SqliteDb {
public:
  static Result<SqliteDb> open(const std::filesystem::path& path);

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Runs SQL without parameters or results ("BEGIN DEFERRED", "COMMIT", ...).
  Result<void> exec(const char* sql);

  sqlite3* handle() const { return m_db; }
  Error last_error() const;

private:
  explicit SqliteDb(sqlite3* db) : m_db(db) {}
  sqlite3* m_db = nullptr;
};

// A prepared statement with numbered parameters (?1, ?2, ...).
class SqliteStatement {
public:
  static Result<SqliteStatement> prepare(SqliteDb& db, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int(int index, std::int64_t value);
  Result<void> bind_null(int index);

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done (for INSERT, UPDATE, DELETE).
  Result<void> run();
  // Ready to run again, every parameter unbound; a statement run for many rows is
  // prepared once.
  void reset();

  // Column reads by index; a NULL or a value of another type fails.
  Result<std::string> column_text(int index) const;
  // As column_text, but text that is not valid UTF-8 comes with U+FFFD in place of the
  // bad bytes instead of failing: for what is only shown (a listed title).
  Result<std::string> column_text_lossy(int index) const;
  Result<std::int64_t> column_int(int index) const;

private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

// How a transaction takes its locks: `deferred` when its first statement needs them,
// `immediate` takes the write lock at once, waiting out the busy timeout. A transaction
// that reads before it writes needs `immediate`: a deferred one that another writer got
// ahead of fails at its first write without waiting.
enum class SqliteLock { deferred, immediate };

// "BEGIN DEFERRED" (or "BEGIN IMMEDIATE") on creation; "ROLLBACK" in the destructor
// unless committed.
class SqliteTransaction {
public:
  static Result<SqliteTransaction> begin(SqliteDb& db, SqliteLock lock = SqliteLock::deferred);

  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  Result<void> commit();

private:
  explicit SqliteTransaction(SqliteDb* db) : m_db(db) {}
  SqliteDb* m_db = nullptr;
};

} // namespace quinvel
