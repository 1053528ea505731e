#include "providers/codex/threads_db.hpp"

#include "providers/codex/store.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/sqlite.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::string_view k_upsert_sql = R"(INSERT INTO threads (
    id, rollout_path, created_at, updated_at, source, model_provider, cwd, title,
    sandbox_policy, approval_mode, tokens_used, has_user_event, archived, cli_version,
    first_user_message, memory_mode, git_branch, model, reasoning_effort, created_at_ms,
    updated_at_ms
) VALUES (
    ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
    ?20, ?21
) ON CONFLICT(id) DO UPDATE SET
    updated_at = excluded.updated_at,
    updated_at_ms = excluded.updated_at_ms)";

constexpr std::string_view k_model_key = "model ";
constexpr std::string_view k_effort_key = "model_reasoning_effort";

std::string branch_or_main(const fs::path& target_dir)
{
  std::optional<std::string> branch =
    git_output_trimmed({"-C", path_to_text(target_dir), "rev-parse", "--abbrev-ref", "HEAD"});
  return branch ? *branch : std::string("main");
}

Result<void> bind_row(SqliteStatement& st, std::string_view thread_id,
                      std::string_view rollout_path, const fs::path& home,
                      const fs::path& target_dir, std::string_view thread_name, UtcTime t)
{
  const std::int64_t seconds = unix_seconds(t);
  const std::int64_t millis = unix_millis(t);
  const std::string cli_version = codex_cli_version(home);
  const std::string model_provider = codex_config_model_provider(home);
  CodexModelSettings settings{std::string(k_codex_default_model),
                              std::string(k_codex_default_reasoning_effort)};
  if (Result<std::string> config = read_text_file(home / "config.toml")) {
    settings = codex_model_settings_from_config(*config);
  }
  const std::string branch = branch_or_main(target_dir);

  QV_TRY(st.bind_text(1, thread_id));
  QV_TRY(st.bind_text(2, rollout_path));
  QV_TRY(st.bind_int(3, seconds));
  QV_TRY(st.bind_int(4, seconds));
  QV_TRY(st.bind_text(5, "cli"));
  QV_TRY(st.bind_text(6, model_provider));
  QV_TRY(st.bind_text(7, path_to_text(target_dir)));
  QV_TRY(st.bind_text(8, thread_name));
  QV_TRY(st.bind_text(9, k_codex_sandbox_policy));
  QV_TRY(st.bind_text(10, "on-request"));
  QV_TRY(st.bind_int(11, 0));
  QV_TRY(st.bind_int(12, 0));
  QV_TRY(st.bind_int(13, 0));
  QV_TRY(st.bind_text(14, cli_version));
  QV_TRY(st.bind_text(15, thread_name));
  QV_TRY(st.bind_text(16, "enabled"));
  QV_TRY(st.bind_text(17, branch));
  QV_TRY(st.bind_text(18, settings.model));
  QV_TRY(st.bind_text(19, settings.reasoning_effort));
  QV_TRY(st.bind_int(20, millis));
  QV_TRY(st.bind_int(21, millis));
  return {};
}

} // namespace

CodexModelSettings codex_model_settings_from_config(std::string_view config_text)
{
  std::optional<std::string> model;
  std::optional<std::string> effort;
  for (std::string_view line : codex_config_lines(config_text)) {
    // Unlike the model provider, an empty value does not end the search here.
    if (!model && line.starts_with(k_model_key)) {
      std::optional<std::string> v = codex_config_line_value(line);
      if (v && !v->empty()) {
        model = std::move(v);
      }
    }
    if (!effort && line.starts_with(k_effort_key)) {
      std::optional<std::string> v = codex_config_line_value(line);
      if (v && !v->empty()) {
        effort = std::move(v);
      }
    }
  }
  return CodexModelSettings{model.value_or(std::string(k_codex_default_model)),
                            effort.value_or(std::string(k_codex_default_reasoning_effort))};
}

std::string codex_open_sqlite_context(const fs::path& db_path)
{
  return fmt::format("Failed to open Codex SQLite: {}", path_to_text(db_path));
}

Result<void> codex_register_thread(const fs::path& home, std::string_view thread_id,
                                   std::string_view rollout_path, const fs::path& target_dir,
                                   std::string_view thread_name, UtcTime written_at)
{
  const fs::path db_path = home / k_codex_db_file;
  if (!path_exists(db_path)) {
    return {};
  }
  Result<SqliteDb> db = SqliteDb::open(db_path);
  if (!db) {
    return fail(Error::with_cause_text(std::move(db).error(), codex_open_sqlite_context(db_path)));
  }
  auto insert = [&]() -> Result<void> {
    QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(*db, k_upsert_sql));
    QV_TRY(bind_row(st, thread_id, rollout_path, home, target_dir, thread_name, written_at));
    return st.run();
  };
  if (Result<void> r = insert(); !r) {
    return fail(Error::with_cause(std::move(r).error(), "Failed to insert thread into Codex SQLite"));
  }
  return {};
}

std::unordered_map<std::string, std::string> codex_thread_cwds(const fs::path& home)
{
  std::unordered_map<std::string, std::string> cwds;
  const fs::path db_path = home / k_codex_db_file;
  if (!path_exists(db_path)) {
    return cwds;
  }
  Result<SqliteDb> db = SqliteDb::open(db_path);
  if (!db) {
    return cwds;
  }
  Result<SqliteStatement> st = SqliteStatement::prepare(*db, "SELECT id, cwd FROM threads");
  if (!st) {
    return cwds;
  }
  while (true) {
    Result<bool> row = st->step();
    if (!row || !*row) {
      break;
    }
    Result<std::string> id = st->column_text(0);
    Result<std::string> cwd = st->column_text(1);
    if (id && cwd) {
      cwds.insert_or_assign(std::move(*id), std::move(*cwd));
    }
  }
  return cwds;
}

Result<void> codex_delete_thread_rows(const fs::path& home, std::string_view thread_id)
{
  const fs::path db_path = home / k_codex_db_file;
  if (!path_exists(db_path)) {
    return {};
  }
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  QV_TRY_ASSIGN(SqliteStatement st, SqliteStatement::prepare(db, "DELETE FROM threads WHERE id = ?1"));
  QV_TRY(st.bind_text(1, thread_id));
  return st.run();
}

} // namespace quinvel
