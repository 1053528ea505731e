#include "providers/claude/operations.hpp"

#include "providers/claude/store.hpp"
#include "json/lines.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

struct ReadState {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> last_active_ms;
  std::optional<std::string> title;
  std::vector<QuinvelMessage> messages;
};

bool is_true(const json::Value* v) { return v != nullptr && v->if_bool() != nullptr && *v->if_bool(); }

bool type_is(const std::string* type, std::string_view expected)
{
  return type != nullptr && *type == expected;
}

std::optional<Role> record_role(const json::Value& record, const json::Value& message)
{
  const std::string* type = record.string_at("type");
  if (type_is(type, "assistant")) {
    return Role::assistant;
  }
  if (type_is(type, "user")) {
    const json::Array* items = message.find("content") ? message.find("content")->if_array()
                                                       : nullptr;
    if (items != nullptr && !items->empty() && all_tool_results(*items)) {
      return Role::tool;
    }
    return Role::user;
  }
  const std::string* role = message.string_at("role");
  if (type_is(role, "assistant")) {
    return Role::assistant;
  }
  if (type_is(role, "user")) {
    return Role::user;
  }
  return std::nullopt;
}

std::optional<std::vector<ContentBlock>> message_content(const json::Value& message)
{
  const json::Value* content = message.find("content");
  if (content == nullptr) {
    return std::nullopt;
  }
  if (const std::string* text = content->if_string()) {
    return std::vector<ContentBlock>{TextBlock{*text}};
  }
  const json::Array* items = content->if_array();
  if (items == nullptr) {
    return std::nullopt;
  }
  std::vector<ContentBlock> blocks;
  for (const json::Value& item : *items) {
    if (std::optional<ContentBlock> block = claude_block_from_json(item)) {
      blocks.push_back(std::move(*block));
    }
  }
  if (blocks.empty()) {
    return std::nullopt;
  }
  return blocks;
}

void take_record(const json::Value& record, ReadState& state)
{
  if (!state.session_id) {
    if (const std::string* id = record.string_at("sessionId")) {
      state.session_id = *id;
    }
  }
  if (!state.cwd) {
    if (const std::string* cwd = record.string_at("cwd")) {
      state.cwd = *cwd;
    }
  }
  std::optional<std::int64_t> ts;
  if (const json::Value* v = record.find("timestamp")) {
    ts = json_timestamp_to_millis(*v);
  }
  if (ts) {
    if (!state.created_ms) {
      state.created_ms = ts;
    }
    state.last_active_ms = ts;
  }
  const std::string* type = record.string_at("type");
  if (type_is(type, "custom-title")) {
    if (const std::string* title = record.string_at("customTitle")) {
      state.title = *title;
    }
  }

  const json::Value* message = record.find("message");
  if (is_true(record.find("isMeta")) || type_is(type, "permission-mode") ||
      type_is(type, "file-history-snapshot") || message == nullptr) {
    return;
  }
  const std::optional<Role> role = record_role(record, *message);
  if (!role) {
    return;
  }
  std::optional<std::vector<ContentBlock>> content = message_content(*message);
  if (!content) {
    return;
  }
  QuinvelMessage m;
  const std::string* uuid = record.string_at("uuid");
  m.id = uuid != nullptr ? *uuid : new_uuid_v4();
  m.role = *role;
  m.content = std::move(*content);
  m.timestamp = ts ? datetime_from_millis_or_now(*ts) : utc_now();
  if (const std::string* parent = record.string_at("parentUuid")) {
    m.parent_id = *parent;
  }
  state.messages.push_back(std::move(m));
}

} // namespace

std::string json_value_to_text(const json::Value& v)
{
  if (const std::string* s = v.if_string()) {
    return *s;
  }
  return json::to_compact(v);
}

bool all_tool_results(const json::Array& items)
{
  for (const json::Value& item : items) {
    if (!type_is(item.string_at("type"), "tool_result")) {
      return false;
    }
  }
  return true;
}

std::optional<ContentBlock> claude_block_from_json(const json::Value& item)
{
  const std::string* type = item.string_at("type");
  if (type == nullptr) {
    return std::nullopt;
  }
  if (*type == "text") {
    if (const std::string* text = item.string_at("text")) {
      return TextBlock{*text};
    }
  } else if (*type == "thinking") {
    if (const std::string* thinking = item.string_at("thinking")) {
      ThinkingBlock block{*thinking, std::nullopt};
      if (const std::string* signature = item.string_at("signature")) {
        block.signature = *signature;
      }
      return block;
    }
  } else if (*type == "tool_use") {
    const std::string* id = item.string_at("id");
    const std::string* name = item.string_at("name");
    if (id != nullptr && name != nullptr) {
      ToolUseBlock block{*id, *name, std::nullopt};
      if (const json::Value* input = item.find("input")) {
        block.input = *input;
      }
      return block;
    }
  } else if (*type == "tool_result") {
    if (const std::string* id = item.string_at("tool_use_id")) {
      ToolResultBlock block{*id, {}, std::nullopt};
      if (const json::Value* content = item.find("content")) {
        block.content = json_value_to_text(*content);
      }
      if (const json::Value* is_error = item.find("is_error"); is_error && is_error->if_bool()) {
        block.is_error = *is_error->if_bool();
      }
      return block;
    }
  }
  return std::nullopt;
}

Result<QuinvelSession> read_claude_session(std::string_view path_text)
{
  const std::filesystem::path path = path_from_bytes(path_text);
  Result<LineReader> reader = LineReader::open(path);
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open Claude session: {}",
                                  path_to_text(path)));
  }
  ReadState state;
  QV_TRY(json::for_each_json_line(*reader,
                                  [&](const json::Value& record) { take_record(record, state); }));

  QuinvelSession session;
  session.meta = make_read_meta("claude", state.session_id.value_or(""), utc_now());
  session.session.id = state.session_id ? *state.session_id : new_uuid_v4();
  session.session.title = state.title;
  session.session.project_dir = state.cwd;
  if (state.created_ms) {
    session.session.created_at = datetime_from_millis_or_now(*state.created_ms);
  }
  if (state.last_active_ms) {
    session.session.last_active_at = datetime_from_millis_or_now(*state.last_active_ms);
  }
  session.messages = std::move(state.messages);
  return session;
}

} // namespace quinvel
