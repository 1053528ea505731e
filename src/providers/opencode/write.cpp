#include "providers/opencode/store.hpp"

#include <ostream>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/sqlite.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::string_view k_project_by_worktree_sql =
  "SELECT id FROM project WHERE worktree = ?1 LIMIT 1";
constexpr std::string_view k_project_by_id_sql = "SELECT id FROM project WHERE id = ?1 LIMIT 1";
// OpenCode reads `vcs` as "git" or nothing and `sandboxes` as a JSON array.
constexpr std::string_view k_insert_project_sql =
  "INSERT INTO project (id, worktree, vcs, name, time_created, time_updated, sandboxes) "
  "VALUES (?1, ?2, NULL, NULL, ?3, ?4, ?5)";
constexpr std::string_view k_insert_session_sql =
  "INSERT INTO session (id, project_id, slug, directory, title, version, time_created, "
  "time_updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view k_insert_message_sql =
  "INSERT INTO message (id, session_id, time_created, time_updated, data) "
  "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view k_insert_part_sql =
  "INSERT INTO part (id, message_id, session_id, time_created, time_updated, data) "
  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Runs one statement with every value bound as text.
Result<void> run_text(SqliteDb& db, std::string_view sql,
                      std::initializer_list<std::string_view> args)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, sql));
  int index = 1;
  for (std::string_view arg : args) {
    QV_TRY(stmt.bind_text(index++, arg));
  }
  return stmt.run();
}

// Column 0 of the first row as text; nothing when the query cannot give one.
std::optional<std::string> query_first_text(SqliteDb& db, std::string_view sql,
                                            std::string_view arg)
{
  auto stmt = SqliteStatement::prepare(db, sql);
  if (!stmt || !stmt->bind_text(1, arg)) {
    return std::nullopt;
  }
  auto row = stmt->step();
  if (!row || !*row) {
    return std::nullopt;
  }
  auto text = stmt->column_text(0);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

std::string millis_text(std::int64_t ms)
{
  return fmt::format("{}", ms);
}

json::Value time_span(std::int64_t ms)
{
  json::Value t = json::Value::object();
  t.set("start", ms);
  t.set("end", ms);
  return t;
}

Result<void> insert_all_rows(const std::filesystem::path& db_path, const OpenCodeWritePlan& plan)
{
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  QV_TRY_ASSIGN(SqliteTransaction tx, SqliteTransaction::begin(db));
  const std::string now = millis_text(plan.now_ms);
  QV_TRY(run_text(db, k_insert_session_sql,
                  {plan.session_id, plan.project_id, plan.slug, plan.directory, plan.title,
                   k_opencode_version, now, now}));
  for (const OpenCodeMessageOut& m : plan.messages) {
    const std::string time = millis_text(m.time_ms);
    QV_TRY(run_text(
      db, k_insert_message_sql,
      {m.id, plan.session_id, time, time, opencode_data_text(m.object, {"id", "sessionID"})}));
  }
  for (const OpenCodePartOut& p : plan.parts) {
    const std::string time = millis_text(p.time_ms);
    QV_TRY(run_text(db, k_insert_part_sql,
                    {p.id, p.message_id, plan.session_id, time, time,
                     opencode_data_text(p.object, {"id", "messageID", "sessionID"})}));
  }
  return tx.commit();
}

Result<void> write_object(const std::filesystem::path& dir, std::string_view id,
                          const json::Value& object)
{
  QV_TRY(create_dirs(dir));
  return replace_file_atomically(dir / fmt::format("{}.json", id), opencode_storage_text(object));
}

} // namespace

Result<std::string> opencode_find_or_create_project(const std::filesystem::path& data_dir,
                                                    std::string_view directory)
{
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (!path_exists(db_path)) {
    return std::string(k_opencode_global_project);
  }
  QV_TRY_ASSIGN(SqliteDb db, SqliteDb::open(db_path));
  if (auto found = query_first_text(db, k_project_by_worktree_sql, directory)) {
    if (!is_plain_component(*found)) {
      return fail("OpenCode project id is not a plain folder name: {}", *found);
    }
    return std::move(*found);
  }
  if (!query_first_text(db, k_project_by_id_sql, k_opencode_global_project)) {
    const std::string created = millis_text(unix_millis(utc_now()));
    QV_TRY(
      run_text(db, k_insert_project_sql, {k_opencode_global_project, "/", created, created, "[]"}));
  }
  return std::string(k_opencode_global_project);
}

json::Value opencode_block_to_part(const ContentBlock& block, std::int64_t part_time_ms)
{
  json::Value part = json::Value::object();
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    part.set("type", "text");
    part.set("text", text->text);
  } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
    part.set("type", "reasoning");
    part.set("text", thinking->thinking);
    part.set("time", time_span(part_time_ms));
  } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
    part.set("type", "text");
    part.set("text", fmt::format("[Tool Use: {} (id={})]\nInput: {}", use->name, use->id,
                                 use->input ? json::to_compact(*use->input) : std::string()));
  } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
    const bool is_error = result->is_error.value_or(false);
    json::Value state = json::Value::object();
    state.set("status", is_error ? "error" : "completed");
    state.set("input", json::Value::object());
    state.set("output", result->content);
    state.set("title", "Tool result");
    state.set("metadata", json::Value::object());
    state.set("time", time_span(part_time_ms));
    if (is_error) {
      state.set("error", result->content);
    }
    part.set("type", "tool");
    part.set("callID", result->tool_use_id);
    part.set("tool", "unknown");
    part.set("state", std::move(state));
  } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
    part.set("type", "file");
    part.set("mime", image->mime_type);
    part.set("filename", "image.png");
    part.set("url", fmt::format("data:{};base64,{}", image->mime_type, image->data));
  } else if (const auto* file = std::get_if<FileBlock>(&block)) {
    part.set("type", "file");
    part.set("mime", "text/plain");
    part.set("filename", file->path);
    part.set("url", file->content.value_or(std::string()));
  }
  return part;
}

OpenCodeMessageOut opencode_message_to_json(const QuinvelMessage& message,
                                            const OpenCodeWritePlan& plan, OpenCodeIdSequence& ids,
                                            OpenCodeMessageChain& chain)
{
  OpenCodeMessageOut out;
  out.id = ids.next("msg");
  out.time_ms = unix_millis(message.timestamp);

  const std::optional<MessageMetadata>& meta = message.metadata;
  const std::optional<std::string> model = meta ? meta->model : std::nullopt;
  const std::optional<std::string> provider =
    meta && meta->source ? std::optional<std::string>(meta->source->provider) : std::nullopt;
  const std::string model_id = model.value_or("unknown");
  const std::string provider_id = provider.value_or("opencode");

  json::Value& m = out.object;
  m.set("id", out.id);
  m.set("sessionID", plan.session_id);
  m["time"].set("created", out.time_ms);
  m.set("agent", "build");
  if (message.role == Role::assistant) {
    m.set("role", "assistant");
    // OpenCode's interface reads these of every assistant message.
    m.set("mode", "build");
    m["path"].set("cwd", plan.directory);
    m["path"].set("root", plan.directory);
    m.set("cost", 0);
    json::Value& tokens = m["tokens"];
    for (std::string_view key : {"input", "output", "reasoning"}) {
      tokens.set(key, 0);
    }
    tokens["cache"].set("read", 0);
    tokens["cache"].set("write", 0);
    m["time"].set("completed", out.time_ms);
    m.set("modelID", model_id);
    m.set("providerID", provider_id);
    m.set("parentID", chain.anchor.value_or(chain.previous.value_or(out.id)));
  } else {
    m.set("role", "user");
    m["model"].set("modelID", model_id);
    m["model"].set("providerID", provider_id);
    if (message.role == Role::tool && chain.anchor) {
      m.set("parentID", *chain.anchor);
    }
    if (model) {
      m.set("modelID", *model);
    }
    if (provider) {
      m.set("providerID", *provider);
    }
  }

  if (message.role == Role::user || message.role == Role::system ||
      message.role == Role::developer) {
    chain.anchor = out.id;
  }
  chain.previous = out.id;
  return out;
}

bool opencode_insert_rows(const ProviderEnv& env, const std::filesystem::path& data_dir,
                          const OpenCodeWritePlan& plan)
{
  const std::filesystem::path db_path = opencode_db_path(data_dir);
  if (!path_exists(db_path)) {
    return true;
  }
  auto inserted = insert_all_rows(db_path, plan);
  if (inserted) {
    return true;
  }
  if (env.err != nullptr) {
    *env.err << fmt::format(
      "Warning: failed to write to OpenCode DB: {}. Falling back to filesystem only.\n",
      inserted.error().message());
  }
  return false;
}

Result<void> opencode_write_storage_files(const std::filesystem::path& data_dir,
                                          const OpenCodeWritePlan& plan)
{
  // The project id names a folder; it may come from the database.
  if (!is_plain_component(plan.project_id)) {
    return fail("OpenCode project id is not a plain folder name: {}", plan.project_id);
  }
  const std::filesystem::path storage = opencode_storage_dir(data_dir);
  QV_TRY(write_object(storage / "session" / plan.project_id, plan.session_id, plan.session));
  const std::filesystem::path message_dir = storage / "message" / plan.session_id;
  for (const OpenCodeMessageOut& m : plan.messages) {
    QV_TRY(write_object(message_dir, m.id, m.object));
  }
  for (const OpenCodePartOut& p : plan.parts) {
    QV_TRY(write_object(storage / "part" / p.message_id, p.id, p.object));
  }
  return {};
}

Result<std::string> opencode_write_session(const ProviderEnv& env, const QuinvelSession& session,
                                           const std::filesystem::path& target_dir)
{
  const std::filesystem::path data_dir = opencode_data_dir(env);
  OpenCodeWritePlan plan;
  plan.now_ms = unix_millis(utc_now());
  plan.session_id = opencode_new_id("ses");
  plan.directory = path_to_text(target_dir);
  QV_TRY_ASSIGN(plan.project_id, opencode_find_or_create_project(data_dir, plan.directory));
  plan.slug = opencode_new_slug();
  plan.title = session.session.title.value_or("Imported session");

  json::Value& s = plan.session;
  s.set("id", plan.session_id);
  s.set("slug", plan.slug);
  s.set("version", k_opencode_version);
  s.set("projectID", plan.project_id);
  s.set("directory", plan.directory);
  s.set("title", plan.title);
  s["time"].set("created", plan.now_ms);
  s["time"].set("updated", plan.now_ms);

  OpenCodeIdSequence ids(plan.now_ms);
  OpenCodeMessageChain chain;
  for (const QuinvelMessage& message : session.messages) {
    OpenCodeMessageOut out = opencode_message_to_json(message, plan, ids, chain);
    const std::int64_t part_time = out.time_ms + 1;
    for (const ContentBlock& block : message.content) {
      OpenCodePartOut part{.id = ids.next("prt"),
                           .message_id = out.id,
                           .object = opencode_block_to_part(block, part_time),
                           .time_ms = part_time};
      part.object.set("id", part.id);
      part.object.set("sessionID", plan.session_id);
      part.object.set("messageID", out.id);
      plan.parts.push_back(std::move(part));
    }
    plan.messages.push_back(std::move(out));
  }

  opencode_insert_rows(env, data_dir, plan);
  QV_TRY(opencode_write_storage_files(data_dir, plan));
  return plan.session_id;
}

} // namespace quinvel
