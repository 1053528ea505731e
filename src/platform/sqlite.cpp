/*
 * Wraps SQLite connections, prepared statements and transactions in move-only owners that report
 * failures as Result values. SqliteDb::open yields the connection, SqliteStatement::prepare
 * compiles SQL against it, and callers bind, step and read columns, with reset between runs.
 * SqliteTransaction sends BEGIN and COMMIT through SqliteDb::exec and rolls back on destruction if
 * still open. Statements keep the raw connection handle and transactions a pointer to the SqliteDb
 * object, so both must end before the database closes, and a SqliteDb must stay in place while a
 * transaction on it lives.
 */
#include "platform/sqlite.hpp"

#include <sqlite3.h>

#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr int k_busy_timeout_ms = 5000;

// Reads the connection's most recent error, so it must run before another call on that connection
// replaces it.
Error db_error(sqlite3* db)
{
  return Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// Bind failures do not always leave their text in the connection, so they are
// described by their own code.
Error code_error(int rc)
{
  return Error(sqlite3_errstr(rc), rc);
}

const char* type_name(int type)
{
  switch (type) {
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  case SQLITE_BLOB:
    return "Blob";
  default:
    return "Null";
  }
}

} // namespace

Result<SqliteDb> SqliteDb::open(const std::filesystem::path& path)
{
  sqlite3* db = nullptr;
  // Read-write without SQLITE_OPEN_CREATE: a database that vanished must not come
  // back as an empty file.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite normally hands back a connection even when opening fails; it is null when memory ran
    // out. The error must be read before the close below.
    Error e = db != nullptr ? db_error(db) : code_error(rc);
    sqlite3_close(db);
    return fail(std::move(e));
  }
  SqliteDb out(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, k_busy_timeout_ms);
  return out;
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
  if (this != &other) {
    // The connection held so far is closed first; closing null does nothing, so a moved-from
    // object can be assigned to.
    sqlite3_close(m_db);
    m_db = std::exchange(other.m_db, nullptr);
  }
  return *this;
}

SqliteDb::~SqliteDb()
{
  sqlite3_close(m_db);
}

Result<void> SqliteDb::exec(const char* sql)
{
  char* message = nullptr;
  const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) {
    return {};
  }
  Error e(message != nullptr ? message : sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db));
  sqlite3_free(message);
  return fail(std::move(e));
}

Error SqliteDb::last_error() const
{
  return db_error(m_db);
}

Result<SqliteStatement> SqliteStatement::prepare(SqliteDb& db, std::string_view sql)
{
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a null byte; SQLite compiles just
  // the first statement in the text.
  const int rc =
    sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    return fail(db.last_error());
  }
  if (stmt == nullptr) {
    return fail(code_error(SQLITE_MISUSE)); // the text held no statement
  }
  return SqliteStatement(db.handle(), stmt);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
  : m_db(other.m_db),
    m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
  if (this != &other) {
    sqlite3_finalize(m_stmt);
    m_db = other.m_db;
    m_stmt = std::exchange(other.m_stmt, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement()
{
  sqlite3_finalize(m_stmt);
}

Result<void> SqliteStatement::bind_text(int index, std::string_view text)
{
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the view need not outlive
  // this call. Parameter indexes start at 1.
  const int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) {
    return fail(code_error(rc));
  }
  return {};
}

Result<void> SqliteStatement::bind_int(int index, std::int64_t value)
{
  const int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) {
    return fail(code_error(rc));
  }
  return {};
}

Result<void> SqliteStatement::bind_null(int index)
{
  const int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) {
    return fail(code_error(rc));
  }
  return {};
}

Result<bool> SqliteStatement::step()
{
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return fail(Error(sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db)));
}

Result<void> SqliteStatement::run()
{
  // Rows produced on the way, as by a RETURNING clause, are dropped.
  for (;;) {
    QV_TRY_ASSIGN(const bool row, step());
    if (!row) {
      return {};
    }
  }
}

void SqliteStatement::reset()
{
  // The code sqlite3_reset returns is that of the last step, already reported there.
  (void)sqlite3_reset(m_stmt);
  (void)sqlite3_clear_bindings(m_stmt);
}

Result<std::string> SqliteStatement::column_text(int index) const
{
  const int type = sqlite3_column_type(m_stmt, index);
  // The stored type is tested first because sqlite3_column_text would otherwise convert, turning
  // the integer 5 into "5" instead of failing. Column indexes start at 0.
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(m_stmt, index);
    return fail("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                name != nullptr ? name : "");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
  // Taking the byte count keeps text after an embedded null byte; it is asked for after
  // sqlite3_column_text, when the UTF-8 form is settled.
  std::string out(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
  if (const auto fault = first_utf8_fault(out)) {
    return fail("Conversion error from type Text at index: {}, {}", index,
                describe_utf8_fault(*fault));
  }
  return out;
}

Result<std::string> SqliteStatement::column_text_lossy(int index) const
{
  const int type = sqlite3_column_type(m_stmt, index);
  if (type != SQLITE_TEXT) {
    // Delegating gives the same type error as the strict read.
    return column_text(index);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
  return utf8_lossy(std::string_view(text != nullptr ? text : "",
                                     static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index))));
}

Result<std::int64_t> SqliteStatement::column_int(int index) const
{
  const int type = sqlite3_column_type(m_stmt, index);
  // Without this test SQLite would read both NULL and the text "abc" as 0.
  if (type != SQLITE_INTEGER) {
    const char* name = sqlite3_column_name(m_stmt, index);
    return fail("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                name != nullptr ? name : "");
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

Result<SqliteTransaction> SqliteTransaction::begin(SqliteDb& db, SqliteLock lock)
{
  QV_TRY(db.exec(lock == SqliteLock::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return SqliteTransaction(&db);
}

// Nulling the source leaves one object responsible for the rollback.
SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
  : m_db(std::exchange(other.m_db, nullptr))
{
}

SqliteTransaction::~SqliteTransaction()
{
  // Only a transaction still open is rolled back; a failed COMMIT may have ended it.
  if (m_db != nullptr && m_db->handle() != nullptr && sqlite3_get_autocommit(m_db->handle()) == 0) {
    (void)m_db->exec("ROLLBACK");
  }
}

Result<void> SqliteTransaction::commit()
{
  if (m_db == nullptr) {
    return fail(code_error(SQLITE_MISUSE));
  }
  // A COMMIT that fails, for instance on a busy database, returns here with m_db still set, which
  // lets the destructor roll back what is open.
  QV_TRY(m_db->exec("COMMIT"));
  m_db = nullptr;
  return {};
}

} // namespace quinvel
