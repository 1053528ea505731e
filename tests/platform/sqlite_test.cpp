/*
 * Exercises the SQLite wrapper on a small two-row database that make_db builds afresh in a
 * temporary home. The tests follow the usual path of open, prepare, bind, step or run and column
 * reads, and compare error texts and codes exactly. The locking tests open a second connection
 * through the C API and let a thread release its lock after a delay, so a write has to wait for
 * it. Transactions are checked by counting rows before and after they end.
 */
#include "platform/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

// A database file with one table, made through the C API so the wrapper under test
// does not build its own fixture.
fs::path make_db(const test::TempHome& home)
{
  const fs::path p = home.root / "t.sqlite";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  // Row b holds the hard values: an integer too large for 32 bits, and a text made of the letter A
  // and the byte FF, which is not valid UTF-8.
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB, z TEXT);"
                         "INSERT INTO t VALUES ('a', 7, 1.5, x'00', NULL);"
                         "INSERT INTO t VALUES ('b', -9000000000, 2.0, x'01', CAST(x'41FF' AS TEXT));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return p;
}

// count(*) returns one row even for an empty table, so the first step must report a row. make_db
// leaves two rows, so the tests expect 2 plus whatever has been inserted.
std::int64_t count_rows(SqliteDb& db)
{
  auto st = SqliteStatement::prepare(db, "SELECT count(*) FROM t");
  EXPECT_TRUE(st && st->step().value_or(false));
  return st->column_int(0).value_or(-1);
}

TEST(Sqlite, MissingFileFailsAndIsNotCreated)
{
  test::TempHome home;
  const fs::path p = home.root / "absent.sqlite";
  auto db = SqliteDb::open(p);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display(), "unable to open database file");
  EXPECT_EQ(db.error().code(), SQLITE_CANTOPEN);
  // A plain sqlite3_open would allow the file to be created, so its absence is checked as well as
  // the error.
  EXPECT_FALSE(fs::exists(p));
}

TEST(Sqlite, TypedColumnReads)
{
  test::TempHome home;
  auto db = SqliteDb::open(make_db(home));
  ASSERT_TRUE(db) << db.error().display();
  auto st = SqliteStatement::prepare(*db, "SELECT id, n, r, b, z FROM t WHERE id = ?1");
  ASSERT_TRUE(st) << st.error().display();
  ASSERT_TRUE(st->bind_text(1, "a"));
  // A step yields true when a row is ready and false when the rows are used up; an SQL failure is
  // an error instead. Bind positions start at 1, column indexes at 0.
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0).value(), "a");
  EXPECT_EQ(st->column_int(1).value(), 7);

  struct Case {
    bool text;
    int index;
    const char* message;
  };
  const Case cases[] = {
    {true, 1, "Invalid column type Integer at index: 1, name: n"},
    {false, 0, "Invalid column type Text at index: 0, name: id"},
    {false, 2, "Invalid column type Real at index: 2, name: r"},
    {true, 3, "Invalid column type Blob at index: 3, name: b"},
    {true, 4, "Invalid column type Null at index: 4, name: z"},
    {false, 4, "Invalid column type Null at index: 4, name: z"},
  };
  // Reads do not convert between types, though SQLite itself would turn 7 into "7". A refused read
  // leaves the row in place, so all cases use the same one.
  for (const Case& c : cases) {
    const std::string message = c.text ? st->column_text(c.index).error().display()
                                       : st->column_int(c.index).error().display();
    EXPECT_EQ(message, c.message);
  }
  EXPECT_FALSE(st->step().value());

  auto b = SqliteStatement::prepare(*db, "SELECT n, z FROM t WHERE id = ?1");
  ASSERT_TRUE(b->bind_text(1, "b"));
  ASSERT_TRUE(b->step().value());
  EXPECT_EQ(b->column_int(0).value(), -9000000000);
  // The letter A is at index 0, so the bad byte is reported at index 1.
  EXPECT_EQ(b->column_text(1).error().display(),
            "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1");
}

TEST(Sqlite, ResetRunsAStatementAgainWithNewBindings)
{
  test::TempHome home;
  auto db = SqliteDb::open(make_db(home));
  ASSERT_TRUE(db);
  auto st = SqliteStatement::prepare(*db, "INSERT INTO t (id, n) VALUES (?1, ?2)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_text(1, "c"));
  ASSERT_TRUE(st->bind_int(2, 3));
  ASSERT_TRUE(st->run());
  // SQLite rejects a bind on a statement that has been stepped and not reset, so the reset must
  // come before the new values. It also has to clear the old ones, or the row "d" below would
  // inherit n = 3.
  st->reset();
  // A failed run (a duplicate key) leaves the statement usable after a reset too.
  ASSERT_TRUE(st->bind_text(1, "c"));
  EXPECT_EQ(st->run().error().display(), "UNIQUE constraint failed: t.id");
  st->reset();
  // Nothing bound before stays bound: n is NULL.
  ASSERT_TRUE(st->bind_text(1, "d"));
  ASSERT_TRUE(st->run());
  // ifnull gives the integer 3 for "c" and the text 'null' for "d", so the two rows need different
  // typed reads.
  auto rows = SqliteStatement::prepare(*db, "SELECT id, ifnull(n, 'null') FROM t WHERE id IN ('c', 'd') ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_int(1).value(), 3);
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_text(1).value(), "null");
  EXPECT_FALSE(rows->step().value());
}

TEST(Sqlite, ErrorsCarryExtendedCodeAndMessage)
{
  test::TempHome home;
  auto db = SqliteDb::open(make_db(home));
  ASSERT_TRUE(db);
  auto missing = SqliteStatement::prepare(*db, "SELECT * FROM nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no such table: nope");
  EXPECT_EQ(missing.error().code(), SQLITE_ERROR);

  auto dup = SqliteStatement::prepare(*db, "INSERT INTO t (id, n) VALUES (?1, ?2)");
  ASSERT_TRUE(dup);
  ASSERT_TRUE(dup->bind_text(1, "a"));
  ASSERT_TRUE(dup->bind_int(2, 1));
  const auto r = dup->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "UNIQUE constraint failed: t.id");
  // This is the extended code, which names the primary key; the basic code would be just
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(r.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  auto fresh = SqliteStatement::prepare(*db, "SELECT ?1");
  ASSERT_TRUE(fresh);
  // The statement has one parameter, at position 1, so 2, 0 and 3 are all out of range.
  EXPECT_EQ(fresh->bind_text(2, "x").error().display(), "column index out of range");
  EXPECT_EQ(fresh->bind_int(0, 1).error().code(), SQLITE_RANGE);
  EXPECT_EQ(fresh->bind_null(3).error().code(), SQLITE_RANGE);
  ASSERT_TRUE(fresh->bind_null(1));
  ASSERT_TRUE(fresh->step().value());
  EXPECT_EQ(fresh->column_text(0).error().display(), "Invalid column type Null at index: 0, name: ?1");

  test::write_text(home.root / "junk.sqlite", std::string(4096, 'j'));
  auto junk = SqliteDb::open(home.root / "junk.sqlite");
  // SQLite does not read the file header on opening, so the junk shows only when the first
  // statement needs the schema.
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->exec("SELECT 1 FROM t").error().display(), "file is not a database");
}

// While the tool itself holds the database, a write must wait for the lock instead of
// failing at once with "database is locked".
TEST(Sqlite, WriteWaitsForALockHeldElsewhere)
{
  test::TempHome home;
  const fs::path p = make_db(home);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &other), SQLITE_OK);
  // In the default journal mode an exclusive lock keeps readers out too, so the other connection
  // cannot even load the schema until the COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // From here on the thread alone uses this connection and closes it when done.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });

  auto db = SqliteDb::open(p);
  // Starting as a failure means that a database that did not open cannot pass for a successful
  // write.
  Result<void> written = fail("not run");
  if (db) {
    auto st = SqliteStatement::prepare(*db, "INSERT INTO t (id, n) VALUES ('late', 1)");
    written = st ? st->run() : fail(st.error());
  }
  // The join comes before the assertions, since a failed ASSERT returns at once and destroying a
  // thread that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(count_rows(*db), 3);
}

// A transaction that reads before it writes: in WAL mode a deferred one that another
// writer got ahead of fails at its write without waiting; an immediate one waits for the
// lock and goes through.
TEST(Sqlite, AnImmediateTransactionWaitsWhereADeferredOneFails)
{
  for (const SqliteLock lock : {SqliteLock::deferred, SqliteLock::immediate}) {
    SCOPED_TRACE(lock == SqliteLock::deferred ? "deferred" : "immediate");
    test::TempHome home;
    const fs::path p = make_db(home);
    auto db = SqliteDb::open(p);
    ASSERT_TRUE(db);
    // WAL mode is stored in the database file, so the connection opened next uses it too.
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &other), SQLITE_OK);
    std::thread writer;
    if (lock == SqliteLock::immediate) {
      ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
      writer = std::thread([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "INSERT INTO t (id, n) VALUES ('other', 1); COMMIT", nullptr, nullptr, nullptr);
      });
    }
    // The immediate begin waits until the writer commits about 300 ms later, so the read after it
    // sees three rows. The deferred begin takes no lock, and its read fixes a snapshot with two.
    auto tx = SqliteTransaction::begin(*db, lock);
    ASSERT_TRUE(tx) << tx.error().display();
    EXPECT_EQ(count_rows(*db), lock == SqliteLock::immediate ? 3 : 2); // the read
    if (lock == SqliteLock::deferred) {
      // This commits at once and makes the snapshot of the open transaction out of date. Waiting
      // could not help the write below, as the snapshot stays old until the transaction ends,
      // hence SQLITE_BUSY_SNAPSHOT.
      ASSERT_EQ(sqlite3_exec(other, "INSERT INTO t (id, n) VALUES ('other', 1)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto st = SqliteStatement::prepare(*db, "INSERT INTO t (id, n) VALUES ('mine', 1)");
    ASSERT_TRUE(st);
    const Result<void> written = st->run();
    // In the deferred case no thread was started. Otherwise it must finish before the connection
    // it uses is closed.
    if (writer.joinable()) {
      writer.join();
    }
    sqlite3_close(other);
    if (lock == SqliteLock::deferred) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().code(), SQLITE_BUSY_SNAPSHOT);
    } else {
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_TRUE(tx->commit());
      // Two rows from make_db, "other" and "mine" make four.
      EXPECT_EQ(count_rows(*db), 4);
    }
  }
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted)
{
  test::TempHome home;
  auto db = SqliteDb::open(make_db(home));
  ASSERT_TRUE(db);
  // A failed ASSERT leaves only this lambda, not the test, so the row counts below also show
  // whether the insert took place.
  const auto insert = [&](const char* id) {
    auto st = SqliteStatement::prepare(*db, "INSERT INTO t (id, n) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, id));
    ASSERT_TRUE(st->bind_int(2, 1));
    ASSERT_TRUE(st->run());
  };
  {
    auto tx = SqliteTransaction::begin(*db);
    ASSERT_TRUE(tx);
    insert("abandoned");
    // The connection sees its own uncommitted row; the end of the block destroys the transaction
    // and takes the row away again.
    EXPECT_EQ(count_rows(*db), 3);
  }
  EXPECT_EQ(count_rows(*db), 2);
  {
    auto tx = SqliteTransaction::begin(*db);
    ASSERT_TRUE(tx);
    insert("kept");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count_rows(*db), 3);
  // Nested BEGIN fails, and the failed transaction leaves the open one alone.
  auto outer = SqliteTransaction::begin(*db);
  ASSERT_TRUE(outer);
  auto inner = SqliteTransaction::begin(*db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().display(), "cannot start a transaction within a transaction");
}

} // namespace
} // namespace quinvel
