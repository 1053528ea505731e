#include "providers/codex/turns.hpp"

#include <fmt/format.h>

#include "model/provider.hpp"
#include "json/writer.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

// Fixed by the tool's own rollouts; they do not depend on the messages.
constexpr std::string_view k_turn_timezone = "Asia/Shanghai";
constexpr int k_turn_duration_ms = 1000;

std::string join(const std::vector<std::string_view>& parts, std::string_view separator)
{
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

std::string joined_text(const QuinvelMessage& m)
{
  return join(collect_text_block_texts(m.content), "");
}

json::Value input_text_item(std::string text)
{
  json::Value item = json::Value::object();
  item.set("text", std::move(text));
  item.set("type", "input_text");
  return item;
}

json::Value empty_array() { return json::Value::array(); }

} // namespace

std::vector<CodexTurn> codex_group_turns(const std::vector<QuinvelMessage>& messages)
{
  std::vector<CodexTurn> turns;
  for (const QuinvelMessage& m : messages) {
    if (m.role == Role::system) {
      continue;
    }
    if (m.role == Role::user || turns.empty()) {
      turns.emplace_back();
    }
    turns.back().messages.push_back(&m);
  }
  return turns;
}

std::string codex_time_text(UtcTime t) { return format_rfc3339(t, UtcSuffix::plus_zero); }

json::Value codex_record(std::string_view type, UtcTime t, json::Value payload)
{
  json::Value record = json::Value::object();
  record.set("payload", std::move(payload));
  record.set("timestamp", codex_time_text(t));
  record.set("type", type);
  return record;
}

Result<void> codex_write_record(AtomicFile& out, const json::Value& record)
{
  std::string line = json::to_compact(record);
  line += '\n';
  return out.write(line);
}

std::vector<std::string_view>
collect_text_and_tool_result_texts(const std::vector<ContentBlock>& content)
{
  std::vector<std::string_view> out;
  for (const ContentBlock& b : content) {
    if (const auto* t = std::get_if<TextBlock>(&b)) {
      out.push_back(t->text);
    } else if (const auto* r = std::get_if<ToolResultBlock>(&b)) {
      out.push_back(r->content);
    }
  }
  return out;
}

std::optional<json::Value> codex_content_item_from_block(const ContentBlock& block)
{
  std::string text;
  if (const auto* t = std::get_if<TextBlock>(&block)) {
    text = t->text;
  } else if (const auto* th = std::get_if<ThinkingBlock>(&block)) {
    text = fmt::format("[Thinking]\n{}", th->thinking);
  } else if (const auto* u = std::get_if<ToolUseBlock>(&block)) {
    const std::string input = u->input ? json::to_compact(*u->input) : std::string();
    text = fmt::format("[Tool Use: {} (id={})]\nInput: {}", u->name, u->id, input);
  } else {
    return std::nullopt;
  }
  json::Value item = json::Value::object();
  item.set("text", std::move(text));
  item.set("type", "output_text");
  return item;
}

std::optional<json::Value> codex_message_to_response_item(const QuinvelMessage& message)
{
  json::Value content = json::Value::array();
  std::string_view role;
  switch (message.role) {
  case Role::system:
    return std::nullopt;
  case Role::user:
  case Role::developer:
    role = role_name(message.role);
    content.push_back(input_text_item(join(collect_text_block_texts(message.content), "\n")));
    break;
  case Role::tool:
    role = "user";
    content.push_back(input_text_item(fmt::format(
      "[Tool Result]\n{}", join(collect_text_and_tool_result_texts(message.content), "\n"))));
    break;
  case Role::assistant:
    role = "assistant";
    for (const ContentBlock& b : message.content) {
      if (std::optional<json::Value> item = codex_content_item_from_block(b)) {
        content.push_back(std::move(*item));
      }
    }
    if (content.if_array()->empty()) {
      return std::nullopt;
    }
    break;
  }
  json::Value payload = json::Value::object();
  payload.set("content", std::move(content));
  if (message.role == Role::assistant) {
    payload.set("phase", "final_answer");
  }
  payload.set("role", role);
  payload.set("type", "message");
  return payload;
}

std::vector<json::Value> codex_turn_records(const CodexTurn& turn, std::string_view turn_id,
                                            std::string_view cwd)
{
  std::vector<json::Value> records;
  if (turn.messages.empty()) {
    return records;
  }
  const QuinvelMessage& first = *turn.messages.front();
  const QuinvelMessage& last = *turn.messages.back();
  const QuinvelMessage* last_assistant = nullptr;
  for (const QuinvelMessage* m : turn.messages) {
    if (m->role == Role::assistant) {
      last_assistant = m;
    }
  }

  json::Value started = json::Value::object();
  started.set("collaboration_mode_kind", "default");
  started.set("started_at", unix_seconds(first.timestamp));
  started.set("turn_id", turn_id);
  started.set("type", "task_started");
  records.push_back(codex_record("event_msg", first.timestamp, std::move(started)));

  json::Value context = json::Value::object();
  context.set("current_date", format_utc(first.timestamp, "%Y-%m-%d"));
  context.set("cwd", cwd);
  context.set("timezone", k_turn_timezone);
  context.set("turn_id", turn_id);
  records.push_back(codex_record("turn_context", first.timestamp, std::move(context)));

  for (const QuinvelMessage* m : turn.messages) {
    std::optional<json::Value> item = codex_message_to_response_item(*m);
    if (!item) {
      continue;
    }
    if (m == last_assistant) {
      json::Value agent = json::Value::object();
      agent.set("memory_citation", nullptr);
      agent.set("message", joined_text(*m));
      agent.set("phase", "final_answer");
      agent.set("type", "agent_message");
      records.push_back(codex_record("event_msg", m->timestamp, std::move(agent)));
    }
    records.push_back(codex_record("response_item", m->timestamp, std::move(*item)));
    if (m->role == Role::user) {
      json::Value user = json::Value::object();
      user.set("images", empty_array());
      user.set("local_images", empty_array());
      user.set("message", joined_text(*m));
      user.set("text_elements", empty_array());
      user.set("type", "user_message");
      records.push_back(codex_record("event_msg", m->timestamp, std::move(user)));
    }
  }

  json::Value complete = json::Value::object();
  complete.set("completed_at", unix_seconds(last.timestamp));
  complete.set("duration_ms", k_turn_duration_ms);
  complete.set("last_agent_message", last_assistant ? joined_text(*last_assistant) : std::string());
  complete.set("turn_id", turn_id);
  complete.set("type", "task_complete");
  records.push_back(codex_record("event_msg", last.timestamp, std::move(complete)));
  return records;
}

Result<void> codex_write_turn(AtomicFile& out, const CodexTurn& turn, std::string_view cwd)
{
  const std::string turn_id = new_uuid_v4();
  for (const json::Value& record : codex_turn_records(turn, turn_id, cwd)) {
    QV_TRY(codex_write_record(out, record));
  }
  return {};
}

} // namespace quinvel
