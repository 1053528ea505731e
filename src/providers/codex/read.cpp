/*
 * Reads a Codex rollout, one JSON record per line, into a QuinvelSession. Header records set the
 * session's facts, turn contexts set the model, and response items become messages, with
 * reasoning, calls and outputs grouped as they arrive. The grouping depends on record order and on
 * the model current at each record, so the file is read in one forward pass. The prompt lookup for
 * untitled threads uses the same message tests, so both agree on what counts as a user's prompt.
 */
#include "providers/codex/operations.hpp"

#include <algorithm>
#include <array>

#include "providers/codex/read_items.hpp"
#include "model/provider.hpp"
#include "json/lines.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

constexpr std::array<std::string_view, 5> k_injected_markers = {
  "<INSTRUCTIONS>", "<environment_context>", "<permissions instructions>",
  "<skills_instructions>", "<collaboration_mode>"};
constexpr std::string_view k_agents_prefix = "# AGENTS.md instructions for";

// What the last "session_meta" record with a payload said; each value optional.
struct Header {
  std::optional<std::string> id;
  std::optional<std::string> cwd;
  std::optional<UtcTime> time;
  std::optional<std::string> base_instructions;
  std::optional<std::string> model;
};

std::optional<std::string> string_member(const json::Value& v, std::string_view key)
{
  if (const std::string* s = v.string_at(key)) {
    return *s;
  }
  return std::nullopt;
}

Header read_header(const json::Value& payload)
{
  Header h;
  h.id = string_member(payload, "id");
  h.cwd = string_member(payload, "cwd");
  if (const std::string* ts = payload.string_at("timestamp")) {
    if (Result<UtcTime> t = parse_rfc3339_lenient(*ts)) {
      // Cut down to whole milliseconds: 123'456'789 ns loses 456'789 and becomes 123'000'000.
      h.time = UtcTime{t->seconds, t->nanos - t->nanos % 1'000'000};
    }
  }
  if (const std::string* text = payload.string_at_path({"base_instructions", "text"})) {
    h.base_instructions = *text;
  }
  h.model = string_member(payload, "model");
  return h;
}

std::optional<Role> read_role(std::string_view text)
{
  // "developer" turns come back only as the header's base instructions.
  if (text == "user") {
    return Role::user;
  }
  if (text == "assistant") {
    return Role::assistant;
  }
  if (text == "system") {
    return Role::system;
  }
  if (text == "tool") {
    return Role::tool;
  }
  return std::nullopt;
}

// None when content is missing, is neither string nor array, or has no item that gives a block;
// the caller then drops the record. A plain string gives one text block, even when it is empty.
std::optional<std::vector<ContentBlock>> read_content(const json::Value& payload)
{
  const json::Value* content = payload.find("content");
  if (content == nullptr) {
    return std::nullopt;
  }
  if (const std::string* s = content->if_string()) {
    return std::vector<ContentBlock>{TextBlock{*s}};
  }
  const json::Array* items = content->if_array();
  if (items == nullptr) {
    return std::nullopt;
  }
  std::vector<ContentBlock> blocks;
  for (const json::Value& item : *items) {
    if (std::optional<ContentBlock> b = codex_block_from_content_item(item)) {
      blocks.push_back(std::move(*b));
    }
  }
  if (blocks.empty()) {
    return std::nullopt;
  }
  return blocks;
}

// Joined with nothing in between, so a marker split over two text blocks is still found.
std::string joined_text(const std::vector<ContentBlock>& content)
{
  std::string out;
  for (std::string_view t : collect_text_block_texts(content)) {
    out += t;
  }
  return out;
}

// A missing or unreadable timestamp falls back to the clock, so every message has a time, though
// such a time differs from one read to the next.
UtcTime record_time(const json::Value& record)
{
  if (const std::string* ts = record.string_at("timestamp")) {
    if (Result<UtcTime> t = parse_rfc3339_lenient(*ts)) {
      return *t;
    }
  }
  return utc_now();
}

QuinvelMessage new_message(Role role, std::string_view role_text, const json::Value& record,
                           const std::optional<std::string>& model, json::Value extra)
{
  QuinvelMessage m;
  // Ids are made afresh, so reading the same file twice gives different message ids.
  m.id = new_uuid_v4();
  m.role = role;
  m.timestamp = record_time(record);
  m.metadata = MessageMetadata{SourceMetadata{"codex", std::nullopt, std::string(role_text)}, model,
                               std::nullopt, std::move(extra)};
  return m;
}

// A message record's content after the role and injected-context tests; none when the
// record gives no message.
struct MessageRecord {
  Role role;
  // A view into the payload's own string: the JSON record must outlive this struct.
  std::string_view role_text;
  std::vector<ContentBlock> content;
};

std::optional<MessageRecord> read_message_record(const json::Value& payload)
{
  const std::string* role_text = payload.string_at("role");
  if (role_text == nullptr) {
    return std::nullopt;
  }
  const std::optional<Role> role = read_role(*role_text);
  if (!role) {
    return std::nullopt;
  }
  std::optional<std::vector<ContentBlock>> content = read_content(payload);
  if (!content) {
    return std::nullopt;
  }
  // Only user messages are tested; an assistant answer that quotes a marker is kept.
  if (*role == Role::user && codex_is_injected_context(joined_text(*content))) {
    return std::nullopt;
  }
  return MessageRecord{*role, *role_text, std::move(*content)};
}

QuinvelMessage read_message(const json::Value& record, const json::Value& payload, MessageRecord r,
                            const std::optional<std::string>& model)
{
  json::Value extra = json::Value::object();
  if (const std::string* phase = payload.string_at("phase")) {
    extra.set("phase", *phase);
    // A lone commentary text is the model thinking aloud, not an answer.
    if (*phase == "commentary" && r.content.size() == 1) {
      if (auto* text = std::get_if<TextBlock>(&r.content.front())) {
        // The new block takes over the text before the assignment destroys the TextBlock that held
        // it, so `text` must not be used after this line.
        r.content.front() = ThinkingBlock{std::move(text->text), std::nullopt};
      }
    }
  }
  QuinvelMessage m = new_message(r.role, r.role_text, record, model, std::move(extra));
  m.content = std::move(r.content);
  return m;
}

// One tool call among the blocks makes this false, and the answer that follows then starts a
// message of its own.
bool only_thinking(const QuinvelMessage& m)
{
  return std::ranges::all_of(m.content, [](const ContentBlock& b) { return std::holds_alternative<ThinkingBlock>(b); });
}

// The messages of a rollout in the shared shape of tool calls: reasoning and calls go
// into one assistant message until an output comes, outputs into the tool message that
// follows it, and a message record closes both.
class RolloutMessages {
public:
  // Keeps a reference, not a copy: the caller changes its model between records and new messages
  // pick that up, so the caller's variable must outlive this object.
  explicit RolloutMessages(const std::optional<std::string>& model) : m_model(model) {}

  // Reasoning, reasoning, answer gives one message of three parts; reasoning, call, answer gives
  // two messages. The m_open test must come first, since only an open group guarantees that
  // m_messages has a last element.
  void add_message(QuinvelMessage m)
  {
    // Reasoning right before an answer is that answer's thinking.
    if (m_open == Open::agent && m.role == Role::assistant && only_thinking(m_messages.back())) {
      QuinvelMessage& open = m_messages.back();
      open.content.insert(open.content.end(), std::make_move_iterator(m.content.begin()),
                          std::make_move_iterator(m.content.end()));
      // The answer's phase, role text and model replace those of the reasoning, while the id and
      // timestamp stay those of the first reasoning record.
      open.metadata = std::move(m.metadata);
    } else {
      m_messages.push_back(std::move(m));
    }
    m_open = Open::none;
  }

  void add_agent_block(ContentBlock block, const json::Value& record)
  {
    open(Open::agent, Role::assistant, "assistant", record).content.push_back(std::move(block));
  }

  void add_tool_blocks(std::vector<ContentBlock> blocks, const json::Value& record)
  {
    // Must come before open(), which would otherwise end the assistant group and leave a tool
    // message with no content.
    if (blocks.empty()) {
      return;
    }
    std::vector<ContentBlock>& content = open(Open::tool, Role::tool, "tool", record).content;
    content.insert(content.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
  }

  std::vector<QuinvelMessage>& messages() { return m_messages; }

private:
  enum class Open { none, agent, tool };

  // Goes on with the last message while the kind stays the same, else starts a new one stamped
  // with this record's time and the current model. Call, call, output, output, call gives three
  // messages: two calls, two outputs, one call. The reference holds only until the next message is
  // added, so callers use it at once.
  QuinvelMessage& open(Open kind, Role role, std::string_view role_text, const json::Value& record)
  {
    if (m_open != kind) {
      m_messages.push_back(new_message(role, role_text, record, m_model, json::Value::object()));
      m_open = kind;
    }
    return m_messages.back();
  }

  const std::optional<std::string>& m_model; // the model current at the record being read
  std::vector<QuinvelMessage> m_messages;
  Open m_open = Open::none;
};

// One "response_item" record.
void read_response_item(const json::Value& record, RolloutMessages& out, const std::optional<std::string>& model)
{
  const json::Value* payload = record.find("payload");
  const std::string* type = payload != nullptr ? payload->string_at("type") : nullptr;
  if (type == nullptr) {
    return;
  }
  if (*type == "message") {
    // A record that gives no message never reaches add_message, so it leaves an open group open:
    // injected context between two calls does not split them.
    if (std::optional<MessageRecord> r = read_message_record(*payload)) {
      out.add_message(read_message(record, *payload, std::move(*r), model));
    }
  } else if (*type == "reasoning") {
    if (std::optional<ContentBlock> b = codex_reasoning_block(*payload)) {
      out.add_agent_block(std::move(*b), record);
    }
  } else if (*type == "function_call" || *type == "custom_tool_call" || *type == "local_shell_call") {
    if (std::optional<ContentBlock> b = codex_call_block(*payload)) {
      out.add_agent_block(std::move(*b), record);
    }
  } else if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    out.add_tool_blocks(codex_output_blocks(*payload), record);
  }
}

// The header must hold base instructions, as they are read here without a test. Without a header
// time the message gets the current time.
QuinvelMessage base_instructions_message(const Header& header)
{
  QuinvelMessage m;
  m.id = new_uuid_v4();
  m.role = Role::system;
  m.content.push_back(TextBlock{*header.base_instructions});
  m.timestamp = header.time.value_or(utc_now());
  json::Value extra = json::Value::object();
  extra.set("type", "base_instructions");
  m.metadata = MessageMetadata{SourceMetadata{"codex", std::nullopt, std::string("developer")},
                               std::nullopt, std::nullopt, std::move(extra)};
  m.turn_index = 0;
  return m;
}

} // namespace

// The AGENTS.md heading counts only at the very start, the markers anywhere, so a user prompt that
// merely mentions one of the markers is also taken as injected.
bool codex_is_injected_context(std::string_view joined)
{
  if (joined.starts_with(k_agents_prefix)) {
    return true;
  }
  for (std::string_view marker : k_injected_markers) {
    if (joined.find(marker) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> codex_user_prompt(const json::Value& record)
{
  const std::string* type = record.string_at("type");
  const json::Value* payload = record.find("payload");
  const std::string* item_type = payload != nullptr ? payload->string_at("type") : nullptr;
  if (type == nullptr || *type != "response_item" || item_type == nullptr || *item_type != "message") {
    return std::nullopt;
  }
  std::optional<MessageRecord> r = read_message_record(*payload);
  if (!r || r->role != Role::user) {
    return std::nullopt;
  }
  std::vector<std::string_view> texts = collect_text_block_texts(r->content);
  if (texts.empty()) {
    return std::nullopt;
  }
  // Copied, since the views point into r, which ends with this function.
  return std::string(texts.front());
}

Result<QuinvelSession> codex_read_session(std::string_view source)
{
  const fs::path path = path_from_bytes(source);
  Result<LineReader> reader = LineReader::open(path);
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open Codex session: {}",
                                  path_to_text(path)));
  }
  Header header;
  // Each turn's context names the model its messages came from; a header resets it.
  std::optional<std::string> model;
  // Bound to `model` itself, so the assignments in the loop below reach the messages made after
  // them.
  RolloutMessages messages(model);
  QV_TRY(json::for_each_json_line(*reader, [&](const json::Value& record) {
    const std::string* type = record.string_at("type");
    if (type == nullptr) {
      return;
    }
    if (*type == "session_meta") {
      if (const json::Value* payload = record.find("payload")) {
        // The whole header is replaced, so a value that only an earlier header gave is lost. A
        // header with no model clears the current one until the next turn context names one.
        header = read_header(*payload);
        model = header.model;
      }
    } else if (*type == "turn_context") {
      if (const std::string* m = record.string_at_path({"payload", "model"})) {
        model = *m;
      }
    } else if (*type == "response_item") {
      read_response_item(record, messages, model);
    }
  }));
  // Waits until all records are read, because a later header can still replace the instructions;
  // the message then goes in front of all others.
  if (header.base_instructions) {
    messages.messages().insert(messages.messages().begin(), base_instructions_message(header));
  }

  QuinvelSession session;
  session.meta = make_read_meta("codex", header.id.value_or(std::string()), utc_now());
  // With no id in the header the session gets a new random one on each read, while the metadata
  // above is given an empty string.
  session.session.id = header.id ? *header.id : new_uuid_v4();
  session.session.project_dir = header.cwd;
  session.session.created_at = header.time;
  session.session.last_active_at = header.time;
  session.messages = std::move(messages.messages());
  return session;
}

} // namespace quinvel
