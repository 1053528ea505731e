/*
 * Builds and inspects OpenCode stores under a test home, in two forms: a SQLite database and a
 * tree of JSON files. The path helpers fix where each form lives, so writers and readers given the
 * same home agree. Each database helper opens a connection, does its job and closes it, so state
 * passes between calls through the file alone. The create or load call has to come first, since
 * the row and query helpers open the database without the create flag. Failed opens and prepares
 * are recorded as GoogleTest failures, not thrown.
 */
#include "support/opencode_store.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_home.hpp"

namespace quinvel::test {

namespace {

constexpr const char* k_project_table =
  "CREATE TABLE project (id text PRIMARY KEY, worktree text NOT NULL, vcs text, name text, "
  "icon_url text, icon_color text, time_created integer NOT NULL, time_updated integer NOT NULL, "
  "time_initialized integer, sandboxes text NOT NULL, commands text);";
// SQLite does not look for the parent table when it creates this one, so the reference to project
// causes no error when that table is left out.
constexpr const char* k_session_table =
  "CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL REFERENCES project(id) "
  "ON DELETE CASCADE, workspace_id text, parent_id text, slug text NOT NULL, directory text NOT "
  "NULL, title text NOT NULL, version text NOT NULL, share_url text, summary_additions integer, "
  "summary_deletions integer, summary_files integer, summary_diffs text, revert text, permission "
  "text, time_created integer NOT NULL, time_updated integer NOT NULL, time_compacting integer, "
  "time_archived integer);";
constexpr const char* k_message_table =
  "CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL REFERENCES session(id) ON "
  "DELETE CASCADE, time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT "
  "NULL);";
constexpr const char* k_part_table =
  "CREATE TABLE part (id text PRIMARY KEY, message_id text NOT NULL REFERENCES message(id) ON "
  "DELETE CASCADE, session_id text NOT NULL, time_created integer NOT NULL, time_updated integer "
  "NOT NULL, data text NOT NULL);";

// One connection for one helper call.
class Db {
public:
  // A failed open records a test failure but does not throw, so the caller goes on with the
  // object. SQLite normally hands back a handle even then, so the message can be read from it and
  // the destructor still has to close it.
  explicit Db(const fs::path& path, int flags = SQLITE_OPEN_READWRITE)
  {
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(m_db);
    }
  }
  ~Db() { sqlite3_close(m_db); }
  // A copy would leave two objects closing the same handle.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // sqlite3_exec runs the statements of the string in turn and stops at the first error, so a
  // whole dump can go through one call.
  void exec(const std::string& sql)
  {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      ADD_FAILURE() << "SQL failed: " << sql << ": " << (msg != nullptr ? msg : "");
    }
    // SQLite allocated the message, so it goes back through sqlite3_free, which accepts null when
    // there was no error.
    sqlite3_free(msg);
  }

  // Binds each value as text, or as an integer when it holds one.
  struct Arg {
    // At most one of the two members is set; when both are empty, run() binds NULL.
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    // The constructors are implicit so that one braced list can mix strings and integers.
    Arg(std::string_view t) : text(std::string(t)) {}
    Arg(const char* t) : text(std::string(t)) {}
    Arg(const std::string& t) : text(t) {}
    Arg(std::int64_t n) : number(n) {}
    Arg(std::optional<std::int64_t> n) : number(n) {}
  };

  // For statements that return no rows: anything but SQLITE_DONE from the single step counts as a
  // failure. Arguments fill ?1, ?2 and so on in list order.
  void run(const char* sql, std::initializer_list<Arg> args)
  {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sql << ": " << sqlite3_errmsg(m_db);
      return;
    }
    int index = 1;
    for (const Arg& a : args) {
      if (a.text) {
        // The explicit length avoids any need for a terminating zero, and SQLITE_TRANSIENT makes
        // SQLite take its own copy.
        sqlite3_bind_text(stmt, index, a.text->data(), static_cast<int>(a.text->size()),
                          SQLITE_TRANSIENT);
      } else if (a.number) {
        sqlite3_bind_int64(stmt, index, *a.number);
      } else {
        sqlite3_bind_null(stmt, index);
      }
      ++index;
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      ADD_FAILURE() << "step failed: " << sql << ": " << sqlite3_errmsg(m_db);
    }
    sqlite3_finalize(stmt);
  }

  // SQLite converts other column types on request, so an integer 1000 comes back as "1000".
  std::vector<OpenCodeRow> query(const std::string& sql)
  {
    std::vector<OpenCodeRow> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sql << ": " << sqlite3_errmsg(m_db);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      OpenCodeRow row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // sqlite3_column_text gives a null pointer for NULL, and a string cannot be built from
        // that, so the type is checked first.
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

private:
  sqlite3* m_db = nullptr;
};

// The text is written as given, without parsing, so a test can also store malformed JSON.
fs::path write_json(const fs::path& p, std::string_view json)
{
  write_text(p, json);
  return p;
}

} // namespace

fs::path opencode_dir(const fs::path& home)
{
  return home / ".local/share/opencode";
}

fs::path opencode_db(const fs::path& home)
{
  return opencode_dir(home) / "opencode.db";
}

fs::path opencode_storage(const fs::path& home)
{
  return opencode_dir(home) / "storage";
}

void create_opencode_db(const fs::path& home, OpenCodeTables tables)
{
  create_opencode_db_in(opencode_dir(home), tables);
}

void create_opencode_db_in(const fs::path& data_dir, OpenCodeTables tables)
{
  // SQLite can create the file but not its parent folders.
  fs::create_directories(data_dir);
  Db db(data_dir / "opencode.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (tables == OpenCodeTables::none) {
    // Leaves a valid database that holds none of the expected tables.
    db.exec("CREATE TABLE unrelated (x integer);");
    return;
  }
  if (tables != OpenCodeTables::without_project) {
    db.exec(k_project_table);
  }
  db.exec(k_session_table);
  db.exec(k_message_table);
  if (tables != OpenCodeTables::without_part) {
    db.exec(k_part_table);
  }
}

void load_opencode_fixture(const fs::path& home, std::string_view version)
{
  const fs::path dump = fs::path(QUINVEL_FIXTURES) / "opencode" / (std::string(version) + ".sql");
  const std::string sql = read_text(dump);
  // read_text returns an empty string for a missing file, so this also catches a version with no
  // dump. The assertion returns from this function only; the calling test goes on.
  ASSERT_FALSE(sql.empty()) << dump;
  fs::create_directories(opencode_dir(home));
  // The temporary Db closes at the end of this statement, before a test can open the file again.
  Db(opencode_db(home), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).exec(sql);
}

void opencode_exec(const fs::path& home, const std::string& sql)
{
  Db(opencode_db(home)).exec(sql);
}

std::vector<OpenCodeRow> opencode_query(const fs::path& home, const std::string& sql)
{
  return Db(opencode_db(home)).query(sql);
}

void insert_session_row(const fs::path& home, const OpenCodeSessionRow& row)
{
  // The values follow the column list, not the member order of the row struct. Columns not named
  // here, such as parent_id, stay NULL.
  Db(opencode_db(home))
    .run("INSERT INTO session (id, project_id, slug, directory, title, version, time_created, "
         "time_updated, time_archived) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
         {row.id, row.project_id, row.slug, row.directory, row.title, row.version, row.time_created,
          row.time_updated, row.time_archived});
}

void insert_message_row(const fs::path& home, std::string_view id, std::string_view session_id,
                        std::int64_t time_created, std::string_view data)
{
  // ?3 is used twice, so four arguments fill five columns: a time_created of 1000 also sets
  // time_updated to 1000.
  Db(opencode_db(home))
    .run("INSERT INTO message (id, session_id, time_created, time_updated, data) "
         "VALUES (?1, ?2, ?3, ?3, ?4)",
         {id, session_id, time_created, data});
}

void insert_part_row(const fs::path& home, std::string_view id, std::string_view message_id,
                     std::string_view session_id, std::int64_t time_created, std::string_view data)
{
  Db(opencode_db(home))
    .run("INSERT INTO part (id, message_id, session_id, time_created, time_updated, data) "
         "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
         {id, message_id, session_id, time_created, data});
}

fs::path write_storage_session(const fs::path& home, std::string_view project_id,
                               std::string_view id, std::string_view json)
{
  // Sessions are grouped by project: "proj" and "s1" give session/proj/s1.json below the storage
  // folder.
  return write_json(opencode_storage(home) / "session" / std::string(project_id) /
                      (std::string(id) + ".json"),
                    json);
}

fs::path write_storage_message(const fs::path& home, std::string_view session_id,
                               std::string_view id, std::string_view json)
{
  return write_json(opencode_storage(home) / "message" / std::string(session_id) /
                      (std::string(id) + ".json"),
                    json);
}

fs::path write_storage_part(const fs::path& home, std::string_view message_id, std::string_view id,
                            std::string_view json)
{
  // Parts are grouped by message id alone; the session does not appear in the path.
  return write_json(
    opencode_storage(home) / "part" / std::string(message_id) / (std::string(id) + ".json"), json);
}

// Directories are listed too, with a trailing "/" and empty content, so a new empty folder shows
// up in a comparison. A file a/b.txt gives the entries "a/" and "a/b.txt". A missing root gives an
// empty list.
std::vector<std::pair<std::string, std::string>> snapshot_tree(const fs::path& root)
{
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      out.emplace_back(fs::relative(it->path(), root).string(), read_text(it->path()));
    } else if (it->is_directory(ec)) {
      out.emplace_back(fs::relative(it->path(), root).string() + "/", "");
    }
  }
  // Directory iteration has no fixed order, so two snapshots can be compared only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace quinvel::test
