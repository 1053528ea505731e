/*
 * Turns a session's messages into the JSON lines of a Codex rollout. codex_group_turns splits the
 * list at user prompts; codex_write_turn then gives each turn a fresh id, has codex_turn_records
 * build its records and writes them one per line. A turn's records open with a start event and a
 * context, go on with the messages and close with a completion event. Turns hold pointers into the
 * caller's message vector, so that vector must outlive them and must not be changed meanwhile.
 */
#include "providers/codex/turns.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "providers/codex/threads_db.hpp"
#include "model/provider.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

// Fixed by the tool's own rollouts; they do not depend on the messages.
constexpr std::string_view k_turn_timezone = "Asia/Shanghai";
constexpr int k_turn_duration_ms = 1000;
constexpr std::string_view k_reasoning_summary = "auto";

// Separators go between parts, not after the last, and an empty part still gets its own: "a", ""
// and "b" joined by "\n" give "a\n\nb".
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

// Text pieces run together with nothing between them: "ab" and "cd" give "abcd" here, but "ab\ncd"
// in prompt_text. The event messages use this form.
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

bool is_tool_block(const ContentBlock& b)
{
  return std::holds_alternative<ToolUseBlock>(b) || std::holds_alternative<ToolResultBlock>(b);
}

// A user message with tool calls or results and no text of its own answers a call; it
// is no prompt.
bool is_tool_only(const QuinvelMessage& m)
{
  // A block of the tool kind is required as well, so a user message with no blocks, or with only
  // an image, is not tool-only and opens a turn. An empty Text block counts as text.
  return std::ranges::none_of(m.content, [](const ContentBlock& b) { return std::holds_alternative<TextBlock>(b); }) &&
         std::ranges::any_of(m.content, is_tool_block);
}

// Used both to split the turns and to choose which messages get a user_message event, so the two
// agree on what a prompt is.
bool opens_turn(const QuinvelMessage& m) { return m.role == Role::user && !is_tool_only(m); }

// The texts of a prompt-like message (user, developer): its Text blocks with its tool
// calls and results in their text forms, in block order.
std::string prompt_text(const QuinvelMessage& m)
{
  std::vector<std::string> owned;
  std::vector<std::string_view> parts;
  // `parts` keeps views into the strings in `owned`. Growing the vector would move those strings
  // and leave the views dangling; each block adds at most one string, so this capacity is enough.
  owned.reserve(m.content.size());
  for (const ContentBlock& b : m.content) {
    if (const auto* t = std::get_if<TextBlock>(&b)) {
      parts.push_back(t->text);
    } else if (const auto* u = std::get_if<ToolUseBlock>(&b)) {
      parts.push_back(owned.emplace_back(codex_tool_use_text(*u)));
    } else if (const auto* r = std::get_if<ToolResultBlock>(&b)) {
      parts.push_back(owned.emplace_back(codex_tool_result_text(*r)));
    }
  }
  return join(parts, "\n");
}

// A tool message: one "[Tool Result]" heading over its texts and results, marked as an
// error when any of its calls failed.
std::string tool_message_text(const QuinvelMessage& m)
{
  std::vector<std::string> owned;
  std::vector<std::string_view> parts;
  // Reserved for the same reason as in prompt_text. Only tool calls need a built string here;
  // texts and results are viewed directly in the message.
  owned.reserve(m.content.size());
  bool failed = false;
  for (const ContentBlock& b : m.content) {
    if (const auto* t = std::get_if<TextBlock>(&b)) {
      parts.push_back(t->text);
    } else if (const auto* r = std::get_if<ToolResultBlock>(&b)) {
      parts.push_back(r->content);
      // An unset error flag counts as success. One failure marks the whole message: results "a"
      // and "b", of which only "b" failed, give "[Tool Result (error)]\na\nb".
      failed = failed || r->is_error.value_or(false);
    } else if (const auto* u = std::get_if<ToolUseBlock>(&b)) {
      parts.push_back(owned.emplace_back(codex_tool_use_text(*u)));
    }
  }
  return fmt::format("{}\n{}", failed ? "[Tool Result (error)]" : "[Tool Result]", join(parts, "\n"));
}

// The sandbox the rows say, in the permission form both Codex versions read: the
// workspace and the temporary folders writable, the rest read-only, no network.
json::Value permission_profile()
{
  json::Array entries;
  // Spelling out std::pair in the first entry fixes the element type, which lets the others be
  // bare braces.
  for (const auto& [kind, access] : {std::pair{"root", "read"}, {"current_working_directory", "write"},
                                     {"slash_tmp", "write"}, {"tmpdir", "write"}}) {
    json::Value entry = json::Value::object();
    entry["path"].set("type", "special");
    entry["path"]["value"].set("kind", kind);
    entry.set("access", access);
    entries.push_back(std::move(entry));
  }
  json::Value profile = json::Value::object();
  profile["file_system"].set("entries", std::move(entries));
  profile["network"].set("enabled", false);
  return profile;
}

json::Value turn_context(const QuinvelMessage& first, std::string_view turn_id,
                         const CodexTurnSettings& settings)
{
  json::Value context = json::Value::object();
  // Both versions refuse a turn context without these.
  context.set("approval_policy", k_codex_approval_mode);
  context.set("current_date", format_utc(first.timestamp, "%Y-%m-%d"));
  context.set("cwd", settings.cwd);
  // An empty string when no model was chosen; the key is written all the same.
  context.set("model", settings.model);
  context.set("permission_profile", permission_profile());
  // Parsed so that it nests as an object and not as a quoted string. The result is dereferenced
  // unchecked, so any edit to the constant must leave it valid JSON.
  context.set("sandbox_policy", *json::parse(k_codex_sandbox_policy));
  context.set("summary", k_reasoning_summary);
  context.set("timezone", k_turn_timezone);
  context.set("turn_id", turn_id);
  return codex_record("turn_context", first.timestamp, std::move(context));
}

} // namespace

// For example, system S1, user U1, assistant A1, a tool-only user message T, system S2 and user U2
// give two turns: U1, A1, T, S2 and then U2. S1 is left out.
std::vector<CodexTurn> codex_group_turns(const std::vector<QuinvelMessage>& messages)
{
  std::vector<CodexTurn> turns;
  bool base_instructions_seen = false;
  for (const QuinvelMessage& m : messages) {
    // The first system message is skipped wherever it stands in the list, even after other
    // messages.
    if (m.role == Role::system && !base_instructions_seen) {
      base_instructions_seen = true;
      continue;
    }
    // The second condition covers a session that starts with, say, an assistant message; without
    // it `back()` would be called on an empty vector.
    if (opens_turn(m) || turns.empty()) {
      turns.emplace_back();
    }
    turns.back().messages.push_back(&m);
  }
  return turns;
}

std::string codex_time_text(UtcTime t) { return format_rfc3339(t, UtcSuffix::plus_zero); }

// The outer type names the kind of record, while many payloads carry a type of their own: an
// "event_msg" record can hold a "task_started" payload.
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
  // JSON escapes line breaks inside strings, so the compact form has none of its own and each
  // record takes exactly one line.
  std::string line = json::to_compact(record);
  line += '\n';
  return out.write(line);
}

std::string codex_tool_use_text(const ToolUseBlock& use)
{
  // A call without input leaves nothing after "Input: ". A call named ls with id 7 and input
  // {"p":1} reads "[Tool Use: ls (id=7)]\nInput: {"p":1}".
  const std::string input = use.input ? json::to_compact(*use.input) : std::string();
  return fmt::format("[Tool Use: {} (id={})]\nInput: {}", use.name, use.id, input);
}

std::string codex_tool_result_text(const ToolResultBlock& result)
{
  return fmt::format("{}\n{}", result.is_error.value_or(false) ? "[Tool Result (error)]" : "[Tool Result]",
                     result.content);
}

// Thinking becomes visible text under a "[Thinking]" heading here; prompt_text and
// tool_message_text leave such blocks out.
std::optional<json::Value> codex_content_item_from_block(const ContentBlock& block)
{
  std::string text;
  if (const auto* t = std::get_if<TextBlock>(&block)) {
    text = t->text;
  } else if (const auto* th = std::get_if<ThinkingBlock>(&block)) {
    text = fmt::format("[Thinking]\n{}", th->thinking);
  } else if (const auto* u = std::get_if<ToolUseBlock>(&block)) {
    text = codex_tool_use_text(*u);
  } else if (const auto* r = std::get_if<ToolResultBlock>(&block)) {
    text = codex_tool_result_text(*r);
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
  // Must come before the plain user case, which would write a tool-only message as a prompt
  // without the single result heading. Tool messages take the role "user" as well.
  if (message.role == Role::tool || (message.role == Role::user && is_tool_only(message))) {
    role = "user";
    content.push_back(input_text_item(tool_message_text(message)));
  } else if (message.role == Role::assistant) {
    role = "assistant";
    for (const ContentBlock& b : message.content) {
      if (std::optional<json::Value> item = codex_content_item_from_block(b)) {
        content.push_back(std::move(*item));
      }
    }
    // The caller then skips the message entirely, its agent_message event included.
    if (content.if_array()->empty()) {
      return std::nullopt;
    }
  } else {
    // Codex keeps instructions after the first as developer messages.
    role = message.role == Role::user ? "user" : "developer";
    // No emptiness check on this path: a message without usable blocks still gives an item, with
    // empty text.
    content.push_back(input_text_item(prompt_text(message)));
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

// A prompt and one answer give seven records: task_started, turn_context, the prompt's
// response_item, its user_message, the answer's agent_message, its response_item and
// task_complete. The event thus follows a prompt's item but precedes an answer's. Times come from
// the messages, not the clock.
std::vector<json::Value> codex_turn_records(const CodexTurn& turn, std::string_view turn_id,
                                            const CodexTurnSettings& settings)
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
  records.push_back(turn_context(first, turn_id, settings));

  for (const QuinvelMessage* m : turn.messages) {
    std::optional<json::Value> item = codex_message_to_response_item(*m);
    if (!item) {
      continue;
    }
    // Codex's interface shows these events, so every answer of the turn gets one.
    if (m->role == Role::assistant) {
      json::Value agent = json::Value::object();
      agent.set("memory_citation", nullptr);
      // The event carries only the Text blocks, while the response item also holds thinking and
      // tool calls. An answer made of a tool call alone has an empty message here.
      agent.set("message", joined_text(*m));
      agent.set("phase", "final_answer");
      agent.set("type", "agent_message");
      records.push_back(codex_record("event_msg", m->timestamp, std::move(agent)));
    }
    records.push_back(codex_record("response_item", m->timestamp, std::move(*item)));
    if (opens_turn(*m)) {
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
  // Empty both when the turn has no answer and when its last answer has no text; an earlier answer
  // with text is not used instead.
  complete.set("last_agent_message", last_assistant ? joined_text(*last_assistant) : std::string());
  complete.set("turn_id", turn_id);
  complete.set("type", "task_complete");
  records.push_back(codex_record("event_msg", last.timestamp, std::move(complete)));
  return records;
}

Result<void> codex_write_turn(AtomicFile& out, const CodexTurn& turn, const CodexTurnSettings& settings)
{
  // Drawn at each call, so writing the same turn twice gives different ids. All records of the
  // turn share this one.
  const std::string turn_id = new_uuid_v4();
  for (const json::Value& record : codex_turn_records(turn, turn_id, settings)) {
    QV_TRY(codex_write_record(out, record));
  }
  return {};
}

} // namespace quinvel
