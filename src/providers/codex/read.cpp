#include "providers/codex/operations.hpp"

#include <array>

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

std::optional<ContentBlock> block_from_content_item(const json::Value& item)
{
  const std::string* type = item.string_at("type");
  if (type == nullptr) {
    return std::nullopt;
  }
  const std::string* text = item.string_at("text");
  if (*type == "input_text" || *type == "output_text") {
    if (text == nullptr) {
      return std::nullopt;
    }
    return TextBlock{*text};
  }
  if (*type == "refusal") {
    return TextBlock{text != nullptr ? *text : std::string("[refused]")};
  }
  return std::nullopt;
}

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
    if (std::optional<ContentBlock> b = block_from_content_item(item)) {
      blocks.push_back(std::move(*b));
    }
  }
  if (blocks.empty()) {
    return std::nullopt;
  }
  return blocks;
}

std::string joined_text(const std::vector<ContentBlock>& content)
{
  std::string out;
  for (std::string_view t : collect_text_block_texts(content)) {
    out += t;
  }
  return out;
}

std::optional<QuinvelMessage> read_message(const json::Value& record, const Header& header)
{
  const json::Value* payload = record.find("payload");
  if (payload == nullptr) {
    return std::nullopt;
  }
  const std::string* type = payload->string_at("type");
  const std::string* role_text = payload->string_at("role");
  if (type == nullptr || *type != "message" || role_text == nullptr) {
    return std::nullopt;
  }
  const std::optional<Role> role = read_role(*role_text);
  if (!role) {
    return std::nullopt;
  }
  std::optional<std::vector<ContentBlock>> content = read_content(*payload);
  if (!content) {
    return std::nullopt;
  }
  if (*role == Role::user && codex_is_injected_context(joined_text(*content))) {
    return std::nullopt;
  }

  QuinvelMessage m;
  m.id = new_uuid_v4();
  m.role = *role;
  m.timestamp = utc_now();
  if (const std::string* ts = record.string_at("timestamp")) {
    if (Result<UtcTime> t = parse_rfc3339_lenient(*ts)) {
      m.timestamp = *t;
    }
  }
  json::Value extra = json::Value::object();
  if (const std::string* phase = payload->string_at("phase")) {
    extra.set("phase", *phase);
    // A lone commentary text is the model thinking aloud, not an answer.
    if (*phase == "commentary" && content->size() == 1) {
      if (auto* text = std::get_if<TextBlock>(&content->front())) {
        content->front() = ThinkingBlock{std::move(text->text), std::nullopt};
      }
    }
  }
  m.content = std::move(*content);
  m.metadata = MessageMetadata{SourceMetadata{"codex", std::nullopt, *role_text}, header.model,
                               std::nullopt, std::move(extra)};
  return m;
}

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

Result<QuinvelSession> codex_read_session(std::string_view source)
{
  const fs::path path = path_from_bytes(source);
  Result<LineReader> reader = LineReader::open(path);
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open Codex session: {}",
                                  path_to_text(path)));
  }
  Header header;
  std::vector<QuinvelMessage> messages;
  QV_TRY(json::for_each_json_line(*reader, [&](const json::Value& record) {
    const std::string* type = record.string_at("type");
    if (type == nullptr) {
      return;
    }
    if (*type == "session_meta") {
      if (const json::Value* payload = record.find("payload")) {
        header = read_header(*payload);
      }
    } else if (*type == "response_item") {
      if (std::optional<QuinvelMessage> m = read_message(record, header)) {
        messages.push_back(std::move(*m));
      }
    }
  }));
  if (header.base_instructions) {
    messages.insert(messages.begin(), base_instructions_message(header));
  }

  QuinvelSession session;
  session.meta = make_read_meta("codex", header.id.value_or(std::string()), utc_now());
  session.session.id = header.id ? *header.id : new_uuid_v4();
  session.session.project_dir = header.cwd;
  session.session.created_at = header.time;
  session.session.last_active_at = header.time;
  session.messages = std::move(messages);
  return session;
}

} // namespace quinvel
