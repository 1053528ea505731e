#include "providers/opencode/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/time.hpp"

namespace quinvel {

namespace {

std::string string_or(const json::Value& v, std::string_view key, std::string_view fallback)
{
  const std::string* s = v.string_at(key);
  return s != nullptr ? *s : std::string(fallback);
}

std::optional<std::int64_t> int_at_path(const json::Value& v,
                                        std::initializer_list<std::string_view> keys)
{
  const json::Value* found = v.find_path(keys);
  return found != nullptr ? found->if_int64() : std::nullopt;
}

UtcTime now_whole_millis()
{
  const UtcTime now = utc_now();
  return UtcTime{.seconds = now.seconds, .nanos = now.nanos / 1'000'000 * 1'000'000};
}

// The top-level key when the object holds it (whatever its type), else the same key
// inside "model"; a string only.
const std::string* model_string(const json::Value& message, std::string_view key)
{
  if (const json::Value* top = message.find(key)) {
    return top->if_string();
  }
  return message.string_at_path({"model", key});
}

std::optional<ContentBlock> file_part_to_block(const json::Value& part)
{
  const std::string mime = string_or(part, "mime", "application/octet-stream");
  const std::string filename = string_or(part, "filename", "file");
  const std::string url = string_or(part, "url", "");
  constexpr std::string_view k_data = "data:";
  constexpr std::string_view k_base64 = ";base64,";
  if (mime.starts_with("image/") && url.starts_with(k_data)) {
    const std::size_t marker = url.find(k_base64, k_data.size());
    if (marker == std::string::npos) {
      return std::nullopt;
    }
    return ImageBlock{.mime_type = url.substr(k_data.size(), marker - k_data.size()),
                      .data = url.substr(marker + k_base64.size())};
  }
  if (!url.empty()) {
    return FileBlock{.path = filename, .content = url};
  }
  return std::nullopt;
}

json::Value message_extra(const json::Value& message)
{
  json::Value extra = json::Value::object();
  for (std::string_view key : {"finish", "agent", "mode"}) {
    if (const std::string* s = message.string_at(key)) {
      extra.set(key, *s);
    }
  }
  if (const json::Value* cost = message.find("cost")) {
    if (auto d = cost->if_number()) {
      extra.set("cost", *d);
    }
  }
  return extra;
}

} // namespace

std::vector<std::string> collect_json_strings(const json::Array& array)
{
  std::vector<std::string> out;
  for (const json::Value& v : array) {
    if (const std::string* s = v.if_string()) {
      out.push_back(*s);
    }
  }
  return out;
}

std::optional<ContentBlock> opencode_part_to_block(const json::Value& part)
{
  const std::string* type = part.string_at("type");
  if (type == nullptr) {
    return std::nullopt;
  }
  if (*type == "text") {
    if (const std::string* text = part.string_at("text")) {
      return TextBlock{.text = *text};
    }
    return std::nullopt;
  }
  if (*type == "reasoning") {
    if (const std::string* text = part.string_at("text")) {
      return ThinkingBlock{.thinking = *text, .signature = std::nullopt};
    }
    return std::nullopt;
  }
  if (*type == "patch") {
    std::vector<std::string> files;
    if (const json::Value* f = part.find("files"); f != nullptr && f->is_array()) {
      files = collect_json_strings(*f->if_array());
    }
    return TextBlock{.text = fmt::format("[Patch: {} (files: {})]", string_or(part, "hash", ""),
                                         fmt::join(files, ", "))};
  }
  if (*type == "tool") {
    const std::string* status = part.string_at_path({"state", "status"});
    const std::string* output = part.string_at_path({"state", "output"});
    return ToolResultBlock{.tool_use_id = string_or(part, "callID", ""),
                           .content = output != nullptr ? *output : std::string(),
                           .is_error = status != nullptr && *status == "error"};
  }
  if (*type == "file") {
    return file_part_to_block(part);
  }
  return std::nullopt;
}

std::optional<QuinvelMessage> opencode_message_from_json(const OpenCodeMessageEntry& entry)
{
  const json::Value& m = entry.message;
  const std::string role_text = string_or(m, "role", "user");
  Role role = Role::user;
  if (role_text == "assistant") {
    role = Role::assistant;
  } else if (role_text != "user") {
    return std::nullopt;
  }

  std::vector<ContentBlock> content;
  for (const json::Value& part : entry.parts) {
    if (auto block = opencode_part_to_block(part)) {
      content.push_back(std::move(*block));
    }
  }
  if (content.empty()) {
    return std::nullopt;
  }

  std::optional<UtcTime> timestamp;
  if (auto created = int_at_path(m, {"time", "created"})) {
    timestamp = utc_from_unix_millis(*created);
  }

  MessageMetadata metadata;
  if (const std::string* model = model_string(m, "modelID")) {
    metadata.model = *model;
  }
  const std::string* provider = model_string(m, "providerID");
  metadata.source = SourceMetadata{.provider = provider != nullptr ? *provider : "opencode",
                                   .original_id = std::nullopt,
                                   .original_role = role_text};
  if (const json::Value* tokens = m.find("tokens")) {
    TokenUsage usage;
    if (const json::Value* v = tokens->find("input")) {
      usage.input_tokens = v->if_uint();
    }
    if (const json::Value* v = tokens->find("output")) {
      usage.output_tokens = v->if_uint();
    }
    if (const json::Value* v = tokens->find("total")) {
      usage.total_tokens = v->if_uint();
    }
    metadata.usage = usage;
  }
  metadata.extra = message_extra(m);

  const std::string* parent = m.string_at("parentID");
  return QuinvelMessage{
    .id = string_or(m, "id", ""),
    .role = role,
    .content = std::move(content),
    .timestamp = timestamp.value_or(now_whole_millis()),
    .metadata = std::move(metadata),
    .parent_id = parent != nullptr ? std::optional<std::string>(*parent) : std::nullopt,
    .turn_index = std::nullopt,
  };
}

std::pair<SessionInfo, QuinvelMeta> opencode_session_info_from_json(const json::Value& session,
                                                                    std::string_view requested_id)
{
  SessionInfo info;
  info.id = string_or(session, "id", requested_id);
  if (const std::string* title = session.string_at("title")) {
    info.title = *title;
  }
  if (const std::string* dir = session.string_at("directory")) {
    info.project_dir = *dir;
  }
  if (auto created = int_at_path(session, {"time", "created"})) {
    info.created_at = utc_from_unix_millis(*created);
  }
  if (auto updated = int_at_path(session, {"time", "updated"})) {
    info.last_active_at = utc_from_unix_millis(*updated);
  }
  QuinvelMeta meta = make_read_meta("opencode", info.id, utc_now());
  return {std::move(info), std::move(meta)};
}

} // namespace quinvel
