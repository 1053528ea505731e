#include "providers/claude/operations.hpp"

#include <algorithm>
#include <map>

#include "providers/claude/store.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_version = "2.1.116";
// Claude Code's own mark for a message no Claude model wrote: both versions resume it
// without trying to restore a model, and keep the signed thinking beside it.
constexpr std::string_view k_foreign_model = "<synthetic>";
constexpr std::string_view k_default_title = "Imported session";
// The mode Claude Code starts in: a resumed session asks before it runs a tool.
constexpr std::string_view k_permission_mode = "default";
// What Claude Code records as the branch of a folder outside any repository.
constexpr std::string_view k_no_branch = "HEAD";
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

// A Claude model id as it stands; anything else would make Claude Code try to restore a
// model it does not know on every resume, and drop the signed thinking.
std::string claude_model(const std::optional<MessageMetadata>& metadata)
{
  const std::optional<std::string>& model = metadata ? metadata->model : std::nullopt;
  if (model && (model->starts_with("claude-") || *model == k_foreign_model)) {
    return *model;
  }
  return std::string(k_foreign_model);
}

json::Value text_item(std::string text)
{
  return json::Object{{"text", json::Value(std::move(text))}, {"type", "text"}};
}

json::Value image_item(const ImageBlock& image)
{
  return json::Object{{"source", json::Object{{"data", json::Value(image.data)},
                                              {"media_type", json::Value(image.mime_type)},
                                              {"type", "base64"}}},
                      {"type", "image"}};
}

// The item of one block of a reply; none for a block a reply cannot hold.
std::optional<json::Value> assistant_item(const ContentBlock& block)
{
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    return text_item(text->text);
  }
  if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
    if (!thinking->signature) {
      // The model's API refuses a thinking item without its signature, so the
      // session could not be continued; keep the reasoning as marked text.
      return text_item(fmt::format("[Thinking]\n{}", thinking->thinking));
    }
    return json::Object{{"signature", json::Value(*thinking->signature)},
                        {"thinking", json::Value(thinking->thinking)},
                        {"type", "thinking"}};
  }
  if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
    json::Value item = json::Object{
      {"id", json::Value(use->id)}, {"name", json::Value(use->name)}, {"type", "tool_use"}};
    if (use->input) {
      item.set("input", *use->input);
    }
    return item;
  }
  return std::nullopt;
}

// One tool result with the images it returned: a plain string without images, else the
// text and image items Claude Code itself writes.
struct ResultGroup {
  ToolResultBlock result;
  std::vector<const ImageBlock*> images;
};

json::Value tool_result_item(const ResultGroup& group)
{
  json::Value content(group.result.content);
  if (!group.images.empty()) {
    content = json::Value::array();
    if (!group.result.content.empty()) {
      content.push_back(text_item(group.result.content));
    }
    for (const ImageBlock* image : group.images) {
      content.push_back(image_item(*image));
    }
  }
  json::Value item = json::Object{{"content", std::move(content)},
                                  {"tool_use_id", json::Value(group.result.tool_use_id)},
                                  {"type", "tool_result"}};
  if (group.result.is_error) {
    item.set("is_error", *group.result.is_error);
  }
  return item;
}

// What Claude Code shows under a call on the resumed screen: a command's output form,
// or its error text.
json::Value tool_use_result(const ResultGroup& group)
{
  if (group.result.is_error.value_or(false)) {
    return json::Value(fmt::format("Error: {}", group.result.content));
  }
  return json::Object{{"interrupted", false},
                      {"isImage", !group.images.empty()},
                      {"noOutputExpected", false},
                      {"stderr", ""},
                      {"stdout", json::Value(group.result.content)}};
}

// The results of a tool message, each with the images after it; images before the first
// result go with that one. A message without results is one result of its texts, for
// the call its metadata names.
std::vector<ResultGroup> result_groups(const QuinvelMessage& message)
{
  std::vector<ResultGroup> groups;
  std::vector<const ImageBlock*> leading;
  for (const ContentBlock& block : message.content) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      groups.push_back(ResultGroup{*result, {}});
      if (groups.size() == 1) {
        groups.back().images = std::move(leading);
      }
    } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
      (groups.empty() ? leading : groups.back().images).push_back(image);
    }
  }
  if (groups.empty()) {
    const std::string* extra_id =
      message.metadata ? message.metadata->extra.string_at("tool_use_id") : nullptr;
    groups.push_back(ResultGroup{
      ToolResultBlock{extra_id != nullptr ? *extra_id : short_random_id("toolu_"),
                      joined_texts(message.content), std::nullopt},
      std::move(leading)});
  }
  return groups;
}

// A prompt is its text; one that also answers calls (as Claude Code writes a result
// with a remark) or holds images keeps its blocks in order as items, an image after a
// result inside that result.
json::Value user_content(const std::vector<ContentBlock>& content)
{
  const bool plain = std::ranges::none_of(content, [](const ContentBlock& b) {
    return std::holds_alternative<ToolResultBlock>(b) || std::holds_alternative<ImageBlock>(b);
  });
  if (plain) {
    return json::Value(joined_texts(content));
  }
  json::Value items = json::Value::array();
  std::optional<ResultGroup> open;
  const auto close = [&] {
    if (open) {
      items.push_back(tool_result_item(*open));
      open.reset();
    }
  };
  for (const ContentBlock& block : content) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      close();
      open = ResultGroup{*result, {}};
    } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
      if (open) {
        open->images.push_back(image);
      } else {
        items.push_back(image_item(*image));
      }
    } else if (const auto* text = std::get_if<TextBlock>(&block)) {
      close();
      items.push_back(text_item(text->text));
    }
  }
  close();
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

// What every message record of one written transcript shares.
struct ClaudeRecordContext {
  std::string session_id;
  std::string cwd;
  std::string branch;
};

// Writes message records one after another, each naming the one before it.
class RecordChain {
public:
  RecordChain(AtomicFile& out, ClaudeRecordContext ctx) : m_out(out), m_ctx(std::move(ctx)) {}

  Result<void> write_message(const QuinvelMessage& message)
  {
    switch (message.role) {
    case Role::assistant:
      return write_reply(message);
    case Role::tool:
      return write_results(message);
    case Role::user:
      return write_user(message, user_content(message.content), {});
    case Role::system:
    case Role::developer:
      // Claude Code has no place for instructions; as a prompt they would be the first
      // thing both the user and the model see.
      return {};
    }
    return {};
  }

private:
  json::Value base(const QuinvelMessage& message, const std::string& uuid) const
  {
    return json::Object{
      {"cwd", json::Value(m_ctx.cwd)},
      {"entrypoint", "cli"},
      {"gitBranch", json::Value(m_ctx.branch)},
      {"isSidechain", false},
      {"parentUuid", m_parent ? json::Value(*m_parent) : json::Value(nullptr)},
      {"sessionId", json::Value(m_ctx.session_id)},
      {"timestamp", json::Value(format_rfc3339(message.timestamp, UtcSuffix::plus_zero))},
      {"userType", "external"},
      {"uuid", json::Value(uuid)},
      {"version", json::Value(k_version)},
    };
  }

  Result<void> append(json::Value record, std::string uuid)
  {
    QV_TRY(write_record(m_out, record));
    m_parent = std::move(uuid);
    return {};
  }

  // One record per block, all with the reply's message id and request id, as Claude
  // Code writes a reply and joins it again on resume.
  Result<void> write_reply(const QuinvelMessage& message)
  {
    std::vector<json::Value> items;
    std::vector<std::optional<std::string>> call_ids;
    for (const ContentBlock& block : message.content) {
      if (std::optional<json::Value> item = assistant_item(block)) {
        items.push_back(std::move(*item));
        const auto* use = std::get_if<ToolUseBlock>(&block);
        call_ids.push_back(use != nullptr ? std::optional<std::string>(use->id) : std::nullopt);
      }
    }
    if (items.empty()) {
      items.push_back(text_item(""));
      call_ids.emplace_back();
    }
    const bool calls = std::ranges::any_of(call_ids, [](const auto& id) { return id.has_value(); });
    const std::string message_id = short_random_id("msg_");
    const std::string request_id = short_random_id("req_");
    m_call_records.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string uuid = new_uuid_v4();
      json::Value record = base(message, uuid);
      record.set("type", "assistant");
      record.set("requestId", json::Value(request_id));
      record.set("message", json::Object{
                              {"content", json::Array{std::move(items[i])}},
                              {"id", json::Value(message_id)},
                              {"model", json::Value(claude_model(message.metadata))},
                              {"role", "assistant"},
                              {"stop_reason", calls ? "tool_use" : "end_turn"},
                              {"type", "message"},
                              {"usage", usage_to_json(message.metadata)},
                            });
      if (call_ids[i]) {
        m_call_records[*call_ids[i]] = uuid;
      }
      QV_TRY(append(std::move(record), std::move(uuid)));
    }
    return {};
  }

  // Each result in a record of its own, after the calls in the order written, with the
  // output Claude Code shows under its call.
  Result<void> write_results(const QuinvelMessage& message)
  {
    for (const ResultGroup& group : result_groups(message)) {
      json::Value extra = json::Object{{"toolUseResult", tool_use_result(group)}};
      if (const auto call = m_call_records.find(group.result.tool_use_id); call != m_call_records.end()) {
        extra.set("sourceToolAssistantUUID", json::Value(call->second));
      }
      QV_TRY(write_user(message, json::Array{tool_result_item(group)}, std::move(extra)));
    }
    return {};
  }

  Result<void> write_user(const QuinvelMessage& message, json::Value content, json::Value extra)
  {
    std::string uuid = new_uuid_v4();
    json::Value record = base(message, uuid);
    record.set("type", "user");
    record.set("permissionMode", json::Value(k_permission_mode));
    record.set("promptId", json::Value(new_uuid_v4()));
    record.set("message", json::Object{{"content", std::move(content)}, {"role", "user"}});
    if (const json::Object* members = extra.if_object()) {
      for (const auto& [key, value] : *members) {
        record.set(key, value);
      }
    }
    return append(std::move(record), std::move(uuid));
  }

  AtomicFile& m_out;
  ClaudeRecordContext m_ctx;
  std::optional<std::string> m_parent;
  // The record of each call of the last reply, which its result names.
  std::map<std::string, std::string, std::less<>> m_call_records;
};

} // namespace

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
  RecordChain chain(out, ClaudeRecordContext{session_id, dir_text,
                                             branch ? *branch : std::string(k_no_branch)});
  for (const QuinvelMessage& message : session.messages) {
    QV_TRY(chain.write_message(message));
  }
  QV_TRY(out.commit());
  return session_id;
}

} // namespace quinvel
