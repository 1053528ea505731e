#include "providers/claude/operations.hpp"

#include <algorithm>

#include "providers/claude/store.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_version = "2.1.116";
constexpr std::string_view k_default_model = "claude-sonnet-4-1";
constexpr std::string_view k_default_title = "Imported session";
constexpr std::string_view k_permission_mode = "bypassPermissions";
constexpr std::size_t k_short_id_chars = 20;

std::string short_random_id(std::string_view prefix)
{
  return fmt::format("{}{}", prefix, strip_dashes(new_uuid_v4()).substr(0, k_short_id_chars));
}

std::string joined_texts(const std::vector<ContentBlock>& content)
{
  std::string out;
  bool first = true;
  for (const std::string_view text : collect_text_block_texts(content)) {
    if (!first) {
      out.push_back('\n');
    }
    out.append(text);
    first = false;
  }
  return out;
}

json::Value optional_count(const std::optional<std::uint64_t>& n)
{
  return n ? json::Value(*n) : json::Value(nullptr);
}

json::Value usage_to_json(const std::optional<MessageMetadata>& metadata)
{
  json::Value usage = json::Value::object();
  if (metadata && metadata->usage) {
    usage.set("input_tokens", optional_count(metadata->usage->input_tokens));
    usage.set("output_tokens", optional_count(metadata->usage->output_tokens));
  }
  return usage;
}

json::Value text_item(std::string text)
{
  return json::Object{{"text", json::Value(std::move(text))}, {"type", "text"}};
}

json::Value assistant_content(const std::vector<ContentBlock>& blocks)
{
  json::Value items = json::Value::array();
  for (const ContentBlock& block : blocks) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      items.push_back(text_item(text->text));
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
      if (!thinking->signature) {
        // The model's API refuses a thinking item without its signature, so the
        // session could not be continued; keep the reasoning as marked text.
        items.push_back(text_item(fmt::format("[Thinking]\n{}", thinking->thinking)));
        continue;
      }
      items.push_back(json::Object{{"signature", json::Value(*thinking->signature)},
                                   {"thinking", json::Value(thinking->thinking)},
                                   {"type", "thinking"}});
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
      json::Value item = json::Object{
        {"id", json::Value(use->id)}, {"name", json::Value(use->name)}, {"type", "tool_use"}};
      if (use->input) {
        item.set("input", *use->input);
      }
      items.push_back(std::move(item));
    }
  }
  if (items.if_array()->empty()) {
    items.push_back(text_item(""));
  }
  return items;
}

bool has_tool_use(const std::vector<ContentBlock>& blocks)
{
  for (const ContentBlock& block : blocks) {
    if (std::holds_alternative<ToolUseBlock>(block)) {
      return true;
    }
  }
  return false;
}

// Each result keeps the id of the call it answers; without that pairing Claude Code
// drops both the call and the result when the session is resumed.
json::Value tool_result_item(const ToolResultBlock& result)
{
  json::Value item = json::Object{{"content", json::Value(result.content)},
                                  {"tool_use_id", json::Value(result.tool_use_id)},
                                  {"type", "tool_result"}};
  if (result.is_error) {
    item.set("is_error", *result.is_error);
  }
  return item;
}

bool has_tool_result(const std::vector<ContentBlock>& content)
{
  return std::ranges::any_of(content, [](const ContentBlock& b) {
    return std::holds_alternative<ToolResultBlock>(b);
  });
}

json::Value tool_content(const QuinvelMessage& message)
{
  json::Value items = json::Value::array();
  for (const ContentBlock& block : message.content) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      items.push_back(tool_result_item(*result));
    }
  }
  if (!items.if_array()->empty()) {
    return items;
  }
  const std::string* extra_id =
    message.metadata ? message.metadata->extra.string_at("tool_use_id") : nullptr;
  std::string tool_use_id = extra_id != nullptr ? *extra_id : short_random_id("toolu_");
  items.push_back(json::Object{{"content", json::Value(joined_texts(message.content))},
                               {"tool_use_id", json::Value(std::move(tool_use_id))},
                               {"type", "tool_result"}});
  return items;
}

// Claude Code itself writes user turns that answer tool calls and add text; such a turn
// keeps its results and texts in block order, so no call is left without its result.
// Any other turn is its text.
json::Value user_content(const std::vector<ContentBlock>& content)
{
  if (!has_tool_result(content)) {
    return json::Value(joined_texts(content));
  }
  json::Value items = json::Value::array();
  for (const ContentBlock& block : content) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      items.push_back(tool_result_item(*result));
    } else if (const auto* text = std::get_if<TextBlock>(&block)) {
      items.push_back(json::Object{{"text", json::Value(text->text)}, {"type", "text"}});
    }
  }
  return items;
}

json::Value permission_record(const std::string& session_id)
{
  return json::Object{{"permissionMode", json::Value(k_permission_mode)},
                      {"sessionId", json::Value(session_id)},
                      {"type", "permission-mode"}};
}

json::Value title_record(const std::string& session_id, std::string title)
{
  return json::Object{{"customTitle", json::Value(std::move(title))},
                      {"sessionId", json::Value(session_id)},
                      {"type", "custom-title"}};
}

Result<void> write_record(AtomicFile& out, const json::Value& record)
{
  std::string line = json::to_compact(record);
  line.push_back('\n');
  return out.write(line);
}

} // namespace

json::Value claude_message_record(const QuinvelMessage& message, const ClaudeRecordContext& ctx,
                                  const std::string& uuid,
                                  const std::optional<std::string>& parent_uuid)
{
  json::Value record = json::Object{
    {"cwd", json::Value(ctx.cwd)},
    {"entrypoint", "cli"},
    {"gitBranch", json::Value(ctx.branch)},
    {"isSidechain", false},
    {"parentUuid", parent_uuid ? json::Value(*parent_uuid) : json::Value(nullptr)},
    {"sessionId", json::Value(ctx.session_id)},
    {"timestamp", json::Value(format_rfc3339(message.timestamp, UtcSuffix::plus_zero))},
    {"userType", "external"},
    {"uuid", json::Value(uuid)},
    {"version", json::Value(k_version)},
  };
  if (message.role == Role::assistant) {
    const std::optional<std::string>& model =
      message.metadata ? message.metadata->model : std::nullopt;
    record.set("type", "assistant");
    record.set("message",
               json::Object{
                 {"content", assistant_content(message.content)},
                 {"id", json::Value(short_random_id("msg_"))},
                 {"model", json::Value(model ? *model : std::string(k_default_model))},
                 {"role", "assistant"},
                 {"stop_reason", has_tool_use(message.content) ? "tool_use" : "end_turn"},
                 {"type", "message"},
                 {"usage", usage_to_json(message.metadata)},
               });
    return record;
  }
  record.set("type", "user");
  record.set("permissionMode", json::Value(k_permission_mode));
  record.set("promptId", json::Value(new_uuid_v4()));
  json::Value content = message.role == Role::tool ? tool_content(message)
                                                   : user_content(message.content);
  record.set("message", json::Object{{"content", std::move(content)}, {"role", "user"}});
  return record;
}

Result<std::string> write_claude_session(const ProviderEnv& env, const QuinvelSession& session,
                                         const fs::path& target_dir)
{
  const std::string session_id = new_uuid_v4();
  const std::string dir_text = path_to_text(target_dir);
  const fs::path project = claude_projects_dir(env) / claude_project_folder_name(dir_text);
  const fs::path sidecar = project / session_id;
  QV_TRY(create_dirs(project));
  QV_TRY(create_dirs(sidecar));
  QV_TRY(create_dirs(sidecar / "tool-results"));
  QV_TRY(create_dirs(sidecar / "subagents"));

  // Renamed into place only when whole: a full disk or a crash leaves no torn transcript.
  QV_TRY_ASSIGN(AtomicFile out, AtomicFile::create(project / (session_id + ".jsonl")));
  QV_TRY(write_record(out, permission_record(session_id)));
  std::optional<std::string> title =
    session_title_or_first_prompt(session.session.title, session.messages);
  QV_TRY(write_record(out, title_record(session_id, title ? std::move(*title)
                                                          : std::string(k_default_title))));

  const std::optional<std::string> branch = git_current_branch(target_dir);
  const ClaudeRecordContext ctx{session_id, dir_text, branch ? *branch : std::string("main")};
  std::optional<std::string> parent;
  for (const QuinvelMessage& message : session.messages) {
    std::string uuid = new_uuid_v4();
    QV_TRY(write_record(out, claude_message_record(message, ctx, uuid, parent)));
    parent = std::move(uuid);
  }
  QV_TRY(out.commit());
  return session_id;
}

} // namespace quinvel
