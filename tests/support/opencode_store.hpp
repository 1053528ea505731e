#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel::test {

namespace fs = std::filesystem;

// The OpenCode data directory under a test home.
fs::path opencode_dir(const fs::path& home);
fs::path opencode_db(const fs::path& home);
fs::path opencode_storage(const fs::path& home);

// The tables OpenCode itself keeps; a test leaves some out to make statements fail.
enum class OpenCodeTables { all, without_project, without_part, none };

// Creates opencode.db with a schema close to OpenCode's own: text ids as primary keys,
// integer times, JSON in `data` text columns.
void create_opencode_db(const fs::path& home, OpenCodeTables tables = OpenCodeTables::all);
// The same in a data directory of its own (XDG_DATA_HOME/opencode).
void create_opencode_db_in(const fs::path& data_dir, OpenCodeTables tables = OpenCodeTables::all);

// A database made from a store OpenCode itself wrote (tests/fixtures/opencode/VERSION.sql,
// "1.3.2" or "1.19.5").
void load_opencode_fixture(const fs::path& home, std::string_view version);

// Runs SQL on the database; a failure fails the current test.
void opencode_exec(const fs::path& home, const std::string& sql);

// Every row of a query, each column as text (NULL as nullopt).
using OpenCodeRow = std::vector<std::optional<std::string>>;
std::vector<OpenCodeRow> opencode_query(const fs::path& home, const std::string& sql);

struct OpenCodeSessionRow {
  std::string id;
  std::string project_id = "proj";
  std::string directory = "/work/demo";
  std::string title = "A session";
  std::int64_t time_created = 1000;
  std::int64_t time_updated = 2000;
  std::optional<std::int64_t> time_archived = std::nullopt;
  std::string slug = "calm-river";
  std::string version = "1.3.17";
};

void insert_session_row(const fs::path& home, const OpenCodeSessionRow& row);
void insert_message_row(const fs::path& home, std::string_view id, std::string_view session_id,
                        std::int64_t time_created, std::string_view data);
void insert_part_row(const fs::path& home, std::string_view id, std::string_view message_id,
                     std::string_view session_id, std::int64_t time_created, std::string_view data);

// Storage files, folders created as needed.
fs::path write_storage_session(const fs::path& home, std::string_view project_id,
                               std::string_view id, std::string_view json);
fs::path write_storage_message(const fs::path& home, std::string_view session_id,
                               std::string_view id, std::string_view json);
fs::path write_storage_part(const fs::path& home, std::string_view message_id, std::string_view id,
                            std::string_view json);

// Every regular file below `root` with its bytes, sorted by path, for before/after checks.
std::vector<std::pair<std::string, std::string>> snapshot_tree(const fs::path& root);

} // namespace quinvel::test
